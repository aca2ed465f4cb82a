// A whole Pak archive: written to a scratch file, extracted into a scratch
// folder (both below $TMPDIR, else /tmp), with the rules the download job
// gives: a file of the folder that no member may replace, and a member the
// archive must hold. Nothing may appear outside that folder, the kept file
// must stay as it was, and the extractor must return one of its results. Member files are capped at 1 MiB (a record
// may ask for 2 GiB of a member that does not decode); writes beyond that
// fail, as on a full disk.
#include "archive/PakExtractor.h"
#include "platform/system/StdFile.h"
#include "tests/support/TestFiles.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path root, out, archive;

    Scratch()
    {
        root = testfiles::MakeTempDir("fuzz_pakextract.");
        if (root.empty())
            abort();
        out = root / "out";
        fs::create_directory(out);
        archive = root / "input.pak";
        // The progress lines are not wanted here.
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            abort();
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static Scratch scratch;
    {
        // Closed at the end of this block, before the extractor reads it.
        const FilePtr pFile(std::fopen(scratch.archive.c_str(), "wb"));
        if (!pFile)
            return 0;
        std::fwrite(pData, 1, nSize, pFile.get());
    }

    static const char kKept[] = "a checked download";
    {
        const FilePtr pFile(std::fopen((scratch.out / "qdcsam.z").c_str(), "wb"));
        if (!pFile)
            return 0;
        std::fputs(kKept, pFile.get());
    }
    PakExtractRules rules;
    rules.reservedNames = {"setupwe.pak", "qdcsam.z"};
    rules.strRequiredMember = "setup.exe";

    std::string strFolder = scratch.out.string() + "/";
    int nResult = ExtractPakArchive(scratch.archive.c_str(), strFolder.c_str(), nullptr, {}, rules);
    if (nResult > 0 || nResult < PAK_MISSING_MEMBER)
        __builtin_trap();
    {
        const FilePtr pFile(std::fopen((scratch.out / "qdcsam.z").c_str(), "rb"));
        char by[sizeof kKept] = {};
        if (!pFile || std::fread(by, 1, sizeof by, pFile.get()) != sizeof kKept - 1 ||
            std::string(by) != kKept)
            __builtin_trap();
    }

    // Only the archive and the output folder may exist in the root.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch.root, ec))
        if (entry.path() != scratch.out && entry.path() != scratch.archive)
            __builtin_trap();
    for (const auto& entry : fs::directory_iterator(scratch.out, ec))
        fs::remove_all(entry.path(), ec);
    return 0;
}
