// Catalogue entries a hostile or broken server may send: whatever they say,
// a transfer never reports a file complete that is not, never cuts or
// overwrites what lies on disk for an entry that cannot be laid out, never
// asks for a URL outside the product folder, and never shows more than
// 100 % or counts a byte twice.
#include "EngineFixture.h"

#include <sys/stat.h>

#include <algorithm>

using namespace enginetest;

namespace {

// What lies on disk before the transfer.
enum class OnDisk { Nothing, Complete, Half };

class HostileCatalogueTest : public EngineTest {};

TEST_F(HostileCatalogueTest, EntriesThatCannotBeLaidOutFailWithoutTouchingTheDisk)
{
    const std::string data = RandomBytes(20000, 40);
    const uint32_t crc1 = Crc(data.substr(0, 10000));
    const uint32_t crc2 = Crc(data.substr(10000));
    const struct {
        const char* what;
        std::vector<CatalogueEntry> entries;
    } cases[] = {
        // The sum of the sizes is 5,000: a cut to it would keep a quarter.
        {"an extra entry of negative size",
         {MakeCatalogueEntry("qde.z.001", "qde.z", 10000, crc1, 3, 1),
          MakeCatalogueEntry("qde.z.002", "qde.z", 10000, crc2, 3, 2),
          MakeCatalogueEntry("qde.z.003", "qde.z", -15000, 0, 3, 3)}},
        // Both part 2s start at 10,000; the file's last 10,000 bytes would
        // be a hole of zeros that passes as complete.
        {"a part number twice",
         {MakeCatalogueEntry("qde.z.001", "qde.z", 10000, crc1, 3, 1),
          MakeCatalogueEntry("qde.z.002", "qde.z", 10000, crc2, 3, 2),
          MakeCatalogueEntry("qde.z.003", "qde.z", 10000, crc2, 3, 2)}},
        {"a part numbered 0",
         {MakeCatalogueEntry("qde.z.000", "qde.z", 10000, crc1, 2, 0),
          MakeCatalogueEntry("qde.z.001", "qde.z", 10000, crc1, 2, 1),
          MakeCatalogueEntry("qde.z.002", "qde.z", 10000, crc2, 2, 2)}},
        {"a single file of negative size", {MakeCatalogueEntry("qde.z", "qde.z", -20000, 0, 0, 1)}},
    };
    for (const auto& c : cases) {
        for (const OnDisk before : {OnDisk::Nothing, OnDisk::Complete, OnDisk::Half}) {
            SCOPED_TRACE(std::string(c.what) + (before == OnDisk::Nothing    ? ", nothing on disk"
                                                : before == OnDisk::Complete ? ", the file complete on disk"
                                                                             : ", half of it on disk"));
            entries = c.entries;
            for (const CatalogueEntry& e : entries)
                server.AddFile(productPath + e.szPartName, e.nPartNo == 2 || e.nPartNo == 3 ? data.substr(10000)
                                                                                           : data.substr(0, 10000));
            ServeCatalogue();
            ASSERT_EQ(OpenEngine(), 0);
            const std::string path = dir + "qde.z";
            std::remove(path.c_str());
            const std::string kept = before == OnDisk::Complete ? data : data.substr(0, 10000);
            if (before != OnDisk::Nothing)
                WriteFile(path, kept);
            server.ClearRequests();

            EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), -2);
            EXPECT_EQ(TransferErrors().back(), (RecordingObserver::Failure{-2, "qde.z"})) << "the box comes";
            EXPECT_TRUE(PartRequests().empty()) << "nothing is fetched for it";
            if (before == OnDisk::Nothing)
                EXPECT_FALSE(Exists(path));
            else
                EXPECT_EQ(ReadFile(path), kept) << "nothing on disk is cut or overwritten";
        }
    }
}

// A part numbered 2,000,000,000 beside part 1: part 1 is fetched and the
// transfer ends at the missing part 2, checked and fetched in memory of the
// listed parts, not of two billion (which a fuzzer found asked for 15 GB).
TEST_F(HostileCatalogueTest, HugePartNumberCostsNoMemoryOfItsOwn)
{
    const std::string data = RandomBytes(20000, 44);
    entries = {MakeCatalogueEntry("qde.z.001", "qde.z", 10000, Crc(data.substr(0, 10000)), 2000000000, 1),
               MakeCatalogueEntry("qde.z.big", "qde.z", 10000, Crc(data.substr(10000)), 2000000000, 2000000000)};
    server.AddFile(productPath + "qde.z.001", data.substr(0, 10000));
    server.AddFile(productPath + "qde.z.big", data.substr(10000));
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    for (const bool bOnDisk : {false, true}) {
        SCOPED_TRACE(bOnDisk ? "part 1 on disk" : "nothing on disk");
        server.ClearRequests();
        EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), -2);
        EXPECT_EQ(ReadFile(dir + "qde.z"), data.substr(0, 10000));
        EXPECT_EQ(PartRequests(), bOnDisk ? std::vector<std::string>{} : std::vector<std::string>{"qde.z.001"});
        int32_t nFirstBad = 0;
        std::vector<int32_t> bad;
        EXPECT_EQ(engine->CheckFile("qde.z", dir.c_str(), &nFirstBad, &bad), CHECK_DAMAGED);
        EXPECT_EQ(nFirstBad, 2);
        EXPECT_EQ(bad, std::vector<int32_t>{2});
    }
}

TEST_F(HostileCatalogueTest, DotPartNamesStayInsideTheProductFolder)
{
    for (const char* pszPart : {".", ".."}) {
        SCOPED_TRACE(pszPart);
        const std::string data = RandomBytes(3000, 41);
        entries = {MakeCatalogueEntry(pszPart, "qde.z", 3000, Crc(data), 0, 1)};
        ServeCatalogue();
        ASSERT_EQ(OpenEngine(), 0);
        server.ClearRequests();
        engine->TransferFile("qde.z", dir.c_str());
        const std::vector<testsupport::RequestRecord> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        // Sent encoded (%2E, %2E%2E), the name arrives as a name in the
        // product folder, not as the folder itself or the one above it.
        EXPECT_EQ(requests[0].path, productPath + pszPart);
    }
}

TEST_F(HostileCatalogueTest, ResumeAfterADamagedPartNeverPassesAHundredPercent)
{
    // Four parts on disk, part 2 damaged: checking counts parts 1 and 2,
    // fetching counts part 2 again unless it is counted once.
    const std::string data = RandomBytes(4 * 40000, 42);
    OpenWith("setupwe.pak", data, 40000);
    std::string onDisk = data;
    onDisk[40000 + 35000] ^= 0x5A;
    WriteFile(dir + "setupwe.pak", onDisk);
    observer.ClearReports();

    EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "setupwe.pak"), data);
    const std::vector<RecordingObserver::Report> reports = observer.Reports();
    ASSERT_FALSE(reports.empty());
    double dHighest = 0.0;
    for (const RecordingObserver::Report& r : reports) {
        EXPECT_LE(r.dPercent, 100.0);
        EXPECT_GE(r.dPercent, dHighest) << "the file's progress went back";
        EXPECT_GE(r.nBytes, 0);
        dHighest = std::max(dHighest, r.dPercent);
    }
    EXPECT_EQ(reports.back().dPercent, 100.0);
    EXPECT_EQ(observer.ReportedBytes(), static_cast<int64_t>(data.size())) << "each byte counted once";
}

}  // namespace
