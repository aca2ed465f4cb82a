/*
 * Checks the exit code of a thread, the wait inside CloseHandle and the results for failed
 * creation and null handles. A Gate on the test's stack holds the worker back until its latch is
 * counted down, so "still running" does not depend on timing. The worker reaches the gate through
 * a plain pointer, so a started thread has to be closed, and thereby waited for, before the test
 * returns.
 */
#include "platform/system/System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace {

struct Gate {
    std::latch release{1};
    std::atomic<bool> finished{false};
};

DWORD WaitAtGate(void* param)
{
    auto* gate = static_cast<Gate*>(param);
    gate->release.wait();
    // Set after the wait and before the return, so seeing it true proves the worker got past the
    // gate.
    gate->finished = true;
    return 42;
}

TEST(Thread, ExitCodeIsStillActiveWhileRunningThenTheReturnValue)
{
    Gate gate;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    gate.release.count_down();
    // The code is stored as the thread ends; no clock is involved.
    do {
        std::this_thread::yield();
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
    } while (code == STILL_ACTIVE);
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(gate.finished);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, CloseHandleWaitsForTheThreadToEnd)
{
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Opened from a second thread, since this one may already be blocked in CloseHandle.
    std::thread opener([&gate] { gate.release.count_down(); });
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(gate.finished);
    opener.join();
}

TEST(Thread, CreationFailureAndNullHandles)
{
    Gate gate;
    SetCreateThreadFailure(true);
    HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, nullptr);
    // Switched off before any check, so that later tests can create threads again.
    SetCreateThreadFailure(false);
    EXPECT_EQ(thread, nullptr);

    DWORD code = 7;
    EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(CloseHandle(nullptr));
}

} // namespace
