// Crc32Update on every path this processor can run, checked against zlib's
// crc32 (the oracle) and against published check values; Crc32Combine
// against zlib's crc32_combine and against the CRC of the joined data.
#include "checksum/Crc32.h"
#include "checksum/Crc32Internal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Test names and failure messages show the path by name.
void PrintTo(Crc32Path path, std::ostream* os)
{
    *os << Crc32PathName(path);
}

namespace {

uint32_t ZlibCrc(uint32_t start, const unsigned char* p, size_t n)
{
    // zlib takes at most a uInt per call.
    uLong c = start;
    while (n > 0) {
        const size_t chunk = std::min<size_t>(n, 1u << 30);
        c = crc32(c, p, static_cast<uInt>(chunk));
        p += chunk;
        n -= chunk;
    }
    return static_cast<uint32_t>(c);
}

std::vector<unsigned char> RandomBytes(size_t n, std::mt19937_64& rng)
{
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

class Crc32PathTest : public testing::TestWithParam<Crc32Path> {};

TEST_P(Crc32PathTest, GivesTheCheckValues)
{
    struct Case {
        std::string data;
        uint32_t start;
        uint32_t expected;
    };
    const Case cases[] = {
        {"123456789", 0, 0xCBF43926u},
        {"", 0, 0},
        {"", 0xDEADBEEFu, 0xDEADBEEFu},  // nothing read, value unchanged
        {"a", 0, 0xE8B7BE43u},
        {"abc", 0, 0x352441C2u},
        {"The quick brown fox jumps over the lazy dog", 0, 0x414FA339u},
        {"456789", 0x884863D2u, 0xCBF43926u},  // chained onto the CRC of "123"
        {std::string(32, '\0'), 0, 0x190A55ADu},
        {std::string(32, '\xFF'), 0, 0xFF6CAB0Bu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Crc32UpdateOn(GetParam(), c.data.size(), c.data.data(), c.start), c.expected)
            << "data \"" << c.data << "\" (" << c.data.size() << " bytes), start " << std::hex << c.start;
    }
    // A length of 0 does not look at the pointer.
    EXPECT_EQ(Crc32UpdateOn(GetParam(), 0, nullptr, 0x12345678u), 0x12345678u);
}

// Every length up to a few strides of the widest fold (where the paths
// switch between their loops and the byte tail), then random lengths up to
// 4 MiB; each at a random alignment and from a random start value.
TEST_P(Crc32PathTest, MatchesZlibForAnyLengthAlignmentAndStart)
{
    std::mt19937_64 rng(0xC0FFEE);
    const std::vector<unsigned char> buf = RandomBytes((4u << 20) + 64, rng);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1100; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 40; ++i)
        lengths.push_back(rng() % (4u << 20));
    lengths.push_back(4u << 20);
    for (size_t n : lengths) {
        const size_t offset = rng() % 64;
        const uint32_t start = static_cast<uint32_t>(rng());
        ASSERT_EQ(Crc32UpdateOn(GetParam(), n, buf.data() + offset, start), ZlibCrc(start, buf.data() + offset, n))
            << n << " bytes at offset " << offset << ", start " << std::hex << start;
    }
}

// A file checked part by part must give the CRC of the whole file.
TEST_P(Crc32PathTest, ChainingAtRandomSplitsMatchesOneCall)
{
    std::mt19937_64 rng(0x5EED);
    const std::vector<unsigned char> buf = RandomBytes(3u << 20, rng);
    for (int round = 0; round < 60; ++round) {
        const size_t n = (round < 30) ? rng() % 2000 : rng() % buf.size();
        std::vector<size_t> cuts{0, n};
        const int pieces = static_cast<int>(rng() % 8);
        for (int i = 0; i < pieces; ++i)
            cuts.push_back(n == 0 ? 0 : rng() % (n + 1));
        std::sort(cuts.begin(), cuts.end());
        uint32_t crc = 0;
        for (size_t i = 0; i + 1 < cuts.size(); ++i)
            crc = Crc32UpdateOn(GetParam(), cuts[i + 1] - cuts[i], buf.data() + cuts[i], crc);
        ASSERT_EQ(crc, ZlibCrc(0, buf.data(), n)) << n << " bytes in " << cuts.size() - 1 << " pieces";
    }
}

// The vector loads must stay inside the caller's bytes: the data is placed
// right before and right after a page that may not be read.
TEST_P(Crc32PathTest, ReadsNoByteOutsideTheData)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    unsigned char* base = static_cast<unsigned char*>(map);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < 2 * page; ++i)
        if (i < page || i >= 2 * page)
            base[i] = static_cast<unsigned char>(rng());
    for (unsigned char* p = base + 2 * page; p < base + 3 * page; ++p)
        *p = static_cast<unsigned char>(rng());
    const unsigned char* beforeGuard = base + page;   // data ends here
    const unsigned char* afterGuard = base + 2 * page; // data starts here
    for (size_t n = 0; n <= 700; ++n) {
        ASSERT_EQ(Crc32UpdateOn(GetParam(), n, beforeGuard - n, 1u), ZlibCrc(1u, beforeGuard - n, n)) << n;
        ASSERT_EQ(Crc32UpdateOn(GetParam(), n, afterGuard, 1u), ZlibCrc(1u, afterGuard, n)) << n;
    }
    munmap(map, 3 * page);
}

INSTANTIATE_TEST_SUITE_P(EveryPathOfThisProcessor, Crc32PathTest, testing::ValuesIn(Crc32AvailablePaths()),
                         [](const testing::TestParamInfo<Crc32Path>& info) {
                             std::string name = Crc32PathName(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

#if defined(__x86_64__)
bool CpuHasFlags(std::initializer_list<const char*> wanted)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::vector<std::string> flags;
        for (std::string w; words >> w;)
            flags.push_back(w);
        return std::all_of(wanted.begin(), wanted.end(), [&](const char* f) {
            return std::find(flags.begin(), flags.end(), f) != flags.end();
        });
    }
    return false;
}
#endif

// A processor with the instructions must get the fast path, and
// Crc32Update must follow a forced path.
TEST(Crc32Dispatch, UsesTheFastestPathAndFollowsAForcedOne)
{
    const std::vector<Crc32Path> paths = Crc32AvailablePaths();
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], Crc32Path::Table);
    EXPECT_EQ(paths[1], Crc32Path::SliceBy8);
    const auto has = [&](Crc32Path p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
#if defined(__x86_64__)
    EXPECT_EQ(has(Crc32Path::Pclmul), CpuHasFlags({"pclmulqdq", "sse4_1"}));
    EXPECT_EQ(has(Crc32Path::Vpclmul256), CpuHasFlags({"pclmulqdq", "sse4_1", "avx2", "vpclmulqdq"}));
#endif
    EXPECT_EQ(Crc32CurrentPath(), paths.back());

    std::mt19937_64 rng(11);
    const std::vector<unsigned char> data = RandomBytes(100000, rng);
    const uint32_t expected = ZlibCrc(0, data.data(), data.size());
    for (Crc32Path p : {Crc32Path::Table, Crc32Path::SliceBy8, Crc32Path::Pclmul, Crc32Path::Vpclmul256}) {
        EXPECT_EQ(Crc32ForcePath(p), has(p)) << Crc32PathName(p);
        if (has(p)) {
            EXPECT_EQ(Crc32CurrentPath(), p);
            EXPECT_EQ(Crc32Update(data.size(), data.data(), 0), expected) << Crc32PathName(p);
        }
    }
    Crc32ForcePath(paths.back());
}

// Joining the CRCs of two pieces gives the CRC of both in a row, for any
// split of random data (pieces of 0 bytes included) and for any pair of
// values and any length, as zlib's crc32_combine does.
TEST(Crc32Combine, JoinsThePiecesOfAnySplit)
{
    std::mt19937_64 rng(0xC0B1);
    const std::vector<unsigned char> buf = RandomBytes(3u << 20, rng);
    std::vector<std::pair<size_t, size_t>> splits{{0, 0}, {0, 1}, {1, 0}, {0, 1000}, {1000, 0}, {4, 4}};
    for (int i = 0; i < 200; ++i) {
        const size_t a = (i % 2 == 0) ? rng() % 300 : rng() % (buf.size() / 2);
        const size_t b = (i % 3 == 0) ? rng() % 300 : rng() % (buf.size() / 2);
        splits.emplace_back(a, b);
    }
    for (const auto& [a, b] : splits) {
        const size_t from = rng() % (buf.size() - a - b + 1);
        const unsigned char* p = buf.data() + from;
        const uint32_t crcA = ZlibCrc(0, p, a);
        const uint32_t crcB = ZlibCrc(0, p + a, b);
        ASSERT_EQ(Crc32Combine(crcA, crcB, b), ZlibCrc(0, p, a + b)) << a << " + " << b << " bytes";
        ASSERT_EQ(Crc32Combine(crcA, crcB, b), Crc32Update(b, p + a, crcA)) << a << " + " << b << " bytes";
    }

    // Values that need not come from data, and lengths far beyond memory.
    static_assert(sizeof(z_off_t) == 8, "zlib takes lengths of 64 bits here");
    std::vector<uint64_t> lengths{0, 1, 2, 3, 4, 7, 8, 1u << 20, (1ull << 32) - 1, 1ull << 32, (1ull << 32) + 5,
                                  1ull << 40, (1ull << 62) + 12345};
    for (int i = 0; i < 200; ++i)
        lengths.push_back((rng() >> 1) >> (rng() % 63));
    for (const uint64_t n : lengths) {
        const uint32_t crcA = static_cast<uint32_t>(rng());
        const uint32_t crcB = static_cast<uint32_t>(rng());
        ASSERT_EQ(Crc32Combine(crcA, crcB, n), static_cast<uint32_t>(crc32_combine(crcA, crcB, static_cast<z_off_t>(n))))
            << n << " bytes, " << std::hex << crcA << " and " << crcB;
    }
}

} // namespace
