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
    // The open descriptor keeps the data alive without a name, so closing the stream is all the
    // clean-up needed.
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

FilePtr PipeOf(const std::string& strBytes)
{
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    // Nobody reads yet, so the bytes must fit into the pipe's buffer or this write would block.
    const bool bWritten = write(fds[1], strBytes.data(), strBytes.size()) == ssize_t(strBytes.size());
    // With the write end closed, the reader meets the end of the data instead of waiting for more.
    close(fds[1]);
    FILE* pFile = bWritten ? fdopen(fds[0], "rb") : nullptr;
    if (!pFile)
        close(fds[0]);
    return FilePtr(pFile);
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string str;
    for (int n : values)
        str.push_back(char(n));
    return str;
}

std::string PackBits(const std::string& strBits)
{
    std::string strOut;
    int nBit = 0;
    for (char c : strBits) {
        if (c != '0' && c != '1')
            continue;
        if (nBit % 8 == 0)
            strOut.push_back('\0');
        // Bit 10, for example, is 0x80 >> 2 = 0x20 in the second byte.
        if (c == '1')
            strOut.back() = char(uint8_t(strOut.back()) | (0x80 >> (nBit % 8)));
        ++nBit;
    }
    return strOut;
}

CodeEntry Code(int32_t nSymbol, const std::string& strBits)
{
    CodeEntry entry{nSymbol, 0, 0};
    for (char c : strBits) {
        if (c == '1')
            entry.qwCode |= uint64_t(1) << (63 - entry.nLength);
        // Adds 1 for a digit and 0 for a blank.
        entry.nLength += c == '0' || c == '1';
    }
    return entry;
}

namespace {

void AppendLE(std::string* p, uint64_t n, int nBytes)
{
    for (int k = 0; k < nBytes; ++k)
        p->push_back(char((n >> (8 * k)) & 0xFF));
}

}  // namespace

std::string CodedStream(const std::vector<CodeEntry>& table, const std::string& strCoded,
                        std::optional<int32_t> nCount)
{
    std::string s;
    AppendLE(&s, 1, 4);
    AppendLE(&s, uint32_t(nCount.value_or(int32_t(table.size()))), 4);
    for (const CodeEntry& e : table) {
        AppendLE(&s, uint32_t(e.nSymbol), 4);
        AppendLE(&s, uint32_t(e.nLength), 4);
        AppendLE(&s, e.qwCode, 8);
    }
    return s + strCoded;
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
    FilePtr pFile(std::fopen(strPath.c_str(), "wb"));
    if (!pFile)
        return false;
    bool bOk = std::fwrite(strData.data(), 1, strData.size(), pFile.get()) == strData.size();
    return std::fclose(pFile.release()) == 0 && bOk;
}

bool ReadFile(const std::string& strPath, std::string* pData)
{
    FilePtr pFile(std::fopen(strPath.c_str(), "rb"));
    if (!pFile)
        return false;
    pData->clear();
    char byBuffer[65536];
    size_t n;
    while ((n = std::fread(byBuffer, 1, sizeof byBuffer, pFile.get())) > 0)
        pData->append(byBuffer, n);
    return true;
}
