// Reads a large body from the loopback test server in 8 KiB blocks through
// CStdioFile::Read, as the download engine does, and fetches the same URL
// with `curl -s -o /dev/null` in the same run. Prints both throughputs and
// their ratio; the session should reach at least 0.8 of curl's.
//
// Usage: bench_http_read [MiB (default 1024)] [rounds (default 5)]
//
// Both clients fetch the same body from the same server (a thread of this
// process) over a new connection each time. Each client fetches once before
// the timed rounds (not counted), so that neither pays alone for the
// server's first pages or curl's first start from disk. Every round runs
// both, the order alternating, so that load from the rest of the machine
// falls on both alike. The length of every body is checked: curl reports
// the bytes it received (-w %{size_download}), the session counts its reads.
// curl reads no configuration file (-q), so a user's .curlrc changes nothing.
//
// Besides the wall time each round prints the CPU time of the client (the
// reading thread here, the curl process there) and of the server: on a busy
// machine wall times vary from round to round, CPU seconds much less. The
// target is judged by the median of the rounds' ratios, each taken from two
// fetches made one after the other; the ratio of the best rates is printed
// too, but one lucky round of either side moves it.

#include "platform/http/Internet.h"
#include "TestServer.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return CpuSeconds(u);
}

// One fetch: wall seconds (negative when it failed or the body had the wrong
// length), CPU seconds of the client and of the server.
struct Run {
    double wall = -1;
    double clientCpu = 0;
    double serverCpu = 0;
};

Run RunCurl(const std::string& url, int64_t expected)
{
    Run run;
    std::vector<std::string> args = {"curl", "-q", "-s", "-o", "/dev/null", "-w", "%{size_download}", url};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const double processCpu = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    std::string printed;
    char chunk[64];
    ssize_t got;
    while ((got = read(out[0], chunk, sizeof chunk)) > 0)
        printed.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    rusage child{};
    if (wait4(pid, &status, 0, &child) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    const double wall = Seconds(start);
    // This process only serves while curl runs.
    run.serverCpu = CpuSeconds(RUSAGE_SELF) - processCpu;
    run.clientCpu = CpuSeconds(child);
    if (std::strtoll(printed.c_str(), nullptr, 10) == expected)
        run.wall = wall;
    return run;
}

Run RunSession(const std::string& url, int64_t expected)
{
    constexpr UINT kBlock = 8192;
    Run run;
    auto buf = std::make_unique_for_overwrite<char[]>(kBlock);
    const double processCpu = CpuSeconds(RUSAGE_SELF);
    const double threadCpu = CpuSeconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    CInternetSession session("Harvane FTP Session");
    std::unique_ptr<CStdioFile> file(session.OpenURL(
        url.c_str(), 1, INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_TRANSFER_BINARY));
    if (!file)
        return run;
    int64_t total = 0;
    UINT n;
    while ((n = file->Read(buf.get(), kBlock)) == kBlock)
        total += n;
    total += n;
    file->Close();
    const double wall = Seconds(start);
    run.clientCpu = CpuSeconds(RUSAGE_THREAD) - threadCpu;
    run.serverCpu = CpuSeconds(RUSAGE_SELF) - processCpu - run.clientCpu;
    if (total == expected)
        run.wall = wall;
    return run;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Best(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv)
{
    const int64_t mib = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int64_t size = mib << 20;

    testsupport::TestServer server;
    std::string pattern;
    for (int i = 0; i < 4093; ++i)
        pattern.push_back(static_cast<char>((i * 2654435761u) >> 13));
    server.AddRepeated("/big.bin", size, pattern);
    const std::string url = server.BaseUrl() + "/big.bin";

    std::printf("body: %lld MiB from %s, read in 8 KiB blocks, %d rounds after a warm-up fetch each\n",
                static_cast<long long>(mib), url.c_str(), rounds);
    std::printf("CPU: seconds of the client (reading thread / curl process) and of the server per round\n");
    auto fetch = [&](bool ours) {
        Run run;
        try {
            run = ours ? RunSession(url, size) : RunCurl(url, size);
        } catch (const CInternetException& e) {
            std::fprintf(stderr, "session failed: error %u %s\n", e.m_dwError, e.m_strCause.c_str());
            std::exit(1);
        }
        if (run.wall <= 0) {
            std::fprintf(stderr, ours ? "session read a body of the wrong size\n"
                                      : "curl failed or received a body of the wrong size (is curl installed?)\n");
            std::exit(1);
        }
        return run;
    };
    fetch(false);
    fetch(true);

    std::vector<double> curlRates, oursRates, ratios;
    for (int r = 1; r <= rounds; ++r) {
        // Alternate the order so that neither side always runs first.
        Run c, o;
        if (r % 2) {
            c = fetch(false);
            o = fetch(true);
        } else {
            o = fetch(true);
            c = fetch(false);
        }
        const double curlMiBs = mib / c.wall, oursMiBs = mib / o.wall;
        curlRates.push_back(curlMiBs);
        oursRates.push_back(oursMiBs);
        ratios.push_back(oursMiBs / curlMiBs);
        std::printf("round %d: curl %5.0f MiB/s (CPU %.2f + server %.2f s), CStdioFile::Read %5.0f MiB/s "
                    "(CPU %.2f + server %.2f s), ratio %.2f\n",
                    r, curlMiBs, c.clientCpu, c.serverCpu, oursMiBs, o.clientCpu, o.serverCpu, oursMiBs / curlMiBs);
    }
    const double bestRatio = Best(oursRates) / Best(curlRates);
    const double medianRatio = Median(ratios);
    std::printf("curl -s -o /dev/null:   best %5.0f MiB/s, median %5.0f MiB/s\n", Best(curlRates),
                Median(curlRates));
    std::printf("CStdioFile::Read 8 KiB: best %5.0f MiB/s, median %5.0f MiB/s\n", Best(oursRates),
                Median(oursRates));
    std::printf("ratio: best/best %.2f, median of the rounds %.2f (target >= 0.80) %s\n", bestRatio, medianRatio,
                medianRatio >= 0.8 ? "met" : "NOT MET");
    return 0;
}
