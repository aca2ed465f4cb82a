// Writes the seed corpus of fuzz_catalogue with the catalogue writer:
//   fuzz_catalogue_seeds CORPUS_FOLDER
// Each seed is the fuzzer's mode byte followed by a catalogue: the product's
// files as the publisher lists them, in other orders, with parts missing or
// doubled, and with counts and names that lie.
#include "publish/CatalogueWriter.h"
#include "checksum/Crc32.h"
#include "platform/system/StdFile.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kFixCrc = 1, kLocalFiles = 2, kTransfer = 4;

bool Write(const fs::path& path, unsigned char mode, const std::vector<unsigned char>& catalogue)
{
    FilePtr pFile(std::fopen(path.c_str(), "wb"));
    if (!pFile)
        return false;
    bool bOk = std::fputc(mode, pFile.get()) != EOF;
    bOk = bOk && std::fwrite(catalogue.data(), 1, catalogue.size(), pFile.get()) == catalogue.size();
    return std::fclose(pFile.release()) == 0 && bOk;
}

// The parts of one logical file, as the writer splits data of nSize bytes.
std::vector<CatalogueEntry> Parts(const std::string& strName, size_t nSize, uint64_t nPartSize)
{
    std::string data(nSize, '\0');
    for (size_t i = 0; i < nSize; ++i)
        data[i] = static_cast<char>(i * 7 + strName.size());
    std::vector<CatalogueEntry> out;
    for (const FilePart& p : SplitIntoParts(strName, data.data(), data.size(), nPartSize))
        out.push_back(p.entry);
    return out;
}

void Append(std::vector<CatalogueEntry>& to, const std::vector<CatalogueEntry>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_catalogue_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code ec;
    fs::create_directories(dir, ec);

    // The product as published: the English package in parts, the data and
    // language files whole, a second language and the AutoCAD 2004 data.
    std::vector<CatalogueEntry> product;
    Append(product, Parts("setupwE.pak", 5000, 2048));
    for (const char* name : {"qdcsam.z", "qdmsam.z", "qddata.z", "qde.z", "qddataC6.z", "qddataC7.z", "qdg.z"})
        Append(product, Parts(name, 300, 4096));
    Append(product, Parts("setupwG.pak", 3000, 1024));

    // The same listed backwards, with part 2 of the package missing and
    // part 3 twice.
    std::vector<CatalogueEntry> disordered(product.rbegin(), product.rend());
    std::vector<CatalogueEntry> gaps = Parts("setupwe.pak", 9000, 2048);
    gaps.erase(gaps.begin() + 1);
    gaps.push_back(gaps[1]);

    // Part counts and numbers far beyond what is listed, a negative size,
    // names that would leave the folder, and names in capitals.
    std::vector<CatalogueEntry> lies = {
        MakeCatalogueEntry("a.001", "qde.z", 100, 0, 2147483647, 1),
        MakeCatalogueEntry("a.999", "qde.z", 100, 0, 2147483647, 2147483647),
        MakeCatalogueEntry("b", "qdg.z", -5, 0, 0, 1),
        MakeCatalogueEntry("../c", "../qdf.z", 10, 0, 0, 1),
        MakeCatalogueEntry("d/e", "d/e", 10, 0, 0, 1),
        MakeCatalogueEntry("QDDATA.Z", "QDDATA.Z", 0, 0, 0, 1),
        MakeCatalogueEntry("x.002", "qdi.z", 10, 0, 3, 2),
    };

    // Parts that cannot be laid out: an extra entry of negative size that
    // makes the sum of the sizes smaller than the good parts, a part
    // number twice, part names that are URL path segments of their own.
    std::vector<CatalogueEntry> negative = Parts("qde.z", 20000, 10000);
    negative.push_back(MakeCatalogueEntry("qde.z.003", "qde.z", -15000, 0, 3, 3));
    std::vector<CatalogueEntry> twice = Parts("qdg.z", 20000, 10000);
    twice.push_back(twice.back());
    const std::vector<CatalogueEntry> dots = {
        MakeCatalogueEntry(".", "qde.z", 100, 0, 0, 1),
        MakeCatalogueEntry("..", "qdg.z", 100, 0, 0, 1),
        MakeCatalogueEntry("...", "qdf.z", 100, 0, 0, 1),
    };
    // Every name field filled to its last byte, without a terminating zero.
    std::vector<unsigned char> unterminated = BuildCatalogue(Parts("setupwE.pak", 5000, 2048));
    for (size_t at = 4; at + 84 <= unterminated.size(); at += 84) {
        for (size_t k = 0; k < 32; ++k) {
            unterminated[at + k] = static_cast<unsigned char>('a' + k % 26);       // part name
            unterminated[at + 52 + k] = static_cast<unsigned char>('a' + k % 26);  // file name
        }
    }

    struct Seed {
        const char* pszName;
        unsigned char mode;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Seed> seeds = {
        {"product", kTransfer, BuildCatalogue(product)},
        {"product-local-files", kTransfer | kLocalFiles, BuildCatalogue(product)},
        {"disordered", kTransfer, BuildCatalogue(disordered)},
        {"gaps", kTransfer | kFixCrc, BuildCatalogue(gaps)},
        {"lies", kTransfer | kFixCrc, BuildCatalogue(lies)},
        {"count-zero", kFixCrc, BuildCatalogue({})},
        {"count-negative", kTransfer | kFixCrc, BuildCatalogue(product, -3)},
        {"count-too-high", kTransfer | kFixCrc, BuildCatalogue(product, 1000)},
        {"damaged-crc", kTransfer, [&] {
             std::vector<unsigned char> b = BuildCatalogue(product);
             b[10] ^= 0x20;
             return b;
         }()},
        {"short", 0, {1, 0, 0}},
        {"negative-part-size", kTransfer | kLocalFiles, BuildCatalogue(negative)},
        {"part-twice", kTransfer | kLocalFiles, BuildCatalogue(twice)},
        {"dot-part-names", kTransfer, BuildCatalogue(dots)},
        {"unterminated-names", kTransfer | kFixCrc, unterminated},
    };
    for (const Seed& s : seeds) {
        if (!Write(dir / s.pszName, s.mode, s.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", (dir / s.pszName).c_str());
            return 1;
        }
    }
    std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
    return 0;
}
