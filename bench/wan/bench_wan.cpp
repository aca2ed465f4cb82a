// The program on a modelled wide-area link: the loopback test server waits
// 50 ms before each answer (a round trip) and holds each connection to
// 8 MiB/s, as a distant server behind a CDN does. On such a link what costs
// time is round trips and single connections, which loopback hides. In one
// run, against references measured on the same link in the same run:
//
//   start-up   engine construction to the tenth item size of the selection
//              pass (GetItemSizes), against the sequential rule: the
//              catalogue, then the nine remote sizes each as a GET of its
//              own, closed after its headers, one after the other;
//   transfer   a file of 64 parts of 1 MiB from scratch, by TransferFile on
//              1 and on 4 connections, by one curl invocation for the 64
//              part URLs (one keep-alive connection) and by aria2c -x4 -s4
//              -j4; interleaved rounds, each client once a round in
//              rotating order; and the resident memory a transfer of ours
//              adds at its peak (the whole process's, after freed memory is
//              handed back), against 4 parts + 16 MiB for 4 connections;
//   product    the product's files as the job fetches them (TransferFile one
//              after the other, with and without the job's plan), against
//              aria2c -x4 -s4 -j4 over the same part URLs and the link's bound;
//   resume     the same file with 3 parts damaged far apart, repairing only
//              the damaged parts against the older rule (every part from
//              the first damaged one on);
//   nginx      start-up and the product job against nginx, over HTTP/1.1
//              and over HTTP/2 with TLS, each behind a link proxy
//              (tools/linkmodel/LinkProxy.h) that gives the same link, with
//              aria2c and curl --parallel over the same URLs.
//
//   bench_wan [ROUNDS [SECTION]]    (default 5; SECTION: startup, transfer,
//                                    job, nginx or resume: only that one)
//
// Every result is checked byte for byte before it counts: a run that failed
// or brought wrong bytes is reported, never timed as a success.
#include "checksum/Crc32.h"
#include "engine/DownloadEngine.h"
#include "items/Items.h"
#include "platform/http/Internet.h"
#include "publish/CatalogueWriter.h"
#include "res/Resources.h"

#include "NginxServer.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "tools/linkmodel/LinkProxy.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- The link and the tree

constexpr std::chrono::milliseconds kLatency{50};
constexpr int64_t kRate = int64_t(8) << 20;  // bytes a second on each connection
constexpr int kParts = 64;
constexpr uint64_t kPartSize = uint64_t(1) << 20;
constexpr int64_t kRemoteSize = int64_t(3) << 20;  // about: each remote file is a few KiB more
// The English product files as scripts/make-sample-tree writes them, in
// the job's order (g_productFiles): the archive, the language file and the
// data files, 25.5 MiB in parts of 1 MiB.
constexpr int64_t kSampleTreeSizes[] = {5 * int64_t(kPartSize) + 548421, 2 * int64_t(kPartSize) + 12345,
                                        3 * int64_t(kPartSize) + 1000,   3 * int64_t(kPartSize) + 2000,
                                        8 * int64_t(kPartSize) + 3000,   4 * int64_t(kPartSize) + 4000};
static_assert(std::size(kSampleTreeSizes) == PRODUCT_FILE_COUNT);
// Parts damaged for the resume, far apart.
const int kDamagedParts[] = {5, 30, 60};

constexpr const char* kAgent = "Harvane FTP Session";
constexpr DWORD kOpenFlags = INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_TRANSFER_BINARY;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string Folder(unsigned nId)
{
    return std::string("/") + FindStringResource(nId);
}

// What the server holds, as the bench needs to know it.
struct Tree {
    std::string strBigFile;             // the 64-part file's name
    std::string strBigData;             // its bytes
    std::vector<CatalogueEntry> bigParts;
    std::vector<uint32_t> items;        // the selection pass's ten items, in its order
    std::vector<int64_t> itemSizes;     // what each must come to
    std::vector<std::string> remotePaths;  // the nine size queries, in that order
    std::string strCataloguePath;
    size_t nCatalogueBytes = 0;
};

// Publishes the product files the catalogue lists (small: their sizes are
// what start-up asks), the 64-part file and the catalogue in the product
// folder, the manual in the docs folder and the eight driver installers in
// the drivers folder, under the names their sizes are asked by; the same
// bytes to alsoTo, when given (nginx).
using PublishTo = std::function<void(const std::string& strPath, const std::string& data)>;

std::string Repeated(int64_t nSize, const std::string& pattern)
{
    std::string s;
    s.reserve(static_cast<size_t>(nSize));
    while (static_cast<int64_t>(s.size()) < nSize)
        s.append(pattern, 0, std::min(pattern.size(), static_cast<size_t>(nSize) - s.size()));
    return s;
}

Tree Publish(testsupport::TestServer& server, const PublishTo& alsoTo = {})
{
    Tree t;
    const std::string strProduct = Folder(IDS_PRODUCT_FOLDER);
    std::vector<CatalogueEntry> entries;
    std::map<std::string, int64_t> fileSizes;
    auto publishFile = [&](const std::string& strName, const std::string& data) {
        for (const FilePart& part : SplitIntoParts(strName, data.data(), data.size(), kPartSize)) {
            server.AddFile(strProduct + "/" + part.entry.szPartName, data.substr(part.nOffset, part.nLength));
            if (alsoTo)
                alsoTo(strProduct + "/" + part.entry.szPartName, data.substr(part.nOffset, part.nLength));
            entries.push_back(part.entry);
        }
        fileSizes[strName] = static_cast<int64_t>(data.size());
    };
    uint64_t nSeed = 0;
    for (const char* pszFile : g_productFiles) {
        ++nSeed;
        publishFile(ItemFileName(pszFile, 'e'),
                    testfiles::SeededBytes(std::to_string(nSeed), static_cast<size_t>(kSampleTreeSizes[nSeed - 1])));
    }
    t.strBigFile = g_pszAcad2004DataFile;
    t.strBigData = testfiles::SeededBytes("99", kParts * kPartSize);
    const size_t nBigFrom = entries.size();
    publishFile(t.strBigFile, t.strBigData);
    t.bigParts.assign(entries.begin() + static_cast<std::ptrdiff_t>(nBigFrom), entries.end());

    const std::vector<unsigned char> catalogue = BuildCatalogue(entries);
    t.strCataloguePath = strProduct + "/netsetup.lib";
    server.AddFile(t.strCataloguePath, std::string(catalogue.begin(), catalogue.end()));
    if (alsoTo)
        alsoTo(t.strCataloguePath, std::string(catalogue.begin(), catalogue.end()));
    t.nCatalogueBytes = catalogue.size();

    int64_t nRemote = kRemoteSize;
    for (const DownloadItemInfo* pItem : DownloadItemsInOrder(&DownloadItemInfo::nSizeOrder)) {
        t.items.push_back(pItem->nItem);
        if (pItem->nKind == ItemKind::Product) {
            int64_t nSum = 0;
            for (const char* pszFile : g_productFiles)
                nSum += fileSizes[ItemFileName(pszFile, 'e')];
            t.itemSizes.push_back(nSum);
            continue;
        }
        const std::string strPath = Folder(pItem->nKind == ItemKind::Manual ? IDS_DOCS_FOLDER : IDS_DRIVER_FOLDER) +
                                    "/" + pItem->pszSizeName;
        nRemote += 4099;
        const char* pszPattern = pItem->nKind == ItemKind::Manual ? "%PDF-1.4 manual " : "MZ driver setup ";
        server.AddRepeated(strPath, nRemote, pszPattern);
        if (alsoTo)
            alsoTo(strPath, Repeated(nRemote, pszPattern));
        t.remotePaths.push_back(strPath);
        t.itemSizes.push_back(nRemote);
    }
    return t;
}

// ---------------------------------------------------------------- Runs and their summary

struct Run {
    double dSeconds = 0;
    bool bOk = false;
    int nConnections = 0;  // that carried its requests
    int nRequests = 0;     // of parts of the 64-part file
    double dRoundTripsAfterCatalogue = 0;
    double dPeakMiB = -1;  // resident memory the run added at its peak; -1 when not measured
    std::string strWhy;    // why it failed
};

struct Summary {
    double dMedian = 0, dMin = 0, dMax = 0;
    int nRuns = 0, nFailed = 0;
    int nConnections = 0, nRequests = 0;  // of the median run
    double dRoundTrips = 0;               // of the median run
    double dPeakMiB = -1;                 // the highest of all runs; -1 when not measured
    std::string strWhy;                   // of the first failed run
    bool Ok() const { return nRuns > 0 && nFailed == 0; }
};

Summary Summarise(const std::vector<Run>& runs)
{
    Summary s;
    std::vector<Run> good;
    for (const Run& r : runs) {
        if (r.bOk)
            good.push_back(r);
        else if (s.nFailed++ == 0)
            s.strWhy = r.strWhy;
    }
    s.nRuns = static_cast<int>(runs.size());
    if (good.empty())
        return s;
    std::sort(good.begin(), good.end(), [](const Run& a, const Run& b) { return a.dSeconds < b.dSeconds; });
    const Run& median = good[good.size() / 2];
    s.dMedian = median.dSeconds;
    s.dMin = good.front().dSeconds;
    s.dMax = good.back().dSeconds;
    s.nConnections = median.nConnections;
    s.nRequests = median.nRequests;
    s.dRoundTrips = median.dRoundTripsAfterCatalogue;
    for (const Run& r : good)
        s.dPeakMiB = std::max(s.dPeakMiB, r.dPeakMiB);
    return s;
}

// Runs each client nRounds times, the clients taking turns round by round
// in a rotating order, so that every client meets the machine alike; the
// summary of each client's runs, in the clients' order.
std::vector<Summary> RunInTurns(const std::vector<std::function<Run()>>& clients, int nRounds)
{
    std::vector<std::vector<Run>> runs(clients.size());
    for (int r = 0; r < nRounds; ++r)
        for (size_t i = 0; i < clients.size(); ++i) {
            const size_t n = (i + static_cast<size_t>(r)) % clients.size();
            runs[n].push_back(clients[n]());
        }
    std::vector<Summary> summaries;
    for (const auto& clientRuns : runs)
        summaries.push_back(Summarise(clientRuns));
    return summaries;
}

// The connections and part requests the server saw since its log was cleared.
void CountServerSide(const testsupport::TestServer& server, const std::string& strPartPrefix, Run& run)
{
    std::set<int> ports;
    run.nRequests = 0;
    for (const testsupport::RequestRecord& r : server.Requests()) {
        ports.insert(r.remotePort);
        run.nRequests += r.path.compare(0, strPartPrefix.size(), strPartPrefix) == 0;
    }
    run.nConnections = static_cast<int>(ports.size());
}

// A server as a run sees it: its base URL, and what it counts of a run.
struct Origin {
    std::string strBase;
    std::function<int()> connections;    // connections it accepted so far
    std::function<void()> clear;         // forgets the requests seen so far
    std::function<void(Run&)> count;     // connections and product requests since clear
};

Origin OriginOf(testsupport::TestServer& server)
{
    return {server.BaseUrl(), [&server] { return server.ConnectionCount(); }, [&server] { server.ClearRequests(); },
            [&server](Run& run) { CountServerSide(server, Folder(IDS_PRODUCT_FOLDER) + "/", run); }};
}

void PrintRow(const char* pszWhat, const Summary& s, double dScale, const char* pszExtra)
{
    if (s.nRuns == s.nFailed) {
        std::printf("  %-52s failed: %s\n", pszWhat, s.strWhy.c_str());
        return;
    }
    char szTime[64];
    std::snprintf(szTime, sizeof szTime, "%.*f [%.*f-%.*f]", dScale > 1 ? 0 : 2, s.dMedian * dScale,
                  dScale > 1 ? 0 : 2, s.dMin * dScale, dScale > 1 ? 0 : 2, s.dMax * dScale);
    std::printf("  %-52s %20s %s", pszWhat, szTime, pszExtra);
    if (s.nFailed)
        std::printf("  (%d of %d runs failed: %s)", s.nFailed, s.nRuns, s.strWhy.c_str());
    std::printf("\n");
}

// Prints the goal, the figure and whether it is met; a figure from failed
// runs meets nothing. A figure is judged as it is printed, to nDecimals: a
// ratio printed 1.00 meets "<= 1.0".
bool Goal(const char* pszGoal, double dValue, double dLimit, bool bMeasured, int nDecimals = 2)
{
    const double dScale = std::pow(10.0, nDecimals);
    const bool bMet = bMeasured && std::round(dValue * dScale) <= std::round(dLimit * dScale);
    if (bMeasured)
        std::printf("  goal: %-52s %8.*f  %s\n", pszGoal, nDecimals, dValue, bMet ? "met" : "NOT met");
    else
        std::printf("  goal: %-52s %8s  NOT met\n", pszGoal, "-");
    return bMet;
}

// The link's bound for nBytes in nRequests on four connections of kRate
// each: every byte at the rate, and the round trips that cannot overlap.
// Over HTTP/1.1 a connection carries one request at a time (no pipelining),
// so every request's round trip idles its connection: the four share those
// round trips as they share the bytes. Over HTTP/2 the requests on a
// connection overlap, and only the first one's round trip is left. Before
// it come nSetupRoundTrips (a connect, a TLS handshake).
double LinkBound(int64_t nBytes, size_t nRequests, bool bOneRequestAtATime, int nSetupRoundTrips)
{
    const double dRequestRoundTrips = bOneRequestAtATime ? static_cast<double>(nRequests) / 4.0 : 1.0;
    return static_cast<double>(nBytes) / (4.0 * static_cast<double>(kRate)) +
           (nSetupRoundTrips + dRequestRoundTrips) * std::chrono::duration<double>(kLatency).count();
}

void PrintHeader(const char* pszTitle, const char* pszUnit, const char* pszExtra)
{
    std::printf("%s\n  %-52s %20s %s\n", pszTitle, "", pszUnit, pszExtra);
}

// ---------------------------------------------------------------- Start-up

// Ours: the engine as the program builds it, and the selection's ten sizes
// asked together.
Run StartupOurs(const Origin& server, const Tree& t)
{
    Run run;
    const int nBefore = server.connections();
    server.clear();
    const auto t0 = Clock::now();
    int nResult = 0;
    const CatalogueView* pView = nullptr;
    auto pEngine = std::make_unique<CDownloadEngine>(&nResult, &pView, server.strBase.c_str());
    const auto tCatalogue = Clock::now();
    std::vector<int64_t> sizes;
    if (nResult == ENGINE_STARTED)
        sizes = pEngine->GetItemSizes(t.items);
    const auto t1 = Clock::now();
    const std::string strFailure = pEngine->LastFailure().Text();
    pEngine.reset();
    run.dSeconds = Seconds(t1 - t0);
    run.dRoundTripsAfterCatalogue = Seconds(t1 - tCatalogue) / Seconds(kLatency);
    run.nConnections = server.connections() - nBefore;
    run.bOk = nResult == ENGINE_STARTED && sizes == t.itemSizes;
    if (!run.bOk)
        run.strWhy = "start result " + std::to_string(nResult) + ", sizes not as published " + strFailure;
    return run;
}

// The sequential rule: one session, the catalogue read whole, then each
// remote size from a GET opened and closed after its headers, in turn.
Run StartupSequential(const Origin& server, const Tree& t)
{
    Run run;
    const int nBefore = server.connections();
    server.clear();
    try {
        const auto t0 = Clock::now();
        CInternetSession session(kAgent, 1, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        size_t nCatalogue = 0;
        {
            std::unique_ptr<CStdioFile> pFile(
                session.OpenURL((server.strBase + t.strCataloguePath).c_str(), 1, kOpenFlags));
            if (!pFile) {
                run.strWhy = "no catalogue";
                return run;
            }
            char buf[8192];
            UINT n;
            while ((n = pFile->Read(buf, sizeof buf)) > 0)
                nCatalogue += n;
        }
        const auto tCatalogue = Clock::now();
        std::vector<int64_t> sizes;
        for (const std::string& strPath : t.remotePaths) {
            std::unique_ptr<CStdioFile> pFile(session.OpenURL((server.strBase + strPath).c_str(), 1, kOpenFlags));
            DWORD dwLength = 0;
            auto* pHttp = dynamic_cast<CHttpFile*>(pFile.get());
            if (!pHttp || !pHttp->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, dwLength))
                dwLength = 0;
            sizes.push_back(dwLength);
            if (pFile)
                pFile->Close();
        }
        const auto t1 = Clock::now();
        session.Close();
        run.dSeconds = Seconds(t1 - t0);
        run.dRoundTripsAfterCatalogue = Seconds(t1 - tCatalogue) / Seconds(kLatency);
        std::vector<int64_t> expected;
        for (size_t i = 0; i < t.items.size(); ++i)
            if (FindDownloadItem(t.items[i])->nKind != ItemKind::Product)
                expected.push_back(t.itemSizes[i]);
        run.bOk = nCatalogue == t.nCatalogueBytes && sizes == expected;
        if (!run.bOk)
            run.strWhy = "sizes not as published";
    } catch (const CInternetException& e) {
        run.strWhy = "session error " + std::to_string(e.m_dwError) + " " + e.m_strCause;
    }
    run.nConnections = server.connections() - nBefore;
    return run;
}

// ---------------------------------------------------------------- Transfer and resume

// Keeps the cause of a failed transfer, for the report.
class CBenchObserver : public CEngineObserver {
public:
    void TransferFailed(int nResult, const char* pszFileName, const EngineFailure& failure) override
    {
        m_strFailure = std::string(pszFileName) + ": result " + std::to_string(nResult) + ", " + failure.Text();
    }
    std::string m_strFailure;
};

std::string ReadWhole(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWhole(const std::string& strPath, const std::string& data)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out.flush());
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM); -1 when not there.
long long StatusKiB(const char* pszField)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string strField = std::string(pszField) + ":";
    while (std::getline(in, line))
        if (line.compare(0, strField.size(), strField) == 0)
            return std::atoll(line.c_str() + strField.size());
    return -1;
}

// Starts a measurement of the peak resident memory from now on (the
// kernel's high-water mark set back to the resident size); false when the
// kernel cannot set it back.
bool StartPeakMeasurement()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// TransferFile of the 64-part file into strFolder on an engine built with
// settings; the file in strFolder as it is before is what the engine finds.
Run TransferOurs(testsupport::TestServer& server, const Tree& t, const EngineSettings& settings,
                 const std::string& strFolder)
{
    Run run;
    CBenchObserver observer;
    int nResult = 0;
    const CatalogueView* pView = nullptr;
    CDownloadEngine engine(&nResult, &pView, server.BaseUrl().c_str(), &observer, settings);
    if (nResult != ENGINE_STARTED) {
        run.strWhy = "engine start result " + std::to_string(nResult);
        return run;
    }
    server.ClearRequests();
    // What the run adds to the resident memory at its peak. Memory that an
    // earlier run freed is handed back to the kernel first (malloc_trim),
    // so that taking it again counts; the highest over the rounds is the
    // figure.
    malloc_trim(0);
    const bool bMeasuring = StartPeakMeasurement();
    const long long nRssBefore = StatusKiB("VmRSS");
    const auto t0 = Clock::now();
    const int nTransfer = engine.TransferFile(t.strBigFile.c_str(), strFolder.c_str());
    run.dSeconds = Seconds(Clock::now() - t0);
    const long long nPeak = StatusKiB("VmHWM");
    if (bMeasuring && nRssBefore >= 0 && nPeak >= 0)
        run.dPeakMiB = static_cast<double>(nPeak - nRssBefore) / 1024.0;
    CountServerSide(server, Folder(IDS_PRODUCT_FOLDER) + "/" + t.strBigFile + ".", run);
    if (nTransfer != TRANSFER_COMPLETE) {
        run.strWhy = "TransferFile " + std::to_string(nTransfer) + " " + observer.m_strFailure;
        return run;
    }
    run.bOk = ReadWhole(strFolder + t.strBigFile) == t.strBigData;
    if (!run.bOk)
        run.strWhy = "the file on disk is not the published one";
    return run;
}

// The product's files of the tree (parts of 1 MiB), transferred as the
// job does, one TransferFile after the other, with the job's plan or
// without it (each file's window then ends with the file).
Run ProductJobOurs(const Origin& server, const std::vector<std::string>& files,
                   const std::vector<std::string>& data, const EngineSettings& settings, const std::string& strFolder,
                   bool bPlan)
{
    Run run;
    CBenchObserver observer;
    int nResult = 0;
    const CatalogueView* pView = nullptr;
    CDownloadEngine engine(&nResult, &pView, server.strBase.c_str(), &observer, settings);
    if (nResult != ENGINE_STARTED) {
        run.strWhy = "engine start result " + std::to_string(nResult);
        return run;
    }
    for (const std::string& f : files)
        fs::remove(strFolder + f);
    const int nConnectionsBefore = server.connections();
    server.clear();
    const auto t0 = Clock::now();
    if (bPlan)
        engine.PlanTransfers(files, strFolder.c_str());
    for (const std::string& f : files) {
        const int nTransfer = engine.TransferFile(f.c_str(), strFolder.c_str());
        if (nTransfer != TRANSFER_COMPLETE) {
            run.strWhy = "TransferFile " + f + " " + std::to_string(nTransfer) + " " + observer.m_strFailure;
            return run;
        }
    }
    run.dSeconds = Seconds(Clock::now() - t0);
    server.count(run);
    // The engine's connections since its start-up, which they outlive.
    run.nConnections = std::max(run.nConnections, server.connections() - nConnectionsBefore);
    run.bOk = true;
    for (size_t i = 0; i < files.size(); ++i)
        if (ReadWhole(strFolder + files[i]) != data[i]) {
            run.bOk = false;
            run.strWhy = files[i] + " on disk is not the published one";
        }
    return run;
}

// Runs a program to its end; its exit status, or -1.
int Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

// Whether strDir holds every part under its name with its bytes.
bool PartsArrived(const Tree& t, const std::string& strDir, std::string& strWhy)
{
    for (size_t k = 0; k < t.bigParts.size(); ++k) {
        const std::string got = ReadWhole(strDir + t.bigParts[k].szPartName);
        if (got.size() != kPartSize || Crc32Update(got.size(), got.data(), 0) != t.bigParts[k].dwCrc32 ||
            got.compare(0, got.size(), t.strBigData, k * kPartSize, kPartSize) != 0) {
            strWhy = std::string(t.bigParts[k].szPartName) + " is not the published part";
            return false;
        }
    }
    return true;
}

std::vector<std::string> PartUrls(const testsupport::TestServer& server, const Tree& t)
{
    std::vector<std::string> urls;
    for (const CatalogueEntry& e : t.bigParts)
        urls.push_back(server.BaseUrl() + Folder(IDS_PRODUCT_FOLDER) + "/" + e.szPartName);
    return urls;
}

// A reference client (curl, aria2c) fetching the 64 part URLs into strDir.
Run TransferReference(testsupport::TestServer& server, const Tree& t, const std::vector<std::string>& args,
                      const std::string& strDir)
{
    Run run;
    fs::remove_all(strDir);
    fs::create_directories(strDir);
    server.ClearRequests();
    const auto t0 = Clock::now();
    const int nStatus = Spawn(args);
    run.dSeconds = Seconds(Clock::now() - t0);
    CountServerSide(server, Folder(IDS_PRODUCT_FOLDER) + "/" + t.strBigFile + ".", run);
    if (nStatus != 0) {
        run.strWhy = args[0] + (nStatus < 0 ? " did not run" : " exited " + std::to_string(nStatus));
        return run;
    }
    run.bOk = PartsArrived(t, strDir, run.strWhy);
    return run;
}

// The complete file with one byte flipped in each damaged part.
std::string DamagedCopy(const Tree& t)
{
    std::string data = t.strBigData;
    for (int nPart : kDamagedParts)
        data[(nPart - 1) * kPartSize + 12345] ^= 0x5A;
    return data;
}

// The product's files as Publish serves them, and their parts.
struct ProductJob {
    std::vector<std::string> files, data;
    std::vector<CatalogueEntry> jobParts;
    int64_t nBytes = 0;
};

ProductJob MakeProductJob()
{
    ProductJob job;
    uint64_t nSeed = 0;
    for (const char* pszFile : g_productFiles) {
        ++nSeed;
        job.files.push_back(ItemFileName(pszFile, 'e'));
        job.data.push_back(testfiles::SeededBytes(std::to_string(nSeed), static_cast<size_t>(kSampleTreeSizes[nSeed - 1])));
        job.nBytes += static_cast<int64_t>(job.data.back().size());
        for (const FilePart& part :
             SplitIntoParts(job.files.back(), job.data.back().data(), job.data.back().size(), kPartSize))
            job.jobParts.push_back(part.entry);
    }
    return job;
}

// ---------------------------------------------------------------- nginx behind the link proxy

// nginx's log and the proxy's connections as an origin: the base URL is the
// proxy's, on the listener it carries.
Origin OriginBehind(testsupport::NginxServer& nginx, linkmodel::LinkProxy& proxy, bool bTls)
{
    auto pMark = std::make_shared<size_t>(0);
    return {std::string(bTls ? "https://" : "http://") + proxy.Address(),
            [&proxy] { return proxy.ConnectionCount(); },
            [&nginx, pMark] { *pMark = nginx.AccessLog().size(); },
            [&nginx, pMark](Run& run) {
                const std::vector<testsupport::NginxLogLine> log = nginx.AccessLog();
                const std::string strPrefix = Folder(IDS_PRODUCT_FOLDER) + "/";
                std::set<std::string> connections;
                run.nRequests = 0;
                for (size_t i = *pMark; i < log.size(); ++i) {
                    connections.insert(log[i].connection);
                    run.nRequests += log[i].path.compare(0, strPrefix.size(), strPrefix) == 0;
                }
                run.nConnections = static_cast<int>(connections.size());
            }};
}

// A reference client (aria2c, curl) fetching the product's parts into strDir.
Run ProductJobReference(const Origin& server, const std::vector<std::string>& args, const std::string& strDir,
                        const std::vector<CatalogueEntry>& jobParts)
{
    Run run;
    fs::remove_all(strDir);
    fs::create_directories(strDir);
    const int nConnectionsBefore = server.connections();
    server.clear();
    const auto t0 = Clock::now();
    const int nStatus = Spawn(args);
    run.dSeconds = Seconds(Clock::now() - t0);
    server.count(run);
    run.nConnections = std::max(run.nConnections, server.connections() - nConnectionsBefore);
    run.bOk = nStatus == 0;
    for (const CatalogueEntry& e : jobParts) {
        const std::string got = ReadWhole(strDir + e.szPartName);
        if (Crc32Update(got.size(), got.data(), 0) != e.dwCrc32 || got.size() != static_cast<size_t>(e.nSize))
            run.bOk = false, run.strWhy = std::string(e.szPartName) + " is not the published part";
    }
    if (nStatus != 0)
        run.strWhy = args[0] + (nStatus < 0 ? " did not run" : " exited " + std::to_string(nStatus));
    return run;
}

// Start-up and the product job against nginx, over HTTP/1.1 and over
// HTTP/2 with TLS, each through a link proxy that gives the same link as
// the test server's model; aria2c and curl over the same URLs. Whether
// every goal was met.
bool NginxRows(testsupport::NginxServer& nginx, const Tree& t, const std::vector<std::string>& files,
               const std::vector<std::string>& data, const std::vector<CatalogueEntry>& jobParts, int64_t nBytes,
               const std::string& strWork, int nRounds)
{
    // A round trip of the proxy (a delay each way) costs what the test
    // server's latency before each answer costs; the rate is the same, per
    // connection and direction. The proxy adds what the server's model
    // leaves out: a round trip for each connection's TCP handshake, and
    // TLS's handshake.
    const linkmodel::ProxyLink link{.delayEachWay = kLatency / 2, .bytesPerSecondPerConnection = kRate};
    linkmodel::LinkProxy plainProxy("127.0.0.1", nginx.Port(testsupport::NginxServer::Listener::Plain), link);
    linkmodel::LinkProxy h2Proxy("127.0.0.1", nginx.Port(testsupport::NginxServer::Listener::TlsHttp2), link);
    const Origin plain = OriginBehind(nginx, plainProxy, false), h2 = OriginBehind(nginx, h2Proxy, true);
    // The engine and curl trust the CA made for this nginx.
    setenv("CURL_CA_BUNDLE", nginx.CaFile().c_str(), 1);
    std::printf("nginx behind a link proxy: %lld ms each way (a round trip of %lld ms), %lld MiB/s per connection "
                "and direction, a round trip for each TCP connect\n\n",
                static_cast<long long>(link.delayEachWay.count()), static_cast<long long>(kLatency.count()),
                static_cast<long long>(kRate >> 20));
    bool bAllMet = true;
    char szExtra[96];
    auto ratio = [](const Summary& a, const Summary& b) { return a.Ok() && b.Ok() ? a.dMedian / b.dMedian : 0; };

    // ------------------------------------------------ Start-up
    {
        const std::vector<std::function<Run()>> clients = {
            [&] { return StartupOurs(h2, t); },
            [&] { return StartupSequential(h2, t); },
            [&] { return StartupOurs(plain, t); },
            [&] { return StartupSequential(plain, t); },
        };
        const char* const kNames[] = {"ours, HTTP/2 over TLS", "sequential rule, HTTP/2 over TLS", "ours, HTTP/1.1",
                                      "sequential rule, HTTP/1.1"};
        const std::vector<Summary> s = RunInTurns(clients, nRounds);
        PrintHeader("nginx start-up: engine construction to the tenth item size", "ms",
                    "round trips after the catalogue, connections");
        for (size_t i = 0; i < clients.size(); ++i) {
            std::snprintf(szExtra, sizeof szExtra, "%.1f, %d", s[i].dRoundTrips, s[i].nConnections);
            PrintRow(kNames[i], s[i], 1000, szExtra);
        }
        std::printf("  ratios: ours/sequential HTTP/2 %.2f, HTTP/1.1 %.2f (HTTP/1.1: no goal)\n", ratio(s[0], s[1]),
                    ratio(s[2], s[3]));
        bAllMet &= Goal("ours, HTTP/2: <= 2 round trips after the catalogue", s[0].dRoundTrips, 2, s[0].Ok());
        bAllMet &= Goal("ours, HTTP/2: 1 connection", s[0].nConnections, 1, s[0].Ok(), 0);
        bAllMet &= Goal("ours/sequential, HTTP/2: time <= 0.25", ratio(s[0], s[1]), 0.25, s[0].Ok() && s[1].Ok());
        std::printf("\n");
        std::fflush(stdout);
    }

    // ------------------------------------------------ The product job
    EngineSettings four;
    four.nConnections = 4;
    const std::string strOurs = strWork + "/nginx-ours/";
    fs::create_directories(strOurs);
    auto inputFor = [&](const Origin& o, const std::string& strName) {
        const std::string strInput = strWork + "/" + strName;
        std::ofstream input(strInput);
        for (const CatalogueEntry& e : jobParts)
            input << o.strBase << Folder(IDS_PRODUCT_FOLDER) << "/" << e.szPartName << "\n  out=" << e.szPartName
                  << "\n";
        return strInput;
    };
    auto ariaArgs = [&](const Origin& o, const std::string& strName, const std::string& strDir) {
        std::vector<std::string> args = {"aria2c", "-x4", "-s4", "-j4", "-q", "--allow-overwrite=true",
                                         "--auto-file-renaming=false", "-d", strDir, "-i", inputFor(o, strName)};
        if (o.strBase.rfind("https", 0) == 0)
            args.push_back("--ca-certificate=" + nginx.CaFile());
        return args;
    };
    const std::string strAriaPlain = strWork + "/nginx-aria2c/", strAriaTls = strWork + "/nginx-aria2c-tls/",
                      strCurl = strWork + "/nginx-curl/";
    const std::vector<std::string> ariaPlain = ariaArgs(plain, "aria2c-plain.txt", strAriaPlain);
    const std::vector<std::string> ariaTls = ariaArgs(h2, "aria2c-tls.txt", strAriaTls);
    std::vector<std::string> curlArgs = {"curl", "-s", "--no-progress-meter", "--fail", "--parallel",
                                         "--parallel-max", "4"};
    for (const CatalogueEntry& e : jobParts) {
        curlArgs.push_back(h2.strBase + Folder(IDS_PRODUCT_FOLDER) + "/" + e.szPartName);
        curlArgs.push_back("-o");
        curlArgs.push_back(strCurl + e.szPartName);
    }
    const std::vector<std::function<Run()>> clients = {
        [&] { return ProductJobOurs(h2, files, data, four, strOurs, true); },
        [&] { return ProductJobOurs(plain, files, data, four, strOurs, true); },
        [&] { return ProductJobReference(plain, ariaPlain, strAriaPlain, jobParts); },
        [&] { return ProductJobReference(h2, ariaTls, strAriaTls, jobParts); },
        [&] { return ProductJobReference(h2, curlArgs, strCurl, jobParts); },
    };
    const char* const kNames[] = {"ours, 4 connections, HTTP/2 over TLS", "ours, 4 connections, HTTP/1.1",
                                  "aria2c -x4 -s4 -j4, HTTP/1.1", "aria2c -x4 -s4 -j4, HTTP/1.1 over TLS",
                                  "curl --parallel --parallel-max 4, HTTP/2 over TLS"};
    const std::vector<Summary> s = RunInTurns(clients, nRounds);
    // The link's bound behind the proxy: a connect costs a round trip, and
    // over TLS 1.3 the handshake one more.
    const double dBound = LinkBound(nBytes, jobParts.size(), true, 1);
    const double dBoundHttp2 = LinkBound(nBytes, jobParts.size(), false, 2);
    const std::string strTitle = "nginx, the product job: " + std::to_string(files.size()) + " files, " +
                                 std::to_string(jobParts.size()) + " part requests (the link's bound " +
                                 std::to_string(dBound).substr(0, 5) + " s over HTTP/1.1, " +
                                 std::to_string(dBoundHttp2).substr(0, 5) + " s over HTTP/2)";
    PrintHeader(strTitle.c_str(), "s", "connections, requests");
    for (size_t i = 0; i < clients.size(); ++i) {
        std::snprintf(szExtra, sizeof szExtra, "%d, %d", s[i].nConnections, s[i].nRequests);
        PrintRow(kNames[i], s[i], 1, szExtra);
    }
    auto ofBound = [](const Summary& r, double dOf) { return r.Ok() ? r.dMedian / dOf : 0; };
    std::printf("  ratios: ours HTTP/2/HTTP/1.1 %.2f, ours(HTTP/1.1)/aria2c %.2f, ours(HTTP/2)/aria2c(TLS) %.2f, "
                "ours(HTTP/2)/curl %.2f\n",
                ratio(s[0], s[1]), ratio(s[1], s[2]), ratio(s[0], s[3]), ratio(s[0], s[4]));
    std::printf("  of the link's bound: ours(HTTP/1.1) %.2f, aria2c %.2f; ours(HTTP/2) %.2f, curl %.2f; aria2c over "
                "TLS %.2f of %.3f s\n",
                ofBound(s[1], dBound), ofBound(s[2], dBound), ofBound(s[0], dBoundHttp2), ofBound(s[4], dBoundHttp2),
                ofBound(s[3], LinkBound(nBytes, jobParts.size(), true, 2)), LinkBound(nBytes, jobParts.size(), true, 2));
    bAllMet &= Goal("ours(4), HTTP/2/HTTP/1.1 <= 1.0", ratio(s[0], s[1]), 1.0, s[0].Ok() && s[1].Ok());
    bAllMet &= Goal("ours(4, HTTP/1.1)/aria2c <= 1.0", ratio(s[1], s[2]), 1.0, s[1].Ok() && s[2].Ok());
    bAllMet &= Goal("ours(4, HTTP/2)/aria2c (TLS) <= 1.0", ratio(s[0], s[3]), 1.0, s[0].Ok() && s[3].Ok());
    bAllMet &= Goal("ours(4, HTTP/1.1)/the link's bound <= 1.1", ofBound(s[1], dBound), 1.1, s[1].Ok());
    bAllMet &= Goal("ours(4, HTTP/2)/the link's bound <= 1.1", ofBound(s[0], dBoundHttp2), 1.1, s[0].Ok());
    std::printf("\n");
    std::fflush(stdout);
    return bAllMet;
}

}  // namespace

int main(int argc, char** argv)
{
    int nRounds = 5;
    const std::set<std::string> kSections = {"startup", "transfer", "job", "nginx", "resume"};
    const std::string strOnly = argc == 3 ? argv[2] : "";
    if (argc > 3 || (argc == 3 && !kSections.count(strOnly)) || (argc >= 2 && (nRounds = std::atoi(argv[1])) < 1)) {
        std::fprintf(stderr,
                     "usage: %s [ROUNDS [SECTION]]   (default 5 rounds; SECTION: startup, transfer, job, nginx or "
                     "resume: only that one)\n",
                     argv[0]);
        return 2;
    }
    auto runs = [&strOnly](const char* pszSection) { return strOnly.empty() || strOnly == pszSection; };

    // nginx serves the same tree when it can be started.
    std::unique_ptr<testsupport::NginxServer> pNginx;
    try {
        pNginx = std::make_unique<testsupport::NginxServer>();
    } catch (const std::exception& e) {
        std::printf("no nginx rows: %s\n", e.what());
    }
    testsupport::TestServer server;
    server.SetLinkModel({.latency = kLatency, .bytesPerSecondPerConnection = kRate});
    const Tree t = Publish(server, [&pNginx](const std::string& strPath, const std::string& data) {
        if (pNginx)
            pNginx->AddFile(strPath, data);
    });
    const ProductJob job = MakeProductJob();

    char szTemplate[] = "/tmp/dorevid-bench-wan-XXXXXX";
    if (!mkdtemp(szTemplate))
        return 1;
    const std::string strWork = szTemplate;
    const std::string strOurs = strWork + "/ours/";
    fs::create_directories(strOurs);

    std::printf("the loopback test server on a modelled link: %lld ms before each answer, %lld MiB/s per connection\n",
                static_cast<long long>(kLatency.count()), static_cast<long long>(kRate >> 20));
    std::printf("rounds: %d; times are the median [min-max] of the runs that brought the right bytes\n\n", nRounds);
    bool bAllMet = true;
    auto ratio = [](const Summary& a, const Summary& b) { return a.Ok() && b.Ok() ? a.dMedian / b.dMedian : 0; };
    char szExtra[96];
    EngineSettings oneConnection, fourConnections;
    oneConnection.nConnections = 1;
    fourConnections.nConnections = 4;

    // ------------------------------------------------ Start-up
    if (runs("startup")) {
        std::vector<Run> ours, sequential;
        for (int r = 0; r < nRounds; ++r) {
            if (r % 2 == 0) {
                ours.push_back(StartupOurs(OriginOf(server), t));
                sequential.push_back(StartupSequential(OriginOf(server), t));
            } else {
                sequential.push_back(StartupSequential(OriginOf(server), t));
                ours.push_back(StartupOurs(OriginOf(server), t));
            }
    }
    const Summary sOurs = Summarise(ours), sSequential = Summarise(sequential);
    PrintHeader("start-up: engine construction to the tenth item size of the selection pass", "ms",
                "round trips after the catalogue, connections");
    std::snprintf(szExtra, sizeof szExtra, "%.1f, %d", sOurs.dRoundTrips, sOurs.nConnections);
    PrintRow("ours: CDownloadEngine, GetItemSizes of the ten", sOurs, 1000, szExtra);
    std::snprintf(szExtra, sizeof szExtra, "%.1f, %d", sSequential.dRoundTrips, sSequential.nConnections);
    PrintRow("sequential rule: catalogue, nine GETs one by one", sSequential, 1000, szExtra);
    const bool bStartup = sOurs.Ok() && sSequential.Ok();
    // Over HTTP/1.1 each connection answers one size a round trip: the
    // time and connections the HTTP/2 rows against nginx are held to are
    // reported here without a goal.
    std::printf("  ours/sequential time %.2f on %d connections (HTTP/1.1: no goal)\n",
                bStartup ? sOurs.dMedian / sSequential.dMedian : 0, sOurs.nConnections);
    bAllMet &= Goal("ours <= 4 round trips after the catalogue", sOurs.dRoundTrips, 4, sOurs.Ok());
    std::printf("\n");
    std::fflush(stdout);
    }

    // ------------------------------------------------ Transfer from scratch
    if (runs("transfer")) {
        const std::vector<std::string> urls = PartUrls(server, t);
        const std::string strCurlDir = strWork + "/curl/";
        const std::string strAriaDir = strWork + "/aria2c/";
        std::vector<std::string> curlArgs = {"curl", "-s", "--fail"};
        for (size_t k = 0; k < urls.size(); ++k) {
            curlArgs.push_back(urls[k]);
            curlArgs.push_back("-o");
            curlArgs.push_back(strCurlDir + t.bigParts[k].szPartName);
    }
    const std::string strAriaInput = strWork + "/aria2c-input.txt";
    {
        std::ofstream input(strAriaInput);
        for (size_t k = 0; k < urls.size(); ++k)
            input << urls[k] << "\n  out=" << t.bigParts[k].szPartName << "\n";
    }
    const std::vector<std::string> ariaArgs = {"aria2c", "-x4", "-s4", "-j4", "-q", "--allow-overwrite=true",
                                               "--auto-file-renaming=false", "-d", strAriaDir, "-i", strAriaInput};
    auto fromScratch = [&](const EngineSettings& settings) {
        fs::remove(strOurs + t.strBigFile);
        return TransferOurs(server, t, settings, strOurs);
    };
    const std::vector<std::function<Run()>> clients = {
        [&] { return fromScratch(oneConnection); },
        [&] { return fromScratch(fourConnections); },
        [&] { return TransferReference(server, t, curlArgs, strCurlDir); },
        [&] { return TransferReference(server, t, ariaArgs, strAriaDir); },
    };
    const char* const kClientNames[] = {"ours, nConnections = 1", "ours, nConnections = 4",
                                        "curl, the 64 URLs in one invocation", "aria2c -x4 -s4 -j4 -i (the 64 URLs)"};
    const std::vector<Summary> sTransfer = RunInTurns(clients, nRounds);
    const std::string strTitle = "transfer from scratch: " + t.strBigFile + ", " + std::to_string(kParts) +
                                 " parts of 1 MiB (the link's floor on one connection: " +
                                 std::to_string(kParts * kPartSize / kRate) + " s and a round trip a part)";
    PrintHeader(strTitle.c_str(), "s", "connections, part requests");
    for (size_t i = 0; i < clients.size(); ++i) {
        std::snprintf(szExtra, sizeof szExtra, "%d, %d", sTransfer[i].nConnections, sTransfer[i].nRequests);
        PrintRow(kClientNames[i], sTransfer[i], 1, szExtra);
    }
    const Summary &sOne = sTransfer[0], &sFour = sTransfer[1], &sCurl = sTransfer[2], &sAria = sTransfer[3];
    std::printf("  ratios: ours(4)/curl %.2f, ours(4)/aria2c %.2f, ours(1)/curl %.2f\n", ratio(sFour, sCurl),
                ratio(sFour, sAria), ratio(sOne, sCurl));
    bAllMet &= Goal("ours(4)/curl <= 0.3", ratio(sFour, sCurl), 0.3, sFour.Ok() && sCurl.Ok());
    bAllMet &= Goal("ours(4)/aria2c <= 1.0", ratio(sFour, sAria), 1.0, sFour.Ok() && sAria.Ok());
    // On one connection every client pays the link's floor: a raw socket
    // that asks the next part the moment a body ends is within a tenth of a
    // millisecond a part of curl, so this is a test of parity.
    bAllMet &= Goal("ours(1)/curl <= 1.0", ratio(sOne, sCurl), 1.0, sOne.Ok() && sCurl.Ok());
    // The whole process's memory, the loopback server's working memory
    // included.
    std::printf("  resident memory a run adds at its peak (highest of the rounds): ours(1) %.1f MiB, ours(4) %.1f MiB\n",
                sOne.dPeakMiB, sFour.dPeakMiB);
    bAllMet &= Goal("ours(4) peak <= 4 parts + 16 MiB (20 MiB)", sFour.dPeakMiB, 20.0,
                    sFour.Ok() && sFour.dPeakMiB >= 0, 1);
    std::printf("\n");
    std::fflush(stdout);
    }

    // ------------------------------------------------ The product job
    if (runs("job")) {
        const std::vector<std::string>& files = job.files;
        const std::vector<std::string>& data = job.data;
        const std::vector<CatalogueEntry>& jobParts = job.jobParts;
        const int64_t nBytes = job.nBytes;
        const std::string strJobInput = strWork + "/aria2c-job.txt";
        {
            std::ofstream input(strJobInput);
            for (const CatalogueEntry& e : jobParts)
                input << server.BaseUrl() << Folder(IDS_PRODUCT_FOLDER) << "/" << e.szPartName << "\n  out="
                      << e.szPartName << "\n";
        }
        const std::string strJobAria = strWork + "/aria2c-job/";
        const std::vector<std::string> jobAria = {"aria2c", "-x4", "-s4", "-j4", "-q", "--allow-overwrite=true",
                                                  "--auto-file-renaming=false", "-d", strJobAria, "-i", strJobInput};
        auto ariaJob = [&] {
            Run run;
            fs::remove_all(strJobAria);
            fs::create_directories(strJobAria);
            server.ClearRequests();
            const auto t0 = Clock::now();
            const int nStatus = Spawn(jobAria);
            run.dSeconds = Seconds(Clock::now() - t0);
            CountServerSide(server, Folder(IDS_PRODUCT_FOLDER) + "/", run);
            run.bOk = nStatus == 0;
            for (const CatalogueEntry& e : jobParts) {
                const std::string got = ReadWhole(strJobAria + e.szPartName);
                if (Crc32Update(got.size(), got.data(), 0) != e.dwCrc32 || got.size() != static_cast<size_t>(e.nSize))
                    run.bOk = false, run.strWhy = std::string(e.szPartName) + " is not the published part";
            }
            if (nStatus != 0)
                run.strWhy = "aria2c exited " + std::to_string(nStatus);
            return run;
        };
        const std::vector<std::function<Run()>> jobClients = {
            [&] { return ProductJobOurs(OriginOf(server), files, data, fourConnections, strOurs, true); },
            [&] { return ProductJobOurs(OriginOf(server), files, data, fourConnections, strOurs, false); },
            ariaJob,
        };
        const char* const kJobNames[] = {"ours, 4 connections, one window for the job",
                                         "ours, 4 connections, a window per file", "aria2c -x4 -s4 -j4 -i (the parts)"};
        const std::vector<Summary> sJob = RunInTurns(jobClients, nRounds);
        // The server answers plain HTTP/1.1 and a connect costs no round
        // trip of its own.
        const double dBound = LinkBound(nBytes, jobParts.size(), true, 0);
        const double dBoundOneRoundTrip = LinkBound(nBytes, jobParts.size(), false, 0);
        const std::string strJobTitle = "the product job: " + std::to_string(files.size()) + " files, " +
                                        std::to_string(jobParts.size()) + " part requests, " +
                                        std::to_string(nBytes >> 10) + " KiB (the link's bound over HTTP/1.1 " +
                                        std::to_string(dBound).substr(0, 5) + " s)";
        PrintHeader(strJobTitle.c_str(), "s", "connections, requests");
        for (size_t i = 0; i < jobClients.size(); ++i) {
            std::snprintf(szExtra, sizeof szExtra, "%d, %d", sJob[i].nConnections, sJob[i].nRequests);
            PrintRow(kJobNames[i], sJob[i], 1, szExtra);
        }
        std::printf("  ratios: ours(job window)/aria2c %.2f, ours(window per file)/aria2c %.2f, ours(job window)/bound "
                    "%.2f, aria2c/bound %.2f\n",
                    ratio(sJob[0], sJob[2]), ratio(sJob[1], sJob[2]), sJob[0].Ok() ? sJob[0].dMedian / dBound : 0,
                    sJob[2].Ok() ? sJob[2].dMedian / dBound : 0);
        std::printf("  the bound is every byte and every request's round trip over four connections; with one round "
                    "trip in all,\n  which HTTP/1.1 without pipelining cannot reach, it would be %.3f s (ours %.2f of "
                    "it)\n",
                    dBoundOneRoundTrip, sJob[0].Ok() ? sJob[0].dMedian / dBoundOneRoundTrip : 0);
        bAllMet &= Goal("ours(4, job)/aria2c <= 1.0", ratio(sJob[0], sJob[2]), 1.0, sJob[0].Ok() && sJob[2].Ok());
        bAllMet &= Goal("ours(4, job)/the link's bound <= 1.1", sJob[0].Ok() ? sJob[0].dMedian / dBound : 0, 1.1,
                        sJob[0].Ok());
        std::printf("\n");
        std::fflush(stdout);
    }

    // ------------------------------------------------ nginx behind the link proxy
    if (runs("nginx")) {
        if (pNginx)
            bAllMet &= NginxRows(*pNginx, t, job.files, job.data, job.jobParts, job.nBytes, strWork, nRounds);
        else
            bAllMet = false;
    }

    // ------------------------------------------------ Resume after damaged parts
    if (runs("resume")) {
        const std::string strDamaged = DamagedCopy(t);
        EngineSettings repairOnly, olderRule;
        repairOnly.bRepairOnlyDamaged = true;
        olderRule.bRepairOnlyDamaged = false;
        auto resume = [&](const EngineSettings& settings) {
            if (!WriteWhole(strOurs + t.strBigFile, strDamaged)) {
                Run run;
                run.strWhy = "cannot write the damaged file";
                return run;
            }
            return TransferOurs(server, t, settings, strOurs);
        };
        std::vector<Run> repaired, older;
        for (int r = 0; r < nRounds; ++r) {
            if (r % 2 == 0) {
                repaired.push_back(resume(repairOnly));
                older.push_back(resume(olderRule));
            } else {
                older.push_back(resume(olderRule));
                repaired.push_back(resume(repairOnly));
            }
    }
    const Summary sRepaired = Summarise(repaired), sOlder = Summarise(older);
    std::string strResume = "resume: " + t.strBigFile + " complete but for one flipped byte in parts";
    for (int nPart : kDamagedParts)
        strResume += " " + std::to_string(nPart);
    PrintHeader(strResume.c_str(), "s", "part requests");
    std::snprintf(szExtra, sizeof szExtra, "%d", sRepaired.nRequests);
    PrintRow("ours, bRepairOnlyDamaged = true", sRepaired, 1, szExtra);
    std::snprintf(szExtra, sizeof szExtra, "%d", sOlder.nRequests);
    PrintRow("ours, false: every part from the first damaged on", sOlder, 1, szExtra);
    std::printf("  ratio: repairing only the damaged/the older rule %.2f\n", ratio(sRepaired, sOlder));
    const int nDamaged = static_cast<int>(std::size(kDamagedParts));
    bAllMet &= Goal("part requests repairing only the damaged <= 3", sRepaired.nRequests, nDamaged, sRepaired.Ok(),
                    0);
    }

    fs::remove_all(strWork);
    std::printf("\n%s\n", bAllMet ? "every goal met" : "not every goal met");
    return 0;
}
