// Multi-part transfer against curl: a 256 MiB product file split into 16 and
// into 1,024 parts, served by the loopback test server, fetched from scratch
// by CDownloadEngine::TransferFile and by one curl invocation for all part
// URLs. Each client runs as a child process, so its wall time, CPU time and
// peak memory are its own; the server stays in this process.
//
//   bench_transfer [--size MiB] [--runs N]
//
// Peak memory is compared with an idle child (Qt, the engine and its
// catalogue, no transfer).
#include "engine/CatalogueWriter.h"
#include "engine/DownloadEngine.h"
#include "platform/window/Window.h"
#include "ui/StatusDlg.h"

#include "TestServer.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "setupwe.pak";

// ---------------------------------------------------------------- Child: our client

// --client MODE BASEURL FOLDER TOTAL; MODE is idle, plain, idle-status or status.
int ClientMain(int argc, char** argv)
{
    if (argc < 6)
        return 2;
    const std::string mode = argv[2];
    setenv("DOREVID_SERVER", argv[3], 1);
    const std::string folder = argv[4];
    const long long total = std::atoll(argv[5]);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    AfxEnsureApplication(qtArgc, argv);

    int nResult = 0;
    const CatalogueView* pView = nullptr;
    CDownloadEngine engine(&nResult, &pView);
    if (nResult != 0)
        return 10;

    const bool bStatus = mode == "status" || mode == "idle-status";
    CStatusDlg* pStatus = nullptr;
    if (bStatus) {
        pStatus = new CStatusDlg;
        pStatus->Create(IDD_STATUS);
        pStatus->SetRange(0, 65000);
        pStatus->SetTotalBytes(total);
        pStatus->ShowWindow(SW_SHOWNORMAL);
        engine.m_pStatus = pStatus;
    }
    int nTransfer = 0;
    if (mode == "plain") {
        nTransfer = engine.TransferFile(kFileName, folder.c_str());
    } else if (mode == "status") {
        // As in the program: the transfer on a worker, the window thread
        // serving its calls.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            nTransfer = engine.TransferFile(kFileName, folder.c_str());
            done = true;
        });
        while (!done)
            PumpWindowEvents(10);
        worker.join();
    }
    if (pStatus)
        pStatus->DestroyWindow();
    return nTransfer == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- Measuring children

struct Run {
    double dWall = 0;   // seconds
    double dCpu = 0;    // user + system seconds
    long nPeakKiB = 0;  // maximum resident set
    int nStatus = -1;
};

Run RunChild(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    run.dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.dCpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    run.nPeakKiB = ru.ru_maxrss;
    run.nStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

Run Median(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.dWall < b.dWall; });
    Run m = runs[runs.size() / 2];
    for (const Run& r : runs)
        m.nPeakKiB = std::max(m.nPeakKiB, r.nPeakKiB);
    return m;
}

std::string MakeData(size_t n)
{
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&s[i], &x, 8);
    }
    return s;
}

// ---------------------------------------------------------------- Server process

// Serves the file split into nParts parts until the control pipe closes.
// Runs in a process of its own so that the 256 MiB it holds do not count
// in the peak memory of the clients, which are started from the small
// parent. Writes "PORT CRC\n" to fdOut once it listens.
[[noreturn]] void ServerMain(size_t nSize, int nParts, int fdOut, int fdControl)
{
    const std::string data = MakeData(nSize);
    testsupport::TestServer server;
    const std::string productPath = "/" + LoadString(IDS_PRODUCT_FOLDER) + "/";
    const uint64_t nPartSize = (nSize + nParts - 1) / nParts;
    std::vector<CatalogueEntry> entries;
    for (const FilePart& p : SplitIntoParts(kFileName, data.data(), data.size(), nPartSize)) {
        server.AddFile(productPath + p.entry.szPartName, data.substr(p.nOffset, p.nLength));
        entries.push_back(p.entry);
    }
    const std::vector<unsigned char> cat = BuildCatalogue(entries);
    server.AddFile(productPath + "netsetup.lib", std::string(cat.begin(), cat.end()));
    const std::string line =
        std::to_string(server.Port()) + " " + std::to_string(Crc32Update(data.size(), data.data(), 0)) + "\n";
    if (write(fdOut, line.data(), line.size()) < 0)
        _exit(1);
    close(fdOut);
    char c;
    while (read(fdControl, &c, 1) > 0) {
    }
    _exit(0);
}

struct ServerProcess {
    pid_t pid = -1;
    int fdControl = -1;
    int nPort = 0;
    uint32_t dwCrc = 0;
};

ServerProcess StartServer(size_t nSize, int nParts)
{
    int out[2], control[2];
    ServerProcess sp;
    if (pipe(out) != 0 || pipe(control) != 0)
        return sp;
    sp.pid = fork();
    if (sp.pid == 0) {
        close(out[0]);
        close(control[1]);
        ServerMain(nSize, nParts, out[1], control[0]);
    }
    close(out[1]);
    close(control[0]);
    sp.fdControl = control[1];
    char buf[64] = {};
    size_t n = 0;
    ssize_t got;
    while (n + 1 < sizeof(buf) && (got = read(out[0], buf + n, sizeof(buf) - 1 - n)) > 0)
        n += static_cast<size_t>(got);
    close(out[0]);
    unsigned long crc = 0;
    if (std::sscanf(buf, "%d %lu", &sp.nPort, &crc) == 2)
        sp.dwCrc = static_cast<uint32_t>(crc);
    return sp;
}

void StopServer(ServerProcess& sp)
{
    close(sp.fdControl);
    int st = 0;
    waitpid(sp.pid, &st, 0);
}

// CRC-32 and size of a file, read in small blocks (this process stays small).
std::pair<uint64_t, uint32_t> CrcOfFile(const std::string& path)
{
    std::vector<char> block(1 << 20);
    uint64_t n = 0;
    uint32_t crc = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        size_t got;
        while ((got = std::fread(block.data(), 1, block.size(), f)) > 0) {
            crc = Crc32Update(got, block.data(), crc);
            n += got;
        }
        std::fclose(f);
    }
    return {n, crc};
}

long OwnPeakKiB()
{
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--client") == 0)
        return ClientMain(argc, argv);

    size_t nMiB = 256;
    int nRuns = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            nMiB = static_cast<size_t>(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::max(1, std::atoi(argv[i + 1]));
    }
    const size_t nSize = nMiB << 20;
    const std::string self = fs::canonical("/proc/self/exe").string();

    char tmpl[] = "/tmp/dorevid-bench-transfer-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string work = tmpl;
    const std::string ours = work + "/ours/";
    const std::string theirs = work + "/curl/";
    fs::create_directories(ours);
    fs::create_directories(theirs);
    const std::string productPath = "/" + LoadString(IDS_PRODUCT_FOLDER) + "/";

    std::printf("transfer of a %zu MiB file from the loopback server, %d runs each (median wall; peak of all)\n",
                nMiB, nRuns);
    std::printf("every peak includes the launching process's own %.1f MiB\n\n", OwnPeakKiB() / 1024.0);
    std::printf("%-6s %-22s %9s %9s %11s %11s\n", "parts", "client", "wall s", "cpu s", "peak MiB", "above idle");

    bool bAllRight = true;
    for (const int nParts : {16, 1024}) {
        const uint64_t nPartSize = (nSize + nParts - 1) / nParts;
        const int nCount = static_cast<int>((nSize + nPartSize - 1) / nPartSize);
        std::vector<std::string> partNames;
        for (int k = 1; k <= nCount; ++k)
            partNames.push_back(nCount > 1 ? MakePartName(kFileName, k, nCount) : std::string(kFileName));
        ServerProcess sp = StartServer(nSize, nParts);
        if (sp.nPort == 0) {
            std::printf("the server did not start\n");
            return 1;
        }
        const std::string baseUrl = "http://127.0.0.1:" + std::to_string(sp.nPort);

        // One curl invocation for all part URLs.
        const std::string config = work + "/curl.cfg";
        {
            std::ofstream cfg(config);
            for (const std::string& part : partNames)
                cfg << "url = \"" << baseUrl << productPath << part << "\"\n"
                    << "output = \"" << theirs << part << "\"\n";
        }
        const std::string total = std::to_string(nSize);
        auto client = [&](const char* mode) {
            return std::vector<std::string>{self, "--client", mode, baseUrl, ours, total};
        };

        std::vector<Run> idle, idleStatus, plain, status, curl;
        for (int r = 0; r < nRuns; ++r) {
            idle.push_back(RunChild(client("idle")));
            idleStatus.push_back(RunChild(client("idle-status")));
            fs::remove(ours + kFileName);
            plain.push_back(RunChild(client("plain")));
            if (r == 0) {
                const auto [n, crc] = CrcOfFile(ours + kFileName);
                if (n != nSize || crc != sp.dwCrc) {
                    std::printf("ours: the file is not right\n");
                    bAllRight = false;
                }
            }
            fs::remove(ours + kFileName);
            status.push_back(RunChild(client("status")));
            fs::remove(ours + kFileName);
            curl.push_back(RunChild({"curl", "-s", "--fail", "-K", config}));
            uint64_t nGot = 0;
            for (const std::string& part : partNames) {
                std::error_code ec;
                nGot += fs::file_size(theirs + part, ec);
                fs::remove(theirs + part, ec);
            }
            if (nGot != nSize) {
                std::printf("curl: %llu bytes instead of %zu\n", static_cast<unsigned long long>(nGot), nSize);
                bAllRight = false;
            }
        }
        StopServer(sp);

        const Run mIdle = Median(idle), mIdleStatus = Median(idleStatus), mPlain = Median(plain),
                  mStatus = Median(status), mCurl = Median(curl);
        for (const Run* r : {&mPlain, &mStatus, &mCurl})
            if (r->nStatus != 0) {
                std::printf("a client failed (exit %d)\n", r->nStatus);
                bAllRight = false;
            }
        auto row = [&](const char* what, const Run& r, const Run* base) {
            std::printf("%-6d %-22s %9.3f %9.3f %11.1f", nParts, what, r.dWall, r.dCpu, r.nPeakKiB / 1024.0);
            if (base)
                std::printf(" %11.1f", (r.nPeakKiB - base->nPeakKiB) / 1024.0);
            std::printf("\n");
        };
        row("idle (engine + Qt)", mIdle, nullptr);
        row("TransferFile", mPlain, &mIdle);
        row("TransferFile + window", mStatus, &mIdleStatus);
        row("curl", mCurl, nullptr);
        const double dTargetMiB = nPartSize / 1048576.0 + 16.0;
        std::printf("%-6d ratio wall ours/curl %.2f (target <= 1.5), with window %.2f; cpu ours/curl %.2f\n", nParts,
                    mPlain.dWall / mCurl.dWall, mStatus.dWall / mCurl.dWall, mPlain.dCpu / mCurl.dCpu);
        std::printf("%-6d peak above idle %.1f MiB (target <= one part + 16 = %.1f MiB)\n\n", nParts,
                    (mPlain.nPeakKiB - mIdle.nPeakKiB) / 1024.0, dTargetMiB);
    }
    fs::remove_all(work);
    return bAllRight ? 0 : 1;
}
