// Writing netsetup.lib and naming the parts of split files.
#include "publish/CatalogueWriter.h"
#include "checksum/Crc32.h"
#include "platform/system/SafeFiles.h"
#include "platform/system/StdFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

// Turns files into catalogue parts and writes the catalogue that lists them. SplitIntoParts works
// on data in memory and WriteFileParts on a file, one part at a time; both take names from
// MakePartName and entries from MakeCatalogueEntry, so their numbering and sizes must stay in
// step. The collected entries then go to WriteCatalogueFile, which has BuildCatalogue lay out the
// bytes and stores them. Names are limited to 31 characters throughout, and part numbers start at
// 1.
CatalogueEntry MakeCatalogueEntry(const std::string& strPartName, const std::string& strFileName, int32_t nSize,
                                  uint32_t dwCrc32, int32_t nPartCount, int32_t nPartNo)
{
    // The entry starts zeroed and at most 31 characters are copied into each name, so a cut name
    // is still followed by the zero left there.
    CatalogueEntry e{};
    std::strncpy(e.szPartName, strPartName.c_str(), 31);
    std::strncpy(e.szFileName, strFileName.c_str(), 31);
    e.nSize = nSize;
    e.dwCrc32 = dwCrc32;
    e.nPartCount = nPartCount;
    e.nPartNo = nPartNo;
    return e;
}

std::vector<unsigned char> BuildCatalogue(const std::vector<CatalogueEntry>& entries, std::optional<int32_t> nCount)
{
    // The layout is a 4-byte count, the encoded entries and a 4-byte CRC-32, so an empty list
    // still gives 8 bytes.
    std::vector<unsigned char> bytes(4 + entries.size() * CATALOGUE_ENTRY_BYTES + 4);
    const uint32_t count = static_cast<uint32_t>(nCount ? *nCount : static_cast<int32_t>(entries.size()));
    // Written low byte first whatever the machine's byte order: a count of 258 becomes 02 01 00
    // 00. The checksum below is stored the same way.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(count >> (8 * i));
    for (size_t i = 0; i < entries.size(); ++i)
        EncodeCatalogueEntry(entries[i], bytes.data() + 4 + i * CATALOGUE_ENTRY_BYTES);
    const size_t nBody = bytes.size() - 4;
    // The checksum covers the count and the entries but not its own four bytes, so it has to be
    // computed after both are in place.
    const uint32_t crc = Crc32Update(nBody, bytes.data(), 0);
    for (int i = 0; i < 4; ++i)
        bytes[nBody + i] = static_cast<unsigned char>(crc >> (8 * i));
    return bytes;
}

std::string MakePartName(const std::string& strFileName, int nPartNo, int nPartCount)
{
    int nDigits = 3;
    // The width follows the total count, not the part number, so the parts of one file have
    // suffixes of equal length: 999 parts give .001, and 1000 parts give .0001.
    for (int c = nPartCount; c >= 1000; c /= 10)
        ++nDigits;
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), ".%0*d", nDigits, nPartNo);
    std::string name = strFileName + suffix;
    if (name.size() <= 31)
        return name;
    // Too long: keep the start of the name and a hash of all of it.
    char hash[16];
    std::snprintf(hash, sizeof(hash), "~%08x",
                  static_cast<unsigned>(Crc32Update(strFileName.size(), strFileName.data(), 0)));
    // With .001 (4 characters) and the hash (9), 18 characters of the name are kept, which makes
    // exactly 31. Even a ten-digit part number leaves 11, so the subtraction cannot go below zero.
    const size_t nKeep = 31 - std::strlen(suffix) - std::strlen(hash);
    return strFileName.substr(0, nKeep) + hash + suffix;
}

std::vector<FilePart> SplitIntoParts(const std::string& strFileName, const void* data, uint64_t nSize,
                                     uint64_t nPartSize)
{
    std::vector<FilePart> parts;
    // Part sizes are 32-bit fields of the catalogue.
    if (nPartSize == 0 || nPartSize > 0x7FFFFFFF)
        return parts;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // An empty file also takes this way and yields one entry of length 0. An unsplit file is
    // marked by part count 0 with part number 1.
    if (nSize <= nPartSize) {
        FilePart part;
        part.entry = MakeCatalogueEntry(strFileName, strFileName, static_cast<int32_t>(nSize),
                                        Crc32Update(nSize, p, 0), 0, 1);
        part.nLength = nSize;
        parts.push_back(part);
        return parts;
    }
    // Rounds up: 2500 bytes in parts of 1000 give 3 parts, at offsets 0, 1000 and 2000, and the
    // last is 500 bytes long.
    const int nCount = static_cast<int>((nSize + nPartSize - 1) / nPartSize);
    for (int k = 1; k <= nCount; ++k) {
        FilePart part;
        part.nOffset = static_cast<uint64_t>(k - 1) * nPartSize;
        part.nLength = std::min(nPartSize, nSize - part.nOffset);
        part.entry = MakeCatalogueEntry(MakePartName(strFileName, k, nCount), strFileName,
                                        static_cast<int32_t>(part.nLength),
                                        Crc32Update(part.nLength, p + part.nOffset, 0), nCount, k);
        parts.push_back(part);
    }
    return parts;
}

std::string CheckCatalogueFileName(const std::string& strFileName)
{
    if (!IsSafeFileName(strFileName.c_str()))
        return "not usable as a local file name";
    if (strFileName.size() > 31)
        return "longer than 31 characters";
    // The first check sees the name as a C string and stops at a zero byte, so the full
    // std::string is searched here for one.
    if (strFileName.find('\0') != std::string::npos)
        return "contains a zero byte";
    return "";
}

namespace {


} // namespace

bool WriteFileParts(const std::string& strSourcePath, const std::string& strFileName, const std::string& strOutDir,
                    uint64_t nPartSize, std::vector<CatalogueEntry>& entries, std::string& strError)
{
    const std::string strWhy = CheckCatalogueFileName(strFileName);
    if (!strWhy.empty()) {
        strError = strFileName + ": " + strWhy;
        return false;
    }
    if (nPartSize == 0 || nPartSize > 0x7FFFFFFF) {
        strError = "part size must be between 1 and 2147483647";
        return false;
    }
    std::error_code ec;
    const uint64_t nSize = std::filesystem::file_size(strSourcePath, ec);
    if (ec) {
        strError = strSourcePath + ": " + ec.message();
        return false;
    }
    FilePtr pIn{std::fopen(strSourcePath.c_str(), "rb")};
    if (!pIn) {
        strError = strSourcePath + ": cannot be opened";
        return false;
    }
    const bool bSplit = nSize > nPartSize;
    const uint64_t nCount64 = bSplit ? (nSize + nPartSize - 1) / nPartSize : 1;
    if (nCount64 > 0x7FFFFFFF) {
        strError = strSourcePath + ": too many parts";
        return false;
    }
    const int nCount = static_cast<int>(nCount64);
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min(nPartSize, std::max<uint64_t>(nSize, 1))));
    for (int k = 1; k <= nCount; ++k) {
        const uint64_t nOffset = static_cast<uint64_t>(k - 1) * nPartSize;
        const size_t nLength = static_cast<size_t>(std::min(nPartSize, nSize - nOffset));
        if (std::fread(buffer.data(), 1, nLength, pIn.get()) != nLength) {
            strError = strSourcePath + ": read failed";
            return false;
        }
        const std::string strPart = bSplit ? MakePartName(strFileName, k, nCount) : strFileName;
        const std::string strOut = (std::filesystem::path(strOutDir) / strPart).string();
        if (!WriteWholeFile(strOut, buffer.data(), nLength).empty()) {
            strError = strOut + ": cannot be written";
            return false;
        }
        entries.push_back(MakeCatalogueEntry(strPart, strFileName, static_cast<int32_t>(nLength),
                                             Crc32Update(nLength, buffer.data(), 0), bSplit ? nCount : 0, k));
    }
    return true;
}

bool WriteCatalogueFile(const std::string& strPath, const std::vector<CatalogueEntry>& entries,
                        std::string& strError)
{
    const std::vector<unsigned char> bytes = BuildCatalogue(entries);
    if (bytes.size() > CATALOGUE_MAX_BYTES) {
        strError = "too many entries: a catalogue holds at most " +
                   std::to_string((CATALOGUE_MAX_BYTES - 8) / CATALOGUE_ENTRY_BYTES);
        return false;
    }
    // A new catalogue takes the old one's place whole, never written into it.
    if (!WriteWholeFile(strPath, bytes.data(), bytes.size()).empty()) {
        strError = strPath + ": cannot be written";
        return false;
    }
    return true;
}
