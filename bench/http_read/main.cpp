// Reads a large body from the loopback test server in 8 KiB blocks through
// CStdioFile::Read, as the download engine does, and fetches the same URL
// with `curl -s -o /dev/null` in the same run. Prints both throughputs and
// their ratio; the session should reach at least 0.8 of curl's.
//
// Usage: bench_http_read [MiB (default 1024)] [rounds (default 3)]

#include "platform/http/Internet.h"
#include "TestServer.h"

#include <spawn.h>
#include <sys/wait.h>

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

// Seconds for curl to fetch url into /dev/null, or a negative value when it failed.
double RunCurl(const std::string& url)
{
    std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", url};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Seconds(start);
}

// Seconds for the session to read url to its end in 8 KiB blocks, or a
// negative value when the body was not the expected size.
double RunSession(const std::string& url, int64_t expected)
{
    constexpr UINT kBlock = 8192;
    std::unique_ptr<char[]> buf(new char[kBlock]);
    auto start = Clock::now();
    CInternetSession session("Harvane FTP Session");
    std::unique_ptr<CStdioFile> file(session.OpenURL(
        url.c_str(), 1, INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_TRANSFER_BINARY));
    if (!file)
        return -1;
    int64_t total = 0;
    UINT n;
    while ((n = file->Read(buf.get(), kBlock)) == kBlock)
        total += n;
    total += n;
    file->Close();
    double s = Seconds(start);
    return total == expected ? s : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int64_t mib = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int64_t size = mib << 20;

    testsupport::TestServer server;
    std::string pattern;
    for (int i = 0; i < 4093; ++i)
        pattern.push_back(static_cast<char>((i * 2654435761u) >> 13));
    server.AddRepeated("/big.bin", size, pattern);
    const std::string url = server.BaseUrl() + "/big.bin";

    std::printf("body: %lld MiB from %s, read in 8 KiB blocks, best of %d rounds\n",
                static_cast<long long>(mib), url.c_str(), rounds);
    double bestCurl = 0, bestOurs = 0;
    for (int r = 1; r <= rounds; ++r) {
        // Alternate the order so neither side always runs on a warm cache.
        double c = 0, o = 0;
        try {
            if (r % 2) {
                c = RunCurl(url);
                o = RunSession(url, size);
            } else {
                o = RunSession(url, size);
                c = RunCurl(url);
            }
        } catch (const CInternetException& e) {
            std::fprintf(stderr, "session failed: error %u\n", e.m_dwError);
            return 1;
        }
        if (c <= 0) {
            std::fprintf(stderr, "curl failed (is curl installed?)\n");
            return 1;
        }
        if (o <= 0) {
            std::fprintf(stderr, "session read a body of the wrong size\n");
            return 1;
        }
        const double curlMiBs = mib / c, oursMiBs = mib / o;
        std::printf("round %d: curl %.0f MiB/s, CStdioFile::Read %.0f MiB/s, ratio %.2f\n", r, curlMiBs, oursMiBs,
                    oursMiBs / curlMiBs);
        bestCurl = std::max(bestCurl, curlMiBs);
        bestOurs = std::max(bestOurs, oursMiBs);
    }
    const double ratio = bestOurs / bestCurl;
    std::printf("curl -s -o /dev/null:  %.0f MiB/s\n", bestCurl);
    std::printf("CStdioFile::Read 8 KiB: %.0f MiB/s\n", bestOurs);
    std::printf("ratio: %.2f (target >= 0.80) %s\n", ratio, ratio >= 0.8 ? "met" : "NOT MET");
    return 0;
}
