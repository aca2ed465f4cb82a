// A shell command run to its end with its standard output and error, for
// the suites that drive the command-line tools.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testfiles {

struct ShellRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string output;
};

inline ShellRun RunShell(const std::string& strCommand)
{
    ShellRun run;
    FILE* p = popen((strCommand + " 2>&1").c_str(), "r");
    if (!p)
        return run;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        run.output.append(buf, n);
    const int st = pclose(p);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

}  // namespace testfiles
