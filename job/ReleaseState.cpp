// The state file of the releases accepted (job/ReleaseState.h).
//
// A state file that is there but cannot be read, or is not in the format,
// refuses the start rather than counting as nothing seen: taking it as
// empty would let whoever can damage it (or a bad disk) take the program
// back to any older signed release without a word, which is exactly what
// the file is there to stop. The user is told the file's path and why, and
// can remove it to start afresh knowingly. The file is only ever replaced
// whole, so a crash leaves the old or the new one, never half of either.
#include "job/ReleaseState.h"

#include "checksum/Sha256.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kFirstLine = "DOREVID-RELEASES 1\n";
// The first line and a line for every key: KEY (64), SERIAL (20), VERSION (1), 3 separators.
constexpr size_t kMaxFileBytes = kFirstLine.size() + RELEASE_STATE_MAX_KEYS * (64 + 20 + 1 + 3);

using ReleaseMap = std::map<std::string, ReleaseSeen>;

std::string Errno(int nError)
{
    return std::strerror(nError);
}

bool IsKeyId(std::string_view s)
{
    if (s.size() != 2 * SHA256_BYTES)
        return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The file's lines, strictly: the first line, then KEY SERIAL VERSION in
// ascending order of KEY, each key once.
bool ParseReleases(std::string_view text, ReleaseMap& out)
{
    if (text.substr(0, kFirstLine.size()) != kFirstLine)
        return false;
    text.remove_prefix(kFirstLine.size());
    std::string strLastKey;
    while (!text.empty()) {
        const size_t nEnd = text.find('\n');
        if (nEnd == std::string_view::npos || out.size() >= RELEASE_STATE_MAX_KEYS)
            return false;
        const std::string_view line = text.substr(0, nEnd);
        text.remove_prefix(nEnd + 1);
        const size_t nSpace1 = line.find(' ');
        const size_t nSpace2 = nSpace1 == std::string_view::npos ? nSpace1 : line.find(' ', nSpace1 + 1);
        if (nSpace2 == std::string_view::npos)
            return false;
        const std::string_view key = line.substr(0, nSpace1);
        const std::string_view serial = line.substr(nSpace1 + 1, nSpace2 - nSpace1 - 1);
        const std::string_view version = line.substr(nSpace2 + 1);
        ReleaseSeen seen;
        if (!IsKeyId(key) || (!strLastKey.empty() && key <= strLastKey) || !ParseManifestSerial(serial, seen.nSerial))
            return false;
        if (version == "1")
            seen.nVersion = MANIFEST_VERSION_1;
        else if (version == "2")
            seen.nVersion = MANIFEST_VERSION;
        else
            return false;
        if (seen.nVersion == MANIFEST_VERSION_1 && seen.nSerial != 0)
            return false;  // format 1 has no serial
        strLastKey.assign(key);
        out.emplace(strLastKey, seen);
    }
    return true;
}

std::string ReleasesText(const ReleaseMap& releases)
{
    std::string s(kFirstLine);
    for (const auto& [strKey, seen] : releases)
        s += strKey + " " + std::to_string(seen.nSerial) + " " + std::to_string(seen.nVersion) + "\n";
    return s;
}

// Every key's release in the file; none when there is no file.
bool ReadReleases(const std::string& strFolder, ReleaseMap& out, std::string& strProblem)
{
    out.clear();
    if (strFolder.empty()) {
        strProblem = "there is no folder for it: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    const std::string strPath = ReleaseStatePath(strFolder);
    // Not through a link, and never blocked on a FIFO planted there.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        strProblem = Errno(errno);
        return false;
    }
    struct stat st {};
    std::string text;
    bool bOk = ::fstat(fd, &st) == 0;
    if (!bOk) {
        strProblem = Errno(errno);
    } else if (!S_ISREG(st.st_mode)) {
        strProblem = "not a regular file";
        bOk = false;
    } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        strProblem = "too long for the file of the releases seen";
        bOk = false;
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                strProblem = Errno(errno);
                bOk = false;
                break;
            }
            if (n == 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            if (text.size() > kMaxFileBytes) {
                strProblem = "too long for the file of the releases seen";
                bOk = false;
                break;
            }
        }
    }
    ::close(fd);
    if (bOk && !ParseReleases(text, out)) {
        out.clear();
        strProblem = "damaged: not the file of the releases seen";
        bOk = false;
    }
    return bOk;
}

// The folder and those above it that are missing, each mode 0700.
bool MakeFolder(const std::string& strFolder, std::string& strProblem)
{
    for (size_t nAt = 1; nAt <= strFolder.size(); ++nAt) {
        if (nAt < strFolder.size() && strFolder[nAt] != '/')
            continue;
        const std::string strPart = strFolder.substr(0, nAt);
        if (::mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) {
            strProblem = strPart + ": " + Errno(errno);
            return false;
        }
    }
    struct stat st {};
    if (::stat(strFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        strProblem = strFolder + ": not a folder";
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& s)
{
    size_t nDone = 0;
    while (nDone < s.size()) {
        const ssize_t n = ::write(fd, s.data() + nDone, s.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the state file by text: a temporary file in the same folder
// (mode 0600), flushed to the disk, renamed over it, the folder flushed.
bool ReplaceStateFile(const std::string& strFolder, const std::string& text, std::string& strProblem)
{
    const std::string strPath = ReleaseStatePath(strFolder);
    std::string strTemp = strPath + ".XXXXXX";
    const int fd = ::mkostemp(strTemp.data(), O_CLOEXEC);
    if (fd < 0) {
        strProblem = Errno(errno);
        return false;
    }
    bool bOk = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    const int nError = errno;
    bOk = ::close(fd) == 0 && bOk;
    if (!bOk || ::rename(strTemp.c_str(), strPath.c_str()) != 0) {
        strProblem = Errno(bOk ? errno : nError);
        ::unlink(strTemp.c_str());
        return false;
    }
    if (const int dir = ::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

std::string ReleaseStateFolderFromEnvironment()
{
    const char* pszState = std::getenv("XDG_STATE_HOME");
    if (pszState != nullptr && pszState[0] == '/')
        return std::string(pszState) + "/DOrevid";
    // A relative XDG_STATE_HOME is invalid and ignored, as the XDG rules say.
    const char* pszHome = std::getenv("HOME");
    if (pszHome != nullptr && pszHome[0] == '/')
        return std::string(pszHome) + "/.local/state/DOrevid";
    return std::string();
}

std::string ReleaseStatePath(const std::string& strFolder)
{
    return strFolder + "/" + RELEASE_STATE_FILE_NAME;
}

std::string ReleaseKeyId(const PublisherKey& key)
{
    return HexText(Sha256Of(key.raw.data(), key.raw.size()));
}

bool ReadReleaseSeen(const std::string& strFolder, const std::string& strKeyId, ReleaseSeen& seen,
                     std::string& strProblem)
{
    seen = ReleaseSeen{};
    ReleaseMap releases;
    if (!ReadReleases(strFolder, releases, strProblem))
        return false;
    if (const auto it = releases.find(strKeyId); it != releases.end())
        seen = it->second;
    return true;
}

bool RememberRelease(const std::string& strFolder, const std::string& strKeyId, const ReleaseSeen& release,
                     std::string& strProblem)
{
    ReleaseMap releases;
    if (!IsKeyId(strKeyId) || release.nVersion < MANIFEST_VERSION_1 || release.nVersion > MANIFEST_VERSION) {
        strProblem = "not a release to remember";
        return false;
    }
    if (!MakeFolder(strFolder, strProblem))
        return false;
    // Two programs that remember a release at the same moment take turns:
    // each reads what the other wrote, so that neither key's serial is lost.
    const int fdLock = open((strFolder + "/releases.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fdLock < 0) {
        strProblem = std::string("its lock cannot be made: ") + std::strerror(errno);
        return false;
    }
    struct LockHolder {
        int fd;
        ~LockHolder() { close(fd); }
    } holder{fdLock};
    while (flock(fdLock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            strProblem = std::string("it cannot be locked: ") + std::strerror(errno);
            return false;
        }
    }
    if (!ReadReleases(strFolder, releases, strProblem))
        return false;
    ReleaseSeen& seen = releases[strKeyId];
    if (releases.size() > RELEASE_STATE_MAX_KEYS) {
        strProblem = "it holds as many keys as it may";
        return false;
    }
    if (release.nVersion == MANIFEST_VERSION && (seen.nVersion < MANIFEST_VERSION || release.nSerial > seen.nSerial))
        seen.nSerial = release.nSerial;
    if (release.nVersion > seen.nVersion)
        seen.nVersion = release.nVersion;
    return ReplaceStateFile(strFolder, ReleasesText(releases), strProblem);
}

ReleaseVerdict CheckRelease(const Manifest& m, const ReleaseSeen& seen, int64_t nNow)
{
    if (m.nVersion != MANIFEST_VERSION)
        return seen.nVersion == MANIFEST_VERSION ? ReleaseVerdict::Version1AfterVersion2 : ReleaseVerdict::Fresh;
    if (seen.nVersion == MANIFEST_VERSION && m.nSerial < seen.nSerial)
        return ReleaseVerdict::Older;
    if (nNow >= m.nExpires)
        return ReleaseVerdict::Expired;
    return ReleaseVerdict::Fresh;
}
