/*
 * Starts child processes with posix_spawn and follows them to their end under a time limit. A
 * Process runs beside the test with its output in files; Poll collects its exit status and keeps
 * it in m_status, on which WaitFor and through it Stop and the destructor build. RunTool instead
 * blocks until a tool is done, gathers both outputs through pipes and collects the status itself.
 * An environment is a plain list of "NAME=value" strings, in which the first entry of a name
 * counts.
 */
#include "Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace desktop {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers borrow the strings' memory, so the list must outlive the result and stay unchanged.
// The closing null is how posix_spawn finds the end of the arguments and the environment.
std::vector<char*> CStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> v;
    for (const std::string& s : strings)
        v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    return v;
}

// Takes apart the raw value from waitpid: a program that ends with exit(3) gives nExitCode 3, one
// ended by SIGKILL gives nSignal 9.
std::optional<ExitStatus> StatusOf(int status)
{
    ExitStatus s;
    if (WIFEXITED(status))
        s.nExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        s.nSignal = WTERMSIG(status);
    return s;
}

// Never negative, since poll takes a negative time as "wait for ever". Parts of a millisecond are
// dropped, so 0.6 ms left counts as time run out.
int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// The '=' belongs to the prefix, so "LANG" does not match "LANGUAGE=de". A missing name and an
// empty value both give an empty string.
std::string EnvValue(const Env& env, const std::string& strName)
{
    const std::string strPrefix = strName + "=";
    for (const std::string& entry : env)
        if (entry.compare(0, strPrefix.size(), strPrefix) == 0)
            return entry.substr(strPrefix.size());
    return {};
}

void SetEnv(Env& env, const std::string& strName, const std::string& strValue)
{
    const std::string strPrefix = strName + "=";
    // Replacing in place keeps a name from being listed twice, where EnvValue would go on finding
    // the older value.
    for (std::string& entry : env) {
        if (entry.compare(0, strPrefix.size(), strPrefix) == 0) {
            entry = strPrefix + strValue;
            return;
        }
    }
    env.push_back(strPrefix + strValue);
}

std::string FindOnPath(const std::string& strProgram)
{
    // A name with a slash is a path already and is not searched for, as in a shell.
    if (strProgram.find('/') != std::string::npos)
        return access(strProgram.c_str(), X_OK) == 0 ? strProgram : std::string();
    const char* pszPath = std::getenv("PATH");
    std::string strPath = pszPath != nullptr && *pszPath != '\0' ? pszPath : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = strPath.find(':', start);
        std::string strDir = strPath.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty element means the current folder: "/usr/bin::/bin" is searched as "/usr/bin",
        // "." and "/bin".
        if (strDir.empty())
            strDir = ".";
        const std::string strCandidate = strDir + "/" + strProgram;
        struct stat st {};
        // The check for a regular file is needed because a folder can pass the X_OK test too.
        if (stat(strCandidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(strCandidate.c_str(), X_OK) == 0)
            return strCandidate;
        if (colon == std::string::npos)
            return {};
        start = colon + 1;
    }
}

std::string ExitStatus::Describe() const
{
    if (nSignal != 0)
        return std::string("killed by signal ") + std::to_string(nSignal) + " (" + strsignal(nSignal) + ")";
    return "exit code " + std::to_string(nExitCode);
}

// ---------------------------------------------------------------- Process

Process::Process(const std::vector<std::string>& argv, const Env& env, const std::string& strOutPath,
                 const std::string& strErrPath, int nKeepFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // With an empty path the child keeps the test's own output stream.
    if (!strOutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, strOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!strErrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, strErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (nKeepFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, nKeepFd, nKeepFd);  // clears close-on-exec
    // The child starts in a process group of its own, so that a terminal's
    // Ctrl+C reaches the test only, and with default signal handling.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    // The mask, the defaults and the group set above take effect only through these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> args = CStrings(argv);
    std::vector<char*> envp = CStrings(env);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
    // instead of setting errno, hence strerror(rc).
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_strStartError = "cannot start " + argv[0] + ": " + strerror(rc);
        return;
    }
    m_pid = pid;
    // Where the kernel refuses this call the descriptor is -1, and WaitFor sleeps in short steps
    // instead.
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

Process::~Process()
{
    if (Running()) {
        kill(m_pid, SIGKILL);
        // The wait collects the killed child, which would otherwise stay behind as a zombie.
        WaitFor(std::chrono::seconds(5));
    }
    if (m_pidfd >= 0)
        close(m_pidfd);
}

std::optional<ExitStatus> Process::Poll()
{
    // Once the status is collected the system may give the process id to another process, so
    // waitpid must not be asked again.
    if (m_status || m_pid <= 0)
        return m_status;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    // 0 means still running and -1 an error; both leave m_status empty.
    if (r == m_pid)
        m_status = StatusOf(status);
    return m_status;
}

std::optional<ExitStatus> Process::WaitFor(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Asked before the time is looked at, so even a timeout of 0 reports a program that has
        // ended.
        if (Poll() || m_pid <= 0)
            return m_status;
        const int nLeft = MillisecondsUntil(deadline);
        if (nLeft == 0)
            return std::nullopt;
        if (m_pidfd >= 0) {
            // The descriptor becomes readable when the process ends.
            pollfd fd{m_pidfd, POLLIN, 0};
            // The result does not matter: after an early or interrupted return the loop asks Poll
            // again.
            poll(&fd, 1, nLeft);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(nLeft, 5)));
        }
    }
}

void Process::Stop(std::chrono::milliseconds grace)
{
    if (!Running())
        return;
    kill(m_pid, SIGTERM);
    // The program has the grace time to end by itself; only then is it killed and collected.
    if (!WaitFor(grace)) {
        kill(m_pid, SIGKILL);
        WaitFor(std::chrono::seconds(5));
    }
}

// ---------------------------------------------------------------- RunTool

ToolResult RunTool(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds timeout)
{
    ToolResult result;
    std::vector<std::string> args = argv;
    // The search uses the test's own PATH, not the one in env.
    args[0] = FindOnPath(argv[0]);
    if (args[0].empty()) {
        result.strErr = argv[0] + ": not found on PATH";
        return result;
    }
    int pipeOut[2], pipeErr[2];
    // Close-on-exec leaves the child only the copies at 1 and 2. A stray write end in it would
    // hold back the end of the output.
    if (pipe2(pipeOut, O_CLOEXEC) != 0)
        return result;
    if (pipe2(pipeErr, O_CLOEXEC) != 0) {
        close(pipeOut[0]);
        close(pipeOut[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeOut[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeErr[1], 2);
    std::vector<char*> cargs = CStrings(args);
    std::vector<char*> envp = CStrings(env);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The test's own write ends have to go as well, or the reads below would never see the end.
    close(pipeOut[1]);
    close(pipeErr[1]);
    if (rc != 0) {
        close(pipeOut[0]);
        close(pipeErr[0]);
        result.strErr = "cannot start " + args[0] + ": " + strerror(rc);
        return result;
    }

    const auto deadline = Clock::now() + timeout;
    int fds[2] = {pipeOut[0], pipeErr[0]};
    std::string* sinks[2] = {&result.strOut, &result.strErr};
    char buffer[4096];
    // Both pipes are read in turn as data comes, so a tool that fills one of them is not stuck
    // while the test waits on the other.
    while (fds[0] >= 0 || fds[1] >= 0) {
        const int nLeft = MillisecondsUntil(deadline);
        if (nLeft == 0) {
            result.bTimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd pfds[2];
        int index[2];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0) {
                pfds[n] = {fds[i], POLLIN, 0};
                // index leads from the poll entry back to the stream: with standard output closed,
                // entry 0 is stream 1 and its bytes go to strErr.
                index[n++] = i;
            }
        }
        // An interrupted poll leaves every revents at 0, so the loop below skips the entries and
        // the next round tries again.
        if (poll(pfds, n, nLeft) < 0 && errno != EINTR)
            break;
        for (nfds_t k = 0; k < n; ++k) {
            if (pfds[k].revents == 0)
                continue;
            const int i = index[k];
            const ssize_t got = read(fds[i], buffer, sizeof buffer);
            // 0 is the end of the stream, and a read error is treated the same way.
            if (got <= 0) {
                close(fds[i]);
                fds[i] = -1;
            } else {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool that timed out or was killed by a signal sets no exit code here, but what it wrote
    // until then is still returned.
    if (!result.bTimedOut && WIFEXITED(status))
        result.nExitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace desktop
