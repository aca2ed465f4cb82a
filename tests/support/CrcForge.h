// What an attacker on a mirror does to a part that only a CRC-32 protects:
// changes it at will and then sets four bytes so that its CRC-32 is the one
// the catalogue lists. CRC-32 is affine in the data bits over GF(2), and
// the 32 bits of four adjacent bytes reach every CRC, so the four bytes are
// found by solving 32 linear equations. Header only; needs dorevid_catalogue.
#pragma once

#include "checksum/Crc32.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace testsupport {

// data with the four bytes at nAt replaced so that its CRC-32 is dwCrc.
inline std::string WithCrc32(std::string data, size_t nAt, uint32_t dwCrc)
{
    if (nAt + 4 > data.size())
        throw std::out_of_range("no room for four bytes");
    auto crc = [&data] { return Crc32Update(data.size(), data.data(), 0); };
    for (size_t k = 0; k < 4; ++k)
        data[nAt + k] = 0;
    const uint32_t dwBase = crc();

    // The effect of each of the 32 bits on the CRC, reduced to a basis:
    // basis[b] has b as its highest bit and is the effect of the bits in
    // mask[b] flipped together.
    uint32_t basis[32] = {};
    uint32_t mask[32] = {};
    for (unsigned bit = 0; bit < 32; ++bit) {
        char& byte = data[nAt + bit / 8];
        byte = static_cast<char>(byte ^ (1 << (bit % 8)));
        uint32_t v = crc() ^ dwBase;
        byte = static_cast<char>(byte ^ (1 << (bit % 8)));
        uint32_t m = uint32_t(1) << bit;
        for (int b = 31; b >= 0 && v != 0; --b) {
            if (!(v >> b & 1))
                continue;
            if (basis[b] == 0) {
                basis[b] = v;
                mask[b] = m;
                v = 0;
            } else {
                v ^= basis[b];
                m ^= mask[b];
            }
        }
    }
    // The bits to flip for the difference wanted.
    uint32_t v = dwBase ^ dwCrc;
    uint32_t x = 0;
    for (int b = 31; b >= 0; --b) {
        if (!(v >> b & 1))
            continue;
        if (basis[b] == 0)
            throw std::logic_error("these bits do not reach every CRC");
        v ^= basis[b];
        x ^= mask[b];
    }
    for (unsigned bit = 0; bit < 32; ++bit)
        if (x >> bit & 1)
            data[nAt + bit / 8] = static_cast<char>(data[nAt + bit / 8] ^ (1 << (bit % 8)));
    return data;
}

// The part as an attacker would serve it: sMark written at nAt, then the
// CRC-32 of the original restored with the four bytes that follow the mark.
// Same size, same CRC-32, other bytes.
inline std::string ForgedPart(const std::string& original, size_t nAt = 16, const std::string& sMark = "EVIL")
{
    std::string forged = original;
    forged.replace(nAt, sMark.size(), sMark);
    return WithCrc32(forged, nAt + sMark.size(), Crc32Update(original.size(), original.data(), 0));
}

}  // namespace testsupport
