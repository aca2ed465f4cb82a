// Painting a window at once must never run the window thread's event loop:
// a worker's call, a queued close or any other event handled in there would
// run inside whatever called (the start-up, a call the worker waits for), and
// a window off the screen would hold the caller up until it is mapped.
#include "platform/system/System.h"
#include "platform/window/Window.h"

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Pumps events until cond holds; bounded, so a fault fails instead of hanging.
template <class Cond>
bool PumpUntil(Cond cond, int nMaxMs = 5000)
{
    for (int waited = 0; !cond(); waited += 5) {
        if (waited > nMaxMs)
            return false;
        PumpWindowEvents(5);
    }
    return true;
}

// A modeless window that destroys itself when it is closed, as the status
// window does once its job has ended.
class ClosingDlg : public CDialog {
public:
    ClosingDlg() : CDialog(IDD_STATUS) {}
    std::atomic<int> nCloses{0};

protected:
    void OnClose() override
    {
        ++nCloses;
        DestroyWindow();
    }
};

TEST(WindowRepaint, UpdateWindowNeverRunsTheEventLoop)
{
    // Shown a moment ago (not mapped yet), and minimised (never mapped).
    for (const bool bMinimised : {false, true}) {
        SCOPED_TRACE(bMinimised ? "minimised" : "not mapped yet");
        ClosingDlg dlg;
        ASSERT_TRUE(dlg.Create(IDD_STATUS, nullptr));
        QWidget* w = dlg.GetWidget();
        ASSERT_NE(w, nullptr);
        if (bMinimised)
            w->setWindowState(Qt::WindowMinimized);
        dlg.ShowWindow(SW_SHOWNORMAL);
        ASSERT_NE(w->windowHandle(), nullptr);
        if (w->windowHandle()->isExposed())
            GTEST_SKIP() << "this platform maps windows at once";

        std::atomic<bool> bRan{false};
        PostToWindowThread([&] { bRan = true; });
        dlg.PostMessage(WM_CLOSE);
        for (int i = 0; i < 3; ++i)
            dlg.UpdateWindow();  // once per file of a job
        EXPECT_FALSE(bRan) << "a queued call ran inside UpdateWindow";
        EXPECT_EQ(dlg.nCloses, 0) << "the close was handled inside UpdateWindow";
        EXPECT_TRUE(dlg.IsCreated());

        // Both are handled by the event loop itself, afterwards.
        EXPECT_TRUE(PumpUntil([&] { return bRan && dlg.nCloses == 1; }));
        EXPECT_FALSE(dlg.IsCreated());
    }
}

TEST(WindowRepaint, UpdateWindowFromAWorkerReturnsWhileTheWindowIsMinimised)
{
    ClosingDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_STATUS, nullptr));
    dlg.GetWidget()->setWindowState(Qt::WindowMinimized);
    dlg.ShowWindow(SW_SHOWNORMAL);
    std::atomic<int> nCalls{0};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            dlg.UpdateWindow();
            ++nCalls;
        }
    });
    // Each call is served by the window thread's loop; none may hold it
    // until the window is mapped. Twenty of them take a few milliseconds,
    // not twenty seconds: the bound below only keeps a fault from hanging.
    const bool bDone = PumpUntil([&] { return nCalls == 20; }, 5000);
    worker.join();
    EXPECT_TRUE(bDone) << nCalls << " of 20 calls served";
    dlg.DestroyWindow();
}

}  // namespace
