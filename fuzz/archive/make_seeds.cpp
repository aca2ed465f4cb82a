// Writes the seed corpora of the archive fuzzers with the Pak writer:
//   fuzz_archive_seeds CORPUS_ROOT
// creates CORPUS_ROOT/fuzz_streamdecoder, fuzz_decoderdiff (the same seeds)
// and fuzz_pakextract.
#include "archive/PakExtractor.h"
#include "platform/system/StdFile.h"
#include "publish/PakWriter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool Write(const fs::path& path, const std::string& data)
{
    FilePtr pFile(std::fopen(path.c_str(), "wb"));
    if (!pFile)
        return false;
    bool bOk = std::fwrite(data.data(), 1, data.size(), pFile.get()) == data.size();
    return std::fclose(pFile.release()) == 0 && bOk;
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

// A stream whose table holds only codes of 64 bits (nEntries of them,
// sorted by code, with the filler code 00), coding nSymbols random ones:
// every symbol goes past the decoder's look-up to its long-code search.
std::string LongCodeStream(size_t nEntries, size_t nSymbols)
{
    std::mt19937_64 rng(3);
    std::vector<uint64_t> codes;
    while (codes.size() < nEntries) {
        uint64_t qw = rng();
        if ((qw >> 62) != 0)
            codes.push_back(qw);
    }
    std::sort(codes.rbegin(), codes.rend());
    std::string s;
    AppendInt32(&s, 1);
    AppendInt32(&s, int32_t(codes.size() + 1));
    for (size_t k = 0; k < codes.size(); ++k) {
        AppendInt32(&s, int32_t(k % 256));
        AppendInt32(&s, 64);
        AppendUInt64(&s, codes[k]);
    }
    AppendInt32(&s, 'z');
    AppendInt32(&s, 2);
    AppendUInt64(&s, 0);
    for (size_t j = 0; j < nSymbols; ++j) {
        uint64_t qw = codes[rng() % codes.size()];
        for (int b = 7; b >= 0; --b)
            s.push_back(char(qw >> (8 * b)));
    }
    return s;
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

    // The long-code table alone, for the decoder.
    std::string strLong = LongCodeStream(256, 300);
    Write(root / "fuzz_streamdecoder" / "long-codes", std::string("\x2c\x01", 2) + strLong);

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

    // A member coded only with 64-bit codes, then a stored one.
    std::string strLongPak;
    AppendPakHeader(&strLongPak, 2);
    AppendPakRecord(&strLongPak, "long", 1, 300, 0);
    strLongPak += strLong;
    AppendPakRecord(&strLongPak, "after", 0, 0, 5);
    strLongPak += "after";
    Write(pak / "long-codes", strLongPak);

    // 60 bytes that claim a member of 2 GiB - 1 without a table.
    std::string strBomb;
    AppendPakHeader(&strBomb, 1);
    AppendPakRecord(&strBomb, "bomb", 1, INT32_MAX, 0);
    AppendInt32(&strBomb, 0);
    Write(pak / "size-bomb", strBomb);

    // What the download job requires and refuses: a setup.exe, and beside
    // it names with control characters, names of the package's files, a
    // second member of a name, negative sizes; archives without setup.exe.
    Write(pak / "with-setup", BuildPakArchive({{"setup.exe", "MZ setup", PAK_MODE_STORE},
                                               {"readme.txt", samples[4], PAK_MODE_CODE}}));
    std::string strControl;
    AppendPakHeader(&strControl, 4);
    for (const char* pszName : {"a\nb", "\x1b[2Jclear", "bell\a\x7f"}) {
        AppendPakRecord(&strControl, pszName, 0, 0, 2);
        strControl += "cc";
    }
    AppendPakRecord(&strControl, "setup.exe", 0, 0, 2);
    strControl += "MZ";
    Write(pak / "control-names", strControl);
    Write(pak / "reserved-names", BuildPakArchive({{"QDCSAM.Z", "planted", PAK_MODE_STORE},
                                                   {"setupwE.pak", "planted", PAK_MODE_CODE},
                                                   {"setup.exe", "MZ", PAK_MODE_STORE}}));
    Write(pak / "duplicates", BuildPakArchive({{"setup.exe", "first", PAK_MODE_STORE},
                                               {"SETUP.EXE", "second second", PAK_MODE_CODE},
                                               {"next", "after", PAK_MODE_STORE}}));
    std::string strNegative;
    AppendPakHeader(&strNegative, 3);
    AppendPakRecord(&strNegative, "setup.exe", 0, 0, 2);
    strNegative += "MZ";
    AppendPakRecord(&strNegative, "minus", 0, 0, -5);
    AppendPakRecord(&strNegative, "coded-minus", 1, -1, 0);
    strNegative += EncodePakStream("CAFE", 4);
    Write(pak / "negative-sizes", strNegative);
    Write(pak / "no-setup", BuildPakArchive({{"readme.txt", samples[4], PAK_MODE_AUTO}}));
    std::string strMinusOne;
    AppendPakHeader(&strMinusOne, -1);
    AppendPakRecord(&strMinusOne, "setup.exe", 0, 0, 2);
    strMinusOne += "MZ";
    Write(pak / "count-minus-one", strMinusOne);
    return 0;
}
