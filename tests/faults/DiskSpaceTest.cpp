// The question before the download when the temporary folder has too little
// room for the job: asked only below the job's total plus 10 %, with sizes a
// user can read, and No stops the program.
#include "app/DiskSpace.h"
#include "ui/Globals.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(DiskSpaceFormat, SizesAsAUserReadsThem)
{
    const struct {
        int64_t nBytes;
        const char* pszText;
    } kCases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1536, "1.5 KB"},
        {1572864, "1.50 MB"},
        {1073741823, "1024.00 MB"},
        {2469606195, "2.3 GB"},             // above 2 GiB
        {int64_t{5} << 40, "5120.0 GB"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(FormatByteSize(c.nBytes), c.pszText) << c.nBytes;
}

class DiskSpaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testfiles::MakeTempDir("dorevid-space-");
        ASSERT_FALSE(folder.empty());
        SetMessageBoxResponder([this](const MessageBoxCall& call) {
            boxes.push_back(call);
            return nAnswer;
        });
        nFree = GetFreeDiskSpace(folder.c_str());
        ASSERT_GT(nFree, 0);
    }
    void TearDown() override
    {
        SetMessageBoxResponder(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::string folder;
    int64_t nFree = 0;
    int nAnswer = IDNO;
    std::vector<MessageBoxCall> boxes;
};

TEST_F(DiskSpaceTest, JobLargerThanTheDiskAsksAndNoStops)
{
    const int64_t nJob = int64_t{1} << 60;  // larger than any disk
    EXPECT_FALSE(ConfirmDiskSpaceIn(folder.c_str(), nJob));
    ASSERT_EQ(boxes.size(), 1u);
    const MessageBoxCall& box = boxes[0];
    EXPECT_EQ(box.caption, AfxGetAppName());
    EXPECT_EQ(box.type, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(box.owner, nullptr);
    // The free space is read at the moment the box is made, and other
    // programs write meanwhile: its figure is checked by its form only.
    const std::string strHead = "There is not enough free disk space in " + folder + ":\n" +
                                FormatByteSize(nJob + nJob / 10) + " needed, ";
    const std::string strTail = " free.\n\nDo you want to continue anyway?";
    ASSERT_GT(box.text.size(), strHead.size() + strTail.size());
    EXPECT_EQ(box.text.substr(0, strHead.size()), strHead);
    EXPECT_EQ(box.text.substr(box.text.size() - strTail.size()), strTail);
    EXPECT_NE(box.text.find(" GB free."), std::string::npos) << box.text;

    nAnswer = IDYES;
    EXPECT_TRUE(ConfirmDiskSpaceIn(folder.c_str(), nJob));
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(DiskSpaceTest, AskedOnlyBelowTheJobPlusATenth)
{
    // Half the free space fits with room to spare; the whole free space
    // does not leave the tenth more.
    EXPECT_TRUE(ConfirmDiskSpaceIn(folder.c_str(), nFree / 2));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(ConfirmDiskSpaceIn(folder.c_str(), nFree));
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(DiskSpaceTest, NothingAskedWithoutAJobOrAFolderToMeasure)
{
    // No bytes, or a total lowered below zero by failed size queries.
    EXPECT_TRUE(ConfirmDiskSpaceIn(folder.c_str(), 0));
    EXPECT_TRUE(ConfirmDiskSpaceIn(folder.c_str(), -5000));
    // A folder whose space cannot be told: the job finds out by itself.
    EXPECT_EQ(GetFreeDiskSpace((folder + "/missing/").c_str()), -1);
    EXPECT_TRUE(ConfirmDiskSpaceIn((folder + "/missing/").c_str(), int64_t{1} << 60));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DiskSpaceTest, StartUpMeasuresTheTemporaryFolder)
{
    const char* pszOld = std::getenv("DOREVID_TEMP");
    const std::string strOld = pszOld ? pszOld : "";
    setenv("DOREVID_TEMP", (folder + "/").c_str(), 1);
    g_bAcad2004Files = 0;

    EXPECT_TRUE(ConfirmDiskSpace(1000));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(ConfirmDiskSpace(int64_t{1} << 60));
    ASSERT_EQ(boxes.size(), 1u);
    // The folder is named without its closing separator.
    EXPECT_EQ(boxes[0].text.rfind("There is not enough free disk space in " + folder + ":\n", 0), 0u)
        << boxes[0].text;

    if (pszOld)
        setenv("DOREVID_TEMP", strOld.c_str(), 1);
    else
        unsetenv("DOREVID_TEMP");
}

}  // namespace
