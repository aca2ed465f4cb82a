// netsetup.lib as the server might send it: any bytes are taken as the
// catalogue, then every lookup the program makes of it runs: the language
// scan of the start-up, the size of every item, the size of each name the
// catalogue and the program use, and the transfer of those names into a
// scratch folder (the server URL is one that yields no stream, so nothing
// goes to the network; files already there are verified). A transfer never
// fails for want of memory: what a part takes is bounded.
//
// Input: one byte of mode, then the catalogue's bytes.
//   bit 0  the last 4 bytes are replaced by the right CRC-32, so that
//          damaged contents get past the checksum
//   bit 1  before each transfer the local file exists, holding the input
//   bit 2  the transfers run at all
#include "catalogue/Catalogue.h"
#include "checksum/Crc32.h"
#include "engine/DownloadEngine.h"
#include "engine/EngineObserver.h"
#include "platform/system/StdFile.h"
#include "tests/support/TestFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Require(bool condition)
{
    if (!condition)
        abort();
}

CDownloadEngine* g_pFuzzEngine = nullptr;
std::string g_strScratch;  // ends with '/'
int g_nBoxes = 0;  // transfer errors the engine reported

// Counts the transfer errors, which the program would show in a box.
class CCountingObserver : public CEngineObserver {
public:
    void TransferFailed(int, const char*, const EngineFailure&) override { ++g_nBoxes; }
    void UnpackText(const char*) override {}
};
CCountingObserver g_observer;

// The names the program itself asks for: the product bundle, the AutoCAD
// 2004 data and every language's files.
const char* const kProgramNames[] = {
    "setupwe.pak", "qdcsam.z", "qdmsam.z", "qddata.z", "qde.z", "qddataC6.z", "qddataC7.z",
    "qdg.z", "qdf.z", "qdi.z", "qdp.z", "qds.z", "qdb.z", "qdc.z", "qdj.z", "qdk.z", "qdw.z", "qdt.z",
    "setupwg.pak", "SETUPWE.PAK", "",
};

const uint32_t kItems[] = {ITEM_MANUAL_WIN, ITEM_PRODUCT_WIN, ITEM_DRV_2000,    ITEM_DRV_R14,
                           ITEM_DRV_R13,    ITEM_DRV_LT9798,  ITEM_DRV_LT2000,  ITEM_DRV_LT2002,
                           ITEM_DRV_LT2004, ITEM_DRV_2004,    ITEM_ACAD2004_DATA, 0x8000};

bool HasPartOne(const CDownloadEngine& engine, const char* pszName)
{
    for (int i = 0; i < engine.m_nEntries; ++i) {
        const CatalogueEntry& e = engine.m_pEntries[i];
        if (e.nPartNo == 1 && IsSafeFileName(e.szFileName) && CatalogueNameEquals(e.szFileName, pszName))
            return true;
    }
    return false;
}

bool IsNameOfCatalogue(const CDownloadEngine& engine, const std::string& strName)
{
    for (int i = 0; i < engine.m_nEntries; ++i)
        if (CatalogueNameEquals(engine.m_pEntries[i].szFileName, strName.c_str()))
            return true;
    return false;
}

void ClearScratch()
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(g_strScratch, ec))
        fs::remove_all(entry.path(), ec);
}

}  // namespace

namespace {

// One scratch folder and engine for the whole run; made at the first input,
// so that a plain replay of inputs works too.
bool SetUpOnce()
{

    g_strScratch = testfiles::MakeTempDir("dorevid-fuzz-catalogue-");
    Require(!g_strScratch.empty());
    g_strScratch += "/";
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_strScratch, ec);
    });

    // A server URL of a kind the session does not handle: every open gives
    // no stream at once, without a request.
    int nResult = 0;
    const CatalogueView* pView = nullptr;
    g_pFuzzEngine = new CDownloadEngine(&nResult, &pView, "file://nowhere", &g_observer);
    Require(nResult == -1);
    Require(pView == &g_pFuzzEngine->m_view);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bReady = SetUpOnce();
    Require(s_bReady);
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    std::vector<unsigned char> bytes(data + 1, data + size);
    if ((mode & 1) && bytes.size() >= 8 && bytes.size() <= CATALOGUE_MAX_BYTES) {
        const uint32_t crc = Crc32Update(bytes.size() - 4, bytes.data(), 0);
        for (int i = 0; i < 4; ++i)
            bytes[bytes.size() - 4 + i] = static_cast<unsigned char>(crc >> (8 * i));
    }

    CDownloadEngine& engine = *g_pFuzzEngine;
    const int nRead = engine.ParseCatalogue(bytes.data(), bytes.size());
    // What construction does after the read.
    engine.m_nEntries = engine.m_view.nCount;
    engine.m_pEntries = engine.m_view.pEntries;
    Require(nRead == 0 || nRead == -2);
    if (nRead != 0) {
        Require(engine.m_view.nCount == 0 && engine.m_view.pEntries == nullptr);
    } else {
        // The view never claims more entries than the bytes hold.
        const size_t nHeld = (std::min(bytes.size(), CATALOGUE_MAX_BYTES) - 8) / CATALOGUE_ENTRY_BYTES;
        Require(engine.m_view.nCount < 0 || static_cast<size_t>(engine.m_view.nCount) <= nHeld);
        Require((engine.m_view.nCount > 0) == (engine.m_view.pEntries != nullptr));
    }

    // The start-up's language scan walks the view as the program gets it.
    unsigned nLanguages = 0;
    const uint32_t nMask = ScanCatalogueLanguages(&engine.m_view, &nLanguages);
    Require(nRead == 0 || nMask == 0);
    Require(static_cast<unsigned>(__builtin_popcount(nMask)) == nLanguages);

    // Names to look up: the program's, and those the catalogue itself holds
    // (logical and part names, also in capitals).
    std::vector<std::string> names(std::begin(kProgramNames), std::end(kProgramNames));
    const int nLimit = engine.m_nEntries < 12 ? engine.m_nEntries : 12;
    for (int i = 0; i < nLimit; ++i) {
        const CatalogueEntry& e = engine.m_pEntries[i];
        names.push_back(e.szFileName);
        names.push_back(e.szPartName);
        std::string upper = e.szFileName;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        names.push_back(upper);
    }

    for (const std::string& name : names) {
        const int64_t nSize = engine.GetCatalogueSize(name.c_str());
        // -2 exactly when the name has no first part (a real file may have size -2 too).
        if (!HasPartOne(engine, name.c_str()))
            Require(nSize == -2);
    }
    for (uint32_t nItem : kItems) {
        const int64_t nSize = engine.GetItemSize(nItem);
        if (nItem == ITEM_PRODUCT_WIN)
            Require(nSize > 0 || nSize == -16);
        else if (nItem != ITEM_ACAD2004_DATA)
            Require(nSize < 0);  // remote sizes: no server
    }
    Require(engine.GetCatalogueSize(nullptr) == -2);

    if (mode & 4) {
        const size_t nTransfers = names.size() < 8 ? names.size() : 8;
        for (size_t k = 0; k < nTransfers; ++k) {
            const std::string& name = names[names.size() - 1 - k];
            if ((mode & 2) && IsSafeFileName(name.c_str())) {
                if (const FilePtr f{std::fopen((g_strScratch + name).c_str(), "wb")})
                    std::fwrite(data, 1, size, f.get());
            }
            const int nBoxesBefore = g_nBoxes;
            const int nResult = engine.TransferFile(name.c_str(), g_strScratch.c_str());
            // Without a server a transfer can only find the file complete
            // already, or fail; it is never cancelled, and the box comes
            // with every failure of a file the catalogue holds.
            Require(nResult == 0 || nResult == -2 || nResult == -3);
            // A part in flight takes a bounded amount of memory, whatever
            // size the catalogue claims for it: none is ever refused for
            // want of memory (the replay runs under an address-space limit).
            // (The cause begins with those words; a part's name, which may
            // hold any words, comes later in some causes.)
            Require(engine.LastFailure().strCause.rfind("not enough memory for a part", 0) != 0);
            Require(g_nBoxes - nBoxesBefore <= 1);
            if (nResult == 0)
                Require(g_nBoxes == nBoxesBefore);
        }
        // Nothing but plain files named as in the catalogue (or as this
        // target wrote them) lies in the folder: no name reached outside it.
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(g_strScratch, ec)) {
            Require(entry.is_regular_file());
            const std::string strName = entry.path().filename().string();
            Require(IsSafeFileName(strName.c_str()));
            Require(IsNameOfCatalogue(engine, strName) ||
                    std::find(names.begin(), names.end(), strName) != names.end());
        }
        ClearScratch();
    }
    return 0;
}
