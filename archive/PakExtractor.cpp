// Unpacking a Pak archive. The archive comes from the network, so every
// read is checked: a record or stored data that runs past the end of the
// archive ends the extraction, a member name that could leave the folder or
// steer a terminal is refused, as is one that would replace a file the
// caller keeps in the folder, and counts and sizes never decide an
// allocation.
#include "archive/PakExtractor.h"

#include "archive/StreamDecoder.h"
#include "platform/system/Ascii.h"
#include "platform/system/LittleEndian.h"
#include "platform/system/StdFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

// The C streams on paths: a member is written as ".NAME.part-N" beside
// its name (created exclusively) and renamed to it when complete.
class CStandardFiles : public CPakFiles {
public:
    FILE* OpenArchive(const char* pszArchive) override { return std::fopen(pszArchive, "rb"); }
    FILE* CreateMember(const char* pszFolder, const std::string& strName) override
    {
        m_strPath = std::string(pszFolder) + strName;
        // A folder in the way could not be replaced.
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(m_strPath, ec)))
            return nullptr;
        for (int nTry = 0; nTry < 100; ++nTry) {
            m_strTemp = std::string(pszFolder) + "." + strName + ".part-" + std::to_string(++m_nCounter);
            if (FILE* pFile = std::fopen(m_strTemp.c_str(), "wbx"))
                return pFile;
        }
        return nullptr;
    }
    bool KeepMember(FILE* pFile) override
    {
        const bool bClosed = std::fclose(pFile) == 0;
        if (bClosed && std::rename(m_strTemp.c_str(), m_strPath.c_str()) == 0)
            return true;
        std::remove(m_strTemp.c_str());
        return false;
    }
    void DropMember(FILE* pFile) override
    {
        std::fclose(pFile);
        std::remove(m_strTemp.c_str());
    }

private:
    std::string m_strPath;
    std::string m_strTemp;
    unsigned m_nCounter = 0;
};

// Opens the archive and reads the magic and the member count into *pArchive
// and *pnCount. 0, or one of the results -1, -2, -3 with its line already
// written; *pArchive is then empty.
int OpenArchive(const char* pszArchive, FilePtr* pArchive, int32_t* pnCount, CPakTextSink& text, CPakFiles& files)
{
    pArchive->reset();
    FilePtr pFile(files.OpenArchive(pszArchive));
    if (!pFile) {
        Say(text, "Cannot open file %s!\n", pszArchive);
        return PAK_CANNOT_OPEN;
    }
    int32_t nMagic1 = 0, nMagic2 = 0;
    if (!ReadInt32(pFile.get(), &nMagic1) || !ReadInt32(pFile.get(), &nMagic2) || nMagic1 != PAK_MAGIC_1 ||
        nMagic2 != PAK_MAGIC_2) {
        pFile.reset();
        Say(text, "Not a Pak File!\n");
        return PAK_NOT_PAK;
    }
    if (!ReadInt32(pFile.get(), pnCount)) {
        pFile.reset();
        Say(text, "Archive truncated!\n");
        return PAK_TRUNCATED;
    }
    *pArchive = std::move(pFile);
    return PAK_OK;
}

bool IsControlCharacter(char ch)
{
    const unsigned char c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
}

// The record's name up to its zero byte or 32 bytes.
std::string_view RecordName(const PakMemberRecord& record)
{
    return std::string_view(record.szName, strnlen(record.szName, PAK_NAME_SIZE));
}

bool IsReservedName(const PakExtractRules& rules, std::string_view name)
{
    return std::any_of(rules.reservedNames.begin(), rules.reservedNames.end(),
                       [name](const std::string& strReserved) { return AsciiEqualNoCase(strReserved, name); });
}

// The names of the members read so far, as the program compares file names.
class CMemberNames {
public:
    // Whether a member of this name came before; the name is noted.
    bool SeenBefore(const PakMemberRecord& record)
    {
        return !m_names.insert(AsciiLowerCopy(RecordName(record))).second;
    }

private:
    std::set<std::string> m_names;
};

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

// The member's output file, written under a temporary name and put in
// place by Close. Writing stops at the first failure; the data is still
// consumed by the caller, and the temporary file is removed in the end.
class COutputFile {
public:
    explicit COutputFile(CPakFiles& files) : m_files(files) {}
    ~COutputFile() { Close(); }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Creates the file that becomes member strName of the folder.
    void Open(const char* pszFolder, const std::string& strName) { m_pFile = m_files.CreateMember(pszFolder, strName); }

    bool IsOpen() const { return m_pFile != nullptr; }
    void Write(const void* pData, size_t nBytes)
    {
        if (m_pFile && std::fwrite(pData, 1, nBytes, m_pFile) != nBytes)
            Fail();
    }

    // Closes the file and puts it in place; true when every byte reached
    // it. The close is the last write, so its result counts.
    bool Close()
    {
        if (m_pFile) {
            FILE* const pFile = std::exchange(m_pFile, nullptr);
            if (m_bFailed)
                m_files.DropMember(pFile);
            else if (!m_files.KeepMember(pFile))
                m_bFailed = true;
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
        if (m_pFile)
            m_files.DropMember(std::exchange(m_pFile, nullptr));
    }

    CPakFiles& m_files;
    FILE* m_pFile = nullptr;
    bool m_bFailed = false;
};

bool Cancelled(const PakCancelCheck& fnCancelled) { return fnCancelled && fnCancelled(); }

// Decodes nSize symbols of a coded member into pOut (which may be closed or
// absent: the data is consumed all the same), block by block. PAK_OK;
// PAK_DAMAGED when symbols did not decode (0xFF stands in their place);
// PAK_TRUNCATED when the archive ended first; PAK_CANCELLED.
int DecodeMember(CStreamDecoder& decoder, int64_t nSize, COutputFile* pOut, const PakCancelCheck& fnCancelled)
{
    unsigned char byBuffer[PAK_BLOCK_SIZE];
    int nResult = PAK_OK;
    for (int64_t j = 0; j < nSize;) {
        if (Cancelled(fnCancelled))
            return PAK_CANCELLED;
        size_t nBlock = size_t(std::min<int64_t>(PAK_BLOCK_SIZE, nSize - j));
        if (decoder.DecodeBytes(byBuffer, nBlock) != 0) {
            if (decoder.DataEnded())
                return PAK_TRUNCATED;
            nResult = PAK_DAMAGED;
        }
        // Each block is written before the next symbol is decoded.
        if (pOut)
            pOut->Write(byBuffer, nBlock);
        j += int64_t(nBlock);
    }
    decoder.AlignToByte();
    return nResult;
}

// Copies nSize stored bytes into pOut. PAK_OK, PAK_TRUNCATED when the
// archive ends first, or PAK_CANCELLED.
int CopyStored(FILE* pArchive, int64_t nSize, COutputFile* pOut, const PakCancelCheck& fnCancelled)
{
    unsigned char byBuffer[PAK_BLOCK_SIZE];
    for (int64_t nLeft = nSize; nLeft > 0;) {
        if (Cancelled(fnCancelled))
            return PAK_CANCELLED;
        size_t nBlock = size_t(std::min<int64_t>(PAK_BLOCK_SIZE, nLeft));
        if (std::fread(byBuffer, 1, nBlock, pArchive) != nBlock)
            return PAK_TRUNCATED;
        if (pOut)
            pOut->Write(byBuffer, nBlock);
        nLeft -= int64_t(nBlock);
    }
    return PAK_OK;
}

bool IsSameFile(const char* pszA, const char* pszB)
{
    std::error_code ec;
    return std::filesystem::equivalent(pszA, pszB, ec) && !ec;
}

// Bytes of the archive after its current position.
int64_t BytesLeft(FILE* pArchive, int64_t nArchiveSize)
{
    long nHere = std::ftell(pArchive);
    return nHere < 0 ? 0 : std::max<int64_t>(nArchiveSize - nHere, 0);
}

int64_t FileSize(FILE* pFile)
{
    long nHere = std::ftell(pFile);
    if (nHere < 0 || std::fseek(pFile, 0, SEEK_END) != 0)
        return -1;
    long nEnd = std::ftell(pFile);
    std::fseek(pFile, nHere, SEEK_SET);
    return nEnd;
}

// Whether nSize bytes fit into the folder's free space, counting the space
// of a file of that name, which the member replaces. True when the space
// cannot be learnt: the writes will tell.
bool FitsOnDisk(const char* pszFolder, const std::string& strPath, int64_t nSize)
{
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(pszFolder, ec);
    if (ec)
        return true;
    uintmax_t nFree = space.available;
    const uintmax_t nOld = std::filesystem::is_regular_file(strPath, ec) ? std::filesystem::file_size(strPath, ec) : 0;
    if (!ec)
        nFree += nOld;
    return uintmax_t(nSize) <= nFree;
}

// How one member went: its result and the end of its progress line.
struct MemberOutcome {
    int nResult = PAK_OK;
    std::string strLine = "done\n";
    bool bStop = false;  // nothing can be read after it
};

// A coded member's data: at most 8 symbols per byte (codes of one bit)
// from what the archive holds after the table, none without a table.
int64_t MostSymbols(const CStreamDecoder& decoder, int64_t nBytesLeft)
{
    return decoder.HasTable() ? nBytesLeft * 8 : 0;
}

// Unpacks the member of this record, which stands before the archive's
// current position; pszFolder == nullptr consumes it without writing (the
// listing). A second member of a name (bSecondOfName) is consumed without
// writing too, and is damage.
MemberOutcome UnpackMember(FILE* pArchive, int64_t nArchiveSize, const PakMemberRecord& record, const char* pszArchive,
                           const char* pszFolder, const PakCancelCheck& fnCancelled, const PakExtractRules& rules,
                           bool bSecondOfName, CPakFiles& files)
{
    MemberOutcome outcome;
    const bool bCoded = record.nCompressed != 0;
    const int32_t nRecordedSize = bCoded ? record.nUnpackedSize : record.nStoredSize;
    // A negative size is no size, and nothing then tells where the member's
    // data ends: no record after it can be found.
    if (nRecordedSize < 0)
        return MemberOutcome{PAK_DAMAGED, "damaged (negative size)!\n", true};
    const int64_t nSize = nRecordedSize;

    // Where the member goes; a refused member is read all the same, so
    // that the next record is found at its place.
    const char* pszSkip = nullptr;
    std::string strPath;
    if (pszFolder && !bSecondOfName) {
        pszSkip = PakNameProblem(record.szName);
        if (!pszSkip) {
            strPath = std::string(pszFolder) + record.szName;
            if (strPath.size() > kMaxPath)
                pszSkip = "path too long";
            else if (IsSameFile(strPath.c_str(), pszArchive))
                pszSkip = "it would replace the archive";
            else if (IsReservedName(rules, RecordName(record)))
                pszSkip = "it would replace a downloaded file";
        }
    }
    const bool bWrite = pszFolder && !bSecondOfName && !pszSkip;

    // What the archive can hold of the member decides before anything is
    // created: a size it cannot reach is no member to write.
    std::unique_ptr<CStreamDecoder> pDecoder;
    if (bCoded) {
        int nStatus = 1;
        int32_t nHeaderWord = 0;
        pDecoder = std::make_unique<CStreamDecoder>(pArchive, &nStatus, &nHeaderWord);
        if (pDecoder->TableCutShort())
            return MemberOutcome{PAK_TRUNCATED, "archive truncated!\n", true};
        if (nSize > MostSymbols(*pDecoder, BytesLeft(pArchive, nArchiveSize))) {
            // Without a table the next record follows the header word (or the
            // count); with one, the data claimed would run past the archive's end.
            return MemberOutcome{PAK_DAMAGED, "damaged data!\n", pDecoder->HasTable()};
        }
    } else if (nSize > BytesLeft(pArchive, nArchiveSize)) {
        return MemberOutcome{PAK_TRUNCATED, "archive truncated!\n", true};
    }
    if (bWrite && !FitsOnDisk(pszFolder, strPath, nSize))
        pszSkip = "not enough disk space";

    COutputFile out(files);
    if (bWrite && !pszSkip)
        out.Open(pszFolder, record.szName);
    const bool bCreated = out.IsOpen();
    const int nData = bCoded ? DecodeMember(*pDecoder, nSize, &out, fnCancelled)
                             : CopyStored(pArchive, nSize, &out, fnCancelled);
    if (nData == PAK_CANCELLED || nData == PAK_TRUNCATED) {
        out.Discard();
        return nData == PAK_CANCELLED ? MemberOutcome{PAK_CANCELLED, "cancelled\n", true}
                                      : MemberOutcome{PAK_TRUNCATED, "archive truncated!\n", true};
    }
    const bool bWritten = out.Close();

    // The worse of the data's and the file's faults is the member's.
    if (bSecondOfName)
        return MemberOutcome{PAK_DAMAGED, "damaged (a second member of this name)!\n", false};
    if (nData == PAK_DAMAGED)
        return MemberOutcome{PAK_DAMAGED, "damaged data!\n", false};
    if (!pszFolder)
        return outcome;
    if (pszSkip)
        return MemberOutcome{PAK_NOT_WRITTEN, std::string("skipped (") + pszSkip + ")\n", false};
    if (!bCreated)
        return MemberOutcome{PAK_NOT_WRITTEN, "cannot create file!\n", false};
    if (!bWritten)
        return MemberOutcome{PAK_NOT_WRITTEN, "cannot write file!\n", false};
    return outcome;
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
    if (std::any_of(pName, static_cast<const char*>(pEnd), IsControlCharacter))
        return "name contains a control character";
    return nullptr;
}

std::string PakPrintableName(const char* pName)
{
    std::string str;
    for (int k = 0; k < PAK_NAME_SIZE && pName[k] != '\0'; ++k)
        str += IsControlCharacter(pName[k]) ? '?' : pName[k];
    return str;
}

int ExtractPakArchive(const char* pszArchive, const char* pszFolder, CPakTextSink* pText,
                      const PakCancelCheck& fnCancelled, const PakExtractRules& rules, CPakFiles* pFiles)
{
    CPakTextSink& text = pText ? *pText : StandardOutput();
    CStandardFiles standardFiles;
    CPakFiles& files = pFiles ? *pFiles : standardFiles;
    FilePtr pArchive;
    int32_t nCount = 0;
    int nResult = OpenArchive(pszArchive, &pArchive, &nCount, text, files);
    if (nResult != PAK_OK)
        return nResult;
    const int64_t nArchiveSize = FileSize(pArchive.get());
    CMemberNames names;
    bool bRequiredUnpacked = false;

    for (int32_t i = 0; i < nCount; ++i) {
        if (Cancelled(fnCancelled)) {
            nResult = PAK_CANCELLED;
            break;
        }
        PakMemberRecord record;
        if (!ReadRecord(pArchive.get(), &record)) {
            Say(text, "Archive truncated!\n");
            Worsen(&nResult, PAK_TRUNCATED);
            break;
        }
        Say(text, "Extracting file %s ... ", PakPrintableName(record.szName).c_str());
        const bool bSecondOfName = names.SeenBefore(record);
        MemberOutcome outcome = UnpackMember(pArchive.get(), nArchiveSize, record, pszArchive, pszFolder, fnCancelled,
                                             rules, bSecondOfName, files);
        text.Write(outcome.strLine.c_str());
        if (outcome.nResult == PAK_CANCELLED) {
            nResult = PAK_CANCELLED;
            break;
        }
        if (outcome.nResult == PAK_OK && AsciiEqualNoCase(RecordName(record), rules.strRequiredMember))
            bRequiredUnpacked = true;
        Worsen(&nResult, outcome.nResult);
        if (outcome.bStop)
            break;
    }
    if (nResult == PAK_OK && !rules.strRequiredMember.empty() && !bRequiredUnpacked) {
        Say(text, "No %s in the archive!\n", PakPrintableName(rules.strRequiredMember.c_str()).c_str());
        nResult = PAK_MISSING_MEMBER;
    }
    return nResult;
}

int ListPakArchive(const char* pszArchive, std::vector<PakMemberInfo>* pMembers)
{
    pMembers->clear();
    CStandardFiles files;
    FilePtr pArchive;
    int32_t nCount = 0;
    int nResult = OpenArchive(pszArchive, &pArchive, &nCount, StandardOutput(), files);
    if (nResult != PAK_OK)
        return nResult;
    const int64_t nArchiveSize = FileSize(pArchive.get());
    CMemberNames names;

    for (int32_t i = 0; i < nCount; ++i) {
        PakMemberRecord record;
        if (!ReadRecord(pArchive.get(), &record)) {
            nResult = PAK_TRUNCATED;
            break;
        }
        PakMemberInfo info;
        info.strName = std::string(RecordName(record));
        info.bCompressed = record.nCompressed != 0;
        info.nUnpackedSize = std::max<int32_t>(info.bCompressed ? record.nUnpackedSize : record.nStoredSize, 0);
        long nStart = std::ftell(pArchive.get());
        const bool bSecondOfName = names.SeenBefore(record);
        MemberOutcome outcome =
            UnpackMember(pArchive.get(), nArchiveSize, record, pszArchive, nullptr, {}, {}, bSecondOfName, files);
        if (outcome.nResult == PAK_TRUNCATED) {
            nResult = PAK_TRUNCATED;
            break;
        }
        info.bDamaged = outcome.nResult == PAK_DAMAGED;
        info.nPackedSize = std::ftell(pArchive.get()) - nStart;
        if (info.bDamaged)
            Worsen(&nResult, PAK_DAMAGED);
        pMembers->push_back(info);
        if (outcome.bStop)
            break;
    }
    return nResult;
}
