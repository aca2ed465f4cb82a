#include "SampleSite.h"

#include "TestFiles.h"
#include "checksum/Crc32.h"
#include "publish/CatalogueWriter.h"
#include "publish/PakWriter.h"

namespace desktop {

namespace fs = std::filesystem;

namespace {

// 8388608 bytes, exactly 2048 repeats of the 4096-byte pattern used for big files; a length that
// is no multiple of the pattern would break the shared CRC.
constexpr int64_t kBigPartSize = 8 << 20;

// The product package of one language, in the order the job fetches it.
std::vector<std::string> PackageFiles(char chLanguage)
{
    // Setting bit 0x20 lower-cases an ASCII letter: 'E' (0x45) becomes 'e' (0x65), which gives
    // setupwE.pak but qde.z.
    const char chLower = static_cast<char>(chLanguage | 0x20);
    return {std::string("setupw") + chLanguage + ".pak", std::string("qd") + chLower + ".z", "qdcsam.z", "qdmsam.z",
            "qddata.z", "qddataC6.z"};
}

}  // namespace

SampleSite::SampleSite(testsupport::TestServer& server, int64_t nProductBytes) : m_server(server)
{
    for (char ch : std::string("EG")) {
        m_setup[ch] = "MZ" + testfiles::SeededBytes(std::string("setup.exe ") + ch, 6000);
        std::string strReadme;
        for (int i = 0; i < 200; ++i)
            strReadme += std::string("QD Duoplan, language ") + ch + ", line " + std::to_string(i) + "\n";
        AddProductFile(std::string("setupw") + ch + ".pak",
                       BuildPakArchive({{"setup.exe", m_setup[ch], PAK_MODE_STORE},
                                        {"readme.txt", strReadme, PAK_MODE_CODE}}));
        AddProductFile(std::string("qd") + static_cast<char>(ch | 0x20) + ".z",
                       testfiles::SeededBytes(std::string("language ") + ch, 3 * kPartSize + 100));
    }
    // The sizes vary the last part: 7 bytes here, a full part for qdmsam.z, a single byte for
    // qddataC6.z.
    AddProductFile("qdcsam.z", testfiles::SeededBytes("qdcsam", 2 * kPartSize + 7));
    AddProductFile("qdmsam.z", testfiles::SeededBytes("qdmsam", 2 * kPartSize));
    AddProductFile("qddataC6.z", testfiles::SeededBytes("qddataC6", kPartSize + 1));
    // Listed in the catalogue but not in PackageFiles, so it counts in no product size;
    // ProductFiles adds it on request.
    AddProductFile("qddataC7.z", testfiles::SeededBytes("qddataC7", 2 * kPartSize + 300));
    if (nProductBytes > 0) {
        int64_t nOthers = 0;
        // Needs the sizes of all other English files, so they must be added before this; at()
        // throws for one that is missing.
        for (const std::string& strFile : PackageFiles('E'))
            nOthers += strFile == "qddata.z" ? 0 : m_sizes.at(strFile);
        AddBigProductFile("qddata.z", nProductBytes - nOthers);
    } else {
        AddProductFile("qddata.z", testfiles::SeededBytes("qddata", 4 * kPartSize));
    }
    // Must follow the last product file, since an entry added later would not be in the served
    // catalogue.
    const std::vector<unsigned char> catalogue = BuildCatalogue(m_entries);
    m_server.AddFile(std::string(kProductPath) + "netsetup.lib", std::string(catalogue.begin(), catalogue.end()));

    // English only: a German manual is asked for and falls back to this one,
    // which the size query and the fall-back ask for under two spellings.
    m_manual = "%PDF-1.4\n" + testfiles::SeededBytes("manual", kManualSize - 16) + "\n%%EOF\n";
    m_server.AddFile(std::string(kDocsPath) + "manual_E.pdf", m_manual);
    m_server.AddFile(std::string(kDocsPath) + "manual_e.pdf", m_manual);
    for (const char* pszDriver : {"gbnd2000.exe", "gbnd14.exe"}) {
        m_drivers[pszDriver] = "MZ" + testfiles::SeededBytes(pszDriver, kDriverSize - 2);
        m_server.AddFile(std::string(kDriverPath) + pszDriver, m_drivers[pszDriver]);
    }
}

void SampleSite::AddProductFile(const std::string& strName, const std::string& strData)
{
    m_data[strName] = strData;
    m_sizes[strName] = static_cast<int64_t>(strData.size());
    for (const FilePart& part : SplitIntoParts(strName, strData.data(), strData.size(), kPartSize)) {
        m_entries.push_back(part.entry);
        const std::string strPath = kProductPath + std::string(part.entry.szPartName);
        m_parts[strName].push_back(strPath);
        m_server.AddFile(strPath, strData.substr(part.nOffset, part.nLength));
    }
}

// Leaves m_data without this file: Data() throws for it and ProductFiles passes over it.
void SampleSite::AddBigProductFile(const std::string& strName, int64_t nSize)
{
    // Every part holds the same bytes (the pattern's length divides the part
    // size), so one CRC-32 serves every whole part.
    const std::string strPattern = testfiles::SeededBytes("big " + strName, 4096);
    std::string strPart;
    strPart.reserve(kBigPartSize);
    while (static_cast<int64_t>(strPart.size()) < kBigPartSize)
        strPart += strPattern;
    const uint32_t dwWholeCrc = Crc32Update(strPart.size(), strPart.data(), 0);
    // Rounds up: 20 MiB gives 3 parts, of 8, 8 and 4 MiB.
    const int nCount = static_cast<int>((nSize + kBigPartSize - 1) / kBigPartSize);
    m_sizes[strName] = nSize;
    for (int k = 1; k <= nCount; ++k) {
        const int64_t nLength = std::min(kBigPartSize, nSize - (k - 1) * kBigPartSize);
        // A shorter last part is a prefix of strPart, because each part starts the pattern afresh,
        // so its CRC covers just the first nLength bytes.
        const uint32_t dwCrc =
            nLength == kBigPartSize ? dwWholeCrc : Crc32Update(static_cast<size_t>(nLength), strPart.data(), 0);
        const std::string strPartName = MakePartName(strName, k, nCount);
        m_entries.push_back(MakeCatalogueEntry(strPartName, strName, static_cast<int32_t>(nLength), dwCrc, nCount, k));
        const std::string strPath = kProductPath + strPartName;
        m_parts[strName].push_back(strPath);
        m_server.AddRepeated(strPath, nLength, strPattern);
    }
}

std::map<std::string, std::string> SampleSite::ProductFiles(char chLanguage, bool bAcad2004) const
{
    std::map<std::string, std::string> files;
    std::vector<std::string> names = PackageFiles(chLanguage);
    if (bAcad2004)
        names.push_back("qddataC7.z");
    // A big qddata.z has no bytes in m_data and is skipped here, so WriteCompleteProduct does not
    // write it either.
    for (const std::string& strName : names)
        if (m_data.count(strName))
            files[strName] = m_data.at(strName);
    return files;
}

void SampleSite::WriteCompleteProduct(const fs::path& folder, char chLanguage) const
{
    fs::create_directories(folder);
    for (const auto& [strName, strData] : ProductFiles(chLanguage, false))
        testfiles::WriteFile((folder / strName).string(), strData);
}

// Requests for the catalogue, the manual and the drivers are not counted, as m_parts holds product
// parts only.
int SampleSite::ProductPartRequests() const
{
    int n = 0;
    for (const auto& [strName, paths] : m_parts)
        for (const std::string& strPath : paths)
            n += m_server.CountRequests(strPath);
    return n;
}

int64_t SampleSite::ProductSize(char chLanguage) const
{
    int64_t n = 0;
    for (const std::string& strFile : PackageFiles(chLanguage))
        n += m_sizes.at(strFile);
    return n;
}

}  // namespace desktop
