// The publisher's signed manifest netsetup.lib.sig, which lies beside the
// catalogue netsetup.lib in the server's product folder. The catalogue
// itself stays as it is (servers and tools rely on its format); the manifest
// adds what a CRC-32 cannot give, since four chosen bytes restore any CRC: a
// SHA-256 for the catalogue, for every part it lists and for every single
// file the program fetches, and the publisher's Ed25519 signature over all
// of it. A program that has the publisher's public key takes nothing from
// the server that the manifest does not vouch for.
//
// Format, version 2. ASCII text, lines ending with LF only, fields
// separated by one space, nothing before the first line or after the last:
//
//   DOREVID-MANIFEST 2
//   serial SERIAL                    the release's number: grows with every
//                                    signing (dorevid-catalogue sign)
//   expires TIME                     after this the manifest is refused
//   catalogue SIZE SHA256
//   part SIZE SHA256                 one line per catalogue entry, in the
//   ...                              catalogue's order (the entry's index is
//                                    the line's place among the parts)
//   file FOLDER NAME SIZE SHA256     one line per single file
//   ...
//   signature SIGNATURE
//
// SIZE      bytes, in decimal without leading zeros (0 is "0"); at most
//           2147483647 for a part, 2^63 - 1 for the others
// SHA256    the SHA-256 of those bytes, 64 lower-case hexadecimal digits
// FOLDER    "docs" (the manuals) or "drivers" (the driver installers)
// NAME      the name the program asks the server for, spelt as it asks
//           (a file it asks for under two spellings has a line for each):
//           1 to 255 printable ASCII characters, no blank, '/' or '\',
//           neither "." nor ".."; no FOLDER and NAME twice
// SIGNATURE the Ed25519 signature (RFC 8032, pure: the message itself, no
//           prehash) of every byte before the "signature" line, 128
//           lower-case hexadecimal digits
// SERIAL    decimal without leading zeros, 0 to 2^64 - 1
// TIME      UTC as YYYY-MM-DDTHH:MM:SSZ (ISO 8601), a real date and time of
//           the years 1970 to 9999 (seconds 00 to 59)
//
// Version 1 is the same without the serial and expires lines; it is still
// read (serial 0, no expiry). The program that has seen a version 2
// manifest of a key refuses a version 1 manifest of that key, and one of a
// lower serial, and any expired one (job/ReleaseState.h): a mirror cannot
// serve an older signed release, nor one frozen in time.
//
// The first line names the format and its version, and the signature
// covers it, so a manifest of a later version is never read as this one.
// There is exactly one way to write a given manifest: a parsed manifest,
// written out again, gives the bytes that were signed.
#pragma once

#include "checksum/PublisherKey.h"
#include "checksum/Sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* MANIFEST_FILE_NAME = "netsetup.lib.sig";
// The version written and read; MANIFEST_VERSION_1 is read too.
constexpr int MANIFEST_VERSION = 2;
constexpr int MANIFEST_VERSION_1 = 1;
// What the program reads of a manifest, at most: room for a part line for
// every entry the largest catalogue can hold, and for a thousand files.
constexpr size_t MANIFEST_MAX_BYTES = 262144;
constexpr size_t MANIFEST_MAX_FILES = 1024;
constexpr size_t MANIFEST_MAX_NAME = 255;

enum class ManifestFolder {
    Docs,     // the server's docs folder: the manuals
    Drivers,  // the server's drivers folder: the driver installers
};

struct ManifestPart {
    int64_t nSize = 0;
    Sha256Digest sha{};
};

struct ManifestFile {
    ManifestFolder nFolder = ManifestFolder::Docs;
    std::string strName;
    int64_t nSize = 0;
    Sha256Digest sha{};
};

struct Manifest {
    int nVersion = MANIFEST_VERSION_1;  // MANIFEST_VERSION_1 or MANIFEST_VERSION
    // Version 2 only (0 in version 1): the release's serial, and when the
    // manifest expires, in seconds since 1970-01-01T00:00:00Z.
    uint64_t nSerial = 0;
    int64_t nExpires = 0;
    int64_t nCatalogueSize = 0;
    Sha256Digest catalogueSha{};
    std::vector<ManifestPart> parts;  // in the order of the catalogue's entries
    std::vector<ManifestFile> files;
    std::array<unsigned char, ED25519_SIGNATURE_BYTES> signature{};

    // The file the program asks for under that name in that folder: the
    // line of that exact spelling, else the one line whose name differs
    // only in ASCII letter case (the maker's server ignores case); nullptr
    // when there is none, or several.
    const ManifestFile* FindFile(ManifestFolder nFolder, const std::string& strName) const;
};

// Results of reading and checking a manifest.
enum ManifestResult {
    MANIFEST_OK = 0,
    MANIFEST_MALFORMED = 1,         // not a manifest, or damaged: a line or a field out of place
    MANIFEST_UNKNOWN_VERSION = 2,   // a manifest of a version this program does not read
    MANIFEST_BAD_SIGNATURE = 3,     // not signed with the publisher's key
    MANIFEST_OTHER_CATALOGUE = 4,   // signed, but for another catalogue
};

// A few words for a result ("signed with another key").
const char* ManifestResultText(int nResult);

// Reads n bytes as a manifest, without checking its signature. On
// MANIFEST_OK, *pnSignedBytes (when given) is the length of what the
// signature covers: everything before the signature line. Any other result
// leaves out empty.
ManifestResult ParseManifest(const unsigned char* p, size_t n, Manifest& out, size_t* pnSignedBytes = nullptr);

// The text the signature covers, in the manifest's version (m.nVersion):
// every line but the signature line.
std::string ManifestBody(const Manifest& m);
// The whole manifest: the body and the signature line.
std::string ManifestText(const Manifest& m);

// A manifest's TIME: seconds since 1970-01-01T00:00:00Z as
// YYYY-MM-DDTHH:MM:SSZ, and back. ParseManifestTime takes exactly that
// spelling of a real date and time of the years 1970 to 9999.
std::string ManifestTimeText(int64_t nSeconds);
bool ParseManifestTime(std::string_view s, int64_t& nSeconds);
// A SERIAL: decimal without leading zeros, 0 to 2^64 - 1.
bool ParseManifestSerial(std::string_view s, uint64_t& nSerial);
// The largest TIME the format holds: 9999-12-31T23:59:59Z.
constexpr int64_t MANIFEST_MAX_TIME = 253402300799;

// Reads the manifest and checks it against the publisher's key and the
// catalogue's bytes as the program received them: signed with key, for a
// catalogue of exactly those bytes, one part line for each entry the
// catalogue holds, of the entry's size. MANIFEST_OK fills out.
ManifestResult CheckManifest(const unsigned char* p, size_t n, const PublisherKey& key,
                             const unsigned char* pCatalogue, size_t nCatalogue, Manifest& out);
