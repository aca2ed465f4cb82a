// Operating-system services the program relies on: threads, clock, the
// temporary folder, files and folders, starting programs, the locale and the
// registry of AutoCAD. Each stands in for the service of the same name on the
// platform the program was first written for.
#pragma once

#include "WinTypes.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------- Strings

// printf-style formatting into a std::string (no fixed buffer to overflow).
std::string StrFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A byte count in megabytes of 2^20 bytes with two decimals, as the program
// shows sizes to the user: "12.50 MB". Negative counts keep their sign.
std::string MegabyteText(int64_t nBytes);

// A text from outside (a URL, a file name, a server's cause) as a message
// shows it: control characters escaped ("\n", "\x1b"), so that nothing a
// server or a setting holds can start a line of its own or move the cursor.
std::string DisplayText(const std::string& s);
// A URL with the password of its user part ("https://user:secret@host/")
// replaced by "***"; every other URL as it is.
std::string MaskUrlPassword(const std::string& strUrl);
// Both: a URL as every message shows it.
std::string DisplayUrl(const std::string& strUrl);

// A time in seconds as the program's messages give waits and time-outs:
// "30 s", "1.5 s", "0.05 s" (whole seconds without decimals, else three
// significant digits).
std::string SecondsText(double dSeconds);

// ---------------------------------------------------------------- Clock

// Milliseconds since an arbitrary start, wrapping at 2^32 like the original.
DWORD GetTickCount();
void Sleep(DWORD dwMilliseconds);

// Test seams: replace the tick source and the wall clock (seconds since the
// epoch) used by GetTickCount and CTime::GetCurrentTime; nullptr restores.
void SetTickCountSource(std::function<DWORD()> source);
void SetCurrentTimeSource(std::function<time_t()> source);

class CTimeSpan {
public:
    CTimeSpan() = default;
    explicit CTimeSpan(long long seconds) : m_nSeconds(seconds) {}
    long long GetTotalSeconds() const { return m_nSeconds; }
    long long GetDays() const { return m_nSeconds / 86400; }
    int GetHours() const { return static_cast<int>((m_nSeconds / 3600) % 24); }
    int GetMinutes() const { return static_cast<int>((m_nSeconds / 60) % 60); }
    int GetSeconds() const { return static_cast<int>(m_nSeconds % 60); }
    // %H hours of the day (00..23), %M minutes, %S seconds, %D days, %% a percent sign.
    std::string Format(const char* fmt) const;

private:
    long long m_nSeconds = 0;
};

class CTime {
public:
    CTime() = default;
    explicit CTime(time_t t) : m_time(t) {}
    static CTime GetCurrentTime();
    time_t GetTime() const { return m_time; }
    CTimeSpan operator-(const CTime& other) const { return CTimeSpan(static_cast<long long>(m_time - other.m_time)); }

private:
    time_t m_time = 0;
};

// ---------------------------------------------------------------- Threads

constexpr DWORD STILL_ACTIVE = 259;

class CThreadHandle;            // opaque; owns a std::thread
using HANDLE = CThreadHandle*;
using LPTHREAD_START_ROUTINE = DWORD (*)(void* lpParameter);

// Starts fn(param) at once on a new thread. Returns nullptr when the thread
// cannot be created. The other arguments are accepted for the original's
// signature and ignored.
HANDLE CreateThread(void* lpThreadAttributes, size_t dwStackSize, LPTHREAD_START_ROUTINE fn,
                    void* param, DWORD dwCreationFlags, DWORD* lpThreadId);
// STILL_ACTIVE while the thread runs, then its return value. FALSE for a null handle.
BOOL GetExitCodeThread(HANDLE hThread, DWORD* lpExitCode);
// Waits for the thread to end (joins it) and frees the handle. Safe on nullptr.
BOOL CloseHandle(HANDLE hThread);
// Test seam: make CreateThread fail (return nullptr) while set.
void SetCreateThreadFailure(bool fail);

// ---------------------------------------------------------------- Files

// The user's private temporary folder, ending with '/': $DOREVID_TEMP if set,
// else $XDG_CACHE_HOME/DOrevid/ (default ~/.cache/DOrevid/), created with mode
// 0700. Refused (returns 0) when it is not owned by the user or is writable by
// group or others. Returns the length written (without the terminating zero),
// or the size needed when nBufferLength is too small, or 0 on failure.
DWORD GetTempPath(DWORD nBufferLength, char* lpBuffer);
// The same for the folder a setting names (a command line's --temp), made
// absolute; an empty setting: the folder above.
DWORD GetTempPath(DWORD nBufferLength, char* lpBuffer, const std::string& strSetting);
// The absolute path of that folder, without a closing '/', as it is named:
// nothing is created or looked at. Empty when there is none (no HOME).
std::string DownloadFolderPath(const std::string& strSetting);

// What GetTempPath makes of its folder now: the folder (without a closing
// '/', created if need be) and, when it is refused, why in words: "not a
// folder", "cannot be created: Permission denied", "owned by another user",
// "writable by other users", "not writable", "a symbolic link owned by
// another user".
struct TempFolderCheck {
    std::string strFolder;
    std::string strProblem;  // empty when the folder can be used
    bool bMissing = false;   // InspectTempFolder: not there yet, and nothing stops it from being made
};
TempFolderCheck CheckTempFolder(const std::string& strSetting = std::string());
// The same without making anything: a folder that is not there yet is
// bMissing, not a problem.
TempFolderCheck InspectTempFolder(const std::string& strSetting);

BOOL CreateDirectory(const char* lpPathName, void* lpSecurityAttributes);
BOOL DeleteFile(const char* lpFileName);

// Opens a file like fopen. For modes that open an existing file ("rb", "r+b")
// the exact name is tried first, then a name in the same folder that differs
// only in letter case, so that a file created as the catalogue spells it is
// found under another spelling. Other modes create the name as given.
FILE* OpenFileNoCase(const char* path, const char* mode);
// The existing path with that name ignoring letter case, or the path itself.
std::string ResolvePathNoCase(const std::string& path);

// ---------------------------------------------------------------- Programs

constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;

// Splits a command line by the quoting rules of the original platform:
// arguments separated by blanks/tabs; double quotes group; 2n backslashes
// before a quote give n backslashes and the quote toggles; 2n+1 give n and a
// literal quote; "" inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& cmdLine);

// Starts a program without a shell. "explorer.exe FOLDER" opens the folder
// with xdg-open; a program whose image starts with "MZ" runs under wine when
// wine is on the PATH. Returns a value above 31 on success, as the original.
UINT WinExec(const char* lpCmdLine, UINT uCmdShow);
// Test seam: when set, WinExec passes the split arguments to the recorder
// instead of starting anything. nullptr restores.
void SetLaunchRecorder(std::function<void(const std::vector<std::string>& argv)> recorder);

// ---------------------------------------------------------------- Locale

// From LC_ALL, LC_MESSAGES, LANG (first one set and not empty): de_DE gives
// 0x0407, pt_BR 0x0416, pt_PT 0x0816, zh_TW 0x0404, zh_CN 0x0804, and so on;
// unset, "C" or "POSIX" give 0x0409.
LCID GetSystemDefaultLCID();

// ---------------------------------------------------------------- Registry

// A read-only reader of the Wine prefix's user.reg ($WINEPREFIX, default
// ~/.wine), where Windows programs register on Linux.
struct RegKeyHandle;
using HKEY = RegKeyHandle*;
using REGSAM = DWORD;
extern const HKEY HKEY_CURRENT_USER;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

LONG RegOpenKeyEx(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);
LONG RegQueryValueEx(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                     DWORD* lpcbData);
LONG RegCloseKey(HKEY hKey);
