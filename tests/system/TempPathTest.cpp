#include "platform/system/System.h"
#include "SystemTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Gives 0 when the path cannot be examined. The mask includes the sticky and set-id bits, so a
// match with 0700 rules those out too.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string TempPath()
{
    char buffer[MAX_PATH];
    const DWORD length = GetTempPath(MAX_PATH, buffer);
    // A length of MAX_PATH or more is the size needed, not the size written, so the buffer must
    // not be read then.
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    EXPECT_EQ(strlen(buffer), length);
    return buffer;
}

// Every variable that decides the folder is set by the test itself.
class TempFolder : public testing::Test {
protected:
    ScratchFolder scratch;
    ScopedEnv own{"DOREVID_TEMP", nullptr};
    ScopedEnv xdg{"XDG_CACHE_HOME", nullptr};
    // Needs scratch to be built first. The folder "home" itself is not created here, so the
    // fallback has to make it along with .cache.
    ScopedEnv home{"HOME", scratch / "home"};
};

TEST_F(TempFolder, CreatedPrivateWithItsMissingParents)
{
    ScopedEnv folder("DOREVID_TEMP", scratch / "a/b/c");
    EXPECT_EQ(TempPath(), scratch / "a/b/c/");
    EXPECT_EQ(ModeOf(scratch / "a/b/c"), 0700u);
    EXPECT_EQ(ModeOf(scratch / "a/b"), 0700u);
    EXPECT_EQ(ModeOf(scratch / "a"), 0700u);
    // Asked again, the same folder is used as it is.
    EXPECT_EQ(TempPath(), scratch / "a/b/c/");
}

TEST_F(TempFolder, FallsBackToXdgCacheThenHomeCache)
{
    {
        ScopedEnv cache("XDG_CACHE_HOME", scratch / "cache");
        EXPECT_EQ(TempPath(), scratch / "cache/DOrevid/");
        EXPECT_EQ(ModeOf(scratch / "cache/DOrevid"), 0700u);
    }
    ASSERT_EQ(mkdir((scratch / "home").c_str(), 0700), 0);
    {
        ScopedEnv relative("XDG_CACHE_HOME", "relative/cache");   // not absolute: ignored
        EXPECT_EQ(TempPath(), scratch / "home/.cache/DOrevid/");
    }
    EXPECT_EQ(TempPath(), scratch / "home/.cache/DOrevid/");
    EXPECT_EQ(ModeOf(scratch / "home/.cache/DOrevid"), 0700u);
}

TEST_F(TempFolder, AMissingHomeIsNotCreated)
{
    char buffer[MAX_PATH] = "untouched";
    EXPECT_EQ(GetTempPath(MAX_PATH, buffer), 0u);
    const TempFolderCheck check = CheckTempFolder();
    EXPECT_EQ(check.strFolder, scratch / "home/.cache/DOrevid");
    EXPECT_EQ(check.strProblem, "cannot be created: the home folder " + scratch / "home" + " does not exist");
    EXPECT_EQ(InspectTempFolder("").strProblem, check.strProblem);
    struct stat st {};
    EXPECT_NE(lstat((scratch / "home").c_str(), &st), 0) << "the home folder was made";
    // A folder named by a setting is still made with its parents.
    EXPECT_GT(GetTempPath(MAX_PATH, buffer, scratch / "home/elsewhere"), 0u);
    EXPECT_EQ(std::string(buffer), scratch / "home/elsewhere/");
}

TEST_F(TempFolder, RefusedWhenOthersCanWriteIntoIt)
{
    // Write access for everyone, for the group, for others alone, and for everyone with the sticky
    // bit. The last still lets others add files, so it is refused as well.
    for (const mode_t mode : {0777, 0770, 0702, 01777}) {
        const std::string folder = scratch / ("open" + std::to_string(mode));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        // mkdir's mode is cut down by the umask; chmod sets these bits exactly.
        ASSERT_EQ(chmod(folder.c_str(), mode), 0);
        ScopedEnv own("DOREVID_TEMP", folder);
        char buffer[MAX_PATH] = "untouched";
        EXPECT_EQ(GetTempPath(MAX_PATH, buffer), 0u) << std::oct << mode;
    }
    const std::string readable = scratch / "readable";
    ASSERT_EQ(mkdir(readable.c_str(), 0755), 0);
    chmod(readable.c_str(), 0755);
    ScopedEnv own("DOREVID_TEMP", readable);
    EXPECT_EQ(TempPath(), readable + "/");   // others may look, not write
}

TEST_F(TempFolder, RefusedWhenOwnedByAnotherUser)
{
    std::string folder;
    // Giving a folder away takes root, so an ordinary user tests with one that already belongs to
    // somebody else.
    if (geteuid() == 0) {
        folder = scratch / "theirs";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    } else {
        folder = "/";   // root's
    }
    ScopedEnv own("DOREVID_TEMP", folder);
    EXPECT_EQ(TempPath(), "");

    if (geteuid() == 0) {
        // A link planted by another user towards a folder of ours is not followed.
        const std::string mine = scratch / "mine";
        const std::string link = scratch / "link";
        ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
        ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
        // lchown changes the link itself. chown would follow it and give "mine" away, and the
        // refusal would then no longer be about the link.
        ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
        ScopedEnv viaLink("DOREVID_TEMP", link);
        EXPECT_EQ(TempPath(), "");
    }
}

TEST_F(TempFolder, SmallBufferGetsTheSizeNeeded)
{
    ScopedEnv own("DOREVID_TEMP", scratch / "t");
    const std::string expected = scratch / "t/";
    char buffer[8] = "keep";
    // The two results count differently: a buffer that is too small gets the length with the
    // terminating zero, one that fits gets it without. For a path of 30 characters that is 31 here
    // and 30 from the exact buffer below.
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), expected.size() + 1);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(GetTempPath(0, nullptr), expected.size() + 1);
    std::vector<char> exact(expected.size() + 1);
    EXPECT_EQ(GetTempPath(static_cast<DWORD>(exact.size()), exact.data()), expected.size());
    EXPECT_EQ(std::string(exact.data()), expected);
}

} // namespace
