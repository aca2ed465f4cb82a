// Verification of a complete file already on disk: TransferFile reads the
// file (1 GiB by default) back and checks each part's CRC-32 (no request is
// made), against `cat FILE > /dev/null` reading the same file, and cksum for
// a checksum that is computed as well. A second engine has the publisher's
// key and a signed manifest, so that each part needs its SHA-256 as well
// (the signed rows). The page cache is warm for all, and the runs alternate.
//
//   bench_verify [--size MiB] [--runs N]
#include "publish/CatalogueWriter.h"
#include "engine/DownloadEngine.h"
#include "platform/system/StdFile.h"
#include "res/Resources.h"

#include "TestPublisher.h"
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

// Fills the buffer with xorshift output from a fixed seed, so each run of the benchmark verifies
// the same bytes. Whole 8-byte words are written; for a length that is not a multiple of 8 the
// last 1 to 7 bytes would stay zero, which does not arise with sizes in whole MiB.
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

// Wall time of a command (cat or cksum) on the file, its output sent to
// /dev/null.
double RunTool(const char* tool, const std::string& path)
{
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // The time taken by fork, exec and process exit counts towards the tool's figure, since the
    // clock starts before the fork and is read after waitpid.
    if (pid == 0) {
        const int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        execlp(tool, tool, path.c_str(), static_cast<char*>(nullptr));
        // Reached only if execlp fails. _exit ends the child without flushing stdio buffers copied
        // from the parent, and the status 127 makes the parent return -1.0.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    const double d = Seconds(t0);
    // A negative time marks a failed run; main looks for one with min_element after the runs.
    return (WIFEXITED(st) && WEXITSTATUS(st) == 0) ? d : -1.0;
}

void WarmCache(const std::string& path)
{
    std::vector<char> block(1 << 20);
    if (const FilePtr f{std::fopen(path.c_str(), "rb")}) {
        while (std::fread(block.data(), 1, block.size(), f.get()) > 0) {
        }
    }
}

// Takes a copy, so the caller's order is kept. The vector must not be empty. For an even count
// this is the upper of the two middle values: with 4 runs, index 2, the third smallest.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    size_t nMiB = 1024;
    int nRuns = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            nMiB = static_cast<size_t>(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::max(1, std::atoi(argv[i + 1]));
    }

    const size_t nSize = nMiB << 20;
    char tmpl[] = "/tmp/dorevid-bench-verify-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = std::string(tmpl) + "/";

    // The same bytes as a file of 16 parts and as a file that is not split,
    // and the SHA-256 of each part for the manifest.
    std::vector<CatalogueEntry> entries;
    std::vector<ManifestPart> signedParts;
    {
        const std::string data = MakeData(nSize);
        for (const FilePart& p : SplitIntoParts("setupwe.pak", data.data(), data.size(), (nSize + 15) / 16))
            entries.push_back(p.entry), signedParts.push_back({p.entry.nSize, Sha256Of(data.data() + p.nOffset, p.nLength)});
        for (const FilePart& p : SplitIntoParts("qddata.z", data.data(), data.size(), nSize))
            entries.push_back(p.entry), signedParts.push_back({p.entry.nSize, Sha256Of(data.data() + p.nOffset, p.nLength)});
        for (const char* name : {"setupwe.pak", "qddata.z"}) {
            FilePtr f(std::fopen((dir + name).c_str(), "wb"));
            if (!f || std::fwrite(data.data(), 1, data.size(), f.get()) != data.size() || std::fclose(f.release()) != 0)
                return 1;
        }
    }
    testsupport::TestServer server;
    const std::vector<unsigned char> cat = BuildCatalogue(entries);
    const std::string strProduct = "/" + std::string(FindStringResource(IDS_PRODUCT_FOLDER)) + "/";
    server.AddFile(strProduct + "netsetup.lib", std::string(cat.begin(), cat.end()));
    const testsupport::TestPublisher publisher;
    Manifest manifest = testsupport::TestPublisher::Describe(std::string(cat.begin(), cat.end()), {});
    manifest.parts = signedParts;
    server.AddFile(strProduct + MANIFEST_FILE_NAME, publisher.Sign(manifest));
    int nResult = 0;
    int nSignedResult = 0;
    const CatalogueView* pView = nullptr;
    CDownloadEngine engine(&nResult, &pView, server.BaseUrl().c_str());
    CDownloadEngine signedEngine(&nSignedResult, &pView, server.BaseUrl().c_str(), nullptr, EngineSettings(),
                                &publisher.Key());
    if (nResult != 0 || nSignedResult != 0 || !signedEngine.IsSigned()) {
        std::printf("the catalogue or the manifest was not read (%d, %d)\n", nResult, nSignedResult);
        return 1;
    }

    std::printf("verifying a complete %zu MiB file on disk (page cache warm), %d runs each (median [min-max])\n\n",
                nMiB, nRuns);
    std::printf("%-28s %20s %11s\n", "", "wall s", "MiB/s");
    bool bAllRight = true;
    const double dMiB = static_cast<double>(nSize) / 1048576.0;
    auto row = [&](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char wall[64];
        std::snprintf(wall, sizeof wall, "%.3f [%.3f-%.3f]", Median(v), v.front(), v.back());
        std::printf("%-28s %20s %11.0f\n", what, wall, dMiB / Median(v));
        return Median(v);
    };
    for (const char* name : {"setupwe.pak", "qddata.z"}) {
        WarmCache(dir + name);
        std::vector<double> ours, oursSigned, cat, cksum;
        for (int r = 0; r < nRuns; ++r) {
            for (CDownloadEngine* pEngine : {&engine, &signedEngine}) {
                server.ClearRequests();
                const auto t0 = std::chrono::steady_clock::now();
                const int n = pEngine->TransferFile(name, dir.c_str());
                (pEngine == &engine ? ours : oursSigned).push_back(Seconds(t0));
                if (n != 0 || server.Requests().size() != 0) {
                    std::printf("%s: result %d, %zu requests\n", name, n, server.Requests().size());
                    bAllRight = false;
                }
            }
            cat.push_back(RunTool("cat", dir + name));
            cksum.push_back(RunTool("cksum", dir + name));
        }
        for (const std::vector<double>* v : {&cat, &cksum})
            if (*std::min_element(v->begin(), v->end()) < 0) {
                std::printf("cat or cksum failed\n");
                bAllRight = false;
            }
        const bool bSplit = std::strcmp(name, "qddata.z") != 0;
        const double dOurs = row(bSplit ? "TransferFile, 16 parts" : "TransferFile, not split", ours);
        const double dSigned = row(bSplit ? "signed, 16 parts" : "signed, not split", oursSigned);
        const double dCat = row("cat FILE > /dev/null", cat);
        const double dCksum = row("cksum FILE", cksum);
        std::printf("%-28s %20.2f (target >= 0.80)%s\n", "throughput ours/cat", dCat / dOurs,
                    dCat / dOurs >= 0.8 ? "" : " MISSED");
        std::printf("%-28s %20.2f (target >= 0.60)%s\n", "throughput signed/cat", dCat / dSigned,
                    dCat / dSigned >= 0.6 ? "" : " MISSED");
        if (!bSplit)
            std::printf("%-28s %20s\n", "", "(one SHA-256 over the whole part: one thread's speed)");
        std::printf("%-28s %20.2f\n\n", "throughput ours/cksum", dCksum / dOurs);
    }
    fs::remove_all(dir);
    return bAllRight ? 0 : 1;
}
