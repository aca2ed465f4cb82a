// Files below a trusted folder, opened relative to the folder's descriptor
// with O_NOFOLLOW and checked with fstat, and whole files put in place by
// rename. POSIX only.
#include "platform/system/SafeFiles.h"

#include "platform/system/Ascii.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>

namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// A FIFO, socket, device or link: something that is no file and no folder,
// which a writing open removes.
bool IsForeign(mode_t nMode)
{
    return !S_ISREG(nMode) && !S_ISDIR(nMode);
}

// The descriptor fd, opened O_NONBLOCK, made blocking again (for a regular
// file the flag means nothing, but a stream expects it cleared).
void ClearNonBlock(int fd)
{
    const int nFlags = fcntl(fd, F_GETFL);
    if (nFlags >= 0)
        fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK);
}

// openat of a name that must turn out a regular file; -1 with errno
// otherwise (ENOENT for anything that is not one, so callers treat it as
// absent).
int OpenRegularAt(int dirfd, const char* pszName, int nFlags, mode_t nMode)
{
    const int fd = openat(dirfd, pszName, nFlags | kOpenFlags | O_NONBLOCK, nMode);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO)
            errno = ENOENT;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    ClearNonBlock(fd);
    return fd;
}

std::string TempSuffix()
{
    static std::atomic<unsigned> s_nCounter{std::random_device{}()};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned n = s_nCounter.fetch_add(0x9E3779B9u) ^ static_cast<unsigned>(getpid()) * 2654435761u;
    std::string s;
    for (int i = 0; i < 6; ++i, n /= 62)
        s += kLetters[n % 62];
    return s;
}

}  // namespace

// ---------------------------------------------------------------- CFolder

CFolder::~CFolder()
{
    if (m_fd >= 0)
        close(m_fd);
}

CFolder::CFolder(CFolder&& other) noexcept : m_fd(other.m_fd), m_strPath(std::move(other.m_strPath))
{
    other.m_fd = -1;
}

CFolder& CFolder::operator=(CFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = other.m_fd;
        m_strPath = std::move(other.m_strPath);
        other.m_fd = -1;
    }
    return *this;
}

CFolder CFolder::Open(const std::string& strPath)
{
    CFolder folder;
    std::string strName = strPath.empty() ? std::string(".") : strPath;
    folder.m_fd = open(strName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (strName.size() > 1 && strName.back() == '/')
        strName.pop_back();
    folder.m_strPath = strName;
    return folder;
}

std::string CFolder::PathOf(const std::string& strName) const
{
    return m_strPath == "/" ? "/" + strName : m_strPath + "/" + strName;
}

CFolder CFolder::OpenSubfolder(const std::string& strName, std::string* pstrProblem) const
{
    CFolder sub;
    std::string strProblem;
    if (mkdirat(m_fd, strName.c_str(), 0700) != 0 && errno != EEXIST) {
        strProblem = std::string("cannot be created: ") + std::strerror(errno);
    } else {
        const int fd = openat(m_fd, strName.c_str(), O_RDONLY | O_DIRECTORY | kOpenFlags);
        struct stat st {};
        if (fd < 0) {
            const int nErrno = errno;
            struct stat link {};
            if (fstatat(m_fd, strName.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
                strProblem = "a symbolic link";
            else if (nErrno == ENOTDIR)
                strProblem = "not a folder";
            else
                strProblem = std::string("cannot be opened: ") + std::strerror(nErrno);
        } else if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            strProblem = "not a folder";
        } else if (st.st_uid != geteuid()) {
            strProblem = "owned by another user";
        } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            // Not mended: whatever another user put inside while it stood
            // open would stay, so the folder is refused as a whole.
            strProblem = "writable by other users";
        }
        if (strProblem.empty()) {
            sub.m_fd = fd;
            sub.m_strPath = PathOf(strName);
        } else if (fd >= 0) {
            close(fd);
        }
    }
    if (pstrProblem)
        *pstrProblem = strProblem;
    return sub;
}

std::string CFolder::ResolveName(const std::string& strName) const
{
    struct stat st {};
    if (strName.empty() || m_fd < 0 || fstatat(m_fd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return strName;
    const int fd = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return strName;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return strName;
    }
    // Several spellings may exist; the first in byte order is taken so the
    // choice does not depend on the order of the folder's entries.
    std::string best;
    while (const dirent* entry = readdir(dir)) {
        if (AsciiEqualNoCase(entry->d_name, strName.c_str()) && (best.empty() || strcmp(entry->d_name, best.c_str()) < 0))
            best = entry->d_name;
    }
    closedir(dir);
    return best.empty() ? strName : best;
}

bool CFolder::IsRegularFile(const std::string& strName, struct stat* pStat) const
{
    struct stat st {};
    const bool bRegular = fstatat(m_fd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (pStat)
        *pStat = st;
    return bRegular;
}

FILE* CFolder::OpenStream(const std::string& strName, const char* pszMode) const
{
    if (m_fd < 0 || pszMode == nullptr || strName.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    const bool bUpdate = std::strchr(pszMode, '+') != nullptr;
    const char* const pszName = strName.c_str();
    // A file the user made read-only is not written, also where the system
    // would allow it (to root).
    if ((bUpdate || pszMode[0] != 'r') && IsReadOnlyFile(strName)) {
        errno = EACCES;
        return nullptr;
    }
    int fd = -1;
    if (pszMode[0] == 'r') {
        struct stat st {};
        if (fstatat(m_fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return nullptr;
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : ENOENT;
            return nullptr;
        }
        fd = OpenRegularAt(m_fd, pszName, bUpdate ? O_RDWR : O_RDONLY, 0);
    } else {
        const int nFlags = (bUpdate ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        // Whatever stands at the name and is no file goes first; one that
        // appears between the removal and the open is removed in turn.
        for (int nTry = 0; nTry < 3 && fd < 0; ++nTry) {
            struct stat st {};
            if (fstatat(m_fd, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsForeign(st.st_mode) &&
                unlinkat(m_fd, pszName, 0) != 0)
                return nullptr;
            fd = OpenRegularAt(m_fd, pszName, nFlags, 0666);
            if (fd < 0 && errno != ENOENT)
                return nullptr;
        }
    }
    if (fd < 0)
        return nullptr;
    const char* const pszStreamMode = pszMode[0] == 'r' ? (bUpdate ? "r+b" : "rb") : (bUpdate ? "w+b" : "wb");
    FILE* pFile = fdopen(fd, pszStreamMode);
    if (pFile == nullptr) {
        const int nErrno = errno;
        close(fd);
        errno = nErrno;
    }
    return pFile;
}

bool CFolder::IsReadOnlyFile(const std::string& strName) const
{
    struct stat st {};
    return IsRegularFile(strName, &st) && st.st_uid == geteuid() && (st.st_mode & S_IWUSR) == 0;
}

bool CFolder::Remove(const std::string& strName) const
{
    struct stat st {};
    if (fstatat(m_fd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return unlinkat(m_fd, strName.c_str(), 0) == 0 || errno == ENOENT;
}

bool CFolder::SetModifiedTime(const std::string& strName, time_t tModified) const
{
    if (!IsRegularFile(strName))
        return false;
    const struct timespec times[2] = {{tModified, 0}, {tModified, 0}};
    return utimensat(m_fd, strName.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// ---------------------------------------------------------------- CWholeFile

bool CWholeFile::Create(const CFolder& folder, const std::string& strName, mode_t nMode)
{
    Discard();
    if (!folder.IsOpen() || strName.empty()) {
        errno = folder.IsOpen() ? EINVAL : EBADF;
        return false;
    }
    m_dirfd = fcntl(folder.Fd(), F_DUPFD_CLOEXEC, 0);
    if (m_dirfd < 0)
        return false;
    m_strFolderPath = folder.Path();
    m_strName = strName;
    for (int nTry = 0; nTry < 100; ++nTry) {
        const std::string strTemp = "." + strName + ".part-" + TempSuffix();
        const int fd = openat(m_dirfd, strTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, nMode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        m_strTemp = strTemp;
        m_pFile = fdopen(fd, "w+b");
        if (m_pFile != nullptr)
            return true;
        const int nErrno = errno;
        close(fd);
        errno = nErrno;
        break;
    }
    const int nErrno = errno;
    Discard();
    errno = nErrno;
    return false;
}

bool CWholeFile::Create(const std::string& strPath, mode_t nMode)
{
    const size_t nSlash = strPath.find_last_of('/');
    const std::string strFolder =
        nSlash == std::string::npos ? std::string(".") : (nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash));
    const CFolder folder = CFolder::Open(strFolder);
    if (!folder.IsOpen())
        return false;
    return Create(folder, nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1), nMode);
}

bool CWholeFile::SetModifiedTime(time_t tModified)
{
    if (m_pFile == nullptr || std::fflush(m_pFile) != 0)
        return false;
    const struct timespec times[2] = {{tModified, 0}, {tModified, 0}};
    return futimens(fileno(m_pFile), times) == 0;
}

std::string CWholeFile::TempPath() const
{
    return m_strFolderPath == "/" ? "/" + m_strTemp : m_strFolderPath + "/" + m_strTemp;
}

bool CWholeFile::Commit(bool bReplace)
{
    if (m_pFile == nullptr) {
        errno = EBADF;
        return false;
    }
    bool bOk = std::fflush(m_pFile) == 0 && fsync(fileno(m_pFile)) == 0;
    int nErrno = errno;
    if (std::fclose(m_pFile) != 0 && bOk) {
        bOk = false;
        nErrno = errno;
    }
    m_pFile = nullptr;
    if (bOk) {
        if (bReplace) {
            bOk = renameat(m_dirfd, m_strTemp.c_str(), m_dirfd, m_strName.c_str()) == 0;
        } else {
            // A link fails when the name is taken, which a rename would not.
            bOk = linkat(m_dirfd, m_strTemp.c_str(), m_dirfd, m_strName.c_str(), 0) == 0;
            nErrno = errno;
            if (bOk)
                unlinkat(m_dirfd, m_strTemp.c_str(), 0);
        }
        nErrno = bOk ? 0 : errno;
    }
    if (bOk) {
        m_strTemp.clear();
        // The rename itself reaches the disk with the folder.
        fsync(m_dirfd);
    }
    Discard();
    errno = nErrno;
    return bOk;
}

void CWholeFile::Discard()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (m_dirfd >= 0) {
        if (!m_strTemp.empty())
            unlinkat(m_dirfd, m_strTemp.c_str(), 0);
        close(m_dirfd);
        m_dirfd = -1;
    }
    m_strTemp.clear();
}

std::string WriteWholeFile(const std::string& strPath, const void* pData, size_t nBytes, mode_t nMode, bool bReplace)
{
    CWholeFile file;
    if (!file.Create(strPath, nMode))
        return strPath + ": " + std::strerror(errno);
    if (std::fwrite(pData, 1, nBytes, file.Stream()) != nBytes) {
        const int nErrno = errno;
        file.Discard();
        return strPath + ": " + std::strerror(nErrno != 0 ? nErrno : EIO);
    }
    if (!file.Commit(bReplace))
        return strPath + ": " + std::strerror(errno);
    return std::string();
}

FILE* OpenRegularFileForReading(const char* pszPath)
{
    if (pszPath == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO waits for a writer otherwise.
    const int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    ClearNonBlock(fd);
    FILE* pFile = fdopen(fd, "rb");
    if (pFile == nullptr) {
        const int nErrno = errno;
        close(fd);
        errno = nErrno;
    }
    return pFile;
}
