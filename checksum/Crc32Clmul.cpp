// CRC-32 by carry-less multiplication folding (x86 PCLMULQDQ/VPCLMULQDQ).
//
// The method. With the register XORed into the first four bytes, the
// register after a message M is M(x) * x^32 mod P; only M's residue mod P
// matters. Keep an accumulator A of 128 bits that has the same residue as
// everything read so far, and for each further 16 bytes B set
//   A <- A * x^128 + B   (mod P).
// Split A into its 64-bit halves, A = H * x^64 + L; then
//   A * x^128 = H * x^192 + L * x^128 = H * (x^192 mod P) + L * (x^128 mod P)
// and each product of a 64-bit half by a 32-bit constant is one carry-less
// multiplication of at most 96 bits: the accumulator stays 128 bits wide.
// With several accumulators side by side (consecutive 16-byte blocks of a
// wider stride) the constants move each one by the stride, and the
// multiplications of different accumulators overlap in the pipeline. At the
// end the accumulators are folded onto the last one by their distance from
// it, and the 128-bit residue is reduced to the 32-bit register (Reduce).
//
// Bit order. Data and registers are reflected: in a W-bit lane bit j holds
// the coefficient of x^(W-1-j), so the 16 bytes loaded little-endian are the
// message polynomial with its first byte highest. The carry-less product of
// two reflected 64-bit lanes a and b, read as a reflected 128-bit value, is
// a(x) * b(x) * x: the product of the polynomials lands one place too high.
// A constant K of degree below 32 stored as FoldConstant(n) = reflect(x^(n-1)
// mod P) << 32 (so that, as a 64-bit reflected lane, it is the polynomial
// x^(n-1) mod P itself) therefore multiplies by exactly x^n mod P.
//
// The constants are computed at compile time from the polynomial
// (XPowModP, BarrettQuotient in Crc32Internal.h).
#include "checksum/Crc32Internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>

#define CRC32_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define CRC32_TARGET_VPCLMUL __attribute__((target("pclmul,sse4.1,avx,avx2,vpclmulqdq")))

namespace crc32_detail {
namespace {

// A lane that, multiplied with a 64-bit reflected lane of data, moves that
// lane n bits later in the message (mod P).
constexpr uint64_t FoldConstant(unsigned n)
{
    return uint64_t(XPowModP(n - 1)) << 32;
}

// The two constants that move a whole 128-bit block d bits later: its low
// lane (the earlier 8 bytes, x^64 above the high one) by d + 64 and its
// high lane by d.
struct FoldPair {
    uint64_t lowLane;
    uint64_t highLane;
};

// kFoldBy[k] moves a block by k blocks (k * 128 bits). A table, so that the
// constants are computed by the compiler and not at each call.
constexpr int kMaxFoldBlocks = 16;

constexpr std::array<FoldPair, kMaxFoldBlocks + 1> MakeFoldTable()
{
    std::array<FoldPair, kMaxFoldBlocks + 1> t{};
    for (int k = 1; k <= kMaxFoldBlocks; ++k)
        t[k] = FoldPair{FoldConstant(128 * k + 64), FoldConstant(128 * k)};
    return t;
}

constexpr std::array<FoldPair, kMaxFoldBlocks + 1> kFoldBy = MakeFoldTable();

constexpr uint64_t kFoldBy64 = FoldConstant(64);
constexpr uint64_t kFoldBy96 = FoldConstant(96);
constexpr uint64_t kFoldBy128 = FoldConstant(128);

constexpr uint64_t kBarrettQuotient = BarrettQuotient();
// P itself with its x^32 term, 33-bit reflected (bit j holds x^(32-j)).
constexpr uint64_t kPolynomialFull = (uint64_t(kPolynomial) << 1) | 1u;

CRC32_TARGET_PCLMUL inline __m128i Key(FoldPair pair)
{
    return _mm_set_epi64x(static_cast<long long>(pair.highLane), static_cast<long long>(pair.lowLane));
}

// block * x^d + next, with key = Key(FoldBy(d)).
CRC32_TARGET_PCLMUL inline __m128i Fold(__m128i block, __m128i key)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(block, key, 0x00), _mm_clmulepi64_si128(block, key, 0x11));
}

// High 64 bits of the carry-less product of two 64-bit values.
CRC32_TARGET_PCLMUL inline uint64_t ProductHigh(uint64_t a, uint64_t b)
{
    const __m128i p = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                           _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
    return static_cast<uint64_t>(_mm_extract_epi64(p, 1));
}

CRC32_TARGET_PCLMUL inline uint64_t ProductLow(uint64_t a, uint64_t b)
{
    const __m128i p = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                           _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(p));
}

// The register for a 128-bit residue A: A(x) * x^32 mod P.
//
// With A's lanes a0 (earlier, x^64 above) and a1, and each split into 32-bit
// halves (h the higher-degree half, in the lane's low bits):
//   A * x^32 = a0h x^128 + a0l x^96 + a1h x^64 + a1l x^32,
// the first three replaced by products with x^n mod P, each of degree below
// 64 and so in the high lane of its product. That leaves a 64-bit U of the
// same residue, reduced by Barrett's method: with U = uh x^32 + ul,
//   q = floor(uh * floor(x^64 / P) / x^32),   U mod P = ul + (q * P mod x^32).
CRC32_TARGET_PCLMUL uint32_t Reduce(__m128i a)
{
    const uint64_t a0 = static_cast<uint64_t>(_mm_cvtsi128_si64(a));
    const uint64_t a1 = static_cast<uint64_t>(_mm_extract_epi64(a, 1));
    const uint64_t u = (a1 >> 32) ^ ProductHigh(a1 << 32, kFoldBy64) ^
                       ProductHigh(a0 & 0xFFFFFFFF00000000u, kFoldBy96) ^
                       ProductHigh(a0 << 32, kFoldBy128);
    // uh moved to the lane's high bits is the polynomial uh itself; the
    // 33-bit quotient constant in the low bits is floor(x^64/P) * x^31; their
    // product is uh * floor(x^64/P) * x^32, whose low lane is q.
    const uint64_t q = ProductLow(u << 32, kBarrettQuotient);
    // q * P * x^32 likewise: the low 32 terms of q * P are the high lane's
    // low 32 bits.
    const uint64_t qp = ProductHigh(q, kPolynomialFull);
    return static_cast<uint32_t>((u >> 32) ^ qp);
}

CRC32_TARGET_PCLMUL inline __m128i Load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the remaining whole 16-byte blocks onto a, reduces, and finishes the
// last bytes with the tables.
CRC32_TARGET_PCLMUL inline uint32_t Finish(__m128i a, const unsigned char* p, size_t n)
{
    const __m128i key = Key(kFoldBy[1]);
    for (; n >= 16; p += 16, n -= 16)
        a = _mm_xor_si128(Fold(a, key), Load(p));
    return UpdateSliceBy8(Reduce(a), p, n);
}

// Eight 16-byte accumulators over a 128-byte stride.
constexpr int kLanes = 8;

} // namespace

CRC32_TARGET_PCLMUL uint32_t UpdatePclmul(uint32_t reg, const unsigned char* p, size_t n)
{
    if (n < 16)
        return UpdateSliceBy8(reg, p, n);
    __m128i a;
    if (n >= 16 * kLanes) {
        __m128i acc[kLanes];
        #pragma GCC unroll 16
        for (int i = 0; i < kLanes; ++i)
            acc[i] = Load(p + 16 * i);
        acc[0] = _mm_xor_si128(acc[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
        p += 16 * kLanes;
        n -= 16 * kLanes;
        const __m128i stride = Key(kFoldBy[kLanes]);
        for (; n >= 16 * kLanes; p += 16 * kLanes, n -= 16 * kLanes)
            #pragma GCC unroll 16
            for (int i = 0; i < kLanes; ++i)
                acc[i] = _mm_xor_si128(Fold(acc[i], stride), Load(p + 16 * i));
        a = acc[kLanes - 1];
        #pragma GCC unroll 16
        for (int i = 0; i < kLanes - 1; ++i)
            a = _mm_xor_si128(a, Fold(acc[i], Key(kFoldBy[kLanes - 1 - i])));
    } else {
        a = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
        p += 16;
        n -= 16;
    }
    return Finish(a, p, n);
}

namespace {

// Four 32-byte accumulators over a 128-byte stride: each holds two
// consecutive 16-byte blocks, and VPCLMULQDQ folds both at once.
constexpr int kWideLanes = 4;

CRC32_TARGET_VPCLMUL inline __m256i WideKey(FoldPair pair)
{
    return _mm256_broadcastsi128_si256(Key(pair));
}

CRC32_TARGET_VPCLMUL inline __m256i WideFold(__m256i block, __m256i key)
{
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(block, key, 0x00),
                            _mm256_clmulepi64_epi128(block, key, 0x11));
}

CRC32_TARGET_VPCLMUL inline __m256i WideLoad(const unsigned char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

} // namespace

CRC32_TARGET_VPCLMUL uint32_t UpdateVpclmul256(uint32_t reg, const unsigned char* p, size_t n)
{
    constexpr size_t kStride = 32 * kWideLanes;
    if (n < 2 * kStride)
        return UpdatePclmul(reg, p, n);
    __m256i acc[kWideLanes];
    #pragma GCC unroll 16
    for (int i = 0; i < kWideLanes; ++i)
        acc[i] = WideLoad(p + 32 * i);
    acc[0] = _mm256_xor_si256(acc[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
    p += kStride;
    n -= kStride;
    const __m256i stride = WideKey(kFoldBy[2 * kWideLanes]);
    for (; n >= kStride; p += kStride, n -= kStride)
        #pragma GCC unroll 16
        for (int i = 0; i < kWideLanes; ++i)
            acc[i] = _mm256_xor_si256(WideFold(acc[i], stride), WideLoad(p + 32 * i));
    // Each accumulator onto the last by its distance, then the earlier
    // 16-byte half onto the later.
    __m256i w = acc[kWideLanes - 1];
    #pragma GCC unroll 16
    for (int i = 0; i < kWideLanes - 1; ++i)
        w = _mm256_xor_si256(w, WideFold(acc[i], WideKey(kFoldBy[2 * (kWideLanes - 1 - i)])));
    const __m128i a = _mm_xor_si128(Fold(_mm256_castsi256_si128(w), Key(kFoldBy[1])),
                                    _mm256_extracti128_si256(w, 1));
    return Finish(a, p, n);
}

} // namespace crc32_detail

#endif
