// Unpacking a Pak archive. The archive comes from the network, so every
// read is checked: a record or stored data that runs past the end of the
// archive ends the extraction, a member name that could leave the folder is
// refused, and counts and sizes never decide an allocation.
#include "archive/PakExtractor.h"

#include "archive/StreamDecoder.h"
#include "platform/system/LittleEndian.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Output paths are at most this long, as in the rest of the program.
constexpr size_t kMaxPath = 255;

// Progress text on standard output, each piece as it comes.
class CStandardOutput : public CPakTextSink {
public:
    void Write(const char* pszText) override
    {
        std::fputs(pszText, stdout);
        std::fflush(stdout);
    }
};

CPakTextSink& StandardOutput()
{
    static CStandardOutput s_out;
    return s_out;
}

// One piece of progress text, formatted as printf does.
__attribute__((format(printf, 2, 3))) void Say(CPakTextSink& text, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    std::string strText(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(strText.data(), strText.size() + 1, pszFormat, again);
    va_end(again);
    text.Write(strText.c_str());
}

bool ReadInt32(FILE* pFile, int32_t* pnValue)
{
    unsigned char by[4];
    if (std::fread(by, 1, 4, pFile) != 4)
        return false;
    *pnValue = static_cast<int32_t>(ReadLe32(by));
    return true;
}

// The 44-byte record, field by field.
bool ReadRecord(FILE* pFile, PakMemberRecord* pRecord)
{
    return std::fread(pRecord->szName, 1, PAK_NAME_SIZE, pFile) == size_t(PAK_NAME_SIZE) &&
           ReadInt32(pFile, &pRecord->nCompressed) && ReadInt32(pFile, &pRecord->nUnpackedSize) &&
           ReadInt32(pFile, &pRecord->nStoredSize);
}

// Opens the archive and reads the magic and the member count. 0, or one of
// the results -1, -2, -3 with its line already written.
int OpenArchive(const char* pszArchive, FILE** ppArchive, int32_t* pnCount, CPakTextSink& text)
{
    *ppArchive = nullptr;
    FILE* pArchive = std::fopen(pszArchive, "rb");
    if (!pArchive) {
        Say(text, "Cannot open file %s!\n", pszArchive);
        return PAK_CANNOT_OPEN;
    }
    int32_t nMagic1 = 0, nMagic2 = 0;
    if (!ReadInt32(pArchive, &nMagic1) || !ReadInt32(pArchive, &nMagic2) || nMagic1 != PAK_MAGIC_1 ||
        nMagic2 != PAK_MAGIC_2) {
        std::fclose(pArchive);
        Say(text, "Not a Pak File!\n");
        return PAK_NOT_PAK;
    }
    if (!ReadInt32(pArchive, pnCount)) {
        std::fclose(pArchive);
        Say(text, "Archive truncated!\n");
        return PAK_TRUNCATED;
    }
    *ppArchive = pArchive;
    return PAK_OK;
}

// The name for a progress line: up to its zero byte or 32 bytes, control
// characters shown as '?' so that a name cannot steer the terminal.
std::string PrintableName(const char* pName)
{
    std::string str;
    for (int k = 0; k < PAK_NAME_SIZE && pName[k] != '\0'; ++k) {
        unsigned char c = static_cast<unsigned char>(pName[k]);
        str += (c < 0x20 || c == 0x7F) ? '?' : char(c);
    }
    return str;
}

// A worse result replaces a milder one: -3, then -4, then -5, then 0.
int Severity(int nResult)
{
    switch (nResult) {
    case PAK_TRUNCATED: return 3;
    case PAK_DAMAGED: return 2;
    case PAK_NOT_WRITTEN: return 1;
    default: return 0;
    }
}

void Worsen(int* pnResult, int nResult)
{
    if (Severity(nResult) > Severity(*pnResult))
        *pnResult = nResult;
}

// The member's output file. Writing stops at the first failure; the data
// is still consumed by the caller, and the file is removed in the end.
class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile() { Close(); }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Creates the file, replacing one of that name.
    void Open(const char* pszPath)
    {
        m_strPath = pszPath;
        m_pFile = std::fopen(pszPath, "wb");
    }

    bool IsOpen() const { return m_pFile != nullptr; }
    void Write(const void* pData, size_t nBytes)
    {
        if (m_pFile && std::fwrite(pData, 1, nBytes, m_pFile) != nBytes)
            Fail();
    }

    // Closes the file; true when every byte reached it.
    bool Close()
    {
        if (m_pFile) {
            if (std::fclose(m_pFile) != 0)
                m_bFailed = true;
            m_pFile = nullptr;
            if (m_bFailed)
                std::remove(m_strPath.c_str());
        }
        return !m_bFailed;
    }

    // Closes and removes the file: it must not be left short.
    void Discard()
    {
        Fail();
    }

private:
    void Fail()
    {
        m_bFailed = true;
        if (m_pFile) {
            std::fclose(m_pFile);
            m_pFile = nullptr;
            std::remove(m_strPath.c_str());
        }
    }

    std::string m_strPath;
    FILE* m_pFile = nullptr;
    bool m_bFailed = false;
};

// Decodes a coded member of nSize bytes into pOut (which may be closed or
// absent: the data is consumed all the same). True when every symbol decoded.
bool DecodeMember(FILE* pArchive, int64_t nSize, COutputFile* pOut)
{
    int nStatus = 1;
    int32_t nHeaderWord = 0;
    CStreamDecoder decoder(pArchive, &nStatus, &nHeaderWord);
    unsigned char byBuffer[PAK_BLOCK_SIZE];
    bool bIntact = true;
    int64_t j = 0;
    while (j < nSize) {
        size_t nBlock = size_t(std::min<int64_t>(PAK_BLOCK_SIZE, nSize - j));
        if (!decoder.HasTable() || decoder.DataEnded()) {
            // Every further symbol is -1 and reads nothing: its low byte.
            std::memset(byBuffer, 0xFF, nBlock);
            bIntact = false;
            if (!pOut || !pOut->IsOpen())
                break;
        } else if (decoder.DecodeBytes(byBuffer, nBlock) != 0) {
            bIntact = false;
        }
        // Each block is written before the next symbol is decoded.
        if (pOut)
            pOut->Write(byBuffer, nBlock);
        j += int64_t(nBlock);
    }
    decoder.AlignToByte();
    return bIntact;
}

// Reads nSize stored bytes into pOut. False when the archive ends first.
bool CopyStored(FILE* pArchive, int64_t nSize, COutputFile* pOut)
{
    unsigned char byBuffer[PAK_BLOCK_SIZE];
    for (int64_t nLeft = nSize; nLeft > 0;) {
        size_t nBlock = size_t(std::min<int64_t>(PAK_BLOCK_SIZE, nLeft));
        if (std::fread(byBuffer, 1, nBlock, pArchive) != nBlock)
            return false;
        if (pOut)
            pOut->Write(byBuffer, nBlock);
        nLeft -= int64_t(nBlock);
    }
    return true;
}

bool IsSameFile(const char* pszA, const char* pszB)
{
    std::error_code ec;
    return std::filesystem::equivalent(pszA, pszB, ec) && !ec;
}

}  // namespace

const char* PakNameProblem(const char* pName)
{
    const void* pEnd = std::memchr(pName, '\0', PAK_NAME_SIZE);
    if (!pEnd)
        return "name not terminated";
    if (pName[0] == '\0')
        return "empty name";
    if (std::strcmp(pName, ".") == 0 || std::strcmp(pName, "..") == 0)
        return "name . or ..";
    if (std::strchr(pName, '/') || std::strchr(pName, '\\'))
        return "name contains a path separator";
    return nullptr;
}

int ExtractPakArchive(const char* pszArchive, const char* pszFolder, CPakTextSink* pText)
{
    CPakTextSink& text = pText ? *pText : StandardOutput();
    FILE* pArchive = nullptr;
    int32_t nCount = 0;
    int nResult = OpenArchive(pszArchive, &pArchive, &nCount, text);
    if (nResult != PAK_OK)
        return nResult;

    for (int32_t i = 0; i < nCount; ++i) {
        PakMemberRecord record;
        if (!ReadRecord(pArchive, &record)) {
            Say(text, "Archive truncated!\n");
            Worsen(&nResult, PAK_TRUNCATED);
            break;
        }
        Say(text, "Extracting file %s ... ", PrintableName(record.szName).c_str());

        // Decide where the member goes; a refused member is read all the
        // same, so that the next record is found at its place.
        const char* pszSkip = PakNameProblem(record.szName);
        std::string strPath;
        if (!pszSkip) {
            strPath = std::string(pszFolder) + record.szName;
            if (strPath.size() > kMaxPath)
                pszSkip = "path too long";
            else if (IsSameFile(strPath.c_str(), pszArchive))
                pszSkip = "it would replace the archive";
        }
        COutputFile out;
        if (!pszSkip)
            out.Open(strPath.c_str());
        bool bCreated = out.IsOpen();

        bool bIntact = true;
        if (record.nCompressed != 0) {
            bIntact = DecodeMember(pArchive, std::max<int32_t>(record.nUnpackedSize, 0), &out);
        } else if (!CopyStored(pArchive, std::max<int32_t>(record.nStoredSize, 0), &out)) {
            out.Discard();
            Say(text, "archive truncated!\n");
            Worsen(&nResult, PAK_TRUNCATED);
            break;
        }
        bool bWritten = out.Close();

        if (pszSkip) {
            Say(text, "skipped (%s)\n", pszSkip);
            Worsen(&nResult, PAK_NOT_WRITTEN);
        } else if (!bCreated) {
            Say(text, "cannot create file!\n");
            Worsen(&nResult, PAK_NOT_WRITTEN);
        } else if (!bWritten) {
            Say(text, "cannot write file!\n");
            Worsen(&nResult, PAK_NOT_WRITTEN);
        } else if (!bIntact) {
            Say(text, "damaged data!\n");
            Worsen(&nResult, PAK_DAMAGED);
        } else {
            Say(text, "done\n");
        }
    }

    std::fclose(pArchive);
    return nResult;
}

int ListPakArchive(const char* pszArchive, std::vector<PakMemberInfo>* pMembers)
{
    pMembers->clear();
    FILE* pArchive = nullptr;
    int32_t nCount = 0;
    int nResult = OpenArchive(pszArchive, &pArchive, &nCount, StandardOutput());
    if (nResult != PAK_OK)
        return nResult;

    for (int32_t i = 0; i < nCount; ++i) {
        PakMemberRecord record;
        if (!ReadRecord(pArchive, &record)) {
            nResult = PAK_TRUNCATED;
            break;
        }
        PakMemberInfo info;
        info.strName = std::string(record.szName, strnlen(record.szName, PAK_NAME_SIZE));
        info.bCompressed = record.nCompressed != 0;
        long nStart = std::ftell(pArchive);
        if (info.bCompressed) {
            info.nUnpackedSize = std::max<int32_t>(record.nUnpackedSize, 0);
            info.bDamaged = !DecodeMember(pArchive, info.nUnpackedSize, nullptr);
        } else {
            info.nUnpackedSize = std::max<int32_t>(record.nStoredSize, 0);
            if (!CopyStored(pArchive, info.nUnpackedSize, nullptr)) {
                nResult = PAK_TRUNCATED;
                break;
            }
        }
        info.nPackedSize = std::ftell(pArchive) - nStart;
        if (info.bDamaged)
            Worsen(&nResult, PAK_DAMAGED);
        pMembers->push_back(info);
    }
    std::fclose(pArchive);
    return nResult;
}
