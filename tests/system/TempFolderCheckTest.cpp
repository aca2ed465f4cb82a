// Why a download folder is refused, in words, for each way it can be
// unusable; and a usable one is accepted by the check and by GetTempPath
// alike.
#include "platform/system/System.h"
#include "SystemTestUtil.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>

namespace {

constexpr uid_t kNobody = 65534;

// A folder with exactly this mode, whatever the umask.
void MakeFolder(const std::string& path, mode_t mode)
{
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
}

class TempFolderCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Others must be able to reach the folders below it when a case runs
        // as another user.
        chmod(scratch.Path().c_str(), 0755);
    }
    // The check for folder as DOREVID_TEMP names it.
    static TempFolderCheck Check(const std::string& folder)
    {
        ScopedEnv own("DOREVID_TEMP", folder);
        return CheckTempFolder();
    }
    // The same, made by the user nobody when this is root, whom no mode bit
    // stops; else by this user.
    static std::string ProblemForAnOrdinaryUser(const std::string& folder)
    {
        if (geteuid() != 0)
            return Check(folder).strProblem;
        int fds[2];
        if (pipe(fds) != 0)
            return "no pipe";
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(2);
            const std::string problem = Check(folder).strProblem;
            const ssize_t n = write(fds[1], problem.data(), problem.size());
            _exit(n == static_cast<ssize_t>(problem.size()) ? 0 : 3);
        }
        close(fds[1]);
        std::string problem;
        char buf[256];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            problem.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child as nobody failed";
        return problem;
    }

    ScratchFolder scratch;
    ScopedEnv xdg{"XDG_CACHE_HOME", nullptr};
};

TEST_F(TempFolderCheckTest, EveryRefusalSaysWhy)
{
    // Each case makes its folder below the scratch folder s.
    struct Case {
        const char* what;
        const char* name;  // below s
        std::function<void(const std::string& s)> make;
        std::string problem;
    };
    const Case cases[] = {
        {"a file", "file", [](const std::string& s) { WriteTextFile(s + "/file", "x"); }, "not a folder"},
        {"below a file", "plain/downloads", [](const std::string& s) { WriteTextFile(s + "/plain", "x"); },
         "cannot be created: " + scratch / "plain" + " is not a folder"},
        {"open to all", "open", [](const std::string& s) { MakeFolder(s + "/open", 0777); }, "writable by other users"},
        {"open to the group", "group", [](const std::string& s) { MakeFolder(s + "/group", 0770); },
         "writable by other users"},
        {"open to all but sticky", "sticky", [](const std::string& s) { MakeFolder(s + "/sticky", 01777); },
         "writable by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(scratch.Path());
        const std::string folder = scratch / c.name;
        const TempFolderCheck check = Check(folder);
        EXPECT_EQ(check.strFolder, folder);
        EXPECT_EQ(check.strProblem, c.problem);
        ScopedEnv own("DOREVID_TEMP", folder);
        char buffer[MAX_PATH];
        EXPECT_EQ(GetTempPath(MAX_PATH, buffer), 0u) << "GetTempPath refuses what the check refuses";
    }
}

TEST_F(TempFolderCheckTest, FolderOfAnotherUserIsNamedAsSuch)
{
    std::string folder = "/";  // root's, for anyone but root
    if (geteuid() == 0) {
        folder = scratch / "theirs";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);

        // A link of another user's towards a folder of ours.
        const std::string mine = scratch / "mine";
        ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
        ASSERT_EQ(symlink(mine.c_str(), (scratch / "link").c_str()), 0);
        ASSERT_EQ(lchown((scratch / "link").c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(Check(scratch / "link").strProblem, "a symbolic link owned by another user");
    }
    EXPECT_EQ(Check(folder).strProblem, "owned by another user");
}

TEST_F(TempFolderCheckTest, FolderWithoutWritePermissionIsNotWritable)
{
    const std::string folder = scratch / "readonly";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(ProblemForAnOrdinaryUser(folder), "not writable");
    // A folder that user can write to passes.
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(ProblemForAnOrdinaryUser(folder), "");
}

TEST_F(TempFolderCheckTest, UsableFolderIsCreatedAndAccepted)
{
    const std::string folder = scratch / "new/downloads";
    const TempFolderCheck check = Check(folder);
    EXPECT_EQ(check.strFolder, folder);
    EXPECT_EQ(check.strProblem, "");
    ScopedEnv own("DOREVID_TEMP", folder + "/");
    EXPECT_EQ(CheckTempFolder().strFolder, folder) << "without its closing separator";
    char buffer[MAX_PATH];
    EXPECT_EQ(GetTempPath(MAX_PATH, buffer), folder.size() + 1);
}

}  // namespace
