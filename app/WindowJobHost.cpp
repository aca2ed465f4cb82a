/*
 * Forwards the download job's requests to the status window, message boxes and WinExec, holding no
 * state but the window pointer. With a null pointer the status calls and EndJob do nothing, while
 * questions, announcements and program starts still work.
 */
#include "app/WindowJobHost.h"

#include "platform/system/System.h"
#include "platform/window/Window.h"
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

int CWindowJobHost::Ask(const char* lpszText, const char* lpszCaption, UINT nType, bool bStatusOwner)
{
    // A null status window leaves the box without an owner, even when bStatusOwner is true.
    return MessageBox(bStatusOwner ? m_pStatus : nullptr, lpszText, lpszCaption, nType);
}

void CWindowJobHost::Tell(const char* lpszText, const char* lpszCaption, UINT nType)
{
    MessageBox(nullptr, lpszText, lpszCaption, nType);
}

UINT CWindowJobHost::Run(const char* lpszCmdLine)
{
    return WinExec(lpszCmdLine, SW_SHOWNORMAL);
}

void CWindowJobHost::EndJob()
{
    if (m_pStatus)
        m_pStatus->PostMessage(WM_CLOSE, 0, 0);
}
