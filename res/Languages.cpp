#include "Languages.h"

#include "Resources.h"

namespace {

// The primary language of a locale identifier is its low 10 bits; its
// sublanguage the 6 bits above them.
constexpr uint32_t kPrimary = 0x03FF;
constexpr uint32_t kPrimaryAndSub = 0xFFFF;

}  // namespace

const LanguageInfo g_languages[LANGUAGE_COUNT] = {
    // bit   letter radio flag               name                    flag shows                                       catalogue file locales
    {0x0001, 'E', 1001, IDB_FLAG_US_UK,    "English",               "Flags of the United States and the United Kingdom", "qde.z", 0, 0},  // also whatever no row names
    {0x0002, 'G', 1002, IDB_FLAG_GERMANY,  "German",                "Flag of Germany",  "qdg.z", kPrimary, 0x07},
    {0x0004, 'F', 1004, IDB_FLAG_FRANCE,   "French",                "Flag of France",   "qdf.z", kPrimary, 0x0C},
    {0x0008, 'I', 1003, IDB_FLAG_ITALY,    "Italian",               "Flag of Italy",    "qdi.z", kPrimary, 0x10},
    {0x0010, 'P', 1006, IDB_FLAG_PORTUGAL, "Portuguese",            "Flag of Portugal", "qdp.z", kPrimaryAndSub, 0x0416},
    {0x0020, 'S', 1005, IDB_FLAG_SPAIN,    "Spanish",               "Flag of Spain",    "qds.z", kPrimary, 0x0A},
    {0x0040, 'T', 1007, IDB_FLAG_TURKEY,   "Turkish",               "Flag of Turkey",   nullptr, kPrimary, 0x1F},
    {0x0080, 'B', 1008, IDB_FLAG_BRAZIL,   "Brazilian Portuguese",  "Flag of Brazil",   "qdb.z", kPrimaryAndSub, 0x0416},
    {0x0100, 'C', 1009, IDB_FLAG_CHINA,    "Chinese (Simplified)",  "Flag of China",    "qdc.z", kPrimaryAndSub, 0x0404},
    {0x0200, 'J', 1013, IDB_FLAG_JAPAN,    "Japanese",              "Flag of Japan",    "qdj.z", kPrimary, 0x11},
    {0x0400, 'K', 1010, IDB_FLAG_KOREA,    "Korean",                "Flag of South Korea", "qdk.z", kPrimary, 0x12},
    {0x0800, 'W', 1012, IDB_FLAG_SWEDEN,   "Swedish",               "Flag of Sweden",   "qdw.z", kPrimary, 0x1D},
    {0x1000, 'T', 1011, IDB_FLAG_TAIWAN,   "Chinese (Traditional)", "Flag of Taiwan",   "qdt.z", kPrimaryAndSub, 0x0404},
};

const LanguageInfo* FindOfferableLanguage(char chLetter)
{
    for (const LanguageInfo& language : g_languages)
        if (language.chLetter == chLetter && language.pszCatalogueFile != nullptr)
            return &language;
    return nullptr;
}
