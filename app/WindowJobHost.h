// The interactive program's answers to the download job: the status window,
// message boxes worded by app/WindowJobTexts, and WinExec.
#pragma once

#include "job/JobHost.h"
#include "platform/system/WinTypes.h"

class CStatusDlg;

class CWindowJobHost : public CJobHost {
public:
    explicit CWindowJobHost(CStatusDlg* pStatus) : m_pStatus(pStatus) {}

    void SetStep(int nStep, int nSteps) override;
    void BringStatusToTop() override;
    void ShowStatus(int nCmdShow) override;
    bool Ask(JobQuestion nQuestion, const JobMessage& message) override;
    void Tell(JobNote nNote, const JobMessage& message) override;
    UINT Run(const char* lpszCmdLine) override;
    // Posts WM_CLOSE to the status window.
    void EndJob() override;

private:
    CStatusDlg* m_pStatus;
};

// The worker thread's function, as CreateThread takes it. The parameter is
// ignored; returns 0 (the windows have told the user how it ended). Runs the
// job of the job description (g_nItems, g_chLanguage, g_bAcad2004Files) with
// g_pEngine, answers its questions with message boxes, starts programs with
// WinExec and reports to g_pStatusDlg.
DWORD DownloadJobThread(void* lpParameter);

// The job of the globals with g_pEngine, answered by host (the status window's,
// or a test's that records what it is asked). Ends the job at once when there
// is no engine.
void RunDownloadJobOfGlobals(CJobHost& host);
