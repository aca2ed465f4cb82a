// Reading and writing the 84-byte records of netsetup.lib. The catalogue
// comes from the network, so every field is read explicitly from the bytes,
// names are bounded to their 32 bytes, and no count is trusted beyond the
// data that arrived.
#include "catalogue/Catalogue.h"
#include "checksum/Crc32.h"
#include "platform/system/Ascii.h"
#include "platform/system/LittleEndian.h"

#include <cstring>

namespace {

// Copies a 32-byte name field, stopping at its zero or at 31 characters.
void ReadName(const unsigned char* p, char (&name)[32])
{
    size_t n = 0;
    while (n < 31 && p[n] != 0) {
        name[n] = static_cast<char>(p[n]);
        ++n;
    }
    std::memset(name + n, 0, sizeof(name) - n);
}

void WriteName(unsigned char* p, const char (&name)[32])
{
    size_t n = strnlen(name, 31);
    std::memcpy(p, name, n);
    std::memset(p + n, 0, 32 - n);
}

} // namespace

CatalogueEntry DecodeCatalogueEntry(const unsigned char* p)
{
    CatalogueEntry e{};
    ReadName(p, e.szPartName);
    e.nSize = static_cast<int32_t>(ReadLe32(p + 32));
    e.dwCrc32 = ReadLe32(p + 36);
    e.nPartCount = static_cast<int32_t>(ReadLe32(p + 40));
    e.nPartNo = static_cast<int32_t>(ReadLe32(p + 44));
    e.dwReserved = ReadLe32(p + 48);
    ReadName(p + 52, e.szFileName);
    return e;
}

void EncodeCatalogueEntry(const CatalogueEntry& e, unsigned char* p)
{
    WriteName(p, e.szPartName);
    WriteLe32(p + 32, static_cast<uint32_t>(e.nSize));
    WriteLe32(p + 36, e.dwCrc32);
    WriteLe32(p + 40, static_cast<uint32_t>(e.nPartCount));
    WriteLe32(p + 44, static_cast<uint32_t>(e.nPartNo));
    WriteLe32(p + 48, e.dwReserved);
    WriteName(p + 52, e.szFileName);
}

bool IsSafeFileName(const char* name)
{
    if (name == nullptr || name[0] == 0)
        return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

bool CatalogueNameEquals(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    return AsciiEqualNoCase(a, b);
}

bool DecodeCatalogue(const unsigned char* p, size_t n, CatalogueContents& out)
{
    out = CatalogueContents{};
    // Count and checksum take 8 bytes; anything shorter cannot be a catalogue.
    if (p == nullptr || n < 8)
        return false;
    out.nStoredCount = static_cast<int32_t>(ReadLe32(p));
    out.dwStoredCrc = ReadLe32(p + n - 4);
    out.dwComputedCrc = Crc32Update(n - 4, p, 0);

    // Entries lie between the count and the checksum; only whole records
    // that are really there are decoded, whatever the count claims.
    const size_t nHeld = (n - 8) / CATALOGUE_ENTRY_BYTES;
    size_t nWanted = out.nStoredCount > 0 ? static_cast<size_t>(out.nStoredCount) : 0;
    if (nWanted > nHeld)
        nWanted = nHeld;
    out.entries.reserve(nWanted);
    for (size_t i = 0; i < nWanted; ++i)
        out.entries.push_back(DecodeCatalogueEntry(p + 4 + i * CATALOGUE_ENTRY_BYTES));
    return true;
}
