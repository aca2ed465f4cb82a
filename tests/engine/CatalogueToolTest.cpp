// The dorevid-catalogue tool and the writer beneath it: part names, build,
// list and verify.
#include "catalogue/Catalogue.h"
#include "publish/CatalogueWriter.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "ShellRun.h"

using namespace enginetest;

namespace {

// The catalogue tool with these arguments.
testfiles::ShellRun RunTool(const std::string& args)
{
    // The arguments are joined on as they are, without quoting, so a path with a space in it would
    // fall apart.
    return testfiles::RunShell(std::string(DOREVID_CATALOGUE_TOOL) + " " + args);
}

// Gives each test a private root with an empty src folder for input. The out folder is not made
// here; the build has to create it.
class CatalogueToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testfiles::MakeTempDir("dorevid-cattool-");
        // Stops the set-up if no folder was made; with an empty root the next line would create
        // /src at the top of the file system.
        ASSERT_FALSE(root.empty());
        std::filesystem::create_directories(root + "/src");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string root;
};

} // namespace

TEST(CatalogueWriter, PartNamesStayWithin31CharactersAndDistinct)
{
    const std::string longA(31, 'a');
    // Differs from longA only in its 31st character. A suffix such as ".001" needs room within the
    // 31, and plain cutting would give both files the same part names.
    const std::string longB = std::string(30, 'a') + "b";
    std::set<std::string> seen;
    for (const std::string& name : {std::string("setupwe.pak"), longA, longB}) {
        for (int k : {1, 2, 999}) {
            const std::string part = MakePartName(name, k, 999);
            EXPECT_LE(part.size(), 31u) << part;
            // seen spans all names and numbers, so insert also fails when parts of two different
            // files collide.
            EXPECT_TRUE(seen.insert(part).second) << part;
        }
    }
    // The number has at least three digits and grows with the count of parts: 7 of 20 gives 007, 7
    // of 1200 gives 0007.
    EXPECT_EQ(MakePartName("setupwe.pak", 7, 20), "setupwe.pak.007");
    EXPECT_EQ(MakePartName("x", 7, 1200), "x.0007");
}

TEST(CatalogueWriter, SplitCoversTheFileExactly)
{
    const std::string data = RandomBytes(25000, 41);
    // 25000 bytes make two parts of 10000 and a last one of 5000.
    const std::vector<FilePart> parts = SplitIntoParts("qde.z", data.data(), data.size(), 10000);
    ASSERT_EQ(parts.size(), 3u);
    uint64_t offset = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        // offset is the sum of the lengths so far, so a gap or an overlap between two parts shows
        // at once. Part numbers, unlike i, start at 1.
        EXPECT_EQ(parts[i].nOffset, offset);
        EXPECT_EQ(parts[i].entry.nPartNo, static_cast<int32_t>(i + 1));
        EXPECT_EQ(parts[i].entry.nPartCount, 3);
        EXPECT_EQ(parts[i].entry.dwCrc32, Crc(data.substr(parts[i].nOffset, parts[i].nLength)));
        offset += parts[i].nLength;
    }
    EXPECT_EQ(offset, data.size());
    EXPECT_EQ(parts[2].entry.nSize, 5000);

    // A part size equal to the file's size is the limit at which it stays whole: the part count is
    // then 0, not 1, and the part name has no number.
    const std::vector<FilePart> one = SplitIntoParts("qde.z", data.data(), data.size(), 25000);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].entry.nPartCount, 0);
    EXPECT_STREQ(one[0].entry.szPartName, "qde.z");
}

TEST_F(CatalogueToolTest, BuildListAndVerify)
{
    const std::string big = RandomBytes(70000, 42);
    WriteFile(root + "/src/setupwe.pak", big);
    WriteFile(root + "/src/qde.z", "language");
    // 31 characters are the longest name that fits, since the 32-byte field also holds the
    // terminating zero.
    WriteFile(root + "/src/" + std::string(31, 'n'), "long name");

    // 70000 bytes at 30000 a part give 30000, 30000 and 10000. With the two small files that makes
    // the 5 entries expected below.
    testfiles::ShellRun run = RunTool("build --part-size 30000 --order shuffled --seed 7 " + root + "/src " + root + "/out");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* part : {"setupwe.pak.001", "setupwe.pak.002", "setupwe.pak.003", "qde.z"})
        EXPECT_TRUE(Exists(root + "/out/" + part)) << part;

    // The catalogue holds what the files hold.
    const std::string cat = ReadFile(root + "/out/netsetup.lib");
    CatalogueContents contents;
    ASSERT_TRUE(DecodeCatalogue(reinterpret_cast<const unsigned char*>(cat.data()), cat.size(), contents));
    EXPECT_TRUE(contents.ChecksumOk());
    EXPECT_EQ(contents.entries.size(), 5u);
    // The build shuffles the entries, so each is checked against the file its own part name gives
    // and not by its position.
    for (const CatalogueEntry& e : contents.entries) {
        EXPECT_LE(std::strlen(e.szPartName), 31u);
        EXPECT_EQ(e.dwCrc32, Crc(ReadFile(root + "/out/" + e.szPartName))) << e.szPartName;
    }

    run = RunTool("list " + root + "/out/netsetup.lib");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("setupwe.pak.003"), std::string::npos);
    EXPECT_NE(run.output.find(StrFormat("%08x", Crc("language"))), std::string::npos);
    EXPECT_NE(run.output.find("5 entries"), std::string::npos);
    EXPECT_NE(run.output.find("checksum"), std::string::npos);
    EXPECT_NE(run.output.find("OK"), std::string::npos);

    // The server's folder of parts, and a download folder of joined files.
    run = RunTool("verify " + root + "/out/netsetup.lib " + root + "/out");
    EXPECT_EQ(run.status, 0) << run.output;
    // src holds setupwe.pak whole and none of its parts, so verify has to check each part as a
    // stretch of the joined file.
    run = RunTool("verify " + root + "/out/netsetup.lib " + root + "/src");
    EXPECT_EQ(run.status, 0) << run.output;

    // The first two parts cover bytes 0 to 59999 and stay intact. The third loses its last 5000
    // bytes, so it is the one the tool must name.
    WriteFile(root + "/src/setupwe.pak", big.substr(0, 65000));
    run = RunTool("verify " + root + "/out/netsetup.lib " + root + "/src");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("part 3"), std::string::npos) << run.output;
}

TEST_F(CatalogueToolTest, ListMarksUnsafeNamesAndBadChecksums)
{
    std::vector<unsigned char> bytes = BuildCatalogue({MakeCatalogueEntry("p1", "..", 3, 0, 0, 1),
                                                       MakeCatalogueEntry("p2", "qde.z", 3, 0, 0, 1)});
    const std::string path = root + "/netsetup.lib";
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    // A refused name is marked in the listing but does not make it fail; the status stays 0 while
    // the checksum holds.
    testfiles::ShellRun run = RunTool("list " + path);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("unsafe"), std::string::npos) << run.output;

    // Turns the low byte of the count from 2 into 3 and leaves the checksum as it was.
    bytes[0] ^= 1;
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    run = RunTool("list " + path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("MISMATCH"), std::string::npos) << run.output;

    // Three bytes cannot even hold the count. That is status 2, apart from the 1 of a catalogue
    // that can be read but fails its checksum.
    WriteFile(path, "abc");
    EXPECT_EQ(RunTool("list " + path).status, 2);
}

TEST_F(CatalogueToolTest, BuildRefusesNamesTheCatalogueCannotHold)
{
    // One character more than the 31 the name field can hold.
    WriteFile(root + "/src/" + std::string(32, 'x'), "too long");
    const testfiles::ShellRun run = RunTool("build --part-size 100 " + root + "/src " + root + "/out");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("31"), std::string::npos) << run.output;
    EXPECT_EQ(RunTool("build --part-size 0 " + root + "/src " + root + "/out").status, 2);
}
