// Writes the seed corpus of fuzz_manifest:  fuzz_manifest_seeds CORPUS_FOLDER
// Manifests for the fuzz target's catalogue signed with its key: as the
// publisher writes them in format 1 and 2 (with a serial and an expiry),
// with many files, of a later version, for another catalogue, and cut short.
#include "catalogue/Manifest.h"
#include "checksum/Sha256.h"
#include "fuzz/manifest/ManifestFuzzFixture.h"
#include "platform/system/StdFile.h"
#include "publish/ManifestWriter.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

Sha256Digest DigestOf(const std::string& s)
{
    return Sha256Of(s.data(), s.size());
}

// Takes the manifest by value, so signing works on a copy and the caller can go on altering its
// own. A failed signing ends the process before any seed is written.
std::string Signed(Manifest m)
{
    std::string strError;
    if (!SignManifest(m, manifestfuzz::FuzzPrivatePem(), strError)) {
        std::fprintf(stderr, "cannot sign: %s\n", strError.c_str());
        std::exit(1);
    }
    return ManifestText(m);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_manifest_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code ec;
    fs::create_directories(dir, ec);

    const std::vector<unsigned char> catalogue = manifestfuzz::FuzzCatalogue();
    Manifest m;
    m.nCatalogueSize = static_cast<int64_t>(catalogue.size());
    m.catalogueSha = Sha256Of(catalogue.data(), catalogue.size());
    m.parts = {{4096, DigestOf("part 1")}, {100, DigestOf("part 2")}, {3000, DigestOf("qde.z")}};
    m.files = {
        {ManifestFolder::Docs, "manual_E.pdf", 10000, DigestOf("manual")},
        {ManifestFolder::Docs, "manual_e.pdf", 10000, DigestOf("manual")},
        {ManifestFolder::Drivers, "gbndLT.exe", 9000, DigestOf("driver")},
        {ManifestFolder::Drivers, "gbndlt.exe", 9000, DigestOf("driver")},
    };
    const std::string published = Signed(m);

    Manifest many = m;
    for (int i = 0; i < 40; ++i)
        many.files.push_back({ManifestFolder::Drivers, "gbnd" + std::to_string(i) + ".exe", i, DigestOf(std::to_string(i))});
    Manifest otherCatalogue = m;
    otherCatalogue.catalogueSha = DigestOf("another catalogue");
    std::string later = published;
    later.replace(later.find(" 1\n"), 3, " 3\n");
    Manifest release = m;
    release.nVersion = MANIFEST_VERSION;
    release.nSerial = 1767225600;
    release.nExpires = 1782864000;  // 2026-07-01T00:00:00Z
    Manifest highest = release;
    highest.nSerial = UINT64_MAX;
    highest.nExpires = MANIFEST_MAX_TIME;

    const struct {
        const char* pszName;
        std::string text;
    } seeds[] = {
        {"published", published},
        {"published-v2", Signed(release)},
        {"v2-highest-serial-and-time", Signed(highest)},
        {"many-files", Signed(many)},
        {"other-catalogue", Signed(otherCatalogue)},
        {"later-version", later},
        {"cut-short", published.substr(0, published.size() / 2)},
        {"unsigned", published.substr(0, published.find("signature "))},
    };
    for (const auto& s : seeds) {
        FilePtr pFile(std::fopen((dir / s.pszName).c_str(), "wb"));
        if (!pFile || std::fwrite(s.text.data(), 1, s.text.size(), pFile.get()) != s.text.size() ||
            std::fclose(pFile.release()) != 0) {
            std::fprintf(stderr, "cannot write %s\n", (dir / s.pszName).c_str());
            return 1;
        }
    }
    std::printf("%zu seeds in %s\n", std::size(seeds), dir.c_str());
    return 0;
}
