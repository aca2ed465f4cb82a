// Files below a trusted folder, reached through the folder's descriptor.
// Every name is opened relative to its folder without following a symbolic
// link and is used only as a regular file, so that a link, FIFO or device
// planted where a file goes can neither redirect a write nor block a read.
// Whole files are written under a temporary name in the same folder and
// renamed into place once complete and on disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <string>

class CFolder {
public:
    CFolder() = default;
    ~CFolder();
    CFolder(CFolder&& other) noexcept;
    CFolder& operator=(CFolder&& other) noexcept;
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;

    // The folder a path names; links in the path itself are followed (the
    // caller names its folder), nothing below it is. Not open, with errno,
    // when it is no folder.
    static CFolder Open(const std::string& strPath);

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The path it was opened by, without a closing '/'.
    const std::string& Path() const { return m_strPath; }
    // The path of a name in it: Path() + "/" + name.
    std::string PathOf(const std::string& strName) const;

    // The subfolder strName, made with mode 0700 when it is not there. It is
    // opened without following a link and refused unless it is a folder of
    // the user's own that nobody else can write to; *pstrProblem then says
    // why ("a symbolic link", "not a folder", "owned by another user",
    // "writable by other users", "cannot be created: ...").
    CFolder OpenSubfolder(const std::string& strName, std::string* pstrProblem) const;

    // The name as it lies in the folder: the name itself when there is an
    // entry of that name, else an entry that differs only in letter case
    // (the first in byte order), else the name.
    std::string ResolveName(const std::string& strName) const;

    // Whether strName is a regular file (not followed); its status in *pStat.
    bool IsRegularFile(const std::string& strName, struct stat* pStat = nullptr) const;

    // Opens strName as fopen would with "rb", "r+b", "wb" or "w+b", close-on-
    // exec. Reading modes open only a regular file: anything else there is
    // no file (nullptr, errno ENOENT) and is never opened, so a FIFO cannot
    // block. Writing modes first remove a link, FIFO, socket or device that
    // stands at the name, and create a regular file in its place. Writing
    // and updating modes refuse a read-only file (IsReadOnlyFile) with
    // EACCES.
    FILE* OpenStream(const std::string& strName, const char* pszMode) const;

    // Whether strName is a regular file of the user's own without write
    // permission: one the user keeps as it is, which no download replaces.
    bool IsReadOnlyFile(const std::string& strName) const;

    // Removes strName unless it is a folder; true when nothing is left of it.
    bool Remove(const std::string& strName) const;

    // Sets the modification (and access) time of a regular file strName.
    bool SetModifiedTime(const std::string& strName, time_t tModified) const;

private:
    int m_fd = -1;
    std::string m_strPath;
};

// A whole file in the making: written under ".NAME.part-XXXXXX" in the
// same folder (created exclusively), then put in place by Commit. A file
// that is never committed is removed when this object ends, so no failure
// leaves a temporary file behind nor touches a file already at the name.
class CWholeFile {
public:
    CWholeFile() = default;
    ~CWholeFile() { Discard(); }
    CWholeFile(const CWholeFile&) = delete;
    CWholeFile& operator=(const CWholeFile&) = delete;

    // Creates the temporary file for strName in folder (which must stay
    // open until Commit or Discard), with nMode. False with errno.
    bool Create(const CFolder& folder, const std::string& strName, mode_t nMode = 0666);
    // The same in the folder that holds strPath.
    bool Create(const std::string& strPath, mode_t nMode = 0666);

    FILE* Stream() const { return m_pFile; }
    // The temporary file's name in its folder.
    const std::string& TempName() const { return m_strTemp; }
    // Its path: the folder's path and the temporary name.
    std::string TempPath() const;

    // Gives the file the modification time tModified (after what is written
    // so far, which is flushed first).
    bool SetModifiedTime(time_t tModified);

    // Flushes, syncs to disk and closes the file, and renames it to its
    // name: over a file that is there when bReplace, else only when
    // nothing has that name (errno EEXIST). False with errno when any of
    // it failed; the temporary file is then removed.
    bool Commit(bool bReplace = true);
    // Closes and removes the temporary file (nothing when there is none).
    void Discard();

private:
    int m_dirfd = -1;   // the folder's descriptor, owned when m_bOwnFolder
    bool m_bOwnFolder = false;
    std::string m_strFolderPath;
    std::string m_strName;
    std::string m_strTemp;
    FILE* m_pFile = nullptr;
};

// Writes nBytes from pData as the whole file strPath (see CWholeFile);
// "" on success, else why not ("PATH: No space left on device").
std::string WriteWholeFile(const std::string& strPath, const void* pData, size_t nBytes, mode_t nMode = 0666,
                           bool bReplace = true);

// Opens an existing path for reading only when it is a regular file
// (links in the path are followed; the path is the caller's). Never blocks
// on a FIFO or device: those give nullptr with errno EINVAL.
FILE* OpenRegularFileForReading(const char* pszPath);
