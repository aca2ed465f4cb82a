// The one answer to "is this local file complete?": a file of the catalogue
// as it lies on disk, checked part by part against the catalogue's sizes and
// CRC-32s and, with the publisher's signed manifest, the parts' SHA-256s.
// The engine checks with it before a transfer, and the catalogue tool's
// verify with it; both read the file the same way and give the same state.
#pragma once

#include "catalogue/Catalogue.h"
#include "catalogue/Manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// What lies on disk for a file.
enum class FileState {
    Complete,   // every part as the catalogue (and the manifest) gives it, and nothing more
    Damaged,    // a part with the wrong bytes, or the file ends within a part
    Longer,     // every part right, but bytes follow the last one
    Missing,    // no such file on disk
    NotSigned,  // the catalogue's checks pass, the publisher's signature does not
    Unchecked,  // a single file on disk that nothing can prove right or wrong
    NotListed,  // the catalogue does not list the file
};

// "complete", "damaged", "longer", "missing", "not signed", "unchecked",
// "not listed".
const char* FileStateName(FileState nState);

// The catalogue's entries of logical files, laid out as a transfer lays them:
// a file's entries are those whose szFileName is a safe name equal to the
// file's name without regard to case; part k lies after the parts numbered
// below k.
class CCatalogueFiles {
public:
    CCatalogueFiles(const CatalogueEntry* pEntries, int32_t nEntries)
        : m_pEntries(pEntries), m_nEntries(pEntries != nullptr ? nEntries : 0)
    {
    }

    const CatalogueEntry* Entries() const { return m_pEntries; }
    int32_t Count() const { return m_nEntries; }

    bool IsEntryOf(int nEntry, const char* pszFileName) const;
    // The file's entry with that part number (the last one if several), or -1.
    int FindPart(const char* pszFileName, int32_t nPartNo) const;
    // Where part nPartNo begins: the sizes of the file's parts numbered below it.
    int64_t PartOffset(const char* pszFileName, int32_t nPartNo) const;
    // Whether each of the file's entries is one of the parts 1 to n, none twice.
    bool PartsLayOut(const char* pszFileName, int32_t n) const;
    // The highest part number of a file of n parts that a transfer can reach:
    // n, or less when n is beyond what the catalogue can list.
    int32_t PartsReached(int32_t n) const;

    // A file as the catalogue describes it.
    struct File {
        int32_t nParts = 0;     // the highest part number; 1 for a file that is not split
        int nLast = -1;         // the entry that names the local file (the last in table order); -1: not listed
        int64_t nTotal = 0;     // the sizes of all its entries
        bool bFits = true;      // no negative size, no part twice or numbered outside 1..nParts
    };
    File Describe(const char* pszFileName) const;

private:
    const CatalogueEntry* m_pEntries;
    int32_t m_nEntries;
};

// How a file on disk is read back. A file of at least nStripedFrom bytes is
// read by nWorkers threads in stripes of nStripe bytes (whole 32 KiB blocks)
// while the caller's thread counts the blocks in order; a smaller one is
// read on the caller's thread. The answer is the same either way.
struct FileCheckTuning {
    int64_t nStripedFrom = int64_t(4) << 20;
    size_t nStripe = size_t(1) << 20;
    int nWorkers = 2;
};

// Hears of the check while it runs, on the thread that checks.
class CFileCheckSink {
public:
    virtual ~CFileCheckSink() = default;
    // Bytes just read back and counted; never more in all than the
    // catalogue's size of the file.
    virtual void Counted(int nBytes) { (void)nBytes; }
    // Whether the check is to stop; asked after each block of a split file.
    virtual bool IsCancelled() { return false; }
};

struct FileCheck {
    FileState nState = FileState::Missing;
    // The parts that are not right on disk, ascending: damaged, not signed,
    // the one the file ends in and those after it, up to the first part the
    // catalogue does not list (which is among them).
    std::vector<int32_t> badParts;
    // The parts a download fetches again, ascending: the bad parts, every
    // part from the first bad one on when only damaged parts are not
    // repaired, all of them for a missing file, part 1 for a file of one
    // part that is longer than it. A split file that is only longer needs
    // none: the download cuts it to its size.
    std::vector<int32_t> fetchParts;
    int32_t nFirstBadPart = 0;  // the first of badParts (or of fetchParts when there is none); 0 for a complete file
    // Per part, indices 1 to the last part checked: -1 for a part found
    // right, else the bytes of it that were counted.
    std::vector<int64_t> counted;
    int64_t nOnDisk = -1;       // bytes of the local file; -1 when it is missing
    int64_t nCatalogue = 0;     // bytes the catalogue gives the file
    bool bCancelled = false;    // a cancel ended the check: the state says nothing
    bool bCatalogueBroken = false;  // the catalogue's parts of the file do not fit together
    int nWorkers = 0;           // threads that read the file; 0: the caller's
};

// Checks the local file pFile (open for reading, positioned at its start;
// nullptr when there is none) as the catalogue's file pszFileName, with
// the manifest's SHA-256s when pManifest is given (its parts in the order of
// the catalogue's entries). bEveryPart: the check goes on after a damaged
// part, so that every bad part is found (a download then fetches only those);
// else it stops at the first, and a download fetches from there on.
FileCheck CheckCatalogueFile(FILE* pFile, const CCatalogueFiles& catalogue, const char* pszFileName,
                             const Manifest* pManifest, const FileCheckTuning& tuning, CFileCheckSink* pSink,
                             bool bEveryPart = true);

// A single file (a manual, a driver installer) of nSize bytes on disk
// against what the manifest signs for it: Complete, Longer, Damaged
// (shorter) or NotSigned (the size right, the SHA-256 not; also pSigned
// nullptr: the manifest does not list it). pFile nullptr: Missing.
FileState CheckSignedFile(FILE* pFile, const ManifestFile* pSigned, CFileCheckSink* pSink);
