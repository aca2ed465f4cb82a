// A worker thread reports progress to a shown status window as the engine
// does for every block, while the window thread runs its event loop. Prints
// the reports per second, and what that means for 8 KiB blocks.
//
//   bench_progress [reports]      (default 10,000,000)
#include "ui/StatusDlg.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    AfxEnsureApplication(argc, argv);
    const long long nReports = argc > 1 ? std::atoll(argv[1]) : 10'000'000;

    auto* pDlg = new CStatusDlg;
    if (!pDlg->Create(IDD_STATUS)) {
        std::fprintf(stderr, "bench_progress: the status window cannot be created\n");
        return 1;
    }
    pDlg->SetRange(0, 65000);
    pDlg->ReportProgress(0, 0.0);
    pDlg->ShowWindow(SW_SHOWNORMAL);
    pDlg->UpdateWindow();
    constexpr int kBlock = 8192;
    pDlg->SetTotalBytes(nReports * kBlock);

    std::atomic<bool> bDone{false};
    double dSeconds = 0.0;
    long long nChecksum = 0;
    std::thread worker([&] {
        const auto start = std::chrono::steady_clock::now();
        for (long long i = 0; i < nReports; ++i)
            nChecksum += pDlg->ReportProgress(kBlock, static_cast<double>(i % 1000) * 0.1);
        dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bDone = true;
    });
    while (!bDone)
        PumpWindowEvents(20);
    worker.join();
    PumpWindowEvents(50);

    const double dRate = static_cast<double>(nReports) / dSeconds;
    std::printf("ReportProgress from a worker, window shown: %lld calls in %.3f s\n", nReports, dSeconds);
    std::printf("  %.0f calls per second (%.1f GB/s of 8 KiB blocks; target 2000000 calls/s: %.2fx)\n", dRate,
                dRate * kBlock / 1e9, dRate / 2'000'000.0);
    std::printf("  shown at the end: file %s, overall %s, caption \"%s\" (checksum %lld)\n",
                pDlg->GetDlgItemText(1044).c_str(), pDlg->GetDlgItemText(1048).c_str(),
                pDlg->GetWindowText().c_str(), nChecksum);
    pDlg->DestroyWindow();
    return 0;
}
