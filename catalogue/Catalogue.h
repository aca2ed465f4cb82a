// The catalogue netsetup.lib: an entry count, 84-byte entries (one per part
// of each file of the product package) and a CRC-32 of everything before it.
// All numbers little-endian; fields are read explicitly, never by casting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t CATALOGUE_MAX_BYTES = 131072;
constexpr size_t CATALOGUE_ENTRY_BYTES = 84;

struct CatalogueEntry {
    char szPartName[32];   // part's file name on the server; always zero-terminated here
    int32_t nSize;         // bytes of this part
    uint32_t dwCrc32;      // CRC-32 of this part
    int32_t nPartCount;    // parts of the logical file; 0 for a file that is not split
    int32_t nPartNo;       // number of this part, from 1
    uint32_t dwReserved;
    char szFileName[32];   // logical (local) file name; always zero-terminated here
};

struct CatalogueView {
    int32_t nCount = 0;                  // entry count as stored in the file
    const CatalogueEntry* pEntries = nullptr;
};

// Decodes one 84-byte record. Names are cut at 31 characters so that they
// are always zero-terminated.
CatalogueEntry DecodeCatalogueEntry(const unsigned char* p);
// Encodes one entry into 84 bytes (the catalogue writer of the tools).
void EncodeCatalogueEntry(const CatalogueEntry& e, unsigned char* p);

// A name that can be used as a local file name: not empty, not "." or "..",
// no '/' or '\\'.
bool IsSafeFileName(const char* name);

// A whole catalogue file, checked and decoded. The entries are those that the
// data really hold: a count that claims more is bounded by the bytes present,
// and a negative count gives no entries.
struct CatalogueContents {
    int32_t nStoredCount = 0;     // the count as stored in the file
    uint32_t dwStoredCrc = 0;     // the last 4 bytes
    uint32_t dwComputedCrc = 0;   // CRC-32 of everything before them
    std::vector<CatalogueEntry> entries;
    bool ChecksumOk() const { return dwStoredCrc == dwComputedCrc; }
};

// Decodes n bytes of a catalogue file. false when they cannot be one (fewer
// than 8 bytes: no room for the count and the checksum); the checksum is
// reported, not enforced.
bool DecodeCatalogue(const unsigned char* p, size_t n, CatalogueContents& out);
// Names are compared without regard to ASCII letter case.
bool CatalogueNameEquals(const char* a, const char* b);
