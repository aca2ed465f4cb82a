/*
 * Checks the file functions that give Windows behaviour on a case-sensitive file system: lookup
 * that ignores case, and the results of creating folders and deleting files. Each test works in
 * its own ScratchFolder. The steps of the first test build on each other, as the file created
 * halfway through changes which spelling is found afterwards.
 */
#include "platform/system/System.h"
#include "SystemTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Reads from the current position to the end in pieces of up to 64 bytes; closing the file stays
// with the caller.
std::string ReadAll(FILE* file)
{
    std::string text;
    char buffer[64];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    return text;
}

TEST(Files, ExistingFileIsFoundUnderAnotherSpelling)
{
    ScratchFolder scratch;
    WriteTextFile(scratch / "SETUPWE.PAK", "archive");

    // "r+b" may write but does not create, so it has to find the other spelling just as "rb" does.
    for (const char* mode : {"rb", "r+b"}) {
        FILE* file = OpenFileNoCase((scratch / "setupwE.pak").c_str(), mode);
        ASSERT_NE(file, nullptr) << mode;
        EXPECT_EQ(ReadAll(file), "archive");
        fclose(file);
    }
    EXPECT_EQ(ResolvePathNoCase(scratch / "SetupWE.pak"), scratch / "SETUPWE.PAK");
    // With no match in any spelling the path comes back unchanged.
    EXPECT_EQ(ResolvePathNoCase(scratch / "other.pak"), scratch / "other.pak");
    EXPECT_EQ(OpenFileNoCase((scratch / "other.pak").c_str(), "rb"), nullptr);

    // Creating modes use the name as given, next to the other spelling.
    FILE* created = OpenFileNoCase((scratch / "setupwE.pak").c_str(), "wb");
    ASSERT_NE(created, nullptr);
    fputs("new", created);
    fclose(created);
    // The old content shows that "wb" made a second file instead of truncating this one.
    EXPECT_EQ(ReadTextFile(scratch / "SETUPWE.PAK"), "archive");
    // Now that the exact name exists, it wins.
    FILE* exact = OpenFileNoCase((scratch / "setupwE.pak").c_str(), "rb");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(ReadAll(exact), "new");
    fclose(exact);
}

TEST(Files, CreateDirectoryAndDeleteFileReportWhatHappened)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "QD_WIN_E/";
    EXPECT_TRUE(CreateDirectory(folder.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectory(folder.c_str(), nullptr));   // exists already
    // Missing parents are not created, so this fails.
    EXPECT_FALSE(CreateDirectory((scratch / "no/such/parent").c_str(), nullptr));

    const std::string file = folder + "part.z";
    WriteTextFile(file, "x");
    EXPECT_TRUE(DeleteFile(file.c_str()));
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_FALSE(DeleteFile(file.c_str()));
    EXPECT_FALSE(DeleteFile(nullptr));
}

} // namespace
