#include "ArchiveTestUtil.h"

#include "TestFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

FilePtr StreamOf(const std::string& strBytes)
{
    // A file without a name below the scratch root, gone once closed.
    std::string strPattern = testfiles::TempRoot() + "/dorevid-stream-XXXXXX";
    const int fd = mkstemp(strPattern.data());
    if (fd < 0)
        return nullptr;
    unlink(strPattern.c_str());
    FILE* pFile = fdopen(fd, "w+b");
    if (!pFile) {
        close(fd);
        return nullptr;
    }
    std::fwrite(strBytes.data(), 1, strBytes.size(), pFile);
    std::rewind(pFile);
    return FilePtr(pFile);
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string str;
    for (int n : values)
        str.push_back(char(n));
    return str;
}

CScratchFolder::CScratchFolder()
{
    m_path = testfiles::MakeTempDir("dorevid-archive-");
}

CScratchFolder::~CScratchFolder()
{
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

bool WriteFile(const std::string& strPath, const std::string& strData)
{
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    bool bOk = std::fwrite(strData.data(), 1, strData.size(), pFile) == strData.size();
    return std::fclose(pFile) == 0 && bOk;
}

bool ReadFile(const std::string& strPath, std::string* pData)
{
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile)
        return false;
    pData->clear();
    char byBuffer[65536];
    size_t n;
    while ((n = std::fread(byBuffer, 1, sizeof byBuffer, pFile)) > 0)
        pData->append(byBuffer, n);
    std::fclose(pFile);
    return true;
}
