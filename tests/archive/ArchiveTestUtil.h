// Helpers for the archive suites: byte streams as C streams, coded streams
// built from tables written as bits, a decoder on a stream of its own,
// scratch folders, file contents.
#pragma once

#include "archive/StreamDecoder.h"
#include "platform/system/StdFile.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A seekable stream (a temporary file) holding the bytes, at offset 0.
FilePtr StreamOf(const std::string& strBytes);

// The bytes in a pipe, read from its other end: a stream that cannot seek.
FilePtr PipeOf(const std::string& strBytes);

// Bytes from a list of values 0..255.
std::string Bytes(std::initializer_list<int> values);

// Bits written as '0' and '1' (blanks between them for the reader), packed
// from bit 7 down as the decoder consumes them; the last byte is filled
// with zero bits.
std::string PackBits(const std::string& strBits);

// A table entry whose code is written as bits: Code('C', "1110") has length
// 4 and the code 1110 in its top bits.
CodeEntry Code(int32_t nSymbol, const std::string& strBits);

// A coded stream: header word 1, the entry count (the table's own unless
// given), the entries as symbol, length and code, then strCoded.
std::string CodedStream(const std::vector<CodeEntry>& table, const std::string& strCoded,
                        std::optional<int32_t> nCount = std::nullopt);

// A decoder constructed on a stream of its own, with what the construction
// reported. The decoder can be ended before the stream, to see where it
// leaves the stream.
struct DecoderOn {
    explicit DecoderOn(FilePtr pOwnStream) : pStream(std::move(pOwnStream))
    {
        decoder.emplace(pStream.get(), &nStatus, &nHeader);
    }
    CStreamDecoder& operator*() { return *decoder; }
    CStreamDecoder* operator->() { return &*decoder; }
    long Position() const { return std::ftell(pStream.get()); }

    FilePtr pStream;
    int nStatus = -7;
    int32_t nHeader = -7;
    std::optional<CStreamDecoder> decoder;
};

// A fresh folder below $TMPDIR (else /tmp), removed on destruction.
class CScratchFolder {
public:
    CScratchFolder();
    ~CScratchFolder();
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The folder as the extractor wants it: ending with '/'.
    std::string Folder() const { return m_path.string() + "/"; }
    std::string File(const std::string& strName) const { return (m_path / strName).string(); }
    // The names of what the folder holds.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path m_path;
};

bool WriteFile(const std::string& strPath, const std::string& strData);
// The file's bytes; false when it cannot be read.
bool ReadFile(const std::string& strPath, std::string* pData);
