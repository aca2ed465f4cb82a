// The user's locale as a Windows locale identifier, from the locale
// variables. The language dialog uses it to preselect the user's language.
#include "platform/system/Ascii.h"
#include "platform/system/System.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Picks one environment value and maps it to an identifier: GetSystemDefaultLCID chooses the
// variable, and LcidForLocaleName splits its text and searches kLocales twice, first for the exact
// language and territory, then for the language alone. No step reports failure, because a value
// that is unset, empty or unknown ends at US English. Nothing is cached, so each call reads the
// environment again.
constexpr LCID LCID_ENGLISH_US = 0x0409;

// An identifier holds the language in its low ten bits and the regional variant above them: 0x0807
// is language 0x07 with variant 2, so the "de" rows differ only in the upper part.
struct LocaleEntry {
    const char* language;   // ISO 639 code, lower case
    const char* territory;  // ISO 3166 code, upper case; "" for the language's default
    LCID lcid;
};

// Territory-specific entries first; the entry with an empty territory is the
// language's default for territories not listed.
const LocaleEntry kLocales[] = {
    {"en", "US", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009},
    {"en", "NZ", 0x1409}, {"en", "IE", 0x1809}, {"en", "ZA", 0x1C09}, {"en", "IN", 0x4009},
    {"en", "SG", 0x4809}, {"en", "", 0x0409},
    {"de", "DE", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"de", "LU", 0x1007},
    {"de", "LI", 0x1407}, {"de", "", 0x0407},
    {"fr", "FR", 0x040C}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C},
    {"fr", "LU", 0x140C}, {"fr", "MC", 0x180C}, {"fr", "", 0x040C},
    {"it", "IT", 0x0410}, {"it", "CH", 0x0810}, {"it", "", 0x0410},
    {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816}, {"pt", "", 0x0816},
    {"es", "ES", 0x0C0A}, {"es", "MX", 0x080A}, {"es", "GT", 0x100A}, {"es", "CR", 0x140A},
    {"es", "PA", 0x180A}, {"es", "DO", 0x1C0A}, {"es", "VE", 0x200A}, {"es", "CO", 0x240A},
    {"es", "PE", 0x280A}, {"es", "AR", 0x2C0A}, {"es", "EC", 0x300A}, {"es", "CL", 0x340A},
    {"es", "UY", 0x380A}, {"es", "PY", 0x3C0A}, {"es", "BO", 0x400A}, {"es", "SV", 0x440A},
    {"es", "HN", 0x480A}, {"es", "NI", 0x4C0A}, {"es", "PR", 0x500A}, {"es", "US", 0x540A},
    {"es", "", 0x0C0A},
    {"sv", "SE", 0x041D}, {"sv", "FI", 0x081D}, {"sv", "", 0x041D},
    {"tr", "", 0x041F},
    {"ja", "", 0x0411},
    {"ko", "", 0x0412},
    {"zh", "TW", 0x0404}, {"zh", "CN", 0x0804}, {"zh", "HK", 0x0C04}, {"zh", "SG", 0x1004},
    {"zh", "MO", 0x1404}, {"zh", "", 0x0804},
    {"nl", "NL", 0x0413}, {"nl", "BE", 0x0813}, {"nl", "", 0x0413},
    {"da", "", 0x0406},
    {"nb", "", 0x0414}, {"no", "", 0x0414}, {"nn", "", 0x0814},
    {"fi", "", 0x040B},
    {"is", "", 0x040F},
    {"pl", "", 0x0415},
    {"cs", "", 0x0405},
    {"sk", "", 0x041B},
    {"sl", "", 0x0424},
    {"hu", "", 0x040E},
    {"ro", "", 0x0418},
    {"hr", "", 0x041A},
    {"sr", "", 0x081A},
    {"bg", "", 0x0402},
    {"ru", "", 0x0419},
    {"uk", "", 0x0422},
    {"be", "", 0x0423},
    {"et", "", 0x0425},
    {"lv", "", 0x0426},
    {"lt", "", 0x0427},
    {"el", "", 0x0408},
    {"he", "", 0x040D},
    {"ar", "SA", 0x0401}, {"ar", "EG", 0x0C01}, {"ar", "", 0x0401},
    {"fa", "", 0x0429},
    {"hi", "", 0x0439},
    {"th", "", 0x041E},
    {"vi", "", 0x042A},
    {"id", "", 0x0421},
    {"ms", "", 0x043E},
    {"ca", "", 0x0403},
    {"eu", "", 0x042D},
    {"gl", "", 0x0456},
};

// "de_DE.UTF-8@euro" -> ("de", "DE").
LCID LcidForLocaleName(const char* name)
{
    // Letter case is evened out here because the table is compared byte for byte: "DE_de" and
    // "de-DE" both give "de" and "DE".
    std::string language;
    std::string territory;
    const char* p = name;
    while (*p != '\0' && *p != '_' && *p != '-' && *p != '.' && *p != '@')
        language += AsciiLower(*p++);
    // Without a separator the territory stays empty. Encoding and modifier are ignored, as reading
    // stops at the first '.' or '@'.
    if (*p == '_' || *p == '-') {
        ++p;
        while (*p != '\0' && *p != '.' && *p != '@')
            territory += AsciiUpper(*p++);
    }
    // "C.UTF-8" arrives here as "c", since the encoding has already been cut off.
    if (language.empty() || language == "c" || language == "posix")
        return LCID_ENGLISH_US;
    // "de_CH" ends here with 0x0807. A plain "de" ends here too, since its empty territory equals
    // that of the default row.
    for (const LocaleEntry& entry : kLocales) {
        if (language == entry.language && territory == entry.territory)
            return entry.lcid;
    }
    // Reached only when the pair is not listed: "de_BE" falls back to 0x0407.
    for (const LocaleEntry& entry : kLocales) {
        if (language == entry.language && entry.territory[0] == '\0')
            return entry.lcid;
    }
    return LCID_ENGLISH_US;
}

} // namespace

LCID GetSystemDefaultLCID()
{
    // The order is the precedence POSIX gives these variables. The first one with text decides,
    // even if the table does not know it: LC_ALL=C with LANG=de_DE gives US English, not German.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return LcidForLocaleName(value);
    }
    return LCID_ENGLISH_US;
}
