// The languages of the product's files: each written once here with its
// LanguageMask bit, its letter, its radio, name and flag in the language dialog,
// its language file in the catalogue and the system locales that preselect
// it. The language scan, the language dialog and the command line read this
// table.
#pragma once

#include <cstdint>

struct LanguageInfo {
    uint32_t nMaskBit;         // LanguageMask bit
    char chLetter;             // LanguageLetter
    int nRadioID;              // its radio in the language dialog, whose text is its label ("ENG")
    int nFlagID;               // the flag bitmap beside that radio
    const char* pszName;       // its full name, as screen readers announce the radio
    const char* pszFlag;       // what the flag beside it shows, for screen readers
    // Its language file in the catalogue, compared without regard to case;
    // nullptr for a language the catalogue never offers (the hidden "TRK").
    const char* pszCatalogueFile;
    // The system locales that preselect it: those whose identifier, masked
    // with nLocaleMask, equals nLocaleValue. 0/0 for none. Where two
    // languages share a locale, the later row, the regional variant, wins
    // when it is offered.
    uint32_t nLocaleMask;
    uint32_t nLocaleValue;
};

constexpr int LANGUAGE_COUNT = 13;
// In the order of their LanguageMask bits.
extern const LanguageInfo g_languages[LANGUAGE_COUNT];

// The row of a letter among the languages the catalogue can offer, or
// nullptr ('T' is Taiwanese, the hidden "TRK" never being offered).
const LanguageInfo* FindOfferableLanguage(char chLetter);
