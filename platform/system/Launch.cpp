// Starting programs: Windows command-line splitting and WinExec over
// posix_spawn, without a shell. Started programs are not waited for, but each
// is reaped by a small detached thread so that none is left as a zombie.
#include "platform/system/Launch.h"
#include "platform/system/Ascii.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::mutex g_recorderMutex;
std::function<void(const std::vector<std::string>&)> g_launchRecorder;

// The threads that reap started programs are detached and may still run
// while the process ends, so what they touch is never destroyed.
struct ChildState {
    std::mutex mutex;
    std::condition_variable ended;
    int nRunning = 0;
};
ChildState& Children()
{
    static ChildState* const s_pState = new ChildState;
    return *s_pState;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutableFile(const std::string& path)
{
    return IsRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

// The full path of a program named without a folder, from $PATH: the exact
// name first, then a spelling that differs only in letter case.
std::string FindOnPath(const std::string& name)
{
    const char* env = getenv("PATH");
    const std::string path = (env != nullptr) ? env : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> folders;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        folders.push_back(end == start ? std::string(".") : path.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    for (const std::string& folder : folders) {
        const std::string candidate = ResolvePathNoCase(folder + "/" + name);
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return std::string();
}

// The interpreter line of a script ("#!/bin/sh -e" gives /bin/sh and -e).
std::vector<std::string> ReadInterpreter(const std::string& path)
{
    std::vector<std::string> interpreter;
    FILE* file = fopen(path.c_str(), "rbe");
    if (file == nullptr)
        return interpreter;
    char line[256] = {};
    const bool ok = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!ok || line[0] != '#' || line[1] != '!')
        return interpreter;
    std::string text(line + 2);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    size_t end = i;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    if (end == i)
        return interpreter;
    interpreter.push_back(text.substr(i, end - i));
    // Like the kernel, everything after the interpreter is one argument.
    while (end < text.size() && IsBlank(text[end]))
        ++end;
    std::string rest = text.substr(end);
    while (!rest.empty() && IsBlank(rest.back()))
        rest.pop_back();
    if (!rest.empty())
        interpreter.push_back(rest);
    return interpreter;
}

bool StartsWithMZ(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rbe");
    if (file == nullptr)
        return false;
    char magic[2] = {};
    const size_t got = fread(magic, 1, 2, file);
    fclose(file);
    return got == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// An unquoted program path that contains blanks ("/tmp/my files/setup.exe")
// is found as the original platform finds it: a prefix of the command line
// ending before a blank that names an existing file is the program, and the
// rest are its arguments. The original tries the shortest prefix first, which
// runs a planted "/tmp/my" instead; here the longest one wins, so only
// someone who can write into the program's own folder could interfere.
bool SplitUnquotedProgramPath(const std::string& cmdLine, std::vector<std::string>& args)
{
    size_t start = 0;
    while (start < cmdLine.size() && IsBlank(cmdLine[start]))
        ++start;
    if (start >= cmdLine.size() || cmdLine[start] == '"')
        return false;
    const size_t quote = cmdLine.find('"', start);
    const size_t limit = quote == std::string::npos ? cmdLine.size() : quote;
    for (size_t end = limit; end > start; --end) {
        if (end < cmdLine.size() && !IsBlank(cmdLine[end]))
            continue;
        if (IsBlank(cmdLine[end - 1]))
            continue;
        const std::string candidate = cmdLine.substr(start, end - start);
        if (candidate.find('/') == std::string::npos)
            continue;
        const std::string resolved = ResolvePathNoCase(candidate);
        if (IsRegularFile(resolved)) {
            args = SplitCommandLine(cmdLine.substr(end));
            args.insert(args.begin(), candidate);
            return true;
        }
    }
    return false;
}

UINT SpawnErrorToResult(int error)
{
    switch (error) {
    case ENOENT: return WINEXEC_FILE_NOT_FOUND;
    case ENOTDIR: return WINEXEC_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return WINEXEC_ACCESS_DENIED;
    case ENOEXEC: return WINEXEC_BAD_FORMAT;
    default: return WINEXEC_OUT_OF_RESOURCES;
    }
}

void ReapInBackground(pid_t pid)
{
    {
        std::lock_guard<std::mutex> lock(Children().mutex);
        ++Children().nRunning;
    }
    auto reap = [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ChildState& children = Children();
        std::lock_guard<std::mutex> lock(children.mutex);
        --children.nRunning;
        children.ended.notify_all();
    };
    try {
        std::thread(reap).detach();
    } catch (const std::system_error&) {
        // No thread to spare: wait here rather than leave a zombie behind.
        reap();
    }
}

UINT SpawnProgram(const std::vector<std::string>& argv, pid_t& pid, bool bOutputToError = false)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (bOutputToError)
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The program gets standard input, output and error, nothing else of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid = 0;
    const int error = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return error != 0 ? SpawnErrorToResult(error) : WINEXEC_STARTED;
}

UINT Spawn(const std::vector<std::string>& argv)
{
    pid_t pid = 0;
    const UINT result = SpawnProgram(argv, pid);
    if (result == WINEXEC_STARTED)
        ReapInBackground(pid);
    return result;
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& cmdLine)
{
    std::vector<std::string> args;
    const size_t n = cmdLine.size();
    size_t i = 0;
    for (;;) {
        while (i < n && IsBlank(cmdLine[i]))
            ++i;
        if (i >= n)
            break;
        std::string current;
        bool inQuotes = false;
        while (i < n) {
            const char c = cmdLine[i];
            if (!inQuotes && IsBlank(c))
                break;
            if (c == '\\') {
                size_t j = i;
                while (j < n && cmdLine[j] == '\\')
                    ++j;
                const size_t count = j - i;
                if (j < n && cmdLine[j] == '"') {
                    // 2n backslashes: n of them, the quote still to come is
                    // a real quote. 2n+1: n of them and a literal quote.
                    current.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        current += '"';
                        ++j;
                    }
                } else {
                    current.append(count, '\\');
                }
                i = j;
            } else if (c == '"') {
                if (inQuotes && i + 1 < n && cmdLine[i + 1] == '"') {
                    current += '"';
                    i += 2;
                } else {
                    inQuotes = !inQuotes;
                    ++i;
                }
            } else {
                current += c;
                ++i;
            }
        }
        args.push_back(std::move(current));
    }
    return args;
}

std::string QuoteCommandLineArgument(const std::string& argument, bool bAlways)
{
    if (!bAlways && !argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled so it stays a quote.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

UINT PlanLaunch(const std::string& cmdLine, std::vector<std::string>& argv)
{
    argv.clear();
    std::vector<std::string> args;
    if (!SplitUnquotedProgramPath(cmdLine, args))
        args = SplitCommandLine(cmdLine);
    if (args.empty() || args[0].empty())
        return WINEXEC_FILE_NOT_FOUND;

    std::string program = args[0];
    if (program.find('/') == std::string::npos &&
        (AsciiEqualNoCase(program, "explorer.exe") || AsciiEqualNoCase(program, "explorer"))) {
        // The file explorer on a folder: the desktop's own file manager.
        const std::string opener = FindOnPath("xdg-open");
        if (opener.empty())
            return WINEXEC_FILE_NOT_FOUND;
        argv = args;
        argv[0] = opener;
        return WINEXEC_STARTED;
    }

    std::string resolved;
    if (program.find('/') != std::string::npos) {
        resolved = ResolvePathNoCase(program);
        if (!IsRegularFile(resolved)) {
            const size_t slash = program.find_last_of('/');
            struct stat st {};
            const std::string folder = slash == 0 ? std::string("/") : program.substr(0, slash);
            const bool folderExists = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            return folderExists ? WINEXEC_FILE_NOT_FOUND : WINEXEC_PATH_NOT_FOUND;
        }
    } else {
        resolved = FindOnPath(program);
        if (resolved.empty())
            return WINEXEC_FILE_NOT_FOUND;
    }

    std::vector<std::string> prefix;
    if (StartsWithMZ(resolved)) {
        const std::string wine = FindOnPath("wine");
        if (wine.empty())
            return WINEXEC_BAD_FORMAT;
        prefix.push_back(wine);
    } else if (access(resolved.c_str(), X_OK) != 0) {
        // A downloaded script has no execute bit; run it with its interpreter,
        // as a downloaded program runs on the original platform.
        prefix = ReadInterpreter(resolved);
        if (prefix.empty())
            return WINEXEC_ACCESS_DENIED;
        if (prefix[0].find('/') == std::string::npos)
            prefix[0] = FindOnPath(prefix[0]);
        if (prefix[0].empty() || !IsExecutableFile(prefix[0]))
            return WINEXEC_FILE_NOT_FOUND;
    }
    argv = prefix;
    argv.push_back(resolved);
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return WINEXEC_STARTED;
}

namespace {

// With the test seam set: the launch goes to the recorder instead.
bool Recorded(const char* lpCmdLine)
{
    std::function<void(const std::vector<std::string>&)> recorder;
    {
        std::lock_guard<std::mutex> lock(g_recorderMutex);
        recorder = g_launchRecorder;
    }
    if (!recorder)
        return false;
    recorder(SplitCommandLine(lpCmdLine));
    return true;
}

}  // namespace

UINT WinExec(const char* lpCmdLine, UINT /*uCmdShow*/)
{
    if (lpCmdLine == nullptr)
        return WINEXEC_FILE_NOT_FOUND;
    if (Recorded(lpCmdLine))
        return WINEXEC_STARTED;
    std::vector<std::string> argv;
    const UINT planned = PlanLaunch(lpCmdLine, argv);
    if (planned != WINEXEC_STARTED)
        return planned;
    return Spawn(argv);
}

UINT RunAndWait(const char* lpCmdLine, int* pnExitStatus, bool bOutputToError)
{
    *pnExitStatus = -1;
    if (lpCmdLine == nullptr)
        return WINEXEC_FILE_NOT_FOUND;
    if (Recorded(lpCmdLine)) {
        *pnExitStatus = 0;
        return WINEXEC_STARTED;
    }
    std::vector<std::string> argv;
    const UINT planned = PlanLaunch(lpCmdLine, argv);
    if (planned != WINEXEC_STARTED)
        return planned;
    pid_t pid = 0;
    const UINT result = SpawnProgram(argv, pid, bOutputToError);
    if (result != WINEXEC_STARTED)
        return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return WINEXEC_STARTED;
    }
    *pnExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WINEXEC_STARTED;
}

void SetLaunchRecorder(std::function<void(const std::vector<std::string>& argv)> recorder)
{
    std::lock_guard<std::mutex> lock(g_recorderMutex);
    g_launchRecorder = std::move(recorder);
}

void WaitForLaunchedPrograms()
{
    ChildState& children = Children();
    std::unique_lock<std::mutex> lock(children.mutex);
    children.ended.wait(lock, [&children] { return children.nRunning == 0; });
}
