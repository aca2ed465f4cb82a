// The Pak archive extractor: unpacks every member of a Pak archive into a
// folder, one progress line per member on the standard output.
//
// Archive layout (little-endian, signed 32-bit): the magic words 0x6650616B
// and 0x51444475 ("kaPfuDDQ"), the member count, then per member a 44-byte
// PakMemberRecord followed by the member's data (stored bytes, or a coded
// stream as CStreamDecoder reads it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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
// here wins over those after it, also within one member (truncation ends
// the extraction at once). A cancel ends it at once too, and its result is
// PAK_CANCELLED whatever happened before. A second member of a name, and a
// negative size, are damage (PAK_DAMAGED).
enum PakExtractResult {
    PAK_OK = 0,
    PAK_CANNOT_OPEN = -1,   // the archive cannot be opened
    PAK_NOT_PAK = -2,       // the archive does not begin with the Pak magic
    PAK_TRUNCATED = -3,     // the archive ended inside a record, a table or a member's data
    PAK_DAMAGED = -4,       // a coded member held data that could not be decoded, or
                            // claimed more bytes than the rest of the archive can decode to
    PAK_NOT_WRITTEN = -5,   // a member's file was refused (its name, a path over 255
                            // characters, too little free space) or could not be written
    PAK_MISSING_MEMBER = -6,  // every member unpacked, but none has the name the caller
                              // requires (PakExtractRules::strRequiredMember)
    PAK_CANCELLED = -10,    // the caller asked to stop (the value of TRANSFER_CANCELLED)
};

// Where the extractor's progress text goes: "Extracting file NAME ... "
// and the member's outcome ("done\n"), or a line about the archive itself.
class CPakTextSink {
public:
    virtual ~CPakTextSink() = default;
    virtual void Write(const char* pszText) = 0;
};

// Asked before every member and every block of 4096 bytes whether to stop.
using PakCancelCheck = std::function<bool()>;

// What the caller knows of the destination folder. Names are compared
// without regard to the case of A-Z, as the program looks its files up.
struct PakExtractRules {
    // Files the caller keeps in the folder (those it downloads there, which
    // it checks again on every run): a member of such a name is refused.
    std::vector<std::string> reservedNames;
    // A member the archive must unpack, such as the program the caller will
    // start from the folder; empty: none. Without it, an archive whose
    // members are otherwise all right is PAK_MISSING_MEMBER.
    std::string strRequiredMember;
};

// How the extractor reaches its files: the archive it reads and the
// members it writes. Each member is written to a new file that takes the
// member's name only when KeepMember is called, so that a member cut short
// or refused leaves whatever had that name. Without one (nullptr) the C
// streams are used on the paths as they stand; the engine hands one that
// opens every file relative to the folder's descriptor.
class CPakFiles {
public:
    virtual ~CPakFiles() = default;
    // The archive, open for reading; nullptr when it cannot be opened.
    virtual FILE* OpenArchive(const char* pszArchive) = 0;
    // A new, empty file for member strName of the folder pszFolder (one at
    // a time); nullptr when it cannot be made.
    virtual FILE* CreateMember(const char* pszFolder, const std::string& strName) = 0;
    // Closes pFile and puts it in place under its member's name; false when
    // what was written did not reach the disk whole (nothing is then left).
    virtual bool KeepMember(FILE* pFile) = 0;
    // Closes pFile and removes it.
    virtual void DropMember(FILE* pFile) = 0;
};

// Unpacks the archive pszArchive into the folder pszFolder, which must exist
// and end with '/' (the member name is appended to it as it stands). Members
// whose names could leave the folder, hold control characters, or are
// reserved by rules are not written; their data is still consumed, as is a
// second member of a name, which is not written either. No member file is left shorter than its record says: a member
// cut short by the end of the archive, or by a cancel, is removed, and one
// whose size the archive cannot hold, or that would not fit in the folder's
// free space, is never created. The progress text goes to pText, or to
// standard output when it is nullptr. When fnCancelled (if given) answers
// true, the extraction ends with PAK_CANCELLED; the members done so far
// stay. Files are reached through pFiles (see CPakFiles). Returns one of
// PakExtractResult.
int ExtractPakArchive(const char* pszArchive, const char* pszFolder, CPakTextSink* pText = nullptr,
                      const PakCancelCheck& fnCancelled = {}, const PakExtractRules& rules = {},
                      CPakFiles* pFiles = nullptr);

// Why a member name is refused as a file name in the destination folder
// (no zero byte within the 32 bytes, empty, . or .., a path separator, a
// control character: a byte below 0x20 or 0x7F); nullptr when it is
// acceptable. pName points at the record's 32 bytes.
const char* PakNameProblem(const char* pName);

// A member name as the progress lines show it: up to its zero byte or 32
// bytes, each control character as '?', so that a name cannot steer the
// terminal.
std::string PakPrintableName(const char* pName);

// One member as listed by ListPakArchive.
struct PakMemberInfo {
    std::string strName;     // the name as recorded (up to the zero byte)
    bool bCompressed = false;
    int64_t nUnpackedSize = 0;  // bytes the member unpacks to
    int64_t nPackedSize = 0;    // bytes its data takes in the archive
    bool bDamaged = false;      // coded data that did not decode, a negative size, or
                                // a second member of the name
};

// Walks the archive without writing anything. Returns 0, or -1, -2, -3 as
// ExtractPakArchive would; *pMembers receives the members read so far.
int ListPakArchive(const char* pszArchive, std::vector<PakMemberInfo>* pMembers);
