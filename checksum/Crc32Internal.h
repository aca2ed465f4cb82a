// The ways this program can compute Crc32Update, for the tests and the
// benchmark that check and time each of them, and the arithmetic the fast
// ways share.
//
// A CRC register here is the value between the complement on entry and the
// complement on exit, "reflected": bit i holds the coefficient of x^(31-i),
// so the first byte of the data is the highest-degree part of the message
// polynomial and its lowest bit the highest of all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class Crc32Path {
    Table,       // one byte at a time through the 256-entry table
    SliceBy8,    // eight bytes at a time through eight tables; any processor
    Pclmul,      // carry-less multiplication folding, 16-byte vectors (x86)
    Vpclmul256,  // the same on 32-byte vectors (x86 with AVX2 and VPCLMULQDQ)
};

const char* Crc32PathName(Crc32Path path);

// The paths this processor can run, slowest first; the last is the one
// Crc32Update uses unless told otherwise.
std::vector<Crc32Path> Crc32AvailablePaths();

// Makes Crc32Update use the given path from now on; false (and no change)
// when this processor cannot run it.
bool Crc32ForcePath(Crc32Path path);

// The path Crc32Update uses at present.
Crc32Path Crc32CurrentPath();

// Crc32Update on one given path; a path this processor cannot run falls
// back to slicing-by-8.
uint32_t Crc32UpdateOn(Crc32Path path, size_t length, const void* data, uint32_t crc);

namespace crc32_detail {

// Reflected polynomial: bit i is the coefficient of x^(31-i) of
// P = x^32 + x^26 + x^23 + x^22 + x^16 + x^12 + x^11 + x^10 + x^8 + x^7 + x^5 + x^4 + x^2 + x + 1,
// the x^32 term left implicit.
constexpr uint32_t kPolynomial = 0xEDB88320u;

// r·x mod P, both reflected: a shift right, and when the x^31 coefficient
// (bit 0) moves up to x^32 it is replaced by P's lower terms.
constexpr uint32_t TimesXModP(uint32_t r)
{
    return (r & 1u) ? (r >> 1) ^ kPolynomial : r >> 1;
}

// x^n mod P as a reflected 32-bit value: 1 (bit 31) multiplied by x n times.
constexpr uint32_t XPowModP(unsigned n)
{
    uint32_t r = 0x80000000u;
    for (unsigned i = 0; i < n; ++i)
        r = TimesXModP(r);
    return r;
}

// floor(x^64 / P), the Barrett constant, as a 33-bit reflected value (bit j
// holds the coefficient of x^(32-j)). Long division in the ordinary bit
// order (bit d is x^d), then reflected.
constexpr uint64_t BarrettQuotient()
{
    uint64_t normalPoly = 0; // P without its x^32 term, ordinary order
    for (int i = 0; i < 32; ++i)
        if (kPolynomial & (1u << i))
            normalPoly |= uint64_t(1) << (31 - i);
    // x^64 divided by P: the first quotient bit (x^32) is certain and leaves
    // normalPoly * x^32 as the remainder; the rest goes bit by bit.
    uint64_t quotient = uint64_t(1) << 32;
    uint64_t rem = normalPoly << 32;
    for (int d = 63; d >= 32; --d) {
        if (rem & (uint64_t(1) << d)) {
            quotient |= uint64_t(1) << (d - 32);
            rem ^= (normalPoly << (d - 32)) ^ (uint64_t(1) << d);
        }
    }
    uint64_t reflected = 0;
    for (int d = 0; d <= 32; ++d)
        if (quotient & (uint64_t(1) << d))
            reflected |= uint64_t(1) << (32 - d);
    return reflected;
}

// Kernels: take and return a register (already complemented).
uint32_t UpdateTable(uint32_t reg, const unsigned char* p, size_t n);
uint32_t UpdateSliceBy8(uint32_t reg, const unsigned char* p, size_t n);
#if defined(__x86_64__) || defined(__i386__)
uint32_t UpdatePclmul(uint32_t reg, const unsigned char* p, size_t n);
uint32_t UpdateVpclmul256(uint32_t reg, const unsigned char* p, size_t n);
#endif

} // namespace crc32_detail
