// How many synchronous calls per second a worker thread can make into a
// window: each one is carried to the window thread and waits for it. Runs
// headless unless a display platform is asked for.
#include "platform/system/System.h"
#include "platform/window/Window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

struct Result {
    double callsPerSecond;
    double microsPerCall;
};

// Runs body(i) n times on a worker while the window thread serves it.
Result Measure(int n, const std::function<void(int)>& body)
{
    std::atomic<bool> done{false};
    auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        for (int i = 0; i < n; ++i)
            body(i);
        done = true;
    });
    while (!done)
        PumpWindowEvents(1);
    worker.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {n / seconds, seconds * 1e6 / n};
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    AfxEnsureApplication(argc, argv);

    CDialog status(IDD_STATUS);
    status.Create(IDD_STATUS);
    status.ShowWindow(SW_SHOWNORMAL);
    CWnd* bar = status.GetDlgItem(1043);
    bar->SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 65000));

    // Warm up the path once.
    Measure(1000, [](int) { RunOnWindowThread([] {}); });

    Result empty = Measure(n, [](int) { RunOnWindowThread([] {}); });
    Result pos = Measure(n, [&](int i) { bar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(i % 65000)); });
    Result text = Measure(n, [&](int i) { status.SetDlgItemText(1042, std::to_string(i).c_str()); });

    std::printf("window_calls: %d synchronous calls from a worker into a shown window (offscreen)\n", n);
    std::printf("  empty call            %10.0f calls/s  %6.2f us/call\n", empty.callsPerSecond, empty.microsPerCall);
    std::printf("  PBM_SETPOS            %10.0f calls/s  %6.2f us/call\n", pos.callsPerSecond, pos.microsPerCall);
    std::printf("  SetDlgItemText        %10.0f calls/s  %6.2f us/call\n", text.callsPerSecond, text.microsPerCall);
    std::printf("  8 KiB blocks with one call each would cap a transfer near %.0f MB/s\n",
                pos.callsPerSecond * 8192 / 1e6);
    return 0;
}
