// dorevid-catalogue: the publisher's side of netsetup.lib.
//
//   dorevid-catalogue build --part-size N [--order shuffled] [--seed S] SRC_DIR OUT_DIR
//       splits every file of SRC_DIR into parts of N bytes, writes the parts
//       and netsetup.lib into OUT_DIR
//   dorevid-catalogue list FILE
//       one line per entry, then the entry count and whether the checksum holds
//   dorevid-catalogue verify [--key PUBLIC.pem] CATALOGUE DIR
//       checks each file of the catalogue in DIR as the program checks it
//       before a download (one line each: complete, damaged with its bad
//       parts, longer, missing, not signed), or, where it is not there
//       joined, as its separate parts (as the server holds it); with the
//       key, the manifest beside CATALOGUE must be signed with it, and every
//       part needs its SHA-256 too
//   dorevid-catalogue keygen PRIVATE.pem PUBLIC.pem
//       makes the publisher's Ed25519 key pair (never replacing a file)
//   dorevid-catalogue sign --key PRIVATE.pem [--serial N]
//                          [--expires DATE | --valid-for DAYS] SERVER_DIR
//       writes netsetup.lib.sig beside netsetup.lib in the server tree's
//       product folder: the SHA-256 of the catalogue, of each part it lists
//       and of each manual and driver installer the program asks for, the
//       release's serial and expiry, signed with the key
//       (catalogue/Manifest.h describes the format). The serial is by
//       default the signing time in seconds, and always above the serial of
//       the tree's manifest signed with the same key; an explicit --serial
//       is written as given, with a warning when it is not above that one.
//       The manifest expires at DATE (YYYY-MM-DD, the start of that day, or
//       YYYY-MM-DDTHH:MM:SSZ; UTC), else DAYS (default 180) after signing.
//   dorevid-catalogue verify-sig PUBLIC.pem SERVER_DIR
//       checks the manifest's signature, that it has not expired, and every
//       file it lists, and that the tree holds no file the program asks for
//       that it does not list; prints its serial and expiry
//
// Exit status: 0 success, 1 a check failed, 2 wrong use or an I/O failure.
#include "catalogue/Catalogue.h"
#include "checksum/Crc32.h"
#include "catalogue/FileCheck.h"
#include "catalogue/Manifest.h"
#include "checksum/PublisherKey.h"
#include "checksum/Sha256.h"
#include "items/Items.h"
#include "publish/CatalogueWriter.h"
#include "publish/ManifestWriter.h"
#include "platform/system/Ascii.h"
#include "platform/system/StdFile.h"
#include "platform/system/System.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
                 "       dorevid-catalogue verify [--key PUBLIC.pem] CATALOGUE DIR\n"
                 "       dorevid-catalogue keygen PRIVATE.pem PUBLIC.pem\n"
                 "       dorevid-catalogue sign --key PRIVATE.pem [--serial N] [--expires DATE | --valid-for DAYS] "
                 "SERVER_DIR\n"
                 "       dorevid-catalogue verify-sig PUBLIC.pem SERVER_DIR\n");
    return 2;
}

// Reads the whole file into memory, replacing what out held. An empty file counts as success and
// gives an empty vector; if the file cannot be opened, out is left as it was.
bool ReadWholeFile(const std::string& strPath, std::vector<unsigned char>& out)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        return false;
    // istreambuf_iterator hands over the raw bytes. A formatted istream_iterator would skip
    // whitespace bytes and so alter binary data.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Accepts a decimal number only if it takes up the whole string: "12x" stops at the x and is
// refused, and an empty string leaves end at the start. On failure n keeps its old value.
bool ParseCount(const char* psz, uint64_t& n)
{
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so a value left
    // over from an earlier call would make a good number look bad.
    errno = 0;
    const unsigned long long v = std::strtoull(psz, &end, 10);
    // strtoull accepts a leading minus and wraps the value, which would turn "-1" into
    // 18446744073709551615, hence the test of the first character.
    if (errno != 0 || end == psz || *end != 0 || psz[0] == '-')
        return false;
    n = v;
    return true;
}

// ---------------------------------------------------------------- build

int Build(int argc, char** argv)
{
    // Zero is refused as a value of --part-size, so a zero still here after the loop means that
    // the option was not given.
    uint64_t nPartSize = 0;
    bool bShuffle = false;
    bool bSeed = false;
    uint64_t nSeed = 0;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that stands last, without its value, fails the i + 1 test, falls through to
        // the branch for unknown options and ends in the usage text.
        if (a == "--part-size" && i + 1 < argc) {
            // The upper limit is the largest signed 32-bit number, because the size of a catalogue
            // entry is handled as a signed 32-bit value.
            if (!ParseCount(argv[++i], nPartSize) || nPartSize == 0 || nPartSize > 0x7FFFFFFF) {
                std::fprintf(stderr, "dorevid-catalogue: --part-size must be between 1 and 2147483647\n");
                return 2;
            }
        } else if (a == "--order" && i + 1 < argc) {
            const std::string order = argv[++i];
            // "sorted" names the default order, so it is accepted and changes nothing.
            if (order == "shuffled")
                bShuffle = true;
            else if (order != "sorted")
                return Usage();
        } else if (a == "--seed" && i + 1 < argc) {
            if (!ParseCount(argv[++i], nSeed))
                return Usage();
            // Kept apart from the number itself so that --seed 0 counts as a seed that was given.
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

    // With an error code the iterator does not throw when SRC_DIR cannot be opened; it becomes the
    // end iterator, the loop runs zero times, and the failure shows only in the test of ec after
    // the loop. Subfolders are not descended into.
    std::error_code ec;
    std::vector<fs::path> files;
    for (const fs::directory_entry& d : fs::directory_iterator(src, ec))
        if (d.is_regular_file())
            files.push_back(d.path());
    if (ec) {
        std::fprintf(stderr, "dorevid-catalogue: %s: %s\n", src.c_str(), ec.message().c_str());
        return 2;
    }
    // A directory iterator gives the files in no specified order. Sorting makes the catalogue
    // order repeatable, and a seeded shuffle depends on this fixed starting order too.
    std::sort(files.begin(), files.end());
    fs::create_directories(out, ec);

    std::vector<CatalogueEntry> entries;
    std::set<std::string> logical;
    for (const fs::path& f : files) {
        const std::string name = f.filename().string();
        // Logical files are told apart without regard to case, as the program does.
        const std::string folded = AsciiLowerCopy(name);
        // insert reports false for a name already in the set: "Setup.exe" and "SETUP.EXE" both
        // fold to "setup.exe", so the second stops the build. Parts of files handled before that
        // point stay in OUT_DIR.
        if (!logical.insert(folded).second) {
            std::fprintf(stderr, "dorevid-catalogue: %s: differs from another file only in letter case\n",
                         name.c_str());
            return 2;
        }
        std::string strError;
        // The same entries vector is passed for each file, so it gathers the parts of the whole
        // folder for the checks and the catalogue below.
        if (!WriteFileParts(f.string(), name, out.string(), nPartSize, entries, strError)) {
            std::fprintf(stderr, "dorevid-catalogue: %s\n", strError.c_str());
            return 2;
        }
    }
    // Parts of all files share one folder with each other and with the catalogue, so two equal
    // names would mean one file overwriting the other. A clash returns here, before the catalogue
    // is written.
    std::set<std::string> partNames;
    for (const CatalogueEntry& e : entries) {
        if (!partNames.insert(e.szPartName).second || std::strcmp(e.szPartName, "netsetup.lib") == 0) {
            std::fprintf(stderr, "dorevid-catalogue: part name %s is used twice\n", e.szPartName);
            return 2;
        }
    }
    if (bShuffle) {
        // The same seed and the same entries give the same order again with the same standard
        // library; std::shuffle may differ between libraries. Without --seed each run draws its
        // own seed.
        std::mt19937_64 rng(bSeed ? nSeed : std::random_device{}());
        std::shuffle(entries.begin(), entries.end(), rng);
    }
    std::string strError;
    // The catalogue comes last: a failure in any earlier step returns first, so a new catalogue is
    // not written for an incomplete set of parts.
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
    // A wrong checksum is not a failure here. Callers ask contents.ChecksumOk() themselves, which
    // lets List and Verify still report on a damaged catalogue. nBytes is set before decoding and
    // is the length of the file, not of the decoded part.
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

// The table is printed even when the checksum fails, and the status is then 1; 2 is kept for a
// catalogue that cannot be read or decoded.
int List(int argc, char** argv)
{
    if (argc != 1)
        return Usage();
    CatalogueContents contents;
    size_t nBytes = 0;
    if (!LoadCatalogue(argv[0], contents, nBytes))
        return 2;
    // The column widths repeat those of the row format below, so a change to one has to be made in
    // the other.
    std::printf("%-31s %11s %-8s %5s %5s %s\n", "part", "size", "crc32", "parts", "no", "file");
    for (const CatalogueEntry& e : contents.entries) {
        std::printf("%-31s %11" PRId32 " %08" PRIx32 " %5" PRId32 " %5" PRId32 " %s%s\n", e.szPartName, e.nSize,
                    e.dwCrc32, e.nPartCount, e.nPartNo, e.szFileName,
                    IsSafeFileName(e.szFileName) ? "" : "  [unsafe file name: ignored]");
    }
    std::printf("%zu entries", contents.entries.size());
    // The count stored in the catalogue is compared with the number of entries decoded. With 10
    // decoded and 12 stored the line reads "10 entries (count field says 12)"; the exit status
    // does not depend on it.
    if (contents.nStoredCount != static_cast<int32_t>(contents.entries.size()))
        std::printf(" (count field says %" PRId32 ")", contents.nStoredCount);
    std::printf(", checksum %08" PRIx32 " %s\n", contents.dwStoredCrc,
                contents.ChecksumOk() ? "OK" : "MISMATCH");
    // This is advice only: the exit status still follows the checksum alone.
    if (nBytes > CATALOGUE_MAX_BYTES)
        std::printf("warning: %zu bytes; the program reads only the first %zu\n", nBytes, CATALOGUE_MAX_BYTES);
    return contents.ChecksumOk() ? 0 : 1;
}

// ---------------------------------------------------------------- verify

// "part 3", "parts 3, 7, 8"
std::string PartsText(const std::vector<int32_t>& parts)
{
    std::string s = parts.size() == 1 ? "part " : "parts ";
    for (size_t i = 0; i < parts.size(); ++i)
        s += (i > 0 ? ", " : "") + std::to_string(parts[i]);
    return s;
}

// The state of a file as the program's check gives it, and what it means.
std::string CheckText(const FileCheck& check)
{
    switch (check.nState) {
    case FileState::Complete:
        return " (" + std::to_string(check.nCatalogue) + " bytes)";
    case FileState::Longer:
        return " (" + std::to_string(check.nOnDisk) + " bytes, the catalogue gives " +
               std::to_string(check.nCatalogue) + ")";
    case FileState::Damaged:
    case FileState::NotSigned:
        if (check.bCatalogueBroken)
            return ": the catalogue's parts do not fit together (a negative size, or a part twice or numbered "
                   "below 1)";
        return check.badParts.empty() ? std::string() : " (" + PartsText(check.badParts) + ")";
    default:
        return std::string();
    }
}

// "--key FILE" anywhere among the arguments, and the others in their order;
// false for another option.
bool KeyOptionAndArguments(int argc, char** argv, std::string& strKey, std::vector<std::string>& args)
{
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--key" && i + 1 < argc)
            strKey = argv[++i];
        else if (!a.empty() && a[0] == '-')
            return false;
        else
            args.push_back(a);
    }
    return true;
}

int Verify(int argc, char** argv)
{
    std::string strKey;
    std::vector<std::string> args;
    if (!KeyOptionAndArguments(argc, argv, strKey, args))
        return Usage();
    if (args.size() != 2)
        return Usage();
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(args[0], bytes)) {
        std::fprintf(stderr, "dorevid-catalogue: %s: cannot be read\n", args[0].c_str());
        return 2;
    }
    CatalogueContents contents;
    if (!DecodeCatalogue(bytes.data(), bytes.size(), contents)) {
        std::fprintf(stderr, "dorevid-catalogue: %s: %zu bytes, too short for a catalogue\n", args[0].c_str(),
                     bytes.size());
        return 2;
    }
    const fs::path dir = args[1];
    bool bAllOk = contents.ChecksumOk();
    if (!contents.ChecksumOk())
        std::printf("catalogue checksum MISMATCH\n");

    // With the publisher's key, the manifest beside the catalogue must be
    // signed with it for these very bytes, and every part needs its SHA-256.
    std::optional<Manifest> manifest;
    if (!strKey.empty()) {
        std::vector<unsigned char> pem, text;
        PublisherKey key;
        std::string strError;
        if (!ReadWholeFile(strKey, pem) || !ReadPublisherKeyPem(std::string(pem.begin(), pem.end()), key, strError)) {
            std::fprintf(stderr, "dorevid-catalogue: %s: %s\n", strKey.c_str(),
                         strError.empty() ? "cannot be read" : strError.c_str());
            return 2;
        }
        const fs::path sig = fs::path(args[0]).parent_path() / "netsetup.lib.sig";
        Manifest m;
        const int nResult = ReadWholeFile(sig.string(), text)
                                ? CheckManifest(text.data(), text.size(), key, bytes.data(), bytes.size(), m)
                                : -1;
        if (nResult != MANIFEST_OK) {
            std::printf("not signed %s: %s\nverification FAILED\n", sig.c_str(),
                        nResult < 0 ? "missing" : ManifestResultText(nResult));
            return 1;
        }
        manifest = std::move(m);
    }

    // Each logical file once, by its folded name, in name order.
    std::map<std::string, int> files;  // folded name -> an entry of it
    for (size_t i = 0; i < contents.entries.size(); ++i) {
        const CatalogueEntry& e = contents.entries[i];
        if (!IsSafeFileName(e.szFileName)) {
            std::printf("IGNORED  %s (unsafe file name)\n", e.szFileName);
            continue;
        }
        files.emplace(AsciiLowerCopy(e.szFileName), static_cast<int>(i));
    }
    const CCatalogueFiles catalogue(contents.entries.data(), static_cast<int32_t>(contents.entries.size()));
    const FileCheckTuning tuning;
    for (const auto& [folded, nEntry] : files) {
        const char* pszName = contents.entries[static_cast<size_t>(nEntry)].szFileName;
        const CCatalogueFiles::File file = catalogue.Describe(pszName);
        // The local file as a download leaves it, found in any letter case.
        const std::string strPath = ResolvePathNoCase((dir / contents.entries[static_cast<size_t>(file.nLast)].szFileName).string());
        FilePtr pFile{OpenFileNoCase(strPath.c_str(), "rb")};
        const FileCheck check =
            CheckCatalogueFile(pFile.get(), catalogue, pszName, manifest ? &*manifest : nullptr, tuning, nullptr);
        pFile.reset();
        std::string strLine = StrFormat("%-10s %s%s", FileStateName(check.nState),
                                        fs::path(strPath).filename().c_str(), CheckText(check).c_str());
        bool bOk = check.nState == FileState::Complete;
        // Not there joined: the folder may be the server's, which holds the
        // parts each in a file of its own.
        if (check.nState == FileState::Missing && !check.bCatalogueBroken && file.nParts >= 1) {
            bool bAllParts = true;
            int32_t nParts = 0;
            for (int32_t q = 1; q <= catalogue.PartsReached(file.nParts) && bAllParts; ++q, ++nParts) {
                const int i = file.nParts == 1 ? file.nLast : catalogue.FindPart(pszName, q);
                if (i < 0) {
                    bAllParts = false;
                    break;
                }
                // The part alone, as a file of one part.
                CatalogueEntry part = contents.entries[static_cast<size_t>(i)];
                std::memcpy(part.szFileName, part.szPartName, sizeof part.szFileName);
                part.nPartCount = 0;
                part.nPartNo = 1;
                std::optional<Manifest> partSigned;
                if (manifest) {
                    partSigned.emplace();
                    if (static_cast<size_t>(i) < manifest->parts.size())
                        partSigned->parts = {manifest->parts[static_cast<size_t>(i)]};
                }
                FilePtr pPart{OpenFileNoCase((dir / part.szPartName).c_str(), "rb")};
                bAllParts = pPart && CheckCatalogueFile(pPart.get(), CCatalogueFiles(&part, 1), part.szFileName,
                                                        partSigned ? &*partSigned : nullptr, tuning, nullptr)
                                             .nState == FileState::Complete;
            }
            if (bAllParts) {
                strLine = StrFormat("%-10s %s (%d parts, each in a file of its own)", "complete", pszName, nParts);
                bOk = true;
            }
        }
        std::printf("%s\n", strLine.c_str());
        bAllOk &= bOk;
    }
    std::printf("%s\n", bAllOk ? "all files verified" : "verification FAILED");
    return bAllOk ? 0 : 1;
}

// ---------------------------------------------------------------- keygen, sign, verify-sig

int Keygen(int argc, char** argv)
{
    if (argc != 2)
        return Usage();
    std::string strError;
    if (!WriteSigningKeyPair(argv[0], argv[1], strError)) {
        std::fprintf(stderr, "dorevid-catalogue: %s\n", strError.c_str());
        return 2;
    }
    std::printf("Ed25519 key pair written: %s (private, keep it safe), %s (public, for DOrevid)\n", argv[0], argv[1]);
    return 0;
}

// What sign writes as the release: the serial and the expiry.
struct ReleaseOptions {
    std::optional<uint64_t> serial;      // --serial; none: the signing time
    std::optional<std::string> expires;  // --expires DATE
    std::optional<uint64_t> validDays;   // --valid-for DAYS
};

constexpr uint64_t kDefaultValidDays = 180;
constexpr uint64_t kMaxValidDays = 36500;

// --expires DATE: YYYY-MM-DD (the start of that day) or YYYY-MM-DDTHH:MM:SSZ, UTC.
bool ParseExpiryDate(const std::string& strDate, int64_t& nSeconds)
{
    return ParseManifestTime(strDate.size() == 10 ? strDate + "T00:00:00Z" : strDate, nSeconds);
}

// The serial and version of the manifest the tree holds now, when it is one
// signed with the same key: a manifest of another key (the publisher
// changed keys) or a damaged one sets no floor.
std::optional<Manifest> CurrentManifest(const ServerTree& tree, const std::string& strPrivatePem)
{
    PublisherKey key;
    std::string strError;
    std::vector<unsigned char> text;
    if (!PublisherKeyOfPrivatePem(strPrivatePem, key, strError) || !ReadWholeFile(tree.ManifestPath(), text))
        return std::nullopt;
    Manifest m;
    size_t nSigned = 0;
    if (ParseManifest(text.data(), text.size(), m, &nSigned) != MANIFEST_OK ||
        !VerifyEd25519(key, text.data(), nSigned, m.signature.data()))
        return std::nullopt;
    return m;
}

int Sign(int argc, char** argv)
{
    std::string strKey;
    ReleaseOptions release;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        uint64_t n = 0;
        if (a == "--key" && i + 1 < argc) {
            strKey = argv[++i];
        } else if (a == "--serial" && i + 1 < argc) {
            if (!ParseCount(argv[++i], n)) {
                std::fprintf(stderr, "dorevid-catalogue: --serial takes a number from 0 to 18446744073709551615\n");
                return 2;
            }
            release.serial = n;
        } else if (a == "--expires" && i + 1 < argc) {
            release.expires = argv[++i];
        } else if (a == "--valid-for" && i + 1 < argc) {
            if (!ParseCount(argv[++i], n) || n == 0 || n > kMaxValidDays) {
                std::fprintf(stderr, "dorevid-catalogue: --valid-for takes a number of days from 1 to %" PRIu64 "\n",
                             kMaxValidDays);
                return 2;
            }
            release.validDays = n;
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            args.push_back(a);
        }
    }
    if (strKey.empty() || args.size() != 1 || (release.expires && release.validDays))
        return Usage();
    std::vector<unsigned char> key;
    if (!ReadWholeFile(strKey, key)) {
        std::fprintf(stderr, "dorevid-catalogue: %s: cannot be read\n", strKey.c_str());
        return 2;
    }
    const std::string strPrivatePem(key.begin(), key.end());
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));

    int64_t nExpires = 0;
    if (release.expires) {
        if (!ParseExpiryDate(*release.expires, nExpires)) {
            std::fprintf(stderr,
                         "dorevid-catalogue: --expires takes a UTC date YYYY-MM-DD or date and time "
                         "YYYY-MM-DDTHH:MM:SSZ, not '%s'\n",
                         release.expires->c_str());
            return 2;
        }
    } else {
        nExpires = nNow + static_cast<int64_t>(release.validDays.value_or(kDefaultValidDays)) * 86400;
    }
    // A manifest that no client would take is never published.
    if (nExpires <= nNow || nExpires > MANIFEST_MAX_TIME) {
        std::fprintf(stderr, "dorevid-catalogue: the expiry %s is not between now and 9999-12-31\n",
                     ManifestTimeText(nExpires).c_str());
        return 2;
    }

    const ServerTree tree = ServerTreeAt(args[0]);
    Manifest m;
    std::string strError;
    if (!DescribeServerTree(tree, m, strError)) {
        std::fprintf(stderr, "dorevid-catalogue: %s\n", strError.c_str());
        return 2;
    }
    m.nVersion = MANIFEST_VERSION;
    m.nExpires = nExpires;

    // The serial only grows: the clients refuse a lower one than they have
    // seen. By default it is the signing time, or one above the current
    // manifest's when that is as high (signed twice in a second, a clock
    // set back). An explicit serial is the publisher's decision and is
    // written as given, with a warning when clients may refuse it.
    const std::optional<Manifest> current = CurrentManifest(tree, strPrivatePem);
    const bool bFloor = current && current->nVersion == MANIFEST_VERSION;
    if (release.serial) {
        m.nSerial = *release.serial;
        if (bFloor && m.nSerial < current->nSerial)
            std::fprintf(stderr,
                         "dorevid-catalogue: warning: serial %" PRIu64 " is lower than the serial %" PRIu64
                         " of the tree's manifest: DOrevid refuses this tree wherever it has seen that one\n",
                         m.nSerial, current->nSerial);
        else if (bFloor && m.nSerial == current->nSerial)
            std::fprintf(stderr,
                         "dorevid-catalogue: warning: serial %" PRIu64
                         " is the serial of the tree's manifest: DOrevid takes this tree for the same release\n",
                         m.nSerial);
    } else {
        m.nSerial = static_cast<uint64_t>(nNow);
        if (bFloor && m.nSerial <= current->nSerial) {
            if (current->nSerial == UINT64_MAX) {
                std::fprintf(stderr, "dorevid-catalogue: the tree's manifest has the highest serial there is; "
                                     "give --serial to sign anyway\n");
                return 2;
            }
            m.nSerial = current->nSerial + 1;
        }
    }

    if (!SignManifest(m, strPrivatePem, strError) ||
        !WriteManifestFile(tree.ManifestPath(), ManifestText(m), strError)) {
        std::fprintf(stderr, "dorevid-catalogue: %s\n", strError.c_str());
        return 2;
    }
    std::printf("%s: the catalogue, %zu parts and %zu single files signed\n", tree.ManifestPath().c_str(),
                m.parts.size(), m.files.size());
    std::printf("  serial %" PRIu64 ", expires %s\n", m.nSerial, ManifestTimeText(m.nExpires).c_str());
    for (const ManifestFile& f : m.files)
        std::printf("  %-8s %-20s %11" PRId64 "\n", f.nFolder == ManifestFolder::Docs ? "docs" : "drivers",
                    f.strName.c_str(), f.nSize);
    return 0;
}

// Size and SHA-256 of a file of the tree.
bool DigestOf(const std::string& strPath, int64_t& nSize, Sha256Digest& sha)
{
    // An empty path counts as a file that was not found, so the result of FindServerFile can be
    // passed straight in. On failure nSize and sha keep the values the caller gave them.
    std::vector<unsigned char> bytes;
    if (strPath.empty() || !ReadWholeFile(strPath, bytes))
        return false;
    nSize = static_cast<int64_t>(bytes.size());
    sha = Sha256Of(bytes.data(), bytes.size());
    return true;
}

int VerifySignature(int argc, char** argv)
{
    if (argc != 2)
        return Usage();
    std::vector<unsigned char> pem;
    PublisherKey key;
    std::string strError;
    if (!ReadWholeFile(argv[0], pem) || !ReadPublisherKeyPem(std::string(pem.begin(), pem.end()), key, strError)) {
        std::fprintf(stderr, "dorevid-catalogue: %s: %s\n", argv[0], strError.empty() ? "cannot be read" : strError.c_str());
        return 2;
    }
    const ServerTree tree = ServerTreeAt(argv[1]);
    std::vector<unsigned char> catalogue, manifest;
    if (!ReadWholeFile(tree.CataloguePath(), catalogue)) {
        std::fprintf(stderr, "dorevid-catalogue: %s: cannot be read\n", tree.CataloguePath().c_str());
        return 2;
    }
    Manifest m;
    const int nResult = ReadWholeFile(tree.ManifestPath(), manifest)
                            ? CheckManifest(manifest.data(), manifest.size(), key, catalogue.data(), catalogue.size(), m)
                            : -1;
    if (nResult != MANIFEST_OK) {
        std::printf("BAD      %s: %s\nverification FAILED\n", tree.ManifestPath().c_str(),
                    nResult < 0 ? "missing" : ManifestResultText(nResult));
        return 1;
    }
    std::printf("OK       %s: signed by the publisher for this catalogue\n", tree.ManifestPath().c_str());

    bool bAllOk = true;
    if (m.nVersion == MANIFEST_VERSION) {
        const bool bExpired = static_cast<int64_t>(std::time(nullptr)) >= m.nExpires;
        std::printf("%s serial %" PRIu64 ", %s %s\n", bExpired ? "EXPIRED " : "OK      ", m.nSerial,
                    bExpired ? "expired on" : "expires", ManifestTimeText(m.nExpires).c_str());
        bAllOk = !bExpired;
    } else {
        std::printf("OK       format 1: no serial, no expiry (DOrevid refuses it once it has seen a format 2 "
                    "manifest of this key)\n");
    }
    CatalogueContents contents;
    DecodeCatalogue(catalogue.data(), catalogue.size(), contents);
    size_t nPartsOk = 0;
    for (size_t i = 0; i < contents.entries.size(); ++i) {
        const CatalogueEntry& e = contents.entries[i];
        int64_t nSize = -1;
        Sha256Digest sha{};
        const bool bRead = DigestOf(FindServerFile(tree.strProduct, e.szPartName), nSize, sha);
        if (bRead && nSize == m.parts[i].nSize && sha == m.parts[i].sha) {
            ++nPartsOk;
            continue;
        }
        std::printf("%s part %s of %s%s\n", bRead ? "BAD     " : "MISSING ", e.szPartName, e.szFileName,
                    bRead ? ": not as signed" : "");
        bAllOk = false;
    }
    std::printf("%s %zu of %zu parts as signed\n", nPartsOk == contents.entries.size() ? "OK      " : "BAD     ",
                nPartsOk, contents.entries.size());

    // Every name the program asks for: signed and as signed, or not there at all.
    for (const DownloadItemInfo& item : g_downloadItems) {
        if (item.nKind == ItemKind::Product)
            continue;
        const bool bDocs = item.nKind == ItemKind::Manual;
        const ManifestFolder nFolder = bDocs ? ManifestFolder::Docs : ManifestFolder::Drivers;
        const char* pszFolder = bDocs ? "docs" : "drivers";
        for (const std::string& strName : ItemServerNames(item)) {
            const std::string strPath = FindServerFile(bDocs ? tree.strDocs : tree.strDrivers, strName);
            const ManifestFile* pSigned = m.FindFile(nFolder, strName);
            int64_t nSize = -1;
            Sha256Digest sha{};
            const bool bRead = DigestOf(strPath, nSize, sha);
            const char* pszState = nullptr;
            if (!bRead && pSigned == nullptr)
                continue;  // not on the server, and not claimed to be
            if (!bRead)
                pszState = "MISSING  %s/%s: signed, but not in the tree\n";
            else if (pSigned == nullptr)
                pszState = "UNSIGNED %s/%s: the program asks for it, the manifest does not list it\n";
            else if (nSize != pSigned->nSize || sha != pSigned->sha)
                pszState = "BAD      %s/%s: not as signed\n";
            if (pszState != nullptr) {
                std::printf(pszState, pszFolder, strName.c_str());
                bAllOk = false;
            } else {
                std::printf("OK       %s/%s (%" PRId64 " bytes)\n", pszFolder, strName.c_str(), nSize);
            }
        }
    }
    std::printf("%s\n", bAllOk ? "all files signed" : "verification FAILED");
    return bAllOk ? 0 : 1;
}

} // namespace

// Picks the subcommand by its exact name; anything else gets the usage text.
int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string cmd = argv[1];
    // Subcommands get the arguments after their own name, so their argv[0] is a real argument and
    // not the program. For "list FILE" argc is 3 here, and List sees argc 1 with FILE as argv[0].
    if (cmd == "build")
        return Build(argc - 2, argv + 2);
    if (cmd == "list")
        return List(argc - 2, argv + 2);
    if (cmd == "verify")
        return Verify(argc - 2, argv + 2);
    if (cmd == "keygen")
        return Keygen(argc - 2, argv + 2);
    if (cmd == "sign")
        return Sign(argc - 2, argv + 2);
    if (cmd == "verify-sig")
        return VerifySignature(argc - 2, argv + 2);
    return Usage();
}
