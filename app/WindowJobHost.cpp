#include "app/WindowJobHost.h"

#include "app/WindowJobTexts.h"
#include "job/DownloadJob.h"
#include "job/ReleaseState.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"
#include "ui/Globals.h"
#include "ui/StatusDlg.h"

void CWindowJobHost::SetStep(int nStep, int nSteps)
{
    if (m_pStatus)
        m_pStatus->SetStep(nStep, nSteps);
}

void CWindowJobHost::BringStatusToTop()
{
    if (m_pStatus)
        m_pStatus->BringWindowToTop();
}

void CWindowJobHost::ShowStatus(int nCmdShow)
{
    if (m_pStatus)
        m_pStatus->ShowWindow(nCmdShow);
}

bool CWindowJobHost::Ask(JobQuestion nQuestion, const JobMessage& message)
{
    // A question waits for the user, who may be looking elsewhere.
    const WindowBoxText box = WindowQuestionBox(nQuestion, message);
    if (m_pStatus)
        m_pStatus->AlertIfUnwatched("DOrevid asks a question", box.strText.c_str());
    return MessageBox(box.bStatusOwner ? m_pStatus : nullptr, box.strText.c_str(), box.pszCaption, box.nType) == IDYES;
}

void CWindowJobHost::Tell(JobNote nNote, const JobMessage& message)
{
    const WindowBoxText box = WindowNoteBox(nNote, message);
    if (m_pStatus)
        m_pStatus->AlertIfUnwatched(IsFailureNote(nNote) ? "DOrevid: the download needs you" : "DOrevid",
                                    box.strText.c_str());
    MessageBox(nullptr, box.strText.c_str(), box.pszCaption, box.nType);
}

UINT CWindowJobHost::Run(const char* lpszCmdLine)
{
    return WinExec(lpszCmdLine, SW_SHOWNORMAL);
}

void CWindowJobHost::EndJob()
{
    if (m_pStatus) {
        m_pStatus->AlertIfUnwatched("DOrevid", "The download has ended.");
        m_pStatus->PostMessage(WM_CLOSE, 0, 0);
    }
}

void RunDownloadJobOfGlobals(CJobHost& host)
{
    if (g_pEngine == nullptr) {
        host.EndJob();
        return;
    }
    JobDescription job;
    job.nItems = g_nItems;
    job.chLanguage = g_chLanguage;
    job.bAcad2004Files = g_bAcad2004Files != 0;
    job.strStateFolder = ReleaseStateFolderFromEnvironment();
    RunDownloadJob(host, *g_pEngine, job);
}

DWORD DownloadJobThread(void* /*lpParameter*/)
{
    CWindowJobHost host(g_pStatusDlg);
    RunDownloadJobOfGlobals(host);
    return 0;
}
