// dorevid-pak: create, list and extract Pak archives.
//
//   dorevid-pak c [--store] ARCHIVE FILE...   create ARCHIVE from the files
//   dorevid-pak t ARCHIVE                     list the members
//   dorevid-pak x ARCHIVE DESTDIR/            extract into DESTDIR
//
// Members are named after the files (their last path component, at most 31
// bytes). Each is coded with a prefix code from its byte frequencies unless
// --store is given or coding would not make it smaller.
#include "archive/PakExtractor.h"
#include "platform/system/StdFile.h"
#include "publish/PakWriter.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns the exit status for a malformed command line, so a caller can print the text and leave
// with one return statement. Status 1 is kept for work that was started and failed.
int Usage()
{
    std::fprintf(stderr,
                 "usage: dorevid-pak c [--store] ARCHIVE FILE...\n"
                 "       dorevid-pak t ARCHIVE\n"
                 "       dorevid-pak x ARCHIVE DESTDIR/\n");
    return 2;
}

bool ReadWholeFile(const char* pszPath, std::string* pData)
{
    FilePtr pFile(std::fopen(pszPath, "rb"));
    if (!pFile)
        return false;
    pData->clear();
    char byBuffer[65536];
    size_t n;
    while ((n = std::fread(byBuffer, 1, sizeof byBuffer, pFile.get())) > 0)
        pData->append(byBuffer, n);
    return !std::ferror(pFile.get());
}

// Takes the arguments after the command word. Every input is read and checked in memory before
// WritePakArchive is called, so a bad input ends the run before any writing starts.
int Create(int argc, char** argv)
{
    int i = 0;
    PakMode nMode = PAK_MODE_AUTO;
    if (i < argc && std::strcmp(argv[i], "--store") == 0) {
        nMode = PAK_MODE_STORE;
        ++i;
    }
    if (argc - i < 2)
        return Usage();
    const char* pszArchive = argv[i++];
    std::vector<PakInput> inputs;
    for (; i < argc; ++i) {
        PakInput input;
        std::string strPath = argv[i];
        size_t nSlash = strPath.find_last_of('/');
        input.strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
        input.nMode = nMode;
        if (!ReadWholeFile(argv[i], &input.strData)) {
            std::fprintf(stderr, "dorevid-pak: cannot read %s\n", argv[i]);
            return 1;
        }
        // A trial append to a scratch string, with empty data, tests the name alone. Doing it here
        // lets the message say which argument was refused.
        std::string strTest;
        if (!AppendPakMember(&strTest, PakInput{input.strName, std::string(), PAK_MODE_STORE})) {
            std::fprintf(stderr, "dorevid-pak: %s: the member name must be a plain file name of 1 to 31 bytes\n",
                         argv[i]);
            return 1;
        }
        // The largest size accepted is 2147483647 bytes, one less than 2 GiB.
        if (input.strData.size() > 0x7FFFFFFFu) {
            std::fprintf(stderr, "dorevid-pak: %s: a member must be smaller than 2 GiB\n", argv[i]);
            return 1;
        }
        inputs.push_back(std::move(input));
    }
    int nResult = WritePakArchive(pszArchive, inputs);
    if (nResult != 0) {
        std::fprintf(stderr, "dorevid-pak: cannot write %s\n", pszArchive);
        return 1;
    }
    return 0;
}

int List(const char* pszArchive)
{
    std::vector<PakMemberInfo> members;
    int nResult = ListPakArchive(pszArchive, &members);
    // Names as the extraction shows them: a control character in a name
    // neither breaks the line nor reaches the terminal.
    for (const PakMemberInfo& info : members)
        std::printf("%-31s %-6s %12lld %12lld%s\n", PakPrintableName(info.strName.c_str()).c_str(),
                    info.bCompressed ? "coded" : "stored",
                    static_cast<long long>(info.nUnpackedSize), static_cast<long long>(info.nPackedSize),
                    info.bDamaged ? "  damaged" : "");
    if (nResult == PAK_TRUNCATED)
        std::printf("Archive truncated!\n");
    std::fflush(stdout);
    return nResult == 0 ? 0 : 1;
}

int Extract(const char* pszArchive, const char* pszFolder)
{
    std::string strFolder = pszFolder;
    // "out" becomes "out/", while "out/" stays as it is. The empty test comes first because back()
    // must not be called on an empty string.
    if (strFolder.empty() || strFolder.back() != '/')
        strFolder += '/';
    int nResult = ExtractPakArchive(pszArchive, strFolder.c_str());
    if (nResult != 0)
        std::fprintf(stderr, "dorevid-pak: extraction of %s ended with result %d\n", pszArchive, nResult);
    return nResult == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    std::string strCommand = argv[1];
    // Create gets the count without program name and command: "dorevid-pak c a.pak f" has argc 4
    // and passes 2, the fewest it accepts.
    if (strCommand == "c")
        return Create(argc - 2, argv + 2);
    // A wrong number of arguments for t or x falls through to the usage text, just as an unknown
    // command does.
    if (strCommand == "t" && argc == 3)
        return List(argv[2]);
    if (strCommand == "x" && argc == 4)
        return Extract(argv[2], argv[3]);
    return Usage();
}
