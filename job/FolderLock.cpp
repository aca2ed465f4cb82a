#include "job/FolderLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process id written into a lock file, 0 when it holds none (yet).
long ReadPid(int fd)
{
    char szText[32] = "";
    const ssize_t n = pread(fd, szText, sizeof szText - 1, 0);
    if (n <= 0)
        return 0;
    szText[n] = '\0';
    char* pEnd = nullptr;
    const long nPid = std::strtol(szText, &pEnd, 10);
    return nPid > 0 ? nPid : 0;
}

}  // namespace

const char* CFolderLock::FileName()
{
    return ".DOrevid.lock";
}

CFolderLock::CFolderLock(const std::string& strFolder)
{
    m_strPath = strFolder;
    if (!m_strPath.empty() && m_strPath.back() != '/')
        m_strPath += '/';
    m_strPath += FileName();

    // The holder removes the file when it lets go. A file removed (and
    // perhaps made anew) between opening and locking it is not the lock any
    // more: then try again with the file that is there now.
    for (int nTry = 0; nTry < 10; ++nTry) {
        const int fd = open(m_strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_strProblem = std::string("cannot create ") + m_strPath + ": " + std::strerror(errno);
            return;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int nErrno = errno;
            if (nErrno == EWOULDBLOCK) {
                m_nHolderPid = ReadPid(fd);
            } else {
                m_strProblem = std::string("cannot lock ") + m_strPath + ": " + std::strerror(nErrno);
            }
            close(fd);
            return;
        }
        struct stat stOpen {};
        struct stat stNow {};
        if (fstat(fd, &stOpen) == 0 && stat(m_strPath.c_str(), &stNow) == 0 && stOpen.st_dev == stNow.st_dev &&
            stOpen.st_ino == stNow.st_ino) {
            const std::string strPid = std::to_string(static_cast<long>(getpid())) + "\n";
            if (ftruncate(fd, 0) == 0 && pwrite(fd, strPid.data(), strPid.size(), 0) < 0) {
                // The pid only helps the message of a second program.
            }
            m_fd = fd;
            return;
        }
        close(fd);
    }
    m_strProblem = std::string("cannot lock ") + m_strPath + ": it keeps being replaced";
}

CFolderLock::~CFolderLock()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so that no one takes a file about to go.
    unlink(m_strPath.c_str());
    close(m_fd);
}
