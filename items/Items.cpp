#include "items/Items.h"

#include "res/Languages.h"

#include <algorithm>

// Check boxes of the selection dialog's template.
namespace {
constexpr int IDC_PRODUCT = 1022;
constexpr int IDC_MANUAL_WIN = 1023;
constexpr int IDC_DRV_2000 = 1030;
constexpr int IDC_DRV_R14 = 1031;
constexpr int IDC_DRV_R13 = 1032;
constexpr int IDC_DRV_LT9798 = 1033;
constexpr int IDC_DRV_LT2000 = 1034;
constexpr int IDC_DRV_LT2002 = 1035;
constexpr int IDC_DRV_LT2004 = 1036;
constexpr int IDC_DRV_2004 = 1037;
}  // namespace

const DownloadItemInfo g_downloadItems[DOWNLOAD_ITEM_COUNT] = {
    // bit              key        kind              check box       label                   size job folder          fetched as         size asked as
    {ITEM_PRODUCT_WIN, "product", ItemKind::Product, IDC_PRODUCT,    "QD Duoplan software",  1, 0, "QD_WIN_%c",    nullptr,          nullptr},
    {ITEM_MANUAL_WIN,  "manual",  ItemKind::Manual,  IDC_MANUAL_WIN, "QD Duoplan manual",    0, 1, "ManualWIN_%c", "manual_%c.pdf",  "manual_E.pdf"},
    {ITEM_DRV_2000,    "drv2000", ItemKind::Driver,  IDC_DRV_2000,   "AutoCAD 2000(i)/2002", 4, 2, "GBND2000",     "gbnd2000.exe",   "gbnd2000.exe"},
    {ITEM_DRV_2004,    "drv2004", ItemKind::Driver,  IDC_DRV_2004,   "AutoCAD 2004",         5, 3, "GBND2004",     "gbnd2004.exe",   "gbnd2004.exe"},
    {ITEM_DRV_R14,     "drvr14",  ItemKind::Driver,  IDC_DRV_R14,    "AutoCAD R14",          3, 4, "GBND14",       "gbnd14.exe",     "gbnd14.exe"},
    {ITEM_DRV_R13,     "drvr13",  ItemKind::Driver,  IDC_DRV_R13,    "AutoCAD R13",          2, 6, "GBND13",       "gbnd13.exe",     "gbnd13.exe"},
    {ITEM_DRV_LT2004,  "lt2004",  ItemKind::Driver,  IDC_DRV_LT2004, "AutoCAD LT 2004",      9, 9, "GBNDLT2004",   "gbndLT2004.exe", "gbndlt2004.exe"},
    {ITEM_DRV_LT2002,  "lt2002",  ItemKind::Driver,  IDC_DRV_LT2002, "AutoCAD LT 2002",      8, 8, "GBNDLT2002",   "gbndLT2002.exe", "gbndlt2002.exe"},
    {ITEM_DRV_LT2000,  "lt2000",  ItemKind::Driver,  IDC_DRV_LT2000, "AutoCAD LT 2000(i)",   7, 7, "GBNDLT2000",   "gbndLT2000.exe", "gbndlt2000.exe"},
    {ITEM_DRV_LT9798,  "lt9798",  ItemKind::Driver,  IDC_DRV_LT9798, "AutoCAD LT 97/98",     6, 5, "GBNDLT",       "gbndLT.exe",     "gbndlt.exe"},
};

const char* const g_productFiles[PRODUCT_FILE_COUNT] = {
    "setupw%c.pak", "qd%c.z", "qdcsam.z", "qdmsam.z", "qddata.z", "qddataC6.z",
};
const char* const g_pszAcad2004DataFile = "qddataC7.z";

const DownloadItemInfo* FindDownloadItem(uint32_t nItem)
{
    for (const DownloadItemInfo& item : g_downloadItems)
        if (item.nItem == nItem)
            return &item;
    return nullptr;
}

const DownloadItemInfo* FindDownloadItemByKey(const std::string& strKey)
{
    for (const DownloadItemInfo& item : g_downloadItems)
        if (strKey == item.pszKey)
            return &item;
    return nullptr;
}

std::vector<const DownloadItemInfo*> DownloadItemsInOrder(int DownloadItemInfo::*pOrder)
{
    std::vector<const DownloadItemInfo*> items;
    for (const DownloadItemInfo& item : g_downloadItems)
        items.push_back(&item);
    std::sort(items.begin(), items.end(),
              [pOrder](const DownloadItemInfo* a, const DownloadItemInfo* b) { return a->*pOrder < b->*pOrder; });
    return items;
}

std::string ItemFileName(const char* pszFormat, char chLanguage)
{
    std::string s;
    for (const char* p = pszFormat; *p; ++p) {
        if (p[0] == '%' && p[1] == 'c') {
            s += chLanguage;
            ++p;
        } else {
            s += *p;
        }
    }
    return s;
}

std::vector<std::string> ProductFileNames(char chLanguage, bool bAcad2004Files)
{
    std::vector<std::string> names;
    for (const char* pszFile : g_productFiles)
        names.push_back(ItemFileName(pszFile, chLanguage));
    if (bAcad2004Files)
        names.push_back(g_pszAcad2004DataFile);
    return names;
}

std::vector<std::string> ManualFileNames(char chLanguage)
{
    const DownloadItemInfo& manual = *FindDownloadItem(ITEM_MANUAL_WIN);
    std::vector<std::string> names = {ItemFileName(manual.pszRemoteName, chLanguage)};
    // The English manual is asked for with a small 'e'; "manual_e.pdf" is
    // not tried twice.
    const std::string strEnglish = ItemFileName(manual.pszRemoteName, 'e');
    if (names[0] != strEnglish)
        names.push_back(strEnglish);
    return names;
}

std::vector<std::string> ItemServerNames(const DownloadItemInfo& item)
{
    std::vector<std::string> names;
    auto add = [&names](const std::string& strName) {
        if (std::find(names.begin(), names.end(), strName) == names.end())
            names.push_back(strName);
    };
    if (item.nKind == ItemKind::Product)
        return names;
    if (item.IsLanguageBound()) {
        // The letters of the language dialog and the language setting are
        // capitals; the English fall-back asks with a small 'e'.
        for (const LanguageInfo& language : g_languages)
            add(ItemFileName(item.pszRemoteName, language.chLetter));
        add(ItemFileName(item.pszRemoteName, 'e'));
    } else {
        add(item.pszRemoteName);
    }
    add(item.pszSizeName);
    return names;
}
