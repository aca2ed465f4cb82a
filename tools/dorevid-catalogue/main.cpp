// dorevid-catalogue: the publisher's side of netsetup.lib.
//
//   dorevid-catalogue build --part-size N [--order shuffled] [--seed S] SRC_DIR OUT_DIR
//       splits every file of SRC_DIR into parts of N bytes, writes the parts
//       and netsetup.lib into OUT_DIR
//   dorevid-catalogue list FILE
//       one line per entry, then the entry count and whether the checksum holds
//   dorevid-catalogue verify CATALOGUE DIR
//       checks each file of the catalogue in DIR, either joined (as the
//       program leaves it after a download) or as its separate parts (as the
//       server holds it)
//
// Exit status: 0 success, 1 a check failed, 2 wrong use or an I/O failure.
#include "catalogue/Catalogue.h"
#include "publish/CatalogueWriter.h"
#include "catalogue/Crc32.h"
#include "platform/system/Ascii.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: dorevid-catalogue build --part-size N [--order shuffled] [--seed S] SRC_DIR OUT_DIR\n"
                 "       dorevid-catalogue list FILE\n"
                 "       dorevid-catalogue verify CATALOGUE DIR\n");
    return 2;
}

bool ReadWholeFile(const std::string& strPath, std::vector<unsigned char>& out)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool ParseCount(const char* psz, uint64_t& n)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(psz, &end, 10);
    if (errno != 0 || end == psz || *end != 0 || psz[0] == '-')
        return false;
    n = v;
    return true;
}

// ---------------------------------------------------------------- build

int Build(int argc, char** argv)
{
    uint64_t nPartSize = 0;
    bool bShuffle = false;
    bool bSeed = false;
    uint64_t nSeed = 0;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--part-size" && i + 1 < argc) {
            if (!ParseCount(argv[++i], nPartSize) || nPartSize == 0 || nPartSize > 0x7FFFFFFF) {
                std::fprintf(stderr, "dorevid-catalogue: --part-size must be between 1 and 2147483647\n");
                return 2;
            }
        } else if (a == "--order" && i + 1 < argc) {
            const std::string order = argv[++i];
            if (order == "shuffled")
                bShuffle = true;
            else if (order != "sorted")
                return Usage();
        } else if (a == "--seed" && i + 1 < argc) {
            if (!ParseCount(argv[++i], nSeed))
                return Usage();
            bSeed = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            args.push_back(a);
        }
    }
    if (nPartSize == 0 || args.size() != 2)
        return Usage();
    const fs::path src = args[0];
    const fs::path out = args[1];

    std::error_code ec;
    std::vector<fs::path> files;
    for (const fs::directory_entry& d : fs::directory_iterator(src, ec))
        if (d.is_regular_file())
            files.push_back(d.path());
    if (ec) {
        std::fprintf(stderr, "dorevid-catalogue: %s: %s\n", src.c_str(), ec.message().c_str());
        return 2;
    }
    std::sort(files.begin(), files.end());
    fs::create_directories(out, ec);

    std::vector<CatalogueEntry> entries;
    std::set<std::string> logical;
    for (const fs::path& f : files) {
        const std::string name = f.filename().string();
        // Logical files are told apart without regard to case, as the program does.
        const std::string folded = AsciiLowerCopy(name);
        if (!logical.insert(folded).second) {
            std::fprintf(stderr, "dorevid-catalogue: %s: differs from another file only in letter case\n",
                         name.c_str());
            return 2;
        }
        std::string strError;
        if (!WriteFileParts(f.string(), name, out.string(), nPartSize, entries, strError)) {
            std::fprintf(stderr, "dorevid-catalogue: %s\n", strError.c_str());
            return 2;
        }
    }
    std::set<std::string> partNames;
    for (const CatalogueEntry& e : entries) {
        if (!partNames.insert(e.szPartName).second || std::strcmp(e.szPartName, "netsetup.lib") == 0) {
            std::fprintf(stderr, "dorevid-catalogue: part name %s is used twice\n", e.szPartName);
            return 2;
        }
    }
    if (bShuffle) {
        std::mt19937_64 rng(bSeed ? nSeed : std::random_device{}());
        std::shuffle(entries.begin(), entries.end(), rng);
    }
    std::string strError;
    if (!WriteCatalogueFile((out / "netsetup.lib").string(), entries, strError)) {
        std::fprintf(stderr, "dorevid-catalogue: %s\n", strError.c_str());
        return 2;
    }
    std::printf("%zu files, %zu entries written to %s\n", files.size(), entries.size(),
                (out / "netsetup.lib").c_str());
    return 0;
}

// ---------------------------------------------------------------- list

bool LoadCatalogue(const std::string& strPath, CatalogueContents& contents, size_t& nBytes)
{
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(strPath, bytes)) {
        std::fprintf(stderr, "dorevid-catalogue: %s: cannot be read\n", strPath.c_str());
        return false;
    }
    nBytes = bytes.size();
    if (!DecodeCatalogue(bytes.data(), bytes.size(), contents)) {
        std::fprintf(stderr, "dorevid-catalogue: %s: %zu bytes, too short for a catalogue\n", strPath.c_str(),
                     bytes.size());
        return false;
    }
    return true;
}

int List(int argc, char** argv)
{
    if (argc != 1)
        return Usage();
    CatalogueContents contents;
    size_t nBytes = 0;
    if (!LoadCatalogue(argv[0], contents, nBytes))
        return 2;
    std::printf("%-31s %11s %-8s %5s %5s %s\n", "part", "size", "crc32", "parts", "no", "file");
    for (const CatalogueEntry& e : contents.entries) {
        std::printf("%-31s %11" PRId32 " %08" PRIx32 " %5" PRId32 " %5" PRId32 " %s%s\n", e.szPartName, e.nSize,
                    e.dwCrc32, e.nPartCount, e.nPartNo, e.szFileName,
                    IsSafeFileName(e.szFileName) ? "" : "  [unsafe file name: ignored]");
    }
    std::printf("%zu entries", contents.entries.size());
    if (contents.nStoredCount != static_cast<int32_t>(contents.entries.size()))
        std::printf(" (count field says %" PRId32 ")", contents.nStoredCount);
    std::printf(", checksum %08" PRIx32 " %s\n", contents.dwStoredCrc,
                contents.ChecksumOk() ? "OK" : "MISMATCH");
    if (nBytes > CATALOGUE_MAX_BYTES)
        std::printf("warning: %zu bytes; the program reads only the first %zu\n", nBytes, CATALOGUE_MAX_BYTES);
    return contents.ChecksumOk() ? 0 : 1;
}

// ---------------------------------------------------------------- verify

// CRC-32 and length of up to nLength bytes of a stream from where it stands.
void CrcOfRange(FILE* f, uint64_t nLength, uint32_t& crc, uint64_t& nRead)
{
    std::vector<unsigned char> block(1 << 16);
    crc = 0;
    nRead = 0;
    while (nRead < nLength) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), nLength - nRead));
        const size_t got = std::fread(block.data(), 1, want, f);
        crc = Crc32Update(got, block.data(), crc);
        nRead += got;
        if (got < want)
            break;
    }
}

bool PartMatches(FILE* f, const CatalogueEntry& e)
{
    uint32_t crc = 0;
    uint64_t nRead = 0;
    CrcOfRange(f, e.nSize > 0 ? static_cast<uint64_t>(e.nSize) : 0, crc, nRead);
    return e.nSize >= 0 && nRead == static_cast<uint64_t>(e.nSize) && crc == e.dwCrc32;
}

int Verify(int argc, char** argv)
{
    if (argc != 2)
        return Usage();
    CatalogueContents contents;
    size_t nBytes = 0;
    if (!LoadCatalogue(argv[0], contents, nBytes))
        return 2;
    const fs::path dir = argv[1];
    bool bAllOk = contents.ChecksumOk();
    if (!contents.ChecksumOk())
        std::printf("catalogue checksum MISMATCH\n");

    // Logical files by folded name, their parts by number.
    std::map<std::string, std::map<int32_t, CatalogueEntry>> files;
    for (const CatalogueEntry& e : contents.entries) {
        if (!IsSafeFileName(e.szFileName)) {
            std::printf("IGNORED  %s (unsafe file name)\n", e.szFileName);
            continue;
        }
        const std::string folded = AsciiLowerCopy(e.szFileName);
        files[folded][e.nPartNo] = e;
    }
    for (const auto& [folded, parts] : files) {
        const char* pszName = parts.begin()->second.szFileName;
        // Parts must run from 1 without a gap.
        int32_t nExpect = 1;
        uint64_t nTotal = 0;
        bool bNumbered = true;
        for (const auto& [no, e] : parts) {
            bNumbered = bNumbered && no == nExpect++;
            nTotal += e.nSize > 0 ? static_cast<uint64_t>(e.nSize) : 0;
        }
        if (!bNumbered) {
            std::printf("BAD      %s: parts are not numbered 1..%zu\n", pszName, parts.size());
            bAllOk = false;
            continue;
        }
        // Joined: the local file as a download leaves it.
        std::string strResult;
        const fs::path joined = dir / pszName;
        if (FILE* f = std::fopen(joined.c_str(), "rb")) {
            int32_t nBad = 0;
            for (const auto& [no, e] : parts) {
                if (!PartMatches(f, e)) {
                    nBad = no;
                    break;
                }
            }
            const bool bAtEnd = std::fgetc(f) == EOF;
            std::fclose(f);
            if (nBad == 0 && bAtEnd)
                strResult = "OK       " + std::string(pszName) + " (" + std::to_string(nTotal) + " bytes)";
            else if (nBad == 0)
                strResult = "BAD      " + std::string(pszName) + ": longer than its parts";
            else
                strResult = "BAD      " + std::string(pszName) + ": part " + std::to_string(nBad) + " damaged";
        }
        // Separate parts: the folder as the server holds it.
        if (parts.size() > 1 || strResult.empty()) {
            bool bAllParts = true;
            int32_t nBad = 0;
            for (const auto& [no, e] : parts) {
                FILE* f = std::fopen((dir / e.szPartName).c_str(), "rb");
                const bool bOk = f && PartMatches(f, e) && std::fgetc(f) == EOF;
                if (f)
                    std::fclose(f);
                if (!bOk) {
                    bAllParts = false;
                    nBad = no;
                    break;
                }
            }
            if (bAllParts)
                strResult = "OK       " + std::string(pszName) + " (" + std::to_string(parts.size()) + " parts)";
            else if (strResult.empty())
                strResult = "MISSING  " + std::string(pszName) + ": neither the file nor part " +
                            std::to_string(nBad) + " is right";
        }
        std::printf("%s\n", strResult.c_str());
        if (strResult.compare(0, 2, "OK") != 0)
            bAllOk = false;
    }
    std::printf("%s\n", bAllOk ? "all files verified" : "verification FAILED");
    return bAllOk ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string cmd = argv[1];
    if (cmd == "build")
        return Build(argc - 2, argv + 2);
    if (cmd == "list")
        return List(argc - 2, argv + 2);
    if (cmd == "verify")
        return Verify(argc - 2, argv + 2);
    return Usage();
}
