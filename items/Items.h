// What the program downloads: the ten items a user can choose, each written
// once here with everything the program needs to know of it. The selection
// sequence, the job description, the size queries, the job's steps and the
// command line all read this table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// DownloadItem bits (g_nItems) and size queries.
constexpr uint32_t ITEM_MANUAL_WIN = 0x0002;
constexpr uint32_t ITEM_PRODUCT_WIN = 0x0010;
constexpr uint32_t ITEM_DRV_2000 = 0x0040;
constexpr uint32_t ITEM_DRV_R14 = 0x0080;
constexpr uint32_t ITEM_DRV_R13 = 0x0100;
constexpr uint32_t ITEM_DRV_LT9798 = 0x0200;
constexpr uint32_t ITEM_DRV_LT2000 = 0x0400;
constexpr uint32_t ITEM_DRV_LT2002 = 0x0800;
constexpr uint32_t ITEM_DRV_LT2004 = 0x1000;
constexpr uint32_t ITEM_DRV_2004 = 0x2000;
// The AutoCAD 2004 data file of the product package: never chosen on its own,
// only asked for its size when the user wants the AutoCAD 2004 files.
constexpr uint32_t ITEM_ACAD2004_DATA = 0x4000;

enum class ItemKind {
    Product,  // the product package: files of the catalogue, fetched part by part
    Manual,   // a single file of the server's docs folder, in the chosen language
    Driver,   // a driver installer of the server's drivers folder
};

struct DownloadItemInfo {
    uint32_t nItem;          // DownloadItem bit
    const char* pszKey;      // its name on the command line (--items)
    ItemKind nKind;
    int nCheckBoxID;         // its check box in the selection dialog
    // Its name where no dialog shows it (a terminal, JSON): "QD Duoplan
    // software", "QD Duoplan manual", "AutoCAD R14" (a driver by the AutoCAD
    // version it is for).
    const char* pszLabel;
    int nSizeOrder;          // place among the selection dialog's size queries, from 0
    int nJobOrder;           // place among the job's steps, from 0
    // Below the download folder, "%c" standing for the language letter.
    const char* pszFolder;
    // The single file fetched (manual, driver), "%c" standing for the
    // language letter, spelt exactly as the server is asked for it; nullptr
    // for the product.
    const char* pszRemoteName;
    // The name its size is asked for on the server: the English manual, and
    // the driver installers in lower case (the same server file as the one
    // fetched, asked for under another spelling); nullptr for the product.
    const char* pszSizeName;

    bool IsLanguageBound() const { return nKind != ItemKind::Driver; }
};

constexpr int DOWNLOAD_ITEM_COUNT = 10;
// In the order the selection dialog and --list show them.
extern const DownloadItemInfo g_downloadItems[DOWNLOAD_ITEM_COUNT];

// The row of a DownloadItem bit, or nullptr.
const DownloadItemInfo* FindDownloadItem(uint32_t nItem);
// The row of a command-line key (exact, lower case), or nullptr.
const DownloadItemInfo* FindDownloadItemByKey(const std::string& strKey);
// Every row, ordered by the given place (&DownloadItemInfo::nSizeOrder or
// &DownloadItemInfo::nJobOrder).
std::vector<const DownloadItemInfo*> DownloadItemsInOrder(int DownloadItemInfo::*pOrder);

// The files of the product package in the order the job fetches them, "%c"
// standing for the language letter: the Pak archive first, then the language
// file and the data files.
constexpr int PRODUCT_FILE_COUNT = 6;
extern const char* const g_productFiles[PRODUCT_FILE_COUNT];
// The AutoCAD 2004 data file, fetched after them when the user wants it.
extern const char* const g_pszAcad2004DataFile;

// A name of the tables above with its "%c" filled in.
std::string ItemFileName(const char* pszFormat, char chLanguage);

// The files of the product package in a language, in the job's order: the
// files of g_productFiles, then the AutoCAD 2004 data file when it is wanted.
std::vector<std::string> ProductFileNames(char chLanguage, bool bAcad2004Files);
// The names the manual is fetched under, in the order the job tries them:
// the chosen language's, then the English one ("manual_e.pdf") that stands
// in for a manual missing in that language, when it is another name.
std::vector<std::string> ManualFileNames(char chLanguage);

// Every name the program may ask the server's docs or drivers folder for
// on behalf of a single-file item, each once, spelt as it asks: the file it
// fetches in every language letter (and as the English fall-back spells it)
// and the name its size is asked under. Empty for the product.
std::vector<std::string> ItemServerNames(const DownloadItemInfo& item);
