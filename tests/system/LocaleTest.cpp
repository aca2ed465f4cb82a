/*
 * Checks how GetSystemDefaultLCID turns the POSIX locale variables into a Windows locale
 * identifier. The table varies LANG alone, with the two stronger variables unset by the fixture,
 * and covers spelling, territories and fallbacks. The separate order test sets all three to
 * different languages, so the identifier returned tells which variable was used. The environment
 * belongs to the whole process, so changes to it go through ScopedEnv.
 */
#include "platform/system/System.h"
#include "SystemTestUtil.h"

#include <gtest/gtest.h>

namespace {

struct LocaleCase {
    const char* lang;   // nullptr: unset
    // The low ten bits are the language and the bits above them its variant: 0x0407 and 0x0C07 are
    // both language 0x07, with variants 1 and 3.
    LCID expected;
};

// Unset and empty are separate cases and get separate names; a null pointer must not be streamed
// as text.
void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << (c.lang == nullptr ? "(unset)" : *c.lang == '\0' ? "(empty)" : c.lang);
}

class SystemLocale : public testing::TestWithParam<LocaleCase> {
protected:
    // Either of these would take precedence over LANG and hide the value under test.
    ScopedEnv all{"LC_ALL", nullptr};
    ScopedEnv messages{"LC_MESSAGES", nullptr};
};

TEST_P(SystemLocale, MapsLangToTheLocaleIdentifier)
{
    ScopedEnv lang("LANG", GetParam().lang);
    EXPECT_EQ(GetSystemDefaultLCID(), GetParam().expected) << (GetParam().lang ? GetParam().lang : "(unset)");
}

// Every language the language dialog offers, the territories it tells apart,
// and what is not a language at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemLocale,
    testing::Values(LocaleCase{nullptr, 0x0409}, LocaleCase{"", 0x0409}, LocaleCase{"C", 0x0409},
                    LocaleCase{"POSIX", 0x0409}, LocaleCase{"C.UTF-8", 0x0409},
                    LocaleCase{"en_US.UTF-8", 0x0409}, LocaleCase{"en_GB.UTF-8", 0x0809}, LocaleCase{"en", 0x0409},
                    LocaleCase{"de_DE.UTF-8", 0x0407}, LocaleCase{"de_AT.UTF-8", 0x0C07},
                    LocaleCase{"de_DE@euro", 0x0407}, LocaleCase{"de", 0x0407},
                    LocaleCase{"fr_FR.UTF-8", 0x040C}, LocaleCase{"fr_CA.UTF-8", 0x0C0C},
                    LocaleCase{"it_IT.UTF-8", 0x0410}, LocaleCase{"pt_BR.UTF-8", 0x0416},
                    LocaleCase{"pt_PT.UTF-8", 0x0816}, LocaleCase{"es_ES.UTF-8", 0x0C0A},
                    LocaleCase{"es_MX.UTF-8", 0x080A}, LocaleCase{"sv_SE.UTF-8", 0x041D},
                    LocaleCase{"tr_TR.UTF-8", 0x041F}, LocaleCase{"ja_JP.UTF-8", 0x0411},
                    LocaleCase{"ko_KR.UTF-8", 0x0412}, LocaleCase{"zh_TW.UTF-8", 0x0404},
                    LocaleCase{"zh_CN.UTF-8", 0x0804}, LocaleCase{"zh_HK.UTF-8", 0x0C04},
                    LocaleCase{"ZH_tw.utf8", 0x0404}, LocaleCase{"ru_RU.UTF-8", 0x0419},
                    LocaleCase{"de_XX.UTF-8", 0x0407},       // unknown territory: the language's default
                    LocaleCase{"xx_YY.UTF-8", 0x0409}));     // unknown language

TEST(SystemLocaleOrder, LcAllThenLcMessagesThenLang)
{
    // Set for the whole test as the weakest choice, so French may appear only once both others are
    // out of the way.
    ScopedEnv lang("LANG", "fr_FR.UTF-8");
    {
        ScopedEnv all("LC_ALL", "ja_JP.UTF-8");
        ScopedEnv messages("LC_MESSAGES", "de_DE.UTF-8");
        // All three variables are set here, and Japanese (0x0411) shows that LC_ALL wins.
        EXPECT_EQ(GetSystemDefaultLCID(), 0x0411u);
    }
    {
        ScopedEnv all("LC_ALL", "");   // set but empty: skipped
        ScopedEnv messages("LC_MESSAGES", "de_DE.UTF-8");
        EXPECT_EQ(GetSystemDefaultLCID(), 0x0407u);
    }
    // With both unset, LANG decides at last and gives French, 0x040C.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    EXPECT_EQ(GetSystemDefaultLCID(), 0x040Cu);
}

} // namespace
