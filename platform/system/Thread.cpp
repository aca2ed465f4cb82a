// Threads: a handle over std::thread whose exit code can be asked while the
// thread runs (STILL_ACTIVE) and after it has returned.
#include "platform/system/System.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace {

std::atomic<bool> g_failCreateThread{false};
std::atomic<DWORD> g_nextThreadId{1};

// Shared by the handle and the running thread, so a handle closed from its
// own thread (which cannot join itself) does not leave the thread writing
// into freed memory.
struct ThreadState {
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

} // namespace

class CThreadHandle {
public:
    std::shared_ptr<ThreadState> m_pState = std::make_shared<ThreadState>();
    std::thread m_thread;
};

HANDLE CreateThread(void* /*lpThreadAttributes*/, size_t /*dwStackSize*/, LPTHREAD_START_ROUTINE fn,
                    void* param, DWORD /*dwCreationFlags*/, DWORD* lpThreadId)
{
    if (fn == nullptr || g_failCreateThread.load())
        return nullptr;
    auto handle = std::make_unique<CThreadHandle>();
    try {
        handle->m_thread = std::thread([state = handle->m_pState, fn, param] {
            const DWORD code = fn(param);
            state->exitCode.store(code, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    if (lpThreadId != nullptr)
        *lpThreadId = g_nextThreadId.fetch_add(1);
    return handle.release();
}

BOOL GetExitCodeThread(HANDLE hThread, DWORD* lpExitCode)
{
    if (hThread == nullptr || lpExitCode == nullptr)
        return FALSE;
    *lpExitCode = hThread->m_pState->exitCode.load(std::memory_order_acquire);
    return TRUE;
}

BOOL CloseHandle(HANDLE hThread)
{
    if (hThread == nullptr)
        return FALSE;
    if (hThread->m_thread.joinable()) {
        if (hThread->m_thread.get_id() == std::this_thread::get_id())
            hThread->m_thread.detach();
        else
            hThread->m_thread.join();
    }
    delete hThread;
    return TRUE;
}

void SetCreateThreadFailure(bool fail)
{
    g_failCreateThread.store(fail);
}
