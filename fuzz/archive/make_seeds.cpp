// Writes the seed corpora of the archive fuzzers with the Pak writer:
//   fuzz_archive_seeds CORPUS_ROOT
// creates CORPUS_ROOT/fuzz_streamdecoder, fuzz_decoderdiff (the same seeds)
// and fuzz_pakextract.
#include "archive/PakExtractor.h"
#include "publish/PakWriter.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool Write(const fs::path& path, const std::string& data)
{
    FILE* pFile = std::fopen(path.c_str(), "wb");
    if (!pFile)
        return false;
    bool bOk = std::fwrite(data.data(), 1, data.size(), pFile) == data.size();
    return std::fclose(pFile) == 0 && bOk;
}

// A stream seed: two bytes of symbol count, then the coded stream.
std::string StreamSeed(const std::string& data)
{
    std::string s;
    s.push_back(char(data.size() & 0xFF));
    s.push_back(char((data.size() >> 8) & 0xFF));
    return s + EncodePakStream(data.data(), data.size());
}

std::vector<std::string> SampleData()
{
    std::mt19937 rng(1);
    std::vector<std::string> samples = {
        "CAFE",
        "ABCA",
        "",
        std::string(40, 'z'),
        "The archive holds the product's files; setup.exe starts the installation.\n",
    };
    std::string skewed(600, '\0');
    for (char& c : skewed)
        c = char(std::geometric_distribution<>(0.2)(rng));
    samples.push_back(skewed);
    std::string all(512, '\0');
    for (size_t k = 0; k < all.size(); ++k)
        all[k] = char(k);
    samples.push_back(all);
    return samples;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_archive_seeds CORPUS_ROOT\n");
        return 2;
    }
    fs::path root = argv[1];
    std::vector<std::string> samples = SampleData();

    for (const char* pszTarget : {"fuzz_streamdecoder", "fuzz_decoderdiff"}) {
        fs::create_directories(root / pszTarget);
        for (size_t k = 0; k < samples.size(); ++k)
            Write(root / pszTarget / ("seed" + std::to_string(k)), StreamSeed(samples[k]));
        // No table (header word 0), and a table that breaks the rules.
        Write(root / pszTarget / "no-table", std::string("\x04\x00\x00\x00\x00\x00", 6));
        std::string strOdd = StreamSeed("xy");
        strOdd[2 + 8 + 4] = char(70);  // the first entry's length: 70
        Write(root / pszTarget / "odd-length", strOdd);
    }

    fs::path pak = root / "fuzz_pakextract";
    fs::create_directories(pak);
    std::vector<PakInput> members;
    for (size_t k = 0; k < samples.size(); ++k)
        members.push_back(PakInput{"member" + std::to_string(k), samples[k], k % 2 ? PAK_MODE_CODE : PAK_MODE_AUTO});
    members.push_back(PakInput{"stored.bin", samples.back(), PAK_MODE_STORE});
    Write(pak / "members", BuildPakArchive(members));
    Write(pak / "empty", BuildPakArchive({}));

    // Names the extractor refuses, a member without a table, a truncation.
    std::string strOdd;
    AppendPakHeader(&strOdd, 4);
    AppendPakRecord(&strOdd, "../up", 0, 0, 3);
    strOdd += "abc";
    AppendPakRecord(&strOdd, "blank", 1, 10, 0);
    AppendInt32(&strOdd, 0);
    AppendPakRecord(&strOdd, std::string(32, 'n'), 1, 4, 0);
    strOdd += EncodePakStream("CAFE", 4);
    AppendPakRecord(&strOdd, "short", 0, 0, 100);
    strOdd += "only a few";
    Write(pak / "odd", strOdd);
    return 0;
}
