#include "app/WindowObserver.h"

#include "platform/system/System.h"
#include "platform/window/Window.h"
#include "ui/ConnectingDlg.h"
#include "ui/StatusDlg.h"

namespace {

constexpr int IDC_CURRENT_FILE = 1042;
constexpr int IDC_DESTINATION = 1045;

}  // namespace

CWindowEngineObserver::CWindowEngineObserver() = default;
// Defined here because unique_ptr needs the complete CConnectingDlg to delete it, and the header
// only declares that class.
CWindowEngineObserver::~CWindowEngineObserver() = default;

void CWindowEngineObserver::ConnectingStarted()
{
    m_pConnecting = std::make_unique<CConnectingDlg>();
    m_pConnecting->Create(IDD_CONNECTING);
}

void CWindowEngineObserver::ConnectingEnded()
{
    // An end without a start, or a second end, does nothing.
    if (m_pConnecting) {
        m_pConnecting->DestroyWindow();
        m_pConnecting.reset();
    }
}

void CWindowEngineObserver::FileStarted(const char* pszFileName, const char* pszFolder)
{
    if (m_pStatus == nullptr)
        return;
    m_pStatus->SetDlgItemText(IDC_CURRENT_FILE, pszFileName);
    m_pStatus->SetDlgItemText(IDC_DESTINATION, pszFolder);
    m_pStatus->UpdateWindow();
}

void CWindowEngineObserver::CheckStarted(const char* /*pszFileName*/)
{
    if (m_pStatus != nullptr)
        m_pStatus->CheckStarted();
}

void CWindowEngineObserver::CheckEnded(const char* /*pszFileName*/, bool /*bComplete*/)
{
    if (m_pStatus != nullptr)
        m_pStatus->CheckEnded();
}

int CWindowEngineObserver::ReportProgress(int nBytes, double dPercent)
{
    return m_pStatus != nullptr ? m_pStatus->ReportProgress(nBytes, dPercent) : 0;
}

void CWindowEngineObserver::Received(int nBytes)
{
    if (m_pStatus != nullptr)
        m_pStatus->ReportReceived(nBytes);
}

bool CWindowEngineObserver::IsCancelled() const
{
    return m_pStatus != nullptr && m_pStatus->m_bCancel != 0;
}

void CWindowEngineObserver::ClearCancel()
{
    // Until this reset, IsCancelled keeps returning true once the flag is set.
    if (m_pStatus != nullptr)
        m_pStatus->m_bCancel = 0;
}

std::string CWindowEngineObserver::TransferErrorText(int nResult, const char* pszFileName)
{
    // The loaded string is the format, so its placeholders must take the int result first, then
    // the name.
    return StrFormat(LoadString(IDS_TRANSFER_ERROR).c_str(), nResult, pszFileName);
}

std::string CWindowEngineObserver::TransferErrorText(int nResult, const char* pszFileName,
                                                     const EngineFailure& failure)
{
    std::string strText = TransferErrorText(nResult, pszFileName);
    if (!failure.Empty())
        strText += "\n\n" + failure.Text();
    return strText;
}

void CWindowEngineObserver::TransferFailed(int nResult, const char* pszFileName, const EngineFailure& failure)
{
    MessageBox(nullptr, TransferErrorText(nResult, pszFileName, failure).c_str(), "Transfer Error", MB_OK);
}
