// Runs a program as a child process and collects what it writes, for the
// tests that start the real DOrevid executable.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    int nExitCode = -1;       // the exit status; -1 when the child did not exit normally
    int nSignal = 0;          // the signal that ended it, if one did
    bool bTimedOut = false;   // it was still running at the deadline and was killed
    std::string strOut;
    std::string strErr;       // empty for a child on a terminal (it shares strOut)
};

struct ChildOptions {
    // Called whenever more standard output has arrived, with everything so
    // far; may signal the child (kill(pid, ...)).
    std::function<void(const std::string& strOut, pid_t pid)> onOutput;
    // The same for standard error (not called for a child on a terminal,
    // whose standard error is its standard output).
    std::function<void(const std::string& strErr, pid_t pid)> onError;
    // Standard output and standard error on a pseudo-terminal instead of pipes.
    bool bTerminal = false;
    // Standard output into this file instead of a pipe (/dev/full).
    std::string strStdout;
    // Standard output a pipe that nobody reads: its reading end is closed
    // before the child starts, as when the reader of a shell pipe is gone.
    bool bStdoutReaderGone = false;
    // The child is killed when it runs longer than this: a test must never
    // hang, whatever the program does.
    int nDeadlineSeconds = 40;
};

ChildResult RunChild(const std::string& strProgram, const std::vector<std::string>& args,
                     const ChildOptions& options = {});
