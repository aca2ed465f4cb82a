// CRC-32 of ISO-HDLC: reflected polynomial 0xEDB88320, complemented on
// entry and on exit, so that chaining blocks gives the CRC of the whole.
//
// Every part the program downloads passes through here once, at the speed
// the network delivers it, and a file already on disk is checked at the
// speed the disk reads it; so the checksum has to keep up with memory.
// Several ways compute the same value (Crc32Internal.h): the byte table,
// slicing-by-8 for any processor, and carry-less multiplication folding
// (Crc32Clmul.cpp) where the processor has it. The fastest one this
// processor can run is chosen on the first call.
#include "checksum/Crc32.h"
#include "checksum/Crc32Internal.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

namespace crc32_detail {
namespace {

// kTables[0] is the usual byte table: the register change caused by one
// byte. kTables[k][b] is the change caused by byte b followed by k zero
// bytes, which lets eight bytes be folded in with eight independent look-ups.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables()
{
    Tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = TimesXModP(c);
        t[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    return t;
}

constexpr Tables kTables = MakeTables();

// Four bytes as a number with the first byte lowest, whatever the host order.
inline uint32_t LoadLittle32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

} // namespace

uint32_t UpdateTable(uint32_t reg, const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        reg = (reg >> 8) ^ kTables[0][(reg ^ p[i]) & 0xFFu];
    return reg;
}

uint32_t UpdateSliceBy8(uint32_t reg, const unsigned char* p, size_t n)
{
    for (; n >= 8; p += 8, n -= 8) {
        const uint32_t a = reg ^ LoadLittle32(p);
        const uint32_t b = LoadLittle32(p + 4);
        reg = kTables[7][a & 0xFFu] ^ kTables[6][(a >> 8) & 0xFFu] ^
              kTables[5][(a >> 16) & 0xFFu] ^ kTables[4][a >> 24] ^
              kTables[3][b & 0xFFu] ^ kTables[2][(b >> 8) & 0xFFu] ^
              kTables[1][(b >> 16) & 0xFFu] ^ kTables[0][b >> 24];
    }
    return UpdateTable(reg, p, n);
}

} // namespace crc32_detail

namespace {

using namespace crc32_detail;
using Kernel = uint32_t (*)(uint32_t, const unsigned char*, size_t);

bool CanRun(Crc32Path path)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // may run before the library's own constructors
#endif
    switch (path) {
    case Crc32Path::Table:
    case Crc32Path::SliceBy8:
        return true;
#if defined(__x86_64__) || defined(__i386__)
    case Crc32Path::Pclmul:
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    case Crc32Path::Vpclmul256:
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") &&
               __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
#else
    case Crc32Path::Pclmul:
    case Crc32Path::Vpclmul256:
        return false;
#endif
    }
    return false;
}

Kernel KernelFor(Crc32Path path)
{
    switch (path) {
    case Crc32Path::Table: return UpdateTable;
    case Crc32Path::SliceBy8: return UpdateSliceBy8;
#if defined(__x86_64__) || defined(__i386__)
    case Crc32Path::Pclmul: return UpdatePclmul;
    case Crc32Path::Vpclmul256: return UpdateVpclmul256;
#else
    case Crc32Path::Pclmul:
    case Crc32Path::Vpclmul256: break;
#endif
    }
    return UpdateSliceBy8;
}

Crc32Path BestPath()
{
    static const Crc32Path best = Crc32AvailablePaths().back();
    return best;
}

// Null until the first call chooses; a relaxed atomic is enough because
// every kernel gives the same results, so a thread that still sees the old
// choice computes the same value.
std::atomic<Kernel> g_kernel{nullptr};
std::atomic<Crc32Path> g_path{Crc32Path::Table};

Kernel CurrentKernel()
{
    Kernel k = g_kernel.load(std::memory_order_relaxed);
    if (k == nullptr) {
        const Crc32Path path = BestPath();
        k = KernelFor(path);
        g_path.store(path, std::memory_order_relaxed);
        g_kernel.store(k, std::memory_order_relaxed);
    }
    return k;
}

} // namespace

uint32_t Crc32Update(size_t length, const void* data, uint32_t crc)
{
    if (length == 0)
        return crc;
    return ~CurrentKernel()(~crc, static_cast<const unsigned char*>(data), length);
}

uint32_t Crc32UpdateOn(Crc32Path path, size_t length, const void* data, uint32_t crc)
{
    if (length == 0)
        return crc;
    if (!CanRun(path))
        path = Crc32Path::SliceBy8;
    return ~KernelFor(path)(~crc, static_cast<const unsigned char*>(data), length);
}

const char* Crc32PathName(Crc32Path path)
{
    switch (path) {
    case Crc32Path::Table: return "table";
    case Crc32Path::SliceBy8: return "slice-by-8";
    case Crc32Path::Pclmul: return "pclmul";
    case Crc32Path::Vpclmul256: return "vpclmul-256";
    }
    return "?";
}

std::vector<Crc32Path> Crc32AvailablePaths()
{
    std::vector<Crc32Path> paths;
    for (Crc32Path p : {Crc32Path::Table, Crc32Path::SliceBy8, Crc32Path::Pclmul, Crc32Path::Vpclmul256})
        if (CanRun(p))
            paths.push_back(p);
    return paths;
}

bool Crc32ForcePath(Crc32Path path)
{
    if (!CanRun(path))
        return false;
    g_path.store(path, std::memory_order_relaxed);
    g_kernel.store(KernelFor(path), std::memory_order_relaxed);
    return true;
}

Crc32Path Crc32CurrentPath()
{
    CurrentKernel();
    return g_path.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- Joining

// Over GF(2), with J the all-ones value of degree below 32 and a, b the
// lengths of A and B in bits:
//   crc(M) = J·x^|M| + M·x^32 + J                      (mod P)
// so that crc(A||B) = J·x^(a+b) + A·x^(b+32) + B·x^32 + J, while
//   crc(A)·x^b + crc(B) = J·x^(a+b) + A·x^(b+32) + J·x^b
//                         + J·x^b + B·x^32 + J,
// and the two J·x^b cancel: crc(A||B) = crc(A)·x^b + crc(B) mod P. The
// complements on entry and exit need no special care.
namespace {

// u·v mod P, both reflected. v runs through v, v·x, v·x², ... while u's
// coefficients from x^0 (bit 31) upwards pick which of them add up.
constexpr uint32_t MultiplyModP(uint32_t u, uint32_t v)
{
    uint32_t product = 0;
    for (uint32_t bit = 0x80000000u; bit != 0 && u != 0; bit >>= 1) {
        if (u & bit) {
            product ^= v;
            u ^= bit;
        }
        v = crc32_detail::TimesXModP(v);
    }
    return product;
}

// kSquares[k] = x^(2^k) mod P: x (bit 30), then each the square of the one
// before. With k up to 66, x^(8·n) for any 64-bit n is a product of them.
using Squares = std::array<uint32_t, 67>;

constexpr Squares MakeSquares()
{
    Squares t{};
    t[0] = 0x40000000u;
    for (size_t k = 1; k < t.size(); ++k)
        t[k] = MultiplyModP(t[k - 1], t[k - 1]);
    return t;
}

constexpr Squares kSquares = MakeSquares();
static_assert(kSquares[3] == crc32_detail::XPowModP(8) && kSquares[6] == crc32_detail::XPowModP(64));

} // namespace

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB)
{
    // crcA·x^(8·lengthB): bit j of lengthB stands for x^(2^(j+3)).
    uint32_t shifted = crcA;
    for (size_t k = 3; lengthB != 0 && shifted != 0; ++k, lengthB >>= 1)
        if (lengthB & 1u)
            shifted = MultiplyModP(kSquares[k], shifted);
    return shifted ^ crcB;
}
