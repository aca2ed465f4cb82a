// CRC-32 of ISO-HDLC: reflected polynomial 0xEDB88320, complemented on
// entry and on exit, so that chaining blocks gives the CRC of the whole.
#include "engine/Crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeByteTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kByteTable = MakeByteTable();

} // namespace

uint32_t Crc32Update(size_t length, const void* data, uint32_t crc)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t c = ~crc;
    for (size_t i = 0; i < length; ++i)
        c = (c >> 8) ^ kByteTable[(c ^ p[i]) & 0xFFu];
    return ~c;
}
