// Verification of a file on disk on the striped path (worker threads reading
// and checksumming stripes) against the plain path (this thread reading
// block by block): the same results, the same requests afterwards, the same
// progress reports in the same order, the same cancel points.
#include "EngineFixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <utility>

using namespace enginetest;

namespace {

struct Way {
    const char* what;
    int64_t nStripedFrom;
    size_t nStripe;
    int nWorkers;  // expected m_nVerifyWorkers
};

constexpr Way kPlain{"plain", INT64_MAX, 1 << 20, 0};
// Stripes of one block, of several, of a size that is rounded up to whole
// blocks, and the default ones (longer than any part here).
constexpr Way kStriped[] = {
    {"stripes of 32 KiB", 0, 32768, 2},
    {"stripes of 96 KiB", 0, 3 * 32768, 2},
    {"stripes of 100000 bytes", 0, 100000, 2},
    {"default stripes", 0, size_t(1) << 20, 2},
};

struct Outcome {
    int nResult = 0;
    int nWorkers = -1;
    std::vector<std::string> requests;
    std::vector<std::pair<int, double>> reports;
    int64_t nBytesDone = 0;
    std::string after;
};

int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}


class VerifyTest : public EngineTest {
protected:
    // Puts onDisk in place of the local file and transfers it one way.
    Outcome TransferWith(const Way& way, const char* pszName, const std::string& onDisk)
    {
        WriteFile(dir + pszName, onDisk);
        engine->m_verify.nStripedFrom = way.nStripedFrom;
        engine->m_verify.nStripe = way.nStripe;
        server.ClearRequests();
        observer.ClearReports();
        observer.m_bCancel = 0;
        Outcome o;
        o.nResult = engine->TransferFile(pszName, dir.c_str());
        o.nWorkers = engine->m_nVerifyWorkers;
        o.requests = PartRequests();
        for (const RecordingObserver::Report& r : observer.Reports())
            o.reports.emplace_back(r.nBytes, r.dPercent);
        o.nBytesDone = engine->m_nFileBytesDone;
        o.after = ReadFile(dir + pszName);
        return o;
    }

    // The plain way, then each striped way: each must do what the plain one
    // did. Returns the plain outcome.
    Outcome EveryWay(const char* pszName, const std::string& onDisk, std::initializer_list<Way> striped = {})
    {
        const Outcome plain = TransferWith(kPlain, pszName, onDisk);
        EXPECT_EQ(plain.nWorkers, 0);
        const std::vector<Way> ways = striped.size() ? std::vector<Way>(striped)
                                                     : std::vector<Way>(std::begin(kStriped), std::end(kStriped));
        for (const Way& way : ways) {
            SCOPED_TRACE(way.what);
            const Outcome o = TransferWith(way, pszName, onDisk);
            EXPECT_EQ(o.nWorkers, way.nWorkers);
            EXPECT_EQ(o.nResult, plain.nResult);
            EXPECT_EQ(o.requests, plain.requests);
            EXPECT_EQ(o.nBytesDone, plain.nBytesDone);
            EXPECT_TRUE(o.reports == plain.reports) << "the progress reports differ";
            EXPECT_TRUE(o.after == plain.after) << "the file differs afterwards";
        }
        return plain;
    }
};

} // namespace

// Files of five parts (the last shorter) and not split, with sizes that are
// no multiple of the 32 KiB block and one that is; complete, damaged, short,
// longer or empty on disk.
TEST_F(VerifyTest, StripedAndPlainVerificationAgree)
{
    struct Case {
        const char* what;
        size_t size;
        uint64_t partSize;
        std::function<std::string(const std::string&)> onDisk;
        std::vector<std::string> requests;
    };
    const auto same = [](const std::string& d) { return d; };
    const std::vector<std::string> all{"setupwe.pak.001", "setupwe.pak.002", "setupwe.pak.003", "setupwe.pak.004",
                                       "setupwe.pak.005"};
    const std::vector<std::string> whole{"setupwe.pak"};
    const Case cases[] = {
        {"split, complete", 450001, 100000, same, {}},
        {"split, damaged in part 3", 450001, 100000, [](const std::string& d) { return Damaged(d, 250000); },
         {all[2]}},
        {"split, damaged in parts 1, 2 and 4", 450001, 100000,
         [](const std::string& d) { return Damaged(Damaged(Damaged(d, 5), 199999), 350000); },
         {all[0], all[1], all[3]}},
        {"split, last byte damaged", 450001, 100000, [](const std::string& d) { return Damaged(d, 450000); },
         {all.begin() + 4, all.end()}},
        {"split, ends inside part 4", 450001, 100000, [](const std::string& d) { return d.substr(0, 330000); },
         {all.begin() + 3, all.end()}},
        {"split, ends with part 3", 450001, 100000, [](const std::string& d) { return d.substr(0, 300000); },
         {all.begin() + 3, all.end()}},
        {"split, longer", 450001, 100000, [](const std::string& d) { return d + std::string(40000, 'x'); }, {}},
        {"split, empty", 450001, 100000, [](const std::string&) { return std::string(); }, all},
        {"not split, complete", 450001, 1 << 20, same, {}},
        {"not split, whole blocks, complete", 4 * 32768, 1 << 20, same, {}},
        {"not split, damaged", 450001, 1 << 20, [](const std::string& d) { return Damaged(d, 200000); }, whole},
        {"not split, one byte short", 450001, 1 << 20, [](const std::string& d) { return d.substr(0, 450000); },
         whole},
        {"not split, longer", 450001, 1 << 20, [](const std::string& d) { return d + std::string(40000, 'x'); },
         whole},
        {"not split, longer to whole blocks", 450001, 1 << 20,
         [](const std::string& d) { return d + std::string(14 * 32768 - d.size(), 'x'); }, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        entries.clear();
        const std::string data = RandomBytes(c.size, 31);
        OpenWith("setupwe.pak", data, c.partSize);
        const Outcome plain = EveryWay("setupwe.pak", c.onDisk(data));
        EXPECT_EQ(plain.nResult, 0);
        EXPECT_EQ(plain.requests, c.requests);
        EXPECT_TRUE(plain.after == data);
        // What was read back and what was fetched add up to the file, each
        // byte once.
        EXPECT_EQ(plain.nBytesDone, static_cast<int64_t>(c.size));
        if (c.requests.empty()) {
            EXPECT_EQ(plain.reports.size(), (c.size + 32767) / 32768 + (c.partSize < c.size ? 4 : 0))
                << "blocks of 32 KiB, each part from its own start";
            EXPECT_EQ(plain.nBytesDone, static_cast<int64_t>(c.size));
            ASSERT_FALSE(plain.reports.empty());
            EXPECT_EQ(plain.reports.back().second, 100.0);
        }
    }
}

// Parts of no bytes have no stripes; the parts around them are still found
// in their places.
TEST_F(VerifyTest, EmptyPartsBetweenOthers)
{
    const std::string a = RandomBytes(70000, 32), c = RandomBytes(40000, 33);
    entries = {MakeCatalogueEntry("f.001", "qde.z", 70000, Crc(a), 4, 1),
               MakeCatalogueEntry("f.002", "qde.z", 0, 0, 4, 2),
               MakeCatalogueEntry("f.003", "qde.z", 40000, Crc(c), 4, 3),
               MakeCatalogueEntry("f.004", "qde.z", 0, 0, 4, 4)};
    server.AddFile(productPath + "f.001", a);
    server.AddFile(productPath + "f.002", "");
    server.AddFile(productPath + "f.003", c);
    server.AddFile(productPath + "f.004", "");
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    EXPECT_TRUE(EveryWay("qde.z", a + c).requests.empty());
    EXPECT_EQ(EveryWay("qde.z", a + Damaged(c, 39999)).requests, (std::vector<std::string>{"f.003"}));
}

// A cancel is seen after the block that follows the report it came in, in
// the first block, at the end of a part, in the middle, and in the last
// block of all (too late: the file is complete). The file stays as it was,
// nothing is fetched, and no worker runs on once the transfer returns.
TEST_F(VerifyTest, CancelEndsStripedVerificationWhereThePlainOneEnds)
{
    const std::string data = RandomBytes(5 * 100000, 34);
    OpenWith("setupwe.pak", data, 100000);
    struct Case {
        size_t nClickAt;  // in the report with this number, from 1
        int nResult;
    };
    for (const Case& c : {Case{1, -10}, Case{4, -10}, Case{9, -10}, Case{20, 0}}) {
        SCOPED_TRACE(c.nClickAt);
        const int nThreadsBefore = ThreadCount();
        observer.onReport = [&](RecordingObserver& dlg) {
            if (dlg.Reports().size() == c.nClickAt)
                dlg.ConfirmAbort();  // the user confirms the abort
        };
        WriteFile(dir + "setupwe.pak", data);
        const struct stat before = StatOf(dir + "setupwe.pak");
        const Outcome plain = EveryWay("setupwe.pak", data, {kStriped[0], kStriped[2]});
        observer.onReport = nullptr;
        observer.m_bCancel = 0;
        EXPECT_EQ(plain.nResult, c.nResult);
        EXPECT_EQ(plain.reports.size(), c.nClickAt);
        EXPECT_TRUE(plain.requests.empty());
        EXPECT_TRUE(plain.after == data);
        EXPECT_EQ(StatOf(dir + "setupwe.pak").st_size, before.st_size);
        EXPECT_EQ(ThreadCount(), nThreadsBefore) << "no worker runs on";
        EXPECT_TRUE(TransferErrors().empty());
    }
}

// Files of several MiB take the striped path with the default settings: a
// split file complete, damaged in a middle part, and cancelled; and a file
// that is not split.
TEST_F(VerifyTest, LargeFilesGoStripedByDefault)
{
    const size_t nSize = (12u << 20) + 12345;
    const std::string data = RandomBytes(nSize, 35);
    Publish("setupwe.pak", data, 4u << 20);
    Publish("qddata.z", data, 16u << 20);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    const Way byDefault{"default settings", CDownloadEngine::VerifyTuning{}.nStripedFrom,
                        CDownloadEngine::VerifyTuning{}.nStripe, 2};

    for (const char* pszName : {"setupwe.pak", "qddata.z"}) {
        SCOPED_TRACE(pszName);
        const Outcome complete = EveryWay(pszName, data, {byDefault});
        EXPECT_TRUE(complete.requests.empty());
        EXPECT_EQ(complete.nBytesDone, static_cast<int64_t>(nSize));
        EXPECT_EQ(complete.reports.size(), (nSize + 32767) / 32768);
        EXPECT_TRUE(std::all_of(complete.reports.begin(), complete.reports.end() - 1,
                                [](const auto& r) { return r.first == 32768; }));
    }

    const Outcome damaged = EveryWay("setupwe.pak", Damaged(data, (6u << 20) + 5), {byDefault});
    EXPECT_EQ(damaged.requests, (std::vector<std::string>{"setupwe.pak.002"}));
    EXPECT_TRUE(damaged.after == data);

    const int nThreadsBefore = ThreadCount();
    observer.onReport = [](RecordingObserver& dlg) {
        if (dlg.Reports().size() == 150)  // in part 2
            dlg.ConfirmAbort();  // the user confirms the abort
    };
    const Outcome cancelled = EveryWay("setupwe.pak", data, {byDefault});
    observer.onReport = nullptr;
    observer.m_bCancel = 0;
    EXPECT_EQ(cancelled.nResult, -10);
    EXPECT_EQ(cancelled.reports.size(), 150u);
    EXPECT_TRUE(cancelled.requests.empty());
    EXPECT_EQ(ThreadCount(), nThreadsBefore);
}
