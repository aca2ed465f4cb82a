// One download job per download folder. A job holds an exclusive lock on a
// file in its folder (flock on ".DOrevid.lock") for as long as it runs, and
// writes its process id into it, so that a second DOrevid on the same folder
// is told which process has it and ends before it writes anything. The lock
// goes with its holder: when a process ends, however it ends, the system
// releases it.
#pragma once

#include <string>

class CFolderLock {
public:
    // Takes the lock of the folder strFolder (ending in '/' or not). Never
    // waits: IsHeld() says whether this object holds it.
    explicit CFolderLock(const std::string& strFolder);
    ~CFolderLock();
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    bool IsHeld() const { return m_fd >= 0; }
    // Not held: the process id that holds it, 0 when it cannot be told
    // (or the lock file could not be made at all: see Problem()).
    long HolderPid() const { return m_nHolderPid; }
    // Not held and not held by another job either: why ("" else).
    const std::string& Problem() const { return m_strProblem; }

    // The name of the lock file in the download folder.
    static const char* FileName();

private:
    std::string m_strPath;
    int m_fd = -1;
    long m_nHolderPid = 0;
    std::string m_strProblem;
};
