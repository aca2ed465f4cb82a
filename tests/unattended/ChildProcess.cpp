#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The result borrows the strings' own storage, so strProgram and args must outlive it unchanged.
// The program path doubles as argv[0], and the closing nullptr ends the list for exec.
std::vector<char*> ArgumentVector(const std::string& strProgram, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(strProgram.c_str()));
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    return argv;
}

void FinishStatus(pid_t pid, ChildResult& result)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.nExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.nSignal = WTERMSIG(status);
}

}  // namespace

ChildResult RunChild(const std::string& strProgram, const std::vector<std::string>& args, const ChildOptions& options)
{
    ChildResult result;
    std::vector<char*> argv = ArgumentVector(strProgram, args);
    pid_t pid = -1;
    int fdOut = -1;
    int fdErr = -1;

    if (options.bTerminal) {
        int fdMaster = -1;
        struct winsize size {};
        size.ws_col = 200;
        size.ws_row = 50;
        pid = forkpty(&fdMaster, nullptr, nullptr, &size);
        if (pid == 0) {
            execve(strProgram.c_str(), argv.data(), environ);
            _exit(127);
        }
        if (pid < 0)
            return result;
        fdOut = fdMaster;
    } else {
        int pipeOut[2], pipeErr[2];
        if (pipe2(pipeOut, O_CLOEXEC) != 0 || pipe2(pipeErr, O_CLOEXEC) != 0)
            return result;
        if (options.bStdoutReaderGone) {
            close(pipeOut[0]);
            pipeOut[0] = -1;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (options.strStdout.empty())
            posix_spawn_file_actions_adddup2(&actions, pipeOut[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, options.strStdout.c_str(), O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeErr[1], 2);
        // The child starts with SIGPIPE as a shell leaves it, whatever this
        // process (whose servers ignore it) does with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int rc = posix_spawn(&pid, strProgram.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeOut[1]);
        close(pipeErr[1]);
        if (rc != 0) {
            if (pipeOut[0] >= 0)
                close(pipeOut[0]);
            close(pipeErr[0]);
            return result;
        }
        fdOut = pipeOut[0];
        fdErr = pipeErr[0];
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.nDeadlineSeconds);
    char buffer[4096];
    while (fdOut >= 0 || fdErr >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.bTimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (fdOut >= 0)
            fds[n++] = {fdOut, POLLIN, 0};
        if (fdErr >= 0)
            fds[n++] = {fdErr, POLLIN, 0};
        const int nWait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        if (poll(fds, n, nWait) < 0 && errno != EINTR)
            break;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            const bool bIsOut = fds[i].fd == fdOut;
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                // End of the stream (a pseudo-terminal reports EIO instead).
                close(fds[i].fd);
                (bIsOut ? fdOut : fdErr) = -1;
                continue;
            }
            if (bIsOut) {
                result.strOut.append(buffer, static_cast<size_t>(got));
                if (options.onOutput)
                    options.onOutput(result.strOut, pid);
            } else {
                result.strErr.append(buffer, static_cast<size_t>(got));
                if (options.onError)
                    options.onError(result.strErr, pid);
            }
        }
    }
    if (fdOut >= 0)
        close(fdOut);
    if (fdErr >= 0)
        close(fdErr);
    FinishStatus(pid, result);
    return result;
}
