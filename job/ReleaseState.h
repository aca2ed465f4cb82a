// What the program remembers of the signed releases it accepted, so that a
// mirror cannot take it back to an older signed release or hold it on one
// frozen in time: per publisher's key, the highest manifest serial a whole
// job succeeded with, and whether that manifest was of format version 2.
//
// The state file is $XDG_STATE_HOME/DOrevid/releases (default
// ~/.local/state/DOrevid/releases), mode 0600 in a folder of mode 0700,
// replaced as a whole (a temporary file in the same folder, fsync, rename).
// Its format, ASCII lines ending with LF, nothing before or after:
//
//   DOREVID-RELEASES 1
//   KEY SERIAL VERSION       one line per key, in ascending order of KEY
//   ...
//
// KEY      the SHA-256 of the key's 32 raw bytes, 64 lower-case hexadecimal
//          digits
// SERIAL   the highest serial accepted, as in the manifest (0 for version 1)
// VERSION  the highest manifest version accepted with the key: 1 or 2
#pragma once

#include "catalogue/Manifest.h"
#include "checksum/PublisherKey.h"

#include <cstdint>
#include <string>

constexpr const char* RELEASE_STATE_FILE_NAME = "releases";
// At most this many keys are remembered; the file is refused beyond.
constexpr size_t RELEASE_STATE_MAX_KEYS = 4096;

// What was accepted with one key; nVersion 0: nothing.
struct ReleaseSeen {
    uint64_t nSerial = 0;
    int nVersion = 0;
};

// $XDG_STATE_HOME/DOrevid (when it is absolute, as the XDG rules want),
// else $HOME/.local/state/DOrevid; empty when neither is set.
std::string ReleaseStateFolderFromEnvironment();

// The state file in the folder.
std::string ReleaseStatePath(const std::string& strFolder);

// The name of the key in the state file.
std::string ReleaseKeyId(const PublisherKey& key);

// What the state file in strFolder holds for the key: nothing seen when
// there is no file yet. false with strProblem when the folder is not named,
// the file cannot be read, is not a regular file, or is not in the format.
bool ReadReleaseSeen(const std::string& strFolder, const std::string& strKeyId, ReleaseSeen& seen,
                     std::string& strProblem);

// Adds a release accepted with the key to the state file in strFolder
// (creating the folder, mode 0700, when it is not there): the key's serial
// and version become the higher of the remembered and the new ones; the
// other keys stay. false with strProblem when it cannot be written, or the
// file there cannot be read.
bool RememberRelease(const std::string& strFolder, const std::string& strKeyId, const ReleaseSeen& release,
                     std::string& strProblem);

// A signed manifest against what was accepted with its key before, at the
// time nNow (seconds since 1970).
enum class ReleaseVerdict {
    Fresh,                  // as new as the one seen, or newer (an equal serial is a re-run)
    Older,                  // a lower serial than one accepted before
    Expired,                // its expiry is past
    Version1AfterVersion2,  // format 1, once a format 2 manifest was accepted
};
ReleaseVerdict CheckRelease(const Manifest& m, const ReleaseSeen& seen, int64_t nNow);

// What a start refused for the release tells (StartUp.h).
struct ReleaseRefusal {
    uint64_t nSerial = 0;      // the server's manifest's serial
    uint64_t nSeenSerial = 0;  // the highest accepted before
    std::string strExpires;    // the server's manifest's expiry, YYYY-MM-DDTHH:MM:SSZ
    std::string strStateFile;  // the state file
    std::string strProblem;    // why the state file cannot be read
};
