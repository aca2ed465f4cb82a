#include "platform/system/Launch.h"
#include "SystemTestUtil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Args = std::vector<std::string>;

TEST(LaunchRecorder, ReceivesTheSplitArgumentsAndNothingStarts)
{
    std::vector<Args> launches;
    SetLaunchRecorder([&launches](const Args& argv) { launches.push_back(argv); });
    const UINT first = WinExec("explorer.exe \"/no such/ManualWIN_E/\"", SW_SHOWNORMAL);
    const UINT second = WinExec("/no/such/setup.exe", SW_SHOWNORMAL);
    // The recorder refers to the local launches, and the last check needs it gone to reach the
    // real start code.
    SetLaunchRecorder(nullptr);

    // WinExec reports success as a value above 31; lower values are error codes.
    EXPECT_GT(first, 31u);
    EXPECT_GT(second, 31u);
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0], (Args{"explorer.exe", "/no such/ManualWIN_E/"}));
    EXPECT_EQ(launches[1], (Args{"/no/such/setup.exe"}));
    // Without the recorder the missing program is reported, as on the original.
    EXPECT_EQ(WinExec("/no/such/setup.exe", SW_SHOWNORMAL), WINEXEC_PATH_NOT_FOUND);
}

// A folder with the programs a desktop offers (xdg-open, wine) as the PATH.
class LaunchPlan : public testing::Test {
protected:
    void SetUp() override
    {
        mkdir((scratch / "bin").c_str(), 0755);
        mkdir((scratch / "empty").c_str(), 0755);
        mkdir((scratch / "my files").c_str(), 0755);
        WriteTextFile(scratch / "bin/xdg-open", "#!/bin/sh\n", 0755);
        WriteTextFile(scratch / "bin/wine", "#!/bin/sh\n", 0755);
        // As the archive extractor writes them: no execute bit.
        WriteTextFile(scratch / "SETUP.EXE", "MZ\x90\x00 windows program", 0644);
        WriteTextFile(scratch / "tool.sh", "#!/bin/sh -e\necho hi\n", 0755);
        WriteTextFile(scratch / "install.sh", "#!/bin/sh\necho hi\n", 0644);
        // The literal is split because \x takes as many hex digits as follow: in one piece, the E
        // of ELF would be read as part of the escape.
        WriteTextFile(scratch / "data.bin", "\x7f" "ELF not runnable", 0644);
        WriteTextFile(scratch / "my files/setup.sh", "#!/bin/sh\n", 0755);
    }

    UINT Plan(const std::string& cmdLine, Args& argv) const { return PlanLaunch(cmdLine, argv); }

    ScratchFolder scratch;
    // Declared after scratch because its initializer uses it. PATH is set before SetUp creates the
    // bin folder, which is early enough as nothing is looked up until a test body runs.
    ScopedEnv path{"PATH", scratch / "bin"};
};

TEST_F(LaunchPlan, ExplorerOpensTheFolderWithXdgOpen)
{
    Args argv;
    ASSERT_EQ(Plan("explorer.exe \"/home/u/Manual WIN_E/\"", argv), WINEXEC_STARTED);
    EXPECT_EQ(argv, (Args{scratch / "bin/xdg-open", "/home/u/Manual WIN_E/"}));
    ASSERT_EQ(Plan("EXPLORER.EXE /x", argv), WINEXEC_STARTED);
    EXPECT_EQ(argv, (Args{scratch / "bin/xdg-open", "/x"}));

    // An empty folder as the PATH stands for a desktop without xdg-open.
    ScopedEnv noOpener("PATH", scratch / "empty");
    EXPECT_EQ(Plan("explorer.exe /x", argv), WINEXEC_FILE_NOT_FOUND);
}

TEST_F(LaunchPlan, WindowsProgramRunsUnderWineFoundIgnoringCase)
{
    Args argv;
    // The whole literal is joined to the folder, so " /S" ends up as the command line's second
    // word. The file on disk is SETUP.EXE, and the plan must carry that spelling.
    ASSERT_EQ(Plan(scratch / "setup.exe /S", argv), WINEXEC_STARTED);
    EXPECT_EQ(argv, (Args{scratch / "bin/wine", scratch / "SETUP.EXE", "/S"}));

    ScopedEnv noWine("PATH", scratch / "empty");
    // The program exists but nothing can run it, so the result differs from the one for a missing
    // file.
    EXPECT_EQ(Plan(scratch / "setup.exe", argv), WINEXEC_BAD_FORMAT);
}

TEST_F(LaunchPlan, NativeProgramsAndScripts)
{
    Args argv;
    ASSERT_EQ(Plan(scratch / "tool.sh a \"b c\"", argv), WINEXEC_STARTED);
    EXPECT_EQ(argv, (Args{scratch / "tool.sh", "a", "b c"}));
    // A script without the execute bit runs with its interpreter.
    ASSERT_EQ(Plan(scratch / "INSTALL.sh x", argv), WINEXEC_STARTED);
    EXPECT_EQ(argv, (Args{"/bin/sh", scratch / "install.sh", "x"}));
    // This file has no execute bit and starts with neither MZ nor #!, so neither wine nor an
    // interpreter applies.
    EXPECT_EQ(Plan(scratch / "data.bin", argv), WINEXEC_ACCESS_DENIED);
    EXPECT_EQ(Plan(scratch / "missing.exe", argv), WINEXEC_FILE_NOT_FOUND);
    // A missing folder and a missing file in an existing folder have separate codes.
    EXPECT_EQ(Plan(scratch / "no-folder/setup.exe", argv), WINEXEC_PATH_NOT_FOUND);
    EXPECT_EQ(Plan("", argv), WINEXEC_FILE_NOT_FOUND);
    EXPECT_EQ(Plan("no-such-program", argv), WINEXEC_FILE_NOT_FOUND);
    // A bare name is looked for on the PATH.
    ASSERT_EQ(Plan("Wine x.exe", argv), WINEXEC_STARTED);
    // "Wine" matches bin/wine whatever its case, while the argument x.exe is passed on as written.
    EXPECT_EQ(argv, (Args{scratch / "bin/wine", "x.exe"}));
}

TEST_F(LaunchPlan, UnquotedPathWithBlanksIsFoundAsOnWindows)
{
    // A file named like the path up to its blank does not get run instead.
    WriteTextFile(scratch / "my", "#!/bin/sh\n", 0755);
    Args argv;
    // The unquoted path splits into ".../my" and "files/setup.sh", and the first is now a runnable
    // file. The plan must still choose the longer path and leave only -x as an argument.
    ASSERT_EQ(Plan(scratch / "my files/setup.sh -x", argv), WINEXEC_STARTED);
    EXPECT_EQ(argv, (Args{scratch / "my files/setup.sh", "-x"}));
    ASSERT_EQ(Plan("\"" + (scratch / "my files/setup.sh") + "\" -y", argv), WINEXEC_STARTED);
    EXPECT_EQ(argv, (Args{scratch / "my files/setup.sh", "-y"}));
}

// Children of this process that have ended but were not reaped.
int CountZombieChildren()
{
    // Goes through the numeric entries of /proc, which are process ids, and counts those in state
    // Z whose parent is this process. Without /proc the count is 0.
    int zombies = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string stat = ReadTextFile(std::string("/proc/") + entry->d_name + "/stat");
        // The program name stands in parentheses and may itself contain blanks or ')', so parsing
        // starts after the last one: "42 (a) b) Z 7" gives state Z and parent 7.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() && state == 'Z')
            ++zombies;
    }
    closedir(proc);
    return zombies;
}

TEST(WinExec, StartsTheProgramWithoutAShellAndReapsIt)
{
    ScratchFolder scratch;
    // A fifo both carries the output and synchronizes: reading it ends when the program closes its
    // end, so no polling is needed.
    const std::string fifo = scratch / "answer";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The program writes its arguments, one per line, into the fifo.
    WriteTextFile(scratch / "Report.sh", "#!/bin/sh\nout=$1\nshift\nprintf '%s\\n' \"$@\" > \"$out\"\n", 0755);

    // Splits into the program, the fifo, "two words", "$(touch" and ".../pwned)". A shell would
    // run the touch and create the file; without one these are plain text.
    const std::string cmdLine = scratch / "report.sh " + fifo + " \"two words\" $(touch " + (scratch / "pwned") + ")";
    ASSERT_EQ(WinExec(cmdLine.c_str(), SW_SHOWNORMAL), WINEXEC_STARTED);

    // Opening the read end waits for the program to open the write end.
    const std::string written = ReadTextFile(fifo);
    // The script shifts the fifo's path away and prints the three arguments left, with the closing
    // parenthesis still attached to the last.
    EXPECT_EQ(written, "two words\n$(touch\n" + (scratch / "pwned)") + "\n");
    EXPECT_NE(access((scratch / "pwned").c_str(), F_OK), 0);

    // The fifo can reach its end before the program has exited and been reaped, so zombies are
    // counted only after this wait.
    WaitForLaunchedPrograms();
    EXPECT_EQ(CountZombieChildren(), 0);
}

} // namespace
