// Files and folders: the user's private temporary folder, mkdir/unlink, and
// opening existing files without regard to letter case.
#include "platform/system/Ascii.h"
#include "platform/system/System.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

std::string HomeFolder()
{
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return home;
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return std::string();
}

// The home folder when the download folder lies below it (no setting names
// another place), else "".
std::string HomeOfDownloadFolder(const std::string& strSetting)
{
    const char* own = getenv("DOREVID_TEMP");
    const char* xdg = getenv("XDG_CACHE_HOME");
    if (!strSetting.empty() || (own != nullptr && own[0] != '\0') || (xdg != nullptr && xdg[0] == '/'))
        return std::string();
    return HomeFolder();
}

// "" when the folder is there, else why the folder below it cannot be made:
// a home folder that does not exist is not created.
std::string HomeProblem(const std::string& strSetting)
{
    const std::string home = HomeOfDownloadFolder(strSetting);
    struct stat st {};
    if (home.empty() || (stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return std::string();
    return "cannot be created: the home folder " + home + " does not exist";
}

} // namespace

std::string DownloadFolderPath(const std::string& strSetting)
{
    std::string path;
    const char* own = getenv("DOREVID_TEMP");
    const char* xdg = getenv("XDG_CACHE_HOME");
    if (!strSetting.empty()) {
        path = strSetting;
    } else if (own != nullptr && own[0] != '\0') {
        path = own;
    } else if (xdg != nullptr && xdg[0] == '/') {
        // A relative XDG_CACHE_HOME is invalid and ignored, as the XDG rules say.
        path = std::string(xdg) + "/DOrevid";
    } else {
        const std::string home = HomeFolder();
        if (home.empty())
            return std::string();
        path = home + "/.cache/DOrevid";
    }
    if (path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return std::string();
        path = std::string(cwd) + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

namespace {

// mkdir -p with mode 0700 for every folder it has to create. "" when the
// folder is there, else why it cannot be made.
std::string MakeFolders(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? "" : "not a folder";
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string strParent = MakeFolders(path.substr(0, slash));
        if (strParent == "not a folder")
            return "cannot be created: " + path.substr(0, slash) + " is not a folder";
        if (!strParent.empty())
            return strParent;
    }
    if (mkdir(path.c_str(), 0700) != 0) {
        const int nErrno = errno;
        if (nErrno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return "";
        return std::string("cannot be created: ") + strerror(nErrno);
    }
    // The umask can only take bits away; make the mode exactly 0700.
    chmod(path.c_str(), 0700);
    return "";
}

// "" when the folder is the user's own, nobody else can put files into it
// and the user can; else why not.
std::string PrivateFolderProblem(const std::string& path)
{
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0)
        return std::string("cannot be looked at: ") + strerror(errno);
    // A symbolic link planted by someone else is not followed.
    if (S_ISLNK(link.st_mode) && link.st_uid != geteuid())
        return "a symbolic link owned by another user";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "not a folder";
    if (st.st_uid != geteuid())
        return "owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by other users";
    if (access(path.c_str(), W_OK | X_OK) != 0)
        return "not writable";
    return "";
}

bool SameIgnoringCase(const char* a, const char* b)
{
    return AsciiEqualNoCase(a, b);
}

} // namespace

TempFolderCheck CheckTempFolder(const std::string& strSetting)
{
    TempFolderCheck check;
    check.strFolder = DownloadFolderPath(strSetting);
    if (check.strFolder.empty()) {
        check.strProblem = "no folder for it (HOME is not set)";
        return check;
    }
    check.strProblem = HomeProblem(strSetting);
    if (check.strProblem.empty())
        check.strProblem = MakeFolders(check.strFolder);
    if (check.strProblem.empty())
        check.strProblem = PrivateFolderProblem(check.strFolder);
    return check;
}

TempFolderCheck InspectTempFolder(const std::string& strSetting)
{
    TempFolderCheck check;
    check.strFolder = DownloadFolderPath(strSetting);
    if (check.strFolder.empty()) {
        check.strProblem = "no folder for it (HOME is not set)";
        return check;
    }
    struct stat st {};
    if (lstat(check.strFolder.c_str(), &st) == 0) {
        check.strProblem = PrivateFolderProblem(check.strFolder);
        return check;
    }
    // Not there: only a missing home folder, or a file where a folder above
    // it should be, stops it from being made later.
    check.strProblem = HomeProblem(strSetting);
    if (!check.strProblem.empty())
        return check;
    for (std::string path = check.strFolder; path.size() > 1;) {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            break;
        path.resize(slash);
        if (stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                check.strProblem = "cannot be created: " + path + " is not a folder";
            break;
        }
    }
    check.bMissing = check.strProblem.empty();
    return check;
}

DWORD GetTempPath(DWORD nBufferLength, char* lpBuffer)
{
    return GetTempPath(nBufferLength, lpBuffer, std::string());
}

DWORD GetTempPath(DWORD nBufferLength, char* lpBuffer, const std::string& strSetting)
{
    const TempFolderCheck check = CheckTempFolder(strSetting);
    if (!check.strProblem.empty())
        return 0;
    const std::string& folder = check.strFolder;
    const std::string result = folder == "/" ? folder : folder + "/";
    const size_t length = result.size();
    if (lpBuffer == nullptr || nBufferLength < length + 1)
        return static_cast<DWORD>(length + 1);
    memcpy(lpBuffer, result.c_str(), length + 1);
    return static_cast<DWORD>(length);
}

BOOL CreateDirectory(const char* lpPathName, void* /*lpSecurityAttributes*/)
{
    if (lpPathName == nullptr || lpPathName[0] == '\0')
        return FALSE;
    return mkdir(lpPathName, 0777) == 0 ? TRUE : FALSE;
}

BOOL DeleteFile(const char* lpFileName)
{
    if (lpFileName == nullptr || lpFileName[0] == '\0')
        return FALSE;
    return unlink(lpFileName) == 0 ? TRUE : FALSE;
}

std::string ResolvePathNoCase(const std::string& path)
{
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) == 0)
        return path;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return path;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return path;
    // Several spellings may exist; take the first in byte order so the choice
    // does not depend on the order of the folder's entries.
    std::string best;
    while (const dirent* entry = readdir(dir)) {
        if (SameIgnoringCase(entry->d_name, name.c_str()) && (best.empty() || strcmp(entry->d_name, best.c_str()) < 0))
            best = entry->d_name;
    }
    closedir(dir);
    if (best.empty())
        return path;
    return slash == std::string::npos ? best : path.substr(0, slash + 1) + best;
}

FILE* OpenFileNoCase(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr || mode[0] == '\0')
        return nullptr;
    // Files are opened close-on-exec so that programs started later do not
    // inherit them.
    const std::string modeCloExec = std::string(mode) + "e";
    if (mode[0] != 'r')
        return fopen(path, modeCloExec.c_str());
    if (FILE* file = fopen(path, modeCloExec.c_str()))
        return file;
    const std::string resolved = ResolvePathNoCase(path);
    if (resolved == path)
        return nullptr;
    return fopen(resolved.c_str(), modeCloExec.c_str());
}
