// The status window's end: it goes once its job has ended, never while one
// of its own handlers (the Cancel question) is still running, and a close
// never makes the window thread wait inside another event loop.
#include "ui/Globals.h"
#include "ui/StatusDlg.h"

#include "platform/system/System.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class CountedStatusDlg : public CStatusDlg {
public:
    static inline std::atomic<int> s_nDestroyed{0};

protected:
    void PostNcDestroy() override
    {
        ++s_nDestroyed;
        CStatusDlg::PostNcDestroy();  // deletes this
    }
};

template <class Done>
bool PumpUntil(Done done, int nMaxMs = 10000)
{
    for (int waited = 0; !done() && waited < nMaxMs; waited += 10)
        PumpWindowEvents(10);
    return done();
}

bool WorkerRunning()
{
    DWORD dwExitCode = 0;
    return GetExitCodeThread(g_hWorker, &dwExitCode) && dwExitCode == STILL_ACTIVE;
}

std::atomic<CStatusDlg*> g_pDlg{nullptr};

// The job's last act, as the program's job host does it: a close request.
DWORD EndingJob(void*)
{
    Sleep(50);
    g_pDlg.load()->PostMessage(WM_CLOSE);
    return 0;
}

class StatusCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CountedStatusDlg::s_nDestroyed = 0;
        m_pDlg = new CountedStatusDlg;
        ASSERT_TRUE(m_pDlg->Create(IDD_STATUS));
        m_pDlg->SetRange(0, 65000);
        m_pDlg->ShowWindow(SW_SHOWNORMAL);
        g_pDlg = m_pDlg;
    }
    void TearDown() override
    {
        SetMessageBoxResponder(nullptr);
        if (CountedStatusDlg::s_nDestroyed == 0)
            m_pDlg->DestroyWindow();
        CloseHandle(g_hWorker);
        g_hWorker = nullptr;
        g_pDlg = nullptr;
    }
    CStatusDlg* m_pDlg = nullptr;
};

TEST_F(StatusCloseTest, JobThatEndsWhileTheCancelQuestionIsOpenClosesTheWindowAfterTheAnswer)
{
    for (const int nAnswer : {IDYES, IDNO}) {
        SCOPED_TRACE(nAnswer == IDYES ? "Yes" : "No");
        if (CountedStatusDlg::s_nDestroyed != 0)
            SetUp();
        int nDestroyedWhileOpen = -1;
        // The question stays open (its own event loop runs) until the job
        // has ended and its close request has been handled.
        SetMessageBoxResponder([&](const MessageBoxCall& call) {
            EXPECT_NE(call.text.find("abort"), std::string::npos);
            PumpUntil([] { return !WorkerRunning(); });
            PumpWindowEvents(200);
            nDestroyedWhileOpen = CountedStatusDlg::s_nDestroyed;
            return nAnswer;
        });
        g_hWorker = CreateThread(nullptr, 0, &EndingJob, nullptr, 0, nullptr);
        ASSERT_NE(g_hWorker, nullptr);
        m_pDlg->ClickDlgItem(IDCANCEL);
        EXPECT_EQ(nDestroyedWhileOpen, 0) << "the window went while its question was open";
        EXPECT_TRUE(PumpUntil([] { return CountedStatusDlg::s_nDestroyed == 1; }));
        SetMessageBoxResponder(nullptr);
        CloseHandle(g_hWorker);
        g_hWorker = nullptr;
    }
}

TEST_F(StatusCloseTest, CloseInsideAnotherEventLoopDoesNotWaitThere)
{
    // A close request handled inside a question box's loop (here: a box the
    // worker waits for) returns at once; the window goes once the job ends.
    std::atomic<bool> bRelease{false};
    g_hWorker = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* pRelease = static_cast<std::atomic<bool>*>(p);
            while (!*pRelease)
                Sleep(5);
            return 0;
        },
        &bRelease, 0, nullptr);
    ASSERT_NE(g_hWorker, nullptr);
    bool bReturned = false;
    PostToWindowThread([&] {
        // Inside a posted call, as a question the job asks is run.
        m_pDlg->PostMessage(WM_CLOSE);
        PumpWindowEvents(100);  // handles the close request
        bReturned = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return bReturned; }, 5000)) << "the close waited inside the loop";
    EXPECT_EQ(CountedStatusDlg::s_nDestroyed, 0) << "the window went while the job ran";
    bRelease = true;
    EXPECT_TRUE(PumpUntil([] { return CountedStatusDlg::s_nDestroyed == 1; }));
}

}  // namespace
