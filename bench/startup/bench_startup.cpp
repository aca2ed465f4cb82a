// Start-up against the loopback test server: from the engine's construction
// (session, connecting notice, catalogue) to the ten item sizes of the first
// pass of the product selection, asked as the selection asks them: in one
// GetItemSizes call, in its order (the manual, the product bundle from the
// catalogue, then the eight driver installers). Prints the time and the
// connections the server accepted.
//
//   bench_startup [--runs N]
//
// Each case is run with remote files of several sizes: a size asked with HEAD
// leaves its connection free whatever the file's size, where a GET whose
// body is not read costs the connection of a large file.
#include "publish/CatalogueWriter.h"
#include "engine/DownloadEngine.h"
#include "res/Resources.h"

#include "TestServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The order of the selection's first pass.
const uint32_t kItems[] = {ITEM_MANUAL_WIN, ITEM_PRODUCT_WIN, ITEM_DRV_R13,    ITEM_DRV_R14,    ITEM_DRV_2000,
                           ITEM_DRV_2004,   ITEM_DRV_LT9798,  ITEM_DRV_LT2000, ITEM_DRV_LT2002, ITEM_DRV_LT2004};

const char* const kDrivers[] = {"gbnd2000.exe", "gbnd14.exe",      "gbnd13.exe",      "gbndlt.exe",
                                "gbndlt2000.exe", "gbndlt2002.exe", "gbndlt2004.exe", "gbnd2004.exe"};

CatalogueEntry Entry(const char* pszName, int32_t nSize)
{
    CatalogueEntry e{};
    std::snprintf(e.szPartName, sizeof e.szPartName, "%s", pszName);
    std::snprintf(e.szFileName, sizeof e.szFileName, "%s", pszName);
    e.nSize = nSize;
    e.dwCrc32 = 0x12345678u;
    e.nPartCount = 0;
    e.nPartNo = 1;
    return e;
}

// A catalogue of the product's files: the bundle of every language and the
// extra data file, as the real one lists them.
std::string Catalogue()
{
    std::vector<CatalogueEntry> entries;
    for (const char* name : {"setupwe.pak", "setupwd.pak", "setupwf.pak", "qdcsam.z", "qdmsam.z", "qddata.z", "qde.z",
                             "qdd.z", "qdf.z", "qddataC6.z", "qddataC7.z"})
        entries.push_back(Entry(name, 5 << 20));
    const std::vector<unsigned char> cat = BuildCatalogue(entries);
    return std::string(cat.begin(), cat.end());
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int nRuns = 11;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::max(1, std::atoi(argv[i + 1]));

    std::printf("engine construction to the tenth size of the first selection pass, loopback test server\n");
    std::printf("(catalogue plus nine remote sizes), %d runs each: median [min-max]\n\n", nRuns);
    std::printf("%-14s %24s %16s %12s %9s\n", "remote files", "time ms", "of it engine ms", "connections",
                "requests");

    bool bAllRight = true;
    for (const int64_t nRemote : {int64_t(1) << 10, int64_t(64) << 10, int64_t(3) << 20}) {
        testsupport::TestServer server;
        server.AddFile("/" + std::string(FindStringResource(IDS_PRODUCT_FOLDER)) + "/netsetup.lib", Catalogue());
        server.AddRepeated("/" + std::string(FindStringResource(IDS_DOCS_FOLDER)) + "/manual_E.pdf", nRemote, "%PDF-1.4 manual ");
        for (const char* name : kDrivers)
            server.AddRepeated("/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)) + "/" + name, nRemote, "MZ driver setup ");

        std::vector<double> times, construction;
        std::vector<int> connections, requests;
        for (int r = 0; r < nRuns; ++r) {
            const int nConnBefore = server.ConnectionCount();
            server.ClearRequests();
            const auto t0 = std::chrono::steady_clock::now();
            int nResult = 0;
            const CatalogueView* pView = nullptr;
            auto pEngine = std::make_unique<CDownloadEngine>(&nResult, &pView, server.BaseUrl().c_str());
            construction.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            const std::vector<int64_t> nSizes =
                pEngine->GetItemSizes(std::vector<uint32_t>(std::begin(kItems), std::end(kItems)));
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            pEngine.reset();
            connections.push_back(server.ConnectionCount() - nConnBefore);
            requests.push_back(static_cast<int>(server.Requests().size()));

            bool bRight = nResult == 0 && nSizes[1] == 6 * (5 << 20);
            for (int i = 0; i < 10; ++i)
                if (i != 1)
                    bRight = bRight && nSizes[i] == nRemote;
            if (!bRight) {
                std::printf("run %d: result %d, sizes wrong\n", r, nResult);
                bAllRight = false;
            }
        }
        std::sort(times.begin(), times.end());
        std::sort(connections.begin(), connections.end());
        char szTime[64], szRemote[32];
        std::snprintf(szTime, sizeof szTime, "%.2f [%.2f-%.2f]", Median(times), times.front(), times.back());
        if (nRemote >= (1 << 20))
            std::snprintf(szRemote, sizeof szRemote, "%lld MiB", static_cast<long long>(nRemote >> 20));
        else
            std::snprintf(szRemote, sizeof szRemote, "%lld KiB", static_cast<long long>(nRemote >> 10));
        std::printf("%-14s %24s %16.2f %6d [%d-%d] %9d\n", szRemote, szTime, Median(construction),
                    connections[connections.size() / 2], connections.front(), connections.back(), requests.front());
    }
    std::printf("\n(connections: accepted by the server from construction to the end of the pass; the remote\n"
                "sizes travel a few at a time, each on a connection of its own)\n");
    return bAllRight ? 0 : 1;
}
