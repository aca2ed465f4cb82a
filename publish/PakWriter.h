// Writing Pak archives: the publisher's side of PakExtractor. Members are
// stored or coded with a prefix code built from their byte frequencies.
//
// The tables it writes keep the decoder's rules: a complete prefix code of
// at least two codes (a member with one distinct byte, or none, still gets
// two), code lengths 1 to 64, entries sorted by their code field in
// descending order (which groups them by their first two bits), header
// word 1.
#pragma once

#include "archive/StreamDecoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum PakMode {
    PAK_MODE_AUTO,   // coded, unless coding does not make the member smaller
    PAK_MODE_STORE,  // stored unchanged
    PAK_MODE_CODE,   // always coded
};

struct PakInput {
    std::string strName;  // plain file name, 1 to 31 bytes, no '/' or '\\', not . or ..
    std::string strData;  // the member's bytes
    PakMode nMode = PAK_MODE_AUTO;
};

// A complete prefix code for the byte frequencies (entries for the bytes
// that occur, plus filler codes up to two), sorted by code descending.
std::vector<CodeEntry> BuildPrefixCode(const uint64_t (&qwFrequency)[256]);

// One coded stream for the bytes: header word, count, table, coded bits,
// the last byte filled with zero bits.
std::string EncodePakStream(const void* pData, size_t nSize);

// Little-endian pieces, for callers that lay out archives by hand.
void AppendInt32(std::string* pOut, int32_t nValue);
void AppendUInt64(std::string* pOut, uint64_t qwValue);
// The 44-byte record; strName is cut or zero-padded to 32 bytes.
void AppendPakRecord(std::string* pOut, const std::string& strName, int32_t nCompressed, int32_t nUnpackedSize,
                     int32_t nStoredSize);
// The magic words and the member count.
void AppendPakHeader(std::string* pOut, int32_t nCount);

// One member's record and data as BuildPakArchive writes them; false for a
// name that is not a plain file name or data of 2 GiB or more.
bool AppendPakMember(std::string* pOut, const PakInput& input, bool* pbCoded = nullptr);

// The complete archive in memory; empty when an input is refused.
std::string BuildPakArchive(const std::vector<PakInput>& inputs);

// Writes the archive to pszPath ("wb"). 0, -1 an input is refused, -2 the
// file cannot be written.
int WritePakArchive(const char* pszPath, const std::vector<PakInput>& inputs);
