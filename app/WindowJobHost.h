// The interactive program's answers to the download job: the status window,
// message boxes and WinExec.
#pragma once

#include "app/JobHost.h"

class CStatusDlg;

class CWindowJobHost : public CJobHost {
public:
    explicit CWindowJobHost(CStatusDlg* pStatus) : m_pStatus(pStatus) {}

    void SetStep(int nStep, int nSteps) override;
    void BringStatusToTop() override;
    void ShowStatus(int nCmdShow) override;
    int Ask(const char* lpszText, const char* lpszCaption, UINT nType, bool bStatusOwner) override;
    void Tell(const char* lpszText, const char* lpszCaption, UINT nType) override;
    UINT Run(const char* lpszCmdLine) override;
    // Posts WM_CLOSE to the status window.
    void EndJob() override;

private:
    CStatusDlg* m_pStatus;
};
