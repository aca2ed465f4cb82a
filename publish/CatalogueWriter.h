// The publisher's side of netsetup.lib: split files into parts and write the
// catalogue that lists them. Used by the dorevid-catalogue tool, the tests'
// fixtures and the sample-tree script.
#pragma once

#include "catalogue/Catalogue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Makes an entry; names longer than 31 characters are cut.
CatalogueEntry MakeCatalogueEntry(const std::string& strPartName, const std::string& strFileName, int32_t nSize,
                                  uint32_t dwCrc32, int32_t nPartCount, int32_t nPartNo);

// The bytes of a catalogue file: the count, the entries in the order given,
// and the CRC-32 of everything before it. nCount, when given, is written in
// place of the real number of entries (for damaged catalogues in tests).
std::vector<unsigned char> BuildCatalogue(const std::vector<CatalogueEntry>& entries,
                                          std::optional<int32_t> nCount = std::nullopt);

// One part of a split file: its catalogue entry and where its bytes lie in
// the file.
struct FilePart {
    CatalogueEntry entry;
    uint64_t nOffset = 0;
    uint64_t nLength = 0;
};

// Splits data into parts of nPartSize bytes (the last may be shorter). A file
// that fits in one part is not split: one entry with nPartCount 0 whose part
// name is the file name. Otherwise the parts are named by
// MakePartName(strFileName, k, count). Empty when nPartSize is 0 or does not
// fit in 31 bits.
std::vector<FilePart> SplitIntoParts(const std::string& strFileName, const void* data, uint64_t nSize,
                                     uint64_t nPartSize);

// "name.001", "name.002", ... with at least three digits; when that would be
// longer than 31 characters the name is shortened and a hash of the whole
// name keeps it distinct: "longnam~1a2b3c4d.001".
std::string MakePartName(const std::string& strFileName, int nPartNo, int nPartCount);

// Why a file name cannot be listed in a catalogue, or "" when it can.
std::string CheckCatalogueFileName(const std::string& strFileName);

// Splits the file at strSourcePath into parts of nPartSize bytes, as
// SplitIntoParts names them, writes each part into strOutDir under its part
// name and appends the entries. Reads the file one part at a time. false
// with strError set when the file cannot be read, a name cannot be listed or
// a part cannot be written.
bool WriteFileParts(const std::string& strSourcePath, const std::string& strFileName, const std::string& strOutDir,
                    uint64_t nPartSize, std::vector<CatalogueEntry>& entries, std::string& strError);

// Writes BuildCatalogue(entries) to strPath. false with strError on failure,
// also when the catalogue would not fit in CATALOGUE_MAX_BYTES.
bool WriteCatalogueFile(const std::string& strPath, const std::vector<CatalogueEntry>& entries,
                        std::string& strError);
