// SHA-256, over OpenSSL's EVP interface: the publisher's manifest gives it
// for the catalogue, every part and every single file, because a CRC-32 is
// no protection against a deliberate change (four chosen bytes restore any
// CRC). OpenSSL picks the CPU's SHA extensions where it has them, so a
// digest costs about as much as reading the data from the page cache.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

constexpr size_t SHA256_BYTES = 32;
using Sha256Digest = std::array<unsigned char, SHA256_BYTES>;

class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // Starts a new digest (a new object has started one already).
    void Reset();
    void Update(const void* pData, size_t n);
    // The digest of everything fed since the last Reset. The object must be
    // Reset before it is fed again.
    Sha256Digest Final();

private:
    struct Context;
    std::unique_ptr<Context> m_pContext;
};

// The digest of n bytes in one call.
Sha256Digest Sha256Of(const void* pData, size_t n);

// Lower-case hexadecimal, two digits a byte.
std::string HexText(const unsigned char* p, size_t n);
inline std::string HexText(const Sha256Digest& d)
{
    return HexText(d.data(), d.size());
}
