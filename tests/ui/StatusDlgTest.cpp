#include "ui/StatusDlg.h"
#include "ui/Globals.h"

#include "UiTestSupport.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int IDC_FILE_NAME = 1042;
constexpr int IDC_FILE_PROGRESS = 1043;
constexpr int IDC_FILE_PERCENT = 1044;
constexpr int IDC_FOLDER = 1045;
constexpr int IDC_STEP = 1046;
constexpr int IDC_OVERALL_PROGRESS = 1047;
constexpr int IDC_OVERALL_PERCENT = 1048;
constexpr int IDC_TIME_LEFT = 1049;

// Notes when the window is gone, so that tests can wait for it.
class ObservedStatusDlg : public CStatusDlg {
public:
    static inline std::atomic<int> s_nDestroyed{0};
    static inline std::atomic<bool> s_bCloseEntered{false};
    static inline std::atomic<bool> s_bWorkerEndedAtDestroy{false};

protected:
    void OnClose() override
    {
        s_bCloseEntered = true;
        CStatusDlg::OnClose();
    }
    void PostNcDestroy() override
    {
        DWORD dwExitCode = 0;
        s_bWorkerEndedAtDestroy = !(GetExitCodeThread(g_hWorker, &dwExitCode) && dwExitCode == STILL_ACTIVE);
        ++s_nDestroyed;
        CStatusDlg::PostNcDestroy();  // deletes this
    }
};

// Handles window events until done() holds; false if it never did.
template <class Done>
bool PumpUntil(Done done)
{
    for (int i = 0; i < 2000 && !done(); ++i)
        PumpWindowEvents(10);
    return done();
}

class StatusDlgTest : public ::testing::Test {
protected:
    static inline std::atomic<DWORD> s_dwTick{0};
    static inline std::atomic<time_t> s_now{0};

    void SetUp() override
    {
        s_dwTick = 100000;
        s_now = 1'700'000'000;
        SetTickCountSource([] { return s_dwTick.load(); });
        SetCurrentTimeSource([] { return s_now.load(); });
        SetMessageBoxResponder([](const MessageBoxCall& call) {
            ADD_FAILURE() << "unexpected message box: " << call.text;
            return IDNO;
        });
        g_hWorker = nullptr;
        ObservedStatusDlg::s_nDestroyed = 0;
        ObservedStatusDlg::s_bCloseEntered = false;
    }

    void TearDown() override
    {
        if (m_pDlg != nullptr && ObservedStatusDlg::s_nDestroyed == 0)
            m_pDlg->DestroyWindow();
        m_pDlg = nullptr;
        CloseHandle(g_hWorker);
        g_hWorker = nullptr;
        SetMessageBoxResponder(nullptr);
        SetTickCountSource(nullptr);
        SetCurrentTimeSource(nullptr);
    }

    // The start-up's sequence: create, range 0..65000, one empty report, show.
    CStatusDlg& Start()
    {
        m_pDlg = new ObservedStatusDlg;
        EXPECT_TRUE(m_pDlg->Create(IDD_STATUS));
        m_pDlg->SetRange(0, 65000);
        m_pDlg->ReportProgress(0, 0.0);
        m_pDlg->ShowWindow(SW_SHOWNORMAL);
        m_pDlg->UpdateWindow();
        return *m_pDlg;
    }

    static int Pos(const CStatusDlg& dlg, int nID)
    {
        return static_cast<int>(dlg.GetDlgItem(nID)->SendMessage(PBM_GETPOS));
    }

    CStatusDlg* m_pDlg = nullptr;
};

TEST_F(StatusDlgTest, CreatedHiddenWithEmptyPercentagesAndSmoothBars)
{
    m_pDlg = new ObservedStatusDlg;
    ASSERT_TRUE(m_pDlg->Create(IDD_STATUS));
    EXPECT_FALSE(m_pDlg->IsWindowVisible());
    EXPECT_EQ(Text(*m_pDlg, IDC_FILE_PERCENT), "");
    EXPECT_EQ(Text(*m_pDlg, IDC_OVERALL_PERCENT), "");
    EXPECT_EQ(m_pDlg->GetWindowText(), "Download Status");
    EXPECT_EQ(m_pDlg->m_bCancel, 0);
    EXPECT_TRUE(m_pDlg->GetDlgItem(IDC_FILE_PROGRESS)->GetStyle() & PBS_SMOOTH);
    EXPECT_TRUE(m_pDlg->GetDlgItem(IDC_OVERALL_PROGRESS)->GetStyle() & PBS_SMOOTH);
    // The engine's texts keep the template's until written.
    EXPECT_EQ(Text(*m_pDlg, IDC_FILE_NAME), "Static");
    EXPECT_EQ(Text(*m_pDlg, IDC_TIME_LEFT), "24 : 59 : 59");
}

TEST_F(StatusDlgTest, RightAfterStartUpEverythingIsAtZero)
{
    CStatusDlg& dlg = Start();
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_EQ(Pos(dlg, IDC_FILE_PROGRESS), 0);
    EXPECT_EQ(Pos(dlg, IDC_OVERALL_PROGRESS), 0);
    EXPECT_EQ(Text(dlg, IDC_FILE_PERCENT), "0.0 %");
    EXPECT_EQ(Text(dlg, IDC_OVERALL_PERCENT), "0.0 %");
    EXPECT_EQ(dlg.GetWindowText(), "0.0 % Download Status");
    EXPECT_EQ(Text(dlg, IDC_TIME_LEFT), "24 : 59 : 59");
}

TEST_F(StatusDlgTest, FileBarTruncatesAndReturnsThePreviousPosition)
{
    CStatusDlg& dlg = Start();
    const struct {
        double dPercent;
        int nPos;
        const char* text;
    } rows[] = {
        {33.35, 21677, "33.4 %"}, {99.99, 64993, "100.0 %"}, {42.5, 27625, "42.5 %"},
        {100.0, 65000, "100.0 %"}, {0.0, 0, "0.0 %"},      {0.001, 0, "0.0 %"},
    };
    int nPrevious = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(dlg.ReportProgress(0, row.dPercent), nPrevious) << row.dPercent;
        EXPECT_EQ(Pos(dlg, IDC_FILE_PROGRESS), row.nPos) << row.dPercent;
        EXPECT_EQ(Text(dlg, IDC_FILE_PERCENT), row.text) << row.dPercent;
        nPrevious = row.nPos;
    }
}

// The step and the engine's file and folder, as the job writes them while
// the first quarter of the job has come.
TEST_F(StatusDlgTest, ShowsTheStepFileAndFolderOfTheJob)
{
    CStatusDlg& dlg = Start();
    dlg.SetTotalBytes(1000000);
    s_dwTick += 501;
    s_now += 120;
    dlg.ReportProgress(250000, 10.0);
    dlg.SetStep(3, 9);
    dlg.SetDlgItemText(IDC_FILE_NAME, "qddataC7.z");
    dlg.SetDlgItemText(IDC_FOLDER, "/home/user/.cache/DOrevid/QD_WIN_E/Programs/Gridbind/AutoCAD 2000");
    EXPECT_EQ(Text(dlg, IDC_STEP), "Downloading file 3 of 9 :");
    EXPECT_EQ(Text(dlg, IDC_FILE_NAME), "qddataC7.z");
    EXPECT_EQ(Text(dlg, IDC_FOLDER), "/home/user/.cache/DOrevid/QD_WIN_E/Programs/Gridbind/AutoCAD 2000");
    EXPECT_EQ(Text(dlg, IDC_FILE_PERCENT), "10.0 %");
    SaveDialogPicture(dlg, "status");
}

// What the whole job has come to: bytes of a total, in one report or in
// several, some seconds after the start.
struct OverallCase {
    const char* name;
    int64_t nTotal;
    int nBytesPerReport;
    int nReports;
    int nElapsed;  // seconds since the start
    // What the window shows then.
    int nPos;
    const char* percent;
    const char* timeLeft;
};

void PrintTo(const OverallCase& c, std::ostream* os)
{
    if (c.nReports != 1)
        *os << c.nReports << " x ";
    *os << c.nBytesPerReport << " of " << c.nTotal << " bytes after " << c.nElapsed << " s";
}

class StatusOverallTest : public StatusDlgTest, public ::testing::WithParamInterface<OverallCase> {};

// The overall bar, its text and the caption stay within 0 .. 100 %, and the
// time left, hours of the day, minutes and seconds, is never negative.
TEST_P(StatusOverallTest, ShowsTheBarPercentAndTimeLeftOfTheWholeJob)
{
    const OverallCase& c = GetParam();
    CStatusDlg& dlg = Start();
    dlg.SetTotalBytes(c.nTotal);
    s_now += c.nElapsed;
    for (int i = 0; i < c.nReports; ++i) {
        s_dwTick += 600;  // each report late enough to refresh the time left
        dlg.ReportProgress(c.nBytesPerReport, 50.0);
    }
    EXPECT_EQ(dlg.m_nBytesDone, int64_t{c.nBytesPerReport} * c.nReports);
    EXPECT_EQ(Pos(dlg, IDC_OVERALL_PROGRESS), c.nPos);
    EXPECT_EQ(Text(dlg, IDC_OVERALL_PERCENT), c.percent);
    EXPECT_EQ(dlg.GetWindowText(), std::string(c.percent) + " Download Status");
    EXPECT_EQ(Text(dlg, IDC_TIME_LEFT), c.timeLeft);
    // The file's own bar is not the job's.
    EXPECT_EQ(Text(dlg, IDC_FILE_PERCENT), "50.0 %");
}

INSTANTIATE_TEST_SUITE_P(
    Overall, StatusOverallTest,
    ::testing::Values(
        OverallCase{"AQuarterInTwoMinutes", 1000000, 250000, 1, 120, 16250, "25.0 %", "00 : 06 : 00"},
        OverallCase{"AllOfIt", 1000000, 1000000, 1, 60, 65000, "100.0 %", "00 : 00 : 00"},
        OverallCase{"NoBytesYet", 1000000, 0, 1, 30, 0, "0.0 %", "00 : 00 : 00"},
        // Whole seconds, truncated: 10 * 1 / 3 s left.
        OverallCase{"TruncatedToWholeSeconds", 4, 3, 1, 10, 48750, "75.0 %", "00 : 00 : 03"},
        // The hours are those of the day: 25 h 1 min 1 s shows as 01 : 01 : 01.
        OverallCase{"DayIsDropped", 90062, 1, 1, 1, 0, "0.0 %", "01 : 01 : 01"},
        OverallCase{"LastSecondOfADay", 86400, 1, 1, 1, 0, "0.0 %", "23 : 59 : 59"},
        // More than the total, or a total that is zero or negative (a failed
        // size query): the bar stays within its range, and nothing is left.
        OverallCase{"MoreThanTheTotal", 1000000, 1500000, 1, 60, 65000, "100.0 %", "00 : 00 : 00"},
        OverallCase{"ZeroTotal", 0, 5000, 1, 60, 0, "0.0 %", "00 : 00 : 00"},
        OverallCase{"NegativeTotal", -847, 1000, 1, 60, 0, "0.0 %", "00 : 00 : 00"},
        // Counts beyond 32 bits: 6 GiB in reports of 1 GiB.
        OverallCase{"SixGibibytes", int64_t{6} << 30, 1 << 30, 6, 60, 65000, "100.0 %", "00 : 00 : 00"},
        OverallCase{"HalfOfSixGibibytes", int64_t{6} << 30, 1 << 30, 3, 60, 32500, "50.0 %", "00 : 01 : 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The time left is refreshed only when more than 500 ms have passed since
// its last refresh, by an unsigned difference that survives the wrap of the
// tick count.
TEST_F(StatusDlgTest, TimeLeftRefreshesAtMostEveryHalfSecond)
{
    s_dwTick = 0xFFFFFF00u;
    CStatusDlg& dlg = Start();
    dlg.SetTotalBytes(1000);
    s_now += 10;

    s_dwTick = 0xFFFFFF00u + 500;
    dlg.ReportProgress(100, 0.0);
    EXPECT_EQ(Text(dlg, IDC_TIME_LEFT), "24 : 59 : 59");

    s_dwTick = 0xFFFFFF00u + 501;  // past the wrap
    dlg.ReportProgress(0, 0.0);
    EXPECT_EQ(Text(dlg, IDC_TIME_LEFT), "00 : 01 : 30");
    const DWORD dwRefreshed = s_dwTick;

    s_now += 10;
    s_dwTick = dwRefreshed + 500;
    dlg.ReportProgress(0, 0.0);
    EXPECT_EQ(Text(dlg, IDC_TIME_LEFT), "00 : 01 : 30");

    s_dwTick = dwRefreshed + 501;
    dlg.ReportProgress(0, 0.0);
    EXPECT_EQ(Text(dlg, IDC_TIME_LEFT), "00 : 03 : 00");
}

// A resumed run: what the check of the files on disk found counts as done
// but not as fetched, so the time left follows this run's own rate.
TEST_F(StatusDlgTest, TimeLeftAfterAResumeFollowsWhatThisRunFetched)
{
    CStatusDlg& dlg = Start();
    dlg.SetTotalBytes(1000000);
    dlg.CheckStarted();
    dlg.ReportProgress(390000, 100.0);
    s_dwTick += 2000;
    s_now += 2;
    dlg.CheckEnded();
    // 40000 bytes in 20 s: 570000 left take 285 s.
    s_now += 20;
    s_dwTick += 20000;
    dlg.ReportReceived(40000);
    dlg.ReportProgress(40000, 10.0);
    EXPECT_EQ(Text(dlg, IDC_OVERALL_PERCENT), "43.0 %");
    EXPECT_EQ(Text(dlg, IDC_TIME_LEFT), "00 : 04 : 45");
}

TEST_F(StatusDlgTest, CancelAskedAndAnsweredNoChangesNothing)
{
    CStatusDlg& dlg = Start();
    std::vector<MessageBoxCall> calls;
    SetMessageBoxResponder([&](const MessageBoxCall& call) {
        calls.push_back(call);
        return IDNO;
    });
    dlg.ReportProgress(0, 10.0);
    dlg.ClickDlgItem(IDCANCEL);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Do you really want to abort the download?");
    EXPECT_EQ(calls[0].caption, AfxGetAppName());
    EXPECT_EQ(calls[0].type, MB_YESNO);
    EXPECT_EQ(calls[0].owner, &dlg);
    EXPECT_EQ(dlg.m_bCancel, 0);
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_EQ(dlg.ReportProgress(0, 20.0), 6500);
    EXPECT_EQ(ObservedStatusDlg::s_nDestroyed, 0);
}

TEST_F(StatusDlgTest, CancelAnsweredYesMakesEveryReportReturnMinusOne)
{
    CStatusDlg& dlg = Start();
    SetMessageBoxResponder([](const MessageBoxCall&) { return IDYES; });
    dlg.ReportProgress(0, 10.0);
    QTest::keyClick(Focused(dlg), Qt::Key_Escape);  // Esc is Cancel
    EXPECT_EQ(dlg.m_bCancel, 1);
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_EQ(dlg.ReportProgress(100, 20.0), -1);
    EXPECT_EQ(dlg.ReportProgress(100, 30.0), -1);
    // The bars still move, and once the engine has consumed the flag the
    // reports give positions again.
    EXPECT_EQ(Pos(dlg, IDC_FILE_PROGRESS), 19500);
    dlg.m_bCancel = 0;
    EXPECT_EQ(dlg.ReportProgress(0, 40.0), 19500);
    EXPECT_EQ(ObservedStatusDlg::s_nDestroyed, 0);
}

// The worker's reports do not wait for the window thread; the window still
// ends up showing the last one.
TEST_F(StatusDlgTest, ReportsFromTheWorkerEndWithTheLastStateShown)
{
    CStatusDlg& dlg = Start();
    dlg.SetTotalBytes(200000);
    constexpr int kReports = 200000;
    std::atomic<bool> bDone{false};
    std::vector<int> results(kReports);
    std::thread worker([&] {
        dlg.SetStep(1, 9);
        for (int i = 0; i < kReports; ++i)
            results[i] = dlg.ReportProgress(1, (i + 1) * 50.0 / kReports);
        dlg.SetDlgItemText(IDC_FILE_NAME, "setupwE.pak");
        bDone = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }));
    worker.join();
    // Each report returns the position its predecessor set.
    for (int i = 1; i < kReports; ++i)
        ASSERT_EQ(results[i], static_cast<int>(65000.0 * (i * 50.0 / kReports) * 0.01)) << i;

    EXPECT_TRUE(PumpUntil([&] { return Text(dlg, IDC_FILE_PERCENT) == "50.0 %"; }));
    PumpWindowEvents(0);
    EXPECT_EQ(Pos(dlg, IDC_FILE_PROGRESS), 32500);
    EXPECT_EQ(Pos(dlg, IDC_OVERALL_PROGRESS), 65000);
    EXPECT_EQ(Text(dlg, IDC_OVERALL_PERCENT), "100.0 %");
    EXPECT_EQ(dlg.GetWindowText(), "100.0 % Download Status");
    EXPECT_EQ(Text(dlg, IDC_STEP), "Downloading file 1 of 9 :");
    EXPECT_EQ(Text(dlg, IDC_FILE_NAME), "setupwE.pak");
}

// A report never waits for the window thread: the worker finishes while the
// window thread does nothing but wait for it, and the one repaint request
// left queued then shows the last report.
TEST_F(StatusDlgTest, ReportsDoNotWaitForTheWindowThread)
{
    CStatusDlg& dlg = Start();
    dlg.SetTotalBytes(1000);
    std::thread worker([&] {
        for (int i = 1; i <= 1000; ++i)
            dlg.ReportProgress(1, i * 0.075);
    });
    worker.join();  // no events are handled meanwhile
    EXPECT_EQ(Text(dlg, IDC_FILE_PERCENT), "0.0 %");
    PumpWindowEvents(0);
    EXPECT_EQ(Text(dlg, IDC_FILE_PERCENT), "75.0 %");
    EXPECT_EQ(Pos(dlg, IDC_FILE_PROGRESS), 48750);
    EXPECT_EQ(Text(dlg, IDC_OVERALL_PERCENT), "100.0 %");
    EXPECT_EQ(dlg.GetWindowText(), "100.0 % Download Status");
}

// The job worker of the close tests: keeps calling into the window (each
// call waits for the window thread) until the close is being handled, then
// makes some more calls and ends.
std::atomic<CStatusDlg*> g_pCloseTestDlg{nullptr};
std::atomic<int> g_nCallsDuringClose{0};
std::atomic<bool> g_bCancelSeenDuringClose{false};

DWORD CloseTestWorker(void*)
{
    CStatusDlg* pDlg = g_pCloseTestDlg;
    while (!ObservedStatusDlg::s_bCloseEntered) {
        pDlg->SetDlgItemText(IDC_FILE_NAME, "waiting");
        pDlg->ReportProgress(0, 1.0);
    }
    for (int i = 0; i < 20; ++i) {
        pDlg->SetStep(i + 1, 20);
        pDlg->ReportProgress(10, 5.0 * i);
        if (pDlg->m_bCancel)
            g_bCancelSeenDuringClose = true;
        if (ObservedStatusDlg::s_nDestroyed == 0)
            ++g_nCallsDuringClose;
    }
    pDlg->ShowWindow(SW_HIDE);
    return 0;
}

TEST_F(StatusDlgTest, CloseWhileTheWorkerRunsWaitsForItWithoutDeadlock)
{
    CStatusDlg& dlg = Start();
    g_pCloseTestDlg = &dlg;
    g_nCallsDuringClose = 0;
    g_bCancelSeenDuringClose = false;
    g_hWorker = CreateThread(nullptr, 0, &CloseTestWorker, nullptr, 0, nullptr);
    ASSERT_NE(g_hWorker, nullptr);

    dlg.PostMessage(WM_CLOSE);
    dlg.PostMessage(WM_CLOSE);  // pressed twice: still one close
    EXPECT_TRUE(PumpUntil([] { return ObservedStatusDlg::s_nDestroyed > 0; }));
    EXPECT_EQ(ObservedStatusDlg::s_nDestroyed, 1);
    EXPECT_TRUE(ObservedStatusDlg::s_bWorkerEndedAtDestroy);
    EXPECT_EQ(g_nCallsDuringClose, 20);
    EXPECT_FALSE(g_bCancelSeenDuringClose);  // a close never cancels the job
    m_pDlg = nullptr;                       // it deleted itself
    PumpWindowEvents(0);                    // a repaint still queued finds it gone
}

TEST_F(StatusDlgTest, CloseWithoutAWorkerClosesAtOnce)
{
    CStatusDlg& dlg = Start();
    dlg.ReportProgress(0, 10.0);
    dlg.PostMessage(WM_CLOSE);
    EXPECT_TRUE(PumpUntil([] { return ObservedStatusDlg::s_nDestroyed > 0; }));
    EXPECT_TRUE(ObservedStatusDlg::s_bCloseEntered);
    m_pDlg = nullptr;
}

}  // namespace

namespace {

// The caption is what the taskbar shows and what screen readers announce
// when it changes: a fast download must not change it hundreds of times a
// second, and the last state must still end up in it.
TEST_F(StatusDlgTest, CaptionChangesAtMostFourTimesASecondAndShowsTheLastState)
{
    CStatusDlg& dlg = Start();
    dlg.SetTotalBytes(100000);
    std::vector<std::string> seen{dlg.GetWindowText()};
    // Two seconds of reports, one every 10 ms, each moving the total on.
    for (int i = 0; i < 200; ++i) {
        s_dwTick += 10;
        dlg.ReportProgress(400, 10.0);
        const std::string strCaption = dlg.GetWindowText();
        if (strCaption != seen.back())
            seen.push_back(strCaption);
    }
    EXPECT_LE(seen.size(), 1u + 2 * 4 + 1) << "the caption changed " << seen.size() - 1 << " times";
    EXPECT_GE(seen.size(), 1u + 2 * 4 - 1) << "the caption kept up with the reports";

    // The last state goes up once the interval is over, without another report.
    EXPECT_TRUE(PumpUntil([&] { return dlg.GetWindowText() == "80.0 % Download Status"; }));
    // The end is shown at once.
    dlg.ReportProgress(20000, 100.0);
    EXPECT_EQ(dlg.GetWindowText(), "100.0 % Download Status");
}

}  // namespace
