#include "ui/StatusDlg.h"

#include "ui/Globals.h"

#include <algorithm>
#include <cmath>

namespace {

// Control ids of template 130.
constexpr int IDC_FILE_PROGRESS = 1043;
constexpr int IDC_FILE_PERCENT = 1044;
constexpr int IDC_STEP = 1046;
constexpr int IDC_OVERALL_PROGRESS = 1047;
constexpr int IDC_OVERALL_PERCENT = 1048;
constexpr int IDC_TIME_LEFT = 1049;

constexpr DWORD kEtaIntervalMs = 500;
// How often a window asked to close looks whether the job has ended.
constexpr int kCloseLookMs = 50;
// The caption (the taskbar's text, which screen readers announce when it
// changes) changes at most this often; its last state is always shown.
constexpr DWORD kCaptionIntervalMs = 250;

}  // namespace

// What the window shows, as the worker last computed it. The worker writes
// these values and then sets bPaintPending; the window thread clears
// bPaintPending before it reads them, so a report made while a repaint is
// being painted always queues another one and the last report's state is the
// one finally shown.
struct CStatusDlg::ShownState {
    std::atomic<int> nFilePos{0};
    std::atomic<int> nOverallPos{0};
    std::atomic<double> dFilePercent{0.0};
    std::atomic<double> dOverallPercent{0.0};
    std::atomic<long long> nSecondsLeft{-1};  // -1: 1049 not written yet
    std::atomic<bool> bPaintPending{false};
    CStatusDlg* pDlg = nullptr;  // window thread only; nullptr once the window is gone
};

CStatusDlg::CStatusDlg()
    : CDialog(IDD_STATUS, nullptr),
      m_nRangeLower(0),
      m_nRangeUpper(0),
      m_hIcon(nullptr),
      m_nTotalBytes(0),
      m_nBytesDone(0),
      m_timeStart(),
      m_dwLastEtaTick(0),
      m_pShown(std::make_shared<ShownState>())
{
    m_pShown->pDlg = this;
    if (CWinApp* pApp = AfxGetApp())
        m_hIcon = pApp->LoadIcon(IDR_MAINFRAME);
}

CStatusDlg::~CStatusDlg()
{
    // A repaint request still queued finds the window gone and does nothing.
    m_pShown->pDlg = nullptr;
}

BEGIN_MESSAGE_MAP(CStatusDlg, CDialog)
    ON_WM_CLOSE()
END_MESSAGE_MAP()

void CStatusDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_OVERALL_PROGRESS, m_ctlOverallProgress);
    DDX_Control(pDX, IDC_FILE_PROGRESS, m_ctlFileProgress);
}

BOOL CStatusDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_FILE_PERCENT, "");
    SetDlgItemText(IDC_OVERALL_PERCENT, "");

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    m_bCancel = 0;

    // The bars are smooth, and named after their labels for screen readers.
    if (CWnd* pBar = GetDlgItem(IDC_FILE_PROGRESS)) {
        pBar->ModifyStyle(0, PBS_SMOOTH);
        pBar->SetAccessibleName("File Progress");
    }
    if (CWnd* pBar = GetDlgItem(IDC_OVERALL_PROGRESS)) {
        pBar->ModifyStyle(0, PBS_SMOOTH);
        pBar->SetAccessibleName("Overall Progress");
    }

    m_strCaption = LoadString(IDS_STATUS_CAPTION);
    SetWindowText(m_strCaption.c_str());

    m_timeStart = CTime::GetCurrentTime();
    m_dwLastEtaTick = GetTickCount();
    return TRUE;
}

void CStatusDlg::SetRange(int nLower, int nUpper)
{
    m_nRangeLower = nLower;
    m_nRangeUpper = nUpper;
    const LPARAM range = MAKELPARAM(static_cast<WORD>(nLower), static_cast<WORD>(nUpper));
    if (CWnd* pBar = GetDlgItem(IDC_FILE_PROGRESS))
        pBar->SendMessage(PBM_SETRANGE, 0, range);
    if (CWnd* pBar = GetDlgItem(IDC_OVERALL_PROGRESS))
        pBar->SendMessage(PBM_SETRANGE, 0, range);
    // A bar keeps its position inside its range.
    m_nFilePos = std::clamp(m_nFilePos, std::min(nLower, nUpper), std::max(nLower, nUpper));
}

void CStatusDlg::SetTotalBytes(int64_t nTotalBytes)
{
    m_nTotalBytes = nTotalBytes;
}

int CStatusDlg::ReportProgress(int nBytes, double dPercent)
{
    ShownState& shown = *m_pShown;
    const int nLower = std::min(m_nRangeLower, m_nRangeUpper);
    const int nUpper = std::max(m_nRangeLower, m_nRangeUpper);
    const double dWidth = static_cast<double>(m_nRangeUpper - m_nRangeLower);

    // A bar position, truncated toward zero and held inside the range as the
    // bar itself does.
    auto barPos = [&](double dValue) {
        if (std::isnan(dValue))
            return nLower;
        return static_cast<int>(std::clamp(std::trunc(dValue), static_cast<double>(nLower), static_cast<double>(nUpper)));
    };

    // 1, 2: the current file.
    const int nPrevFilePos = m_nFilePos;
    m_nFilePos = barPos(dWidth * dPercent * 0.01);
    shown.nFilePos.store(m_nFilePos, std::memory_order_relaxed);
    shown.dFilePercent.store(dPercent, std::memory_order_relaxed);

    // 3 to 7: the whole job. More bytes than the total (or a total made
    // negative by a failed size query) cannot take the bar, its text or the
    // caption outside 0.0 .. 100.0 %.
    m_nBytesDone += nBytes;
    m_timeLeft.Counted(nBytes);
    double dFraction = m_nTotalBytes != 0 ? static_cast<double>(m_nBytesDone) / static_cast<double>(m_nTotalBytes) : 0.0;
    dFraction = std::isnan(dFraction) ? 0.0 : std::clamp(dFraction, 0.0, 1.0);
    shown.nOverallPos.store(barPos(dWidth * dFraction), std::memory_order_relaxed);
    shown.dOverallPercent.store(dFraction * 100.0, std::memory_order_relaxed);

    // 8: the time left, at most every half second.
    const DWORD dwNow = GetTickCount();
    if (static_cast<DWORD>(dwNow - m_dwLastEtaTick) > kEtaIntervalMs) {
        const long long nElapsed = (CTime::GetCurrentTime() - m_timeStart).GetTotalSeconds();
        const long long nLeft = m_timeLeft.SecondsLeft(m_nTotalBytes - m_nBytesDone, nElapsed, dwNow);
        shown.nSecondsLeft.store(nLeft, std::memory_order_relaxed);
        m_dwLastEtaTick = dwNow;
    }

    PublishShown();

    return m_bCancel ? -1 : nPrevFilePos;
}

void CStatusDlg::CheckStarted()
{
    m_timeLeft.CheckStarted(GetTickCount());
}

void CStatusDlg::CheckEnded()
{
    m_timeLeft.CheckEnded(GetTickCount());
}

void CStatusDlg::ReportReceived(int nBytes)
{
    m_timeLeft.Received(nBytes);
}

void CStatusDlg::PublishShown()
{
    // The exchange orders the stores above before the window thread's reads.
    if (!m_pShown->bPaintPending.exchange(true, std::memory_order_acq_rel)) {
        if (IsWindowThread()) {
            PaintShown();
        } else {
            std::shared_ptr<ShownState> pShown = m_pShown;
            PostToWindowThread([pShown] {
                if (pShown->pDlg != nullptr)
                    pShown->pDlg->PaintShown();
            });
        }
    }
}

void CStatusDlg::PaintShown()
{
    ShownState& shown = *m_pShown;
    shown.bPaintPending.exchange(false, std::memory_order_acq_rel);
    if (!IsCreated())
        return;

    const int nFilePos = shown.nFilePos.load(std::memory_order_relaxed);
    const int nOverallPos = shown.nOverallPos.load(std::memory_order_relaxed);
    const double dFilePercent = shown.dFilePercent.load(std::memory_order_relaxed);
    const double dOverallPercent = shown.dOverallPercent.load(std::memory_order_relaxed);
    const long long nSecondsLeft = shown.nSecondsLeft.load(std::memory_order_relaxed);

    if (CWnd* pBar = GetDlgItem(IDC_FILE_PROGRESS))
        pBar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(nFilePos));
    SetDlgItemText(IDC_FILE_PERCENT, StrFormat("%.1f %%", dFilePercent).c_str());

    if (CWnd* pBar = GetDlgItem(IDC_OVERALL_PROGRESS))
        pBar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(nOverallPos));
    const std::string strOverall = StrFormat("%.1f %%", dOverallPercent);
    SetDlgItemText(IDC_OVERALL_PERCENT, strOverall.c_str());
    ShowCaption(strOverall + " " + m_strCaption, dOverallPercent >= 100.0);

    if (nSecondsLeft >= 0)
        SetDlgItemText(IDC_TIME_LEFT, CTimeSpan(nSecondsLeft).Format("%H : %M : %S").c_str());
}

void CStatusDlg::ShowCaption(const std::string& strCaption, bool bFinal)
{
    m_strPendingCaption = strCaption;
    if (strCaption == m_strShownCaption)
        return;
    const DWORD dwNow = GetTickCount();
    const DWORD dwSince = dwNow - m_dwCaptionTick;
    if (m_strShownCaption.empty() || bFinal || dwSince >= kCaptionIntervalMs) {
        SetWindowText(strCaption.c_str());
        m_strShownCaption = strCaption;
        m_dwCaptionTick = dwNow;
        return;
    }
    // Too soon after the last change: the latest state goes up once the
    // interval is over.
    if (!m_bCaptionPending) {
        m_bCaptionPending = true;
        std::shared_ptr<ShownState> pShown = m_pShown;
        PostToWindowThreadAfter(static_cast<int>(kCaptionIntervalMs - dwSince), [pShown] {
            CStatusDlg* pDlg = pShown->pDlg;
            if (pDlg == nullptr || !pDlg->IsCreated())
                return;
            pDlg->m_bCaptionPending = false;
            if (pDlg->m_strPendingCaption != pDlg->m_strShownCaption) {
                pDlg->SetWindowText(pDlg->m_strPendingCaption.c_str());
                pDlg->m_strShownCaption = pDlg->m_strPendingCaption;
                pDlg->m_dwCaptionTick = GetTickCount();
            }
        });
    }
}

void CStatusDlg::SetStep(int nStep, int nSteps)
{
    const std::string strFormat = LoadString(IDS_STEP_FORMAT);
    SetDlgItemText(IDC_STEP, StrFormat(strFormat.c_str(), nStep, nSteps).c_str());
}

void CStatusDlg::OnCancel()
{
    // The window stays: the engine sees the flag at its next block. While
    // the question is open the window is not destroyed, even when the job
    // ends meanwhile: CloseWhenIdle waits for this handler to return.
    ++m_nHandlerDepth;
    const int nAnswer = MessageBox(this, "Do you really want to abort the download?", AfxGetAppName(), MB_YESNO);
    --m_nHandlerDepth;
    if (nAnswer == IDYES)
        m_bCancel = 1;
    if (m_bCloseRequested)
        CloseWhenIdle();  // may destroy this window: nothing may follow
}

void CStatusDlg::OnClose()
{
    // The job is never cancelled by a close, and a close never waits for
    // it here: this may run inside another event loop (a question box, a
    // call the worker is waiting for), and waiting would stall or re-enter
    // it. The window goes once the job has ended. A second request (the
    // close box pressed again, the job's own close at its end) is the same
    // request.
    m_bCloseRequested = true;
    CloseWhenIdle();
}

void CStatusDlg::CloseWhenIdle()
{
    if (m_bDestroying)
        return;
    DWORD dwExitCode = 0;
    const bool bJobRunning = GetExitCodeThread(g_hWorker, &dwExitCode) && dwExitCode == STILL_ACTIVE;
    if (bJobRunning || m_nHandlerDepth > 0) {
        if (!m_bCloseLookPending) {
            m_bCloseLookPending = true;
            std::shared_ptr<ShownState> pShown = m_pShown;
            PostToWindowThreadAfter(kCloseLookMs, [pShown] {
                if (CStatusDlg* pDlg = pShown->pDlg) {
                    pDlg->m_bCloseLookPending = false;
                    pDlg->CloseWhenIdle();
                }
            });
        }
        return;
    }
    m_bDestroying = true;
    DestroyWindow();  // PostNcDestroy deletes this object
}

void CStatusDlg::PostNcDestroy()
{
    CDialog::PostNcDestroy();
    delete this;
}
