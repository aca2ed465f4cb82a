// netsetup.lib.sig as the server might send it: any bytes are read as the
// manifest and checked against the publisher's key and a catalogue, as the
// start-up checks them. Whatever the reader accepts it must be able to
// write again byte for byte (one spelling per manifest, so the signature
// covers exactly what was read), and the names it accepts must be usable.
#include "catalogue/Catalogue.h"
#include "catalogue/Manifest.h"
#include "fuzz/manifest/ManifestFuzzFixture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Require(bool condition)
{
    if (!condition)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const PublisherKey s_key = manifestfuzz::FuzzPublicKey();
    static const std::vector<unsigned char> s_catalogue = manifestfuzz::FuzzCatalogue();

    Manifest m;
    size_t nSigned = 0;
    const ManifestResult nParsed = ParseManifest(data, size, m, &nSigned);
    Require(nParsed == MANIFEST_OK || nParsed == MANIFEST_MALFORMED || nParsed == MANIFEST_UNKNOWN_VERSION);
    if (nParsed == MANIFEST_OK) {
        // The very bytes, written out again.
        const std::string body = ManifestBody(m);
        Require(nSigned == body.size() && nSigned < size);
        Require(std::memcmp(body.data(), data, nSigned) == 0);
        const std::string text = ManifestText(m);
        Require(text.size() == size && std::memcmp(text.data(), data, size) == 0);
        Require(size <= MANIFEST_MAX_BYTES && m.files.size() <= MANIFEST_MAX_FILES);
        // Format 1 has no serial and no expiry; format 2's expiry is a time
        // the format can write, and reads back as itself.
        Require(m.nVersion == MANIFEST_VERSION || m.nVersion == MANIFEST_VERSION_1);
        if (m.nVersion == MANIFEST_VERSION_1) {
            Require(m.nSerial == 0 && m.nExpires == 0);
        } else {
            Require(m.nExpires >= 0 && m.nExpires <= MANIFEST_MAX_TIME);
            int64_t nBack = -1;
            Require(ParseManifestTime(ManifestTimeText(m.nExpires), nBack) && nBack == m.nExpires);
        }
        Require(m.parts.size() <= CATALOGUE_MAX_BYTES / CATALOGUE_ENTRY_BYTES);
        for (const ManifestPart& part : m.parts)
            Require(part.nSize >= 0 && part.nSize <= INT32_MAX);
        for (const ManifestFile& file : m.files) {
            // A name the engine may write below its download folder, found
            // again as it is spelt.
            Require(IsSafeFileName(file.strName.c_str()) && file.strName.size() <= MANIFEST_MAX_NAME);
            Require(file.strName.find('\0') == std::string::npos && file.nSize >= 0);
            const ManifestFile* pFound = m.FindFile(file.nFolder, file.strName);
            Require(pFound == &file);
        }
    } else {
        Require(m.parts.empty() && m.files.empty());
    }

    // As the start-up checks it.
    Manifest checked;
    const ManifestResult nChecked = CheckManifest(data, size, s_key, s_catalogue.data(), s_catalogue.size(), checked);
    Require(nChecked >= MANIFEST_OK && nChecked <= MANIFEST_OTHER_CATALOGUE);
    if (nParsed != MANIFEST_OK)
        Require(nChecked == nParsed);
    if (nChecked == MANIFEST_OK) {
        Require(checked.nCatalogueSize == static_cast<int64_t>(s_catalogue.size()));
        Require(checked.parts.size() == 3 && checked.parts[0].nSize == 4096);
    }
    return 0;
}
