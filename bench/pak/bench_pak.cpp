// bench_pak: how fast a coded Pak member unpacks.
//
//   bench_pak [MiB]     (default 64)
//
// Builds a member of typical data (C headers and program binaries found on
// this system, concatenated), then in one run:
//   1. `dorevid-pak c` makes the archive; `gzip -6` compresses the same data;
//      `dorevid-pak x` and `gzip -dc` are timed on them (best of three runs,
//      output to files in the scratch folder and to /dev/null respectively).
//   2. In this process, from the archive file: the bit-by-bit decoder, the
//      table-driven decoder (DecodeBytes, as the extractor uses it, and
//      DecodeSymbol one call per byte), against zlib's inflate of the same
//      data deflated with Huffman coding only (Z_HUFFMAN_ONLY).
//   3. The worst case for the table-driven decoder: members whose tables
//      hold only codes of 64 bits (256 of them, as many as a member has
//      byte values, and 65,536 spread over all first bits or sharing their
//      first 40), so that no symbol is found by the look-up and every one
//      goes to the long-code search; decoded with DecodeBytes, against the
//      typical member of step 2. Each one's coded bits are as many bytes as
//      the typical member unpacks to.
// Speeds are MB/s (10^6 bytes) of output; the worst case also per coded
// byte read, since each of its symbols takes 8 bytes of the archive.
#include "archive/PakExtractor.h"
#include "publish/PakWriter.h"
#include "archive/StreamDecoder.h"
#include "platform/system/StdFile.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool LooksCompressed(const fs::path& path)
{
    static const char* apszSkip[] = {".gz", ".xz", ".bz2", ".zst", ".png", ".jpg", ".zip", ".lz4"};
    std::string strExt = path.extension().string();
    for (const char* psz : apszSkip)
        if (strExt == psz)
            return true;
    return false;
}

std::vector<fs::path> FilesBelow(const char* pszRoot, bool bRecursive)
{
    std::vector<fs::path> files;
    std::error_code ec;
    auto add = [&](const fs::directory_entry& entry) {
        std::error_code ec2;
        if (entry.is_regular_file(ec2) && !entry.is_symlink(ec2) && !LooksCompressed(entry.path()))
            files.push_back(entry.path());
    };
    if (bRecursive) {
        for (auto it = fs::recursive_directory_iterator(pszRoot, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            add(*it);
    } else {
        for (auto it = fs::directory_iterator(pszRoot, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            add(*it);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void AppendFile(const fs::path& path, std::string* pData, size_t nWanted)
{
    const FilePtr pFile(std::fopen(path.c_str(), "rb"));
    if (!pFile)
        return;
    char byBuffer[65536];
    size_t n;
    while (pData->size() < nWanted && (n = std::fread(byBuffer, 1, sizeof byBuffer, pFile.get())) > 0)
        pData->append(byBuffer, std::min(n, nWanted - pData->size()));
}

// Text and binaries in turn, one file of each, until nWanted bytes.
std::string TypicalData(size_t nWanted)
{
    std::vector<fs::path> text = FilesBelow("/usr/include", true);
    std::vector<fs::path> binaries = FilesBelow("/usr/bin", false);
    std::string data;
    data.reserve(nWanted);
    size_t i = 0, j = 0;
    while (data.size() < nWanted && (i < text.size() || j < binaries.size())) {
        if (i < text.size())
            AppendFile(text[i++], &data, nWanted);
        if (j < binaries.size() && data.size() < nWanted)
            AppendFile(binaries[j++], &data, nWanted);
    }
    return data;
}

bool WriteFile(const fs::path& path, const std::string& data)
{
    FilePtr pFile(std::fopen(path.c_str(), "wb"));
    if (!pFile)
        return false;
    bool bOk = std::fwrite(data.data(), 1, data.size(), pFile.get()) == data.size();
    return std::fclose(pFile.release()) == 0 && bOk;
}

std::string ReadFile(const fs::path& path)
{
    std::string data;
    AppendFile(path, &data, size_t(-1));
    return data;
}

// Best wall time of three runs of a shell command; negative on failure.
double TimeCommand(const std::string& strCommand)
{
    double dBest = -1;
    for (int k = 0; k < 3; ++k) {
        auto t0 = Clock::now();
        if (std::system(strCommand.c_str()) != 0)
            return -1;
        double d = Seconds(t0);
        dBest = dBest < 0 ? d : std::min(dBest, d);
    }
    return dBest;
}

double MBps(size_t nBytes, double dSeconds) { return double(nBytes) / 1e6 / dSeconds; }

// Decodes the archive's first member in this process, one of three ways.
enum DecodeWay { kExact, kPerSymbol, kBlocks };

double TimeDecode(const fs::path& archive, DecodeWay nWay, const std::string& expected)
{
    double dBest = -1;
    std::vector<unsigned char> out(expected.size());
    for (int nRun = 0; nRun < (nWay == kExact ? 1 : 3); ++nRun) {
        FilePtr pFile(std::fopen(archive.c_str(), "rb"));
        if (!pFile)
            return -1;
        auto t0 = Clock::now();
        std::fseek(pFile.get(), 12 + PAK_RECORD_SIZE, SEEK_SET);
        int nStatus = 1;
        int32_t nHeader = 0;
        {
            CStreamDecoder decoder(pFile.get(), &nStatus, &nHeader);
            size_t n = out.size();
            if (nWay == kExact) {
                for (size_t j = 0; j < n; ++j)
                    out[j] = uint8_t(decoder.DecodeSymbolExact());
            } else if (nWay == kPerSymbol) {
                for (size_t j = 0; j < n; ++j)
                    out[j] = uint8_t(decoder.DecodeSymbol());
            } else {
                for (size_t j = 0; j < n; j += PAK_BLOCK_SIZE)
                    decoder.DecodeBytes(out.data() + j, std::min<size_t>(PAK_BLOCK_SIZE, n - j));
            }
            decoder.AlignToByte();
        }
        double d = Seconds(t0);
        pFile.reset();
        if (nStatus != 0 || std::memcmp(out.data(), expected.data(), out.size()) != 0) {
            std::fprintf(stderr, "bench_pak: decoding gave wrong bytes\n");
            return -1;
        }
        dBest = dBest < 0 ? d : std::min(dBest, d);
    }
    return dBest;
}

// zlib: deflate with Huffman coding only, then time inflate into memory.
double TimeZlibHuffmanOnly(const std::string& data, size_t* pnCompressed)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY);
    std::vector<unsigned char> packed(deflateBound(&zs, uLong(data.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = packed.data();
    zs.avail_out = uInt(packed.size());
    deflate(&zs, Z_FINISH);
    size_t nPacked = zs.total_out;
    deflateEnd(&zs);
    *pnCompressed = nPacked;

    std::vector<unsigned char> out(data.size());
    double dBest = -1;
    for (int nRun = 0; nRun < 3; ++nRun) {
        auto t0 = Clock::now();
        z_stream zi{};
        inflateInit2(&zi, 15);
        zi.next_in = packed.data();
        zi.avail_in = uInt(nPacked);
        zi.next_out = out.data();
        zi.avail_out = uInt(out.size());
        int nRet = inflate(&zi, Z_FINISH);
        inflateEnd(&zi);
        double d = Seconds(t0);
        if (nRet != Z_STREAM_END || std::memcmp(out.data(), data.data(), data.size()) != 0) {
            std::fprintf(stderr, "bench_pak: zlib round trip failed\n");
            return -1;
        }
        dBest = dBest < 0 ? d : std::min(dBest, d);
    }
    return dBest;
}


// ---------------------------------------------------------------------------
// The worst case: tables of long codes

enum LongShape { kSpread, kOneBlock };

// A member of nSymbols random symbols coded with nEntries codes of 64 bits:
// spread over all first bits, or all sharing their first 40 bits. The
// table keeps the writer's rules (sorted by code, codes beginning 10 and 00).
std::string LongCodeMember(LongShape nShape, size_t nEntries, size_t nSymbols, std::string* pExpected)
{
    std::mt19937_64 rng(17);
    std::set<uint64_t> codes;
    while (codes.size() < nEntries) {
        uint64_t qw = rng();
        if (nShape == kOneBlock)
            qw = uint64_t(0xAAB85A5A5Aull) << 24 | (qw & 0xFFFFFF);
        else if ((qw >> 62) == 0)
            continue;  // 00 is the filler below
        codes.insert(qw);
    }
    std::vector<uint64_t> table(codes.rbegin(), codes.rend());
    std::string s;
    AppendInt32(&s, 1);
    AppendInt32(&s, int32_t(table.size() + 1));
    for (size_t k = 0; k < table.size(); ++k) {
        AppendInt32(&s, int32_t(k % 251));
        AppendInt32(&s, 64);
        AppendUInt64(&s, table[k]);
    }
    AppendInt32(&s, 'z');  // 00
    AppendInt32(&s, 2);
    AppendUInt64(&s, 0);
    pExpected->resize(nSymbols);
    for (size_t j = 0; j < nSymbols; ++j) {
        size_t k = size_t(rng() % table.size());
        (*pExpected)[j] = char(k % 251);
        for (int b = 7; b >= 0; --b)
            s.push_back(char(table[k] >> (8 * b)));
    }
    return s;
}

bool WriteLongCodeArchive(const fs::path& archive, LongShape nShape, size_t nEntries, size_t nSymbols,
                          std::string* pExpected)
{
    std::string s;
    AppendPakHeader(&s, 1);
    AppendPakRecord(&s, "long.bin", 1, int32_t(nSymbols), 0);
    s += LongCodeMember(nShape, nEntries, nSymbols, pExpected);
    return WriteFile(archive, s);
}

}  // namespace

int main(int argc, char** argv)
{
    size_t nMiB = argc > 1 ? size_t(std::atol(argv[1])) : 64;
    if (nMiB == 0)
        nMiB = 64;
    const size_t nSize = nMiB << 20;

    fs::path scratch = fs::temp_directory_path() / ("bench_pak." + std::to_string(::getpid()));
    fs::create_directories(scratch / "out");
    std::string data = TypicalData(nSize);
    if (data.size() < nSize)
        std::printf("note: only %zu bytes of typical data found\n", data.size());
    fs::path member = scratch / "member.bin";
    fs::path archive = scratch / "member.pak";
    fs::path gz = scratch / "member.gz";
    if (!WriteFile(member, data)) {
        std::fprintf(stderr, "bench_pak: cannot write %s\n", member.c_str());
        return 1;
    }

    std::string strTool = DOREVID_PAK_TOOL;
    if (std::system((strTool + " c " + archive.string() + " " + member.string()).c_str()) != 0 ||
        std::system(("gzip -6 -c " + member.string() + " > " + gz.string()).c_str()) != 0) {
        std::fprintf(stderr, "bench_pak: cannot create the archives\n");
        return 1;
    }
    std::printf("member: %zu bytes of text and binaries; Pak %ju bytes, gzip -6 %ju bytes\n", data.size(),
                uintmax_t(fs::file_size(archive)), uintmax_t(fs::file_size(gz)));

    // 1. The tools, one process each.
    double dPak = TimeCommand(strTool + " x " + archive.string() + " " + (scratch / "out").string() + "/ >/dev/null");
    double dGzip = TimeCommand("gzip -dc " + gz.string() + " >/dev/null");
    if (dPak < 0 || dGzip < 0 || ReadFile(scratch / "out" / "member.bin") != data) {
        std::fprintf(stderr, "bench_pak: extraction failed\n");
        return 1;
    }
    std::printf("dorevid-pak x : %8.1f MB/s (%.3f s)\n", MBps(data.size(), dPak), dPak);
    std::printf("gzip -dc      : %8.1f MB/s (%.3f s)\n", MBps(data.size(), dGzip), dGzip);
    std::printf("ratio dorevid-pak x / gzip -dc: %.2f\n", dGzip / dPak);

    // 2. The decoder in this process.
    double dExact = TimeDecode(archive, kExact, data);
    double dSymbol = TimeDecode(archive, kPerSymbol, data);
    double dBlocks = TimeDecode(archive, kBlocks, data);
    size_t nZlibPacked = 0;
    double dZlib = TimeZlibHuffmanOnly(data, &nZlibPacked);
    if (dExact < 0 || dSymbol < 0 || dBlocks < 0 || dZlib < 0)
        return 1;
    std::printf("exact decoder (bit by bit)      : %8.1f MB/s\n", MBps(data.size(), dExact));
    std::printf("table-driven, DecodeSymbol      : %8.1f MB/s\n", MBps(data.size(), dSymbol));
    std::printf("table-driven, DecodeBytes       : %8.1f MB/s\n", MBps(data.size(), dBlocks));
    std::printf("zlib inflate, Z_HUFFMAN_ONLY    : %8.1f MB/s (%zu bytes packed)\n", MBps(data.size(), dZlib),
                nZlibPacked);
    std::printf("ratio table-driven / exact      : %.2f (DecodeSymbol %.2f)\n", dExact / dBlocks, dExact / dSymbol);
    std::printf("ratio table-driven / zlib       : %.2f (DecodeSymbol %.2f)\n", dZlib / dBlocks, dZlib / dSymbol);

    // 3. The worst case against the typical member, both with DecodeBytes.
    const double dTypical = MBps(data.size(), dBlocks);
    const double dTypicalIn = MBps(size_t(fs::file_size(archive)), dBlocks);
    const size_t nWorstSymbols = data.size() / 8;
    const struct {
        LongShape nShape;
        size_t nEntries;
        const char* pszName;
    } shapes[] = {{kSpread, 256, "256 spread"}, {kSpread, 65536, "65536 spread"}, {kOneBlock, 65536, "65536 one block"}};
    for (const auto& shape : shapes) {
        std::string strExpected;
        fs::path worst = scratch / "long.pak";
        if (!WriteLongCodeArchive(worst, shape.nShape, shape.nEntries, nWorstSymbols, &strExpected)) {
            std::fprintf(stderr, "bench_pak: cannot write %s\n", worst.c_str());
            return 1;
        }
        double dWorst = TimeDecode(worst, kBlocks, strExpected);
        if (dWorst < 0)
            return 1;
        const double dOut = MBps(strExpected.size(), dWorst);
        const double dIn = MBps(size_t(fs::file_size(worst)), dWorst);
        std::printf("worst case, 64-bit codes, %-15s: %8.1f MB/s out, %8.1f MB/s in\n", shape.pszName, dOut, dIn);
        std::printf("ratio typical / worst (%-15s): %.2f out, %.2f in (typical %.1f MB/s out, %.1f in)\n",
                    shape.pszName, dTypical / dOut, dTypicalIn / dIn, dTypical, dTypicalIn);
    }

    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
