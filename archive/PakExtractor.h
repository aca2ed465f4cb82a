// The Pak archive extractor: unpacks every member of a Pak archive into a
// folder, one progress line per member on the standard output.
//
// Archive layout (little-endian, signed 32-bit): the magic words 0x6650616B
// and 0x51444475 ("kaPfuDDQ"), the member count, then per member a 44-byte
// PakMemberRecord followed by the member's data (stored bytes, or a coded
// stream as CStreamDecoder reads it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t PAK_MAGIC_1 = 0x6650616B;
constexpr int32_t PAK_MAGIC_2 = 0x51444475;
constexpr int PAK_NAME_SIZE = 32;
constexpr int PAK_RECORD_SIZE = 44;
constexpr int PAK_BLOCK_SIZE = 4096;

struct PakMemberRecord {
    char szName[PAK_NAME_SIZE];  // plain file name, zero-terminated within 32 bytes
    int32_t nCompressed;         // 0: stored; otherwise a coded stream
    int32_t nUnpackedSize;       // coded members: the number of bytes they unpack to
    int32_t nStoredSize;         // stored members: the number of data bytes
};

// Results of ExtractPakArchive. When several faults occur, the first listed
// here wins over those after it (truncation ends the extraction at once).
enum PakExtractResult {
    PAK_OK = 0,
    PAK_CANNOT_OPEN = -1,   // the archive cannot be opened
    PAK_NOT_PAK = -2,       // the archive does not begin with the Pak magic
    PAK_TRUNCATED = -3,     // the archive ended inside a record or stored data
    PAK_DAMAGED = -4,       // a coded member held data that could not be decoded
    PAK_NOT_WRITTEN = -5,   // a member's file could not be created or written
};

// Where the extractor's progress text goes: "Extracting file NAME ... "
// and the member's outcome ("done\n"), or a line about the archive itself.
class CPakTextSink {
public:
    virtual ~CPakTextSink() = default;
    virtual void Write(const char* pszText) = 0;
};

// Unpacks the archive pszArchive into the folder pszFolder, which must exist
// and end with '/' (the member name is appended to it as it stands). Members
// whose names could leave the folder are not written; their data is still
// consumed. The progress text goes to pText, or to standard output when it
// is nullptr. Returns one of PakExtractResult.
int ExtractPakArchive(const char* pszArchive, const char* pszFolder, CPakTextSink* pText = nullptr);

// Why a member name is refused as a file name in the destination folder;
// nullptr when it is acceptable. pName points at the record's 32 bytes.
const char* PakNameProblem(const char* pName);

// One member as listed by ListPakArchive.
struct PakMemberInfo {
    std::string strName;     // the name as recorded (up to the zero byte)
    bool bCompressed = false;
    int64_t nUnpackedSize = 0;  // bytes the member unpacks to
    int64_t nPackedSize = 0;    // bytes its data takes in the archive
    bool bDamaged = false;      // coded data that did not decode
};

// Walks the archive without writing anything. Returns 0, or -1, -2, -3 as
// ExtractPakArchive would; *pMembers receives the members read so far.
int ListPakArchive(const char* pszArchive, std::vector<PakMemberInfo>* pMembers);
