// Helpers for the archive suites: byte streams as C streams, scratch
// folders, file contents.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(FILE* pFile) const
    {
        if (pFile)
            std::fclose(pFile);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A seekable stream (a temporary file) holding the bytes, at offset 0.
FilePtr StreamOf(const std::string& strBytes);

// Bytes from a list of values 0..255.
std::string Bytes(std::initializer_list<int> values);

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

private:
    std::filesystem::path m_path;
};

bool WriteFile(const std::string& strPath, const std::string& strData);
// The file's bytes; false when it cannot be read.
bool ReadFile(const std::string& strPath, std::string* pData);
