// Where every suite puts its scratch files: below $TMPDIR when it is set, as
// for any other program, so that a run given a folder of its own leaves
// nothing in /tmp.
#include "SystemTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

TEST(ScratchFolders, RootIsTmpdirWithoutItsClosingSlashesElseTmp)
{
    // "/" keeps its slash, since dropping it would leave an empty path. An empty value counts as
    // unset.
    const struct {
        const char* tmpdir;  // nullptr: unset
        const char* root;
    } cases[] = {
        {nullptr, "/tmp"},
        {"", "/tmp"},
        {"/var/scratch", "/var/scratch"},
        {"/var/scratch/", "/var/scratch"},
        {"/var/scratch///", "/var/scratch"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir != nullptr ? c.tmpdir : "(unset)");
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(testfiles::TempRoot(), c.root);
    }
}

TEST(ScratchFolders, EachFolderIsNewPrivateAndBelowTheRoot)
{
    // Has to be made before TMPDIR changes, as it takes its own place from that variable. The
    // slash added below checks that the root's closing slash is not doubled.
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    ScopedEnv tmpdir("TMPDIR", scratch.Path() + "/");

    const std::string first = testfiles::MakeTempDir("dorevid-probe-");
    const std::string second = testfiles::MakeTempDir("dorevid-probe-");
    for (const std::string& folder : {first, second}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(std::filesystem::path(folder).parent_path(), scratch.Path());
        EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("dorevid-probe-", 0), 0u);
        // One slash, the 14 characters of the prefix and 6 generated ones: 21 more than the root.
        // A doubled slash would make it 22.
        EXPECT_EQ(folder.size(), scratch.Path().size() + 1 + std::string("dorevid-probe-").size() + 6);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_NE(first, second);
}

TEST(ScratchFolders, MissingRootGivesNoFolder)
{
    ScratchFolder scratch;
    ScopedEnv tmpdir("TMPDIR", scratch / "missing");
    // The empty string is how a failure is reported; the missing root must not be created along
    // the way.
    EXPECT_EQ(testfiles::MakeTempDir("dorevid-probe-"), "");
    EXPECT_FALSE(std::filesystem::exists(scratch / "missing"));
}

}  // namespace
