// Verification of a complete file already on disk: TransferFile reads the
// 256 MiB file back and checks each part's CRC-32 (no request is made),
// against cksum reading the same file. The page cache is warm for both.
//
//   bench_verify [--size MiB] [--runs N]
#include "engine/CatalogueWriter.h"
#include "engine/DownloadEngine.h"
#include "platform/window/Window.h"

#include "TestServer.h"

#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string MakeData(size_t n)
{
    std::string s(n, '\0');
    uint64_t x = 0x2545F4914F6CDD1Dull;
    for (size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&s[i], &x, 8);
    }
    return s;
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Wall time of cksum on the file, its output thrown away.
double RunCksum(const std::string& path)
{
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        execlp("cksum", "cksum", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    const double d = Seconds(t0);
    return (WIFEXITED(st) && WEXITSTATUS(st) == 0) ? d : -1.0;
}

void WarmCache(const std::string& path)
{
    std::vector<char> block(1 << 20);
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        while (std::fread(block.data(), 1, block.size(), f) > 0) {
        }
        std::fclose(f);
    }
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    size_t nMiB = 256;
    int nRuns = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            nMiB = static_cast<size_t>(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    AfxEnsureApplication(qtArgc, argv);

    const size_t nSize = nMiB << 20;
    char tmpl[] = "/tmp/dorevid-bench-verify-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = std::string(tmpl) + "/";

    // The same bytes as a file of 16 parts and as a file that is not split.
    std::vector<CatalogueEntry> entries;
    {
        const std::string data = MakeData(nSize);
        for (const FilePart& p : SplitIntoParts("setupwe.pak", data.data(), data.size(), (nSize + 15) / 16))
            entries.push_back(p.entry);
        for (const FilePart& p : SplitIntoParts("qddata.z", data.data(), data.size(), nSize))
            entries.push_back(p.entry);
        for (const char* name : {"setupwe.pak", "qddata.z"}) {
            FILE* f = std::fopen((dir + name).c_str(), "wb");
            if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
                return 1;
        }
    }
    testsupport::TestServer server;
    const std::vector<unsigned char> cat = BuildCatalogue(entries);
    server.AddFile("/" + LoadString(IDS_PRODUCT_FOLDER) + "/netsetup.lib", std::string(cat.begin(), cat.end()));
    SetStringOverride(IDS_SERVER_URL, server.BaseUrl().c_str());
    int nResult = 0;
    const CatalogueView* pView = nullptr;
    CDownloadEngine engine(&nResult, &pView);
    if (nResult != 0) {
        std::printf("the catalogue was not read (%d)\n", nResult);
        return 1;
    }

    std::printf("verifying a complete %zu MiB file on disk (page cache warm), median of %d runs\n\n", nMiB, nRuns);
    std::printf("%-28s %9s %11s\n", "", "wall s", "MiB/s");
    bool bAllRight = true;
    const double dMiB = static_cast<double>(nSize) / 1048576.0;
    double dCksum = 0;
    for (const char* name : {"setupwe.pak", "qddata.z"}) {
        WarmCache(dir + name);
        std::vector<double> ours, theirs;
        for (int r = 0; r < nRuns; ++r) {
            server.ClearRequests();
            const auto t0 = std::chrono::steady_clock::now();
            const int n = engine.TransferFile(name, dir.c_str());
            ours.push_back(Seconds(t0));
            if (n != 0 || server.Requests().size() != 0) {
                std::printf("%s: result %d, %zu requests\n", name, n, server.Requests().size());
                bAllRight = false;
            }
            theirs.push_back(RunCksum(dir + name));
        }
        const double dOurs = Median(ours);
        dCksum = Median(theirs);
        std::printf("%-28s %9.3f %11.0f\n",
                    std::strcmp(name, "qddata.z") == 0 ? "TransferFile, not split" : "TransferFile, 16 parts", dOurs,
                    dMiB / dOurs);
        std::printf("%-28s %9.3f %11.0f\n", "cksum", dCksum, dMiB / dCksum);
        std::printf("%-28s %9.2f\n\n", "throughput ours/cksum", dCksum / dOurs);
    }
    fs::remove_all(dir);
    SetStringOverride(IDS_SERVER_URL, nullptr);
    return bAllRight ? 0 : 1;
}
