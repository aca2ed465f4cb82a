// Child processes for the desktop tests: the X server, the window manager,
// DOrevid itself and the X tools that drive them, each started with an
// environment of its own, never the test's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

using Env = std::vector<std::string>;  // "NAME=value" entries

// The value of NAME in env, or "" when it is not set there.
std::string EnvValue(const Env& env, const std::string& strName);
// env with NAME set to value (replaced when it was set).
void SetEnv(Env& env, const std::string& strName, const std::string& strValue);

// The full path of a program found on the test's PATH, or "" when there is none.
std::string FindOnPath(const std::string& strProgram);

// How a child ended.
struct ExitStatus {
    int nExitCode = -1;  // -1 unless it called exit
    int nSignal = 0;     // the signal that killed it, if one did
    std::string Describe() const;
};

// A started child. The destructor kills it (SIGKILL) and reaps it if it is
// still running, so that no test leaves a process behind.
class Process {
public:
    // Starts argv[0] (a path) with exactly env. Standard input is /dev/null;
    // standard output and error go to the files given ("" keeps them on the
    // test's own). nKeepFd, when >= 0, is passed on as descriptor nKeepFd.
    Process(const std::vector<std::string>& argv, const Env& env, const std::string& strOutPath = "",
            const std::string& strErrPath = "", int nKeepFd = -1);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_pid > 0; }
    const std::string& StartError() const { return m_strStartError; }
    pid_t Pid() const { return m_pid; }

    // The status once it has ended, reaped at the first call that sees it.
    std::optional<ExitStatus> Poll();
    bool Running() { return Started() && !Poll(); }
    // Waits until it ends or the time is up.
    std::optional<ExitStatus> WaitFor(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it has not ended after grace.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::optional<ExitStatus> m_status;
    std::string m_strStartError;
};

// A short-lived tool run to its end: its exit code and what it printed.
struct ToolResult {
    int nExitCode = -1;
    bool bTimedOut = false;
    std::string strOut;
    std::string strErr;
};

// Runs argv (argv[0] a path or a name on the test's PATH) with env and
// collects its output; the tool is killed at the deadline.
ToolResult RunTool(const std::vector<std::string>& argv, const Env& env,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace desktop
