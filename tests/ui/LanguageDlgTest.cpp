#include "ui/LanguageDlg.h"

#include "UiTestSupport.h"

#include <QLabel>
#include <QTest>

#include <cstdlib>

namespace {

constexpr int IDC_ENG = 1001;
constexpr int IDC_GER = 1002;
constexpr int IDC_ITA = 1003;
constexpr int IDC_FRA = 1004;
constexpr int IDC_ESP = 1005;
constexpr int IDC_POR = 1006;
constexpr int IDC_TRK = 1007;
constexpr int IDC_BRA = 1008;
constexpr int IDC_PRC = 1009;
constexpr int IDC_ROK = 1010;
constexpr int IDC_TWN = 1011;
constexpr int IDC_SWE = 1012;
constexpr int IDC_JPN = 1013;

const struct {
    int nID;
    int nBit;
} kRadioBits[] = {
    {IDC_ENG, 0x0001}, {IDC_GER, 0x0002}, {IDC_FRA, 0x0004}, {IDC_ITA, 0x0008}, {IDC_POR, 0x0010},
    {IDC_ESP, 0x0020}, {IDC_TRK, 0x0040}, {IDC_BRA, 0x0080}, {IDC_PRC, 0x0100}, {IDC_JPN, 0x0200},
    {IDC_ROK, 0x0400}, {IDC_SWE, 0x0800}, {IDC_TWN, 0x1000},
};

// The system's locale comes from the locale variables; each test sets its own.
class LocaleScope {
public:
    explicit LocaleScope(const char* locale)
    {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("LC_ALL", locale, 1);
    }
    ~LocaleScope()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

struct LanguageCase {
    const char* name;
    const char* locale;
    int nMask;
    int nSelected;  // the radio selected when the dialog opens
    char chLetter;  // what Finish yields
};

class LanguageDlgTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageDlgTest, SelectsByLocaleAndMaskAndFinishYieldsTheLetter)
{
    const LanguageCase& c = GetParam();
    LocaleScope locale(c.locale);
    CLanguageDlg dlg;
    dlg.m_nLanguageMask = c.nMask;
    dlg.m_chLanguage = '?';
    const INT_PTR nResult = RunModal(dlg, [&](CDialog& d) {
        for (const auto& radio : kRadioBits)
            EXPECT_EQ(IsEnabled(d, radio.nID), (c.nMask & radio.nBit) != 0) << "radio " << radio.nID;
        EXPECT_EQ(d.GetCheckedRadioButton(1001, 1013), c.nSelected);
        d.ClickDlgItem(IDOK);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(dlg.m_chLanguage, c.chLetter);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageDlgTest,
    ::testing::Values(
        LanguageCase{"NoLanguageOffered", "C", 0, IDC_ENG, 'E'},
        LanguageCase{"EnglishSystem", "en_US.UTF-8", 0x1FFF, IDC_ENG, 'E'},
        LanguageCase{"GermanSystemGermanOffered", "de_DE.UTF-8", 0x0002, IDC_GER, 'G'},
        // The disabled "ENG" stays selected and Finish yields E.
        LanguageCase{"GermanSystemGermanNotOffered", "de_DE.UTF-8", 0x0004, IDC_ENG, 'E'},
        LanguageCase{"TaiwanSystemOnlyPrc", "zh_TW.UTF-8", 0x0100, IDC_PRC, 'C'},
        LanguageCase{"TaiwanSystemTwnOffered", "zh_TW.UTF-8", 0x1100, IDC_TWN, 'T'},
        LanguageCase{"PrcSystemKeepsEnglish", "zh_CN.UTF-8", 0x0100, IDC_ENG, 'E'},
        LanguageCase{"BrazilSystemOnlyPor", "pt_BR.UTF-8", 0x0010, IDC_POR, 'P'},
        LanguageCase{"BrazilSystemBraOffered", "pt_BR.UTF-8", 0x0091, IDC_BRA, 'B'},
        LanguageCase{"PortugalSystemKeepsEnglish", "pt_PT.UTF-8", 0x0010, IDC_ENG, 'E'},
        LanguageCase{"SwedishSystem", "sv_SE.UTF-8", 0x0801, IDC_SWE, 'W'},
        LanguageCase{"SpanishSystem", "es_ES.UTF-8", 0x0021, IDC_ESP, 'S'},
        LanguageCase{"FrenchSystem", "fr_FR.UTF-8", 0x0005, IDC_FRA, 'F'},
        LanguageCase{"ItalianSystem", "it_IT.UTF-8", 0x0009, IDC_ITA, 'I'},
        LanguageCase{"JapaneseSystem", "ja_JP.UTF-8", 0x0201, IDC_JPN, 'J'},
        LanguageCase{"KoreanSystem", "ko_KR.UTF-8", 0x0401, IDC_ROK, 'K'},
        // "TRK" is hidden, but selected when its bit is offered.
        LanguageCase{"TurkishSystem", "tr_TR.UTF-8", 0x0041, IDC_TRK, 'T'},
        LanguageCase{"TurkishSystemNotOffered", "tr_TR.UTF-8", 0x1001, IDC_ENG, 'E'},
        // Bits outside the table enable nothing.
        LanguageCase{"UnknownBitsOnly", "de_DE.UTF-8", static_cast<int>(0xFFFFE000u), IDC_ENG, 'E'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LanguageDlg, TheUsersChoiceGivesItsLetter)
{
    LocaleScope locale("C");
    const struct {
        int nID;
        char chLetter;
    } choices[] = {{IDC_TWN, 'T'}, {IDC_SWE, 'W'}, {IDC_ESP, 'S'}, {IDC_GER, 'G'}, {IDC_PRC, 'C'}};
    for (const auto& choice : choices) {
        CLanguageDlg dlg;
        dlg.m_nLanguageMask = 0x1FFF;
        RunModal(dlg, [&](CDialog& d) {
            d.ClickDlgItem(choice.nID);
            EXPECT_EQ(d.GetCheckedRadioButton(1001, 1013), choice.nID);
            EXPECT_EQ(d.IsDlgButtonChecked(IDC_ENG), BST_UNCHECKED);
            d.ClickDlgItem(IDOK);
        });
        EXPECT_EQ(dlg.m_chLanguage, choice.chLetter) << choice.nID;
    }
}

TEST(LanguageDlg, BackAndCancelLeaveTheLetterUnwritten)
{
    LocaleScope locale("de_DE.UTF-8");
    for (const auto& [nButton, nExpected] : {std::pair{IDC_BACK, IDC_BACK}, std::pair{IDCANCEL, IDCANCEL}}) {
        CLanguageDlg dlg;
        dlg.m_nLanguageMask = 0x0003;
        dlg.m_chLanguage = '?';
        const INT_PTR nResult = RunModal(dlg, [&](CDialog& d) { d.ClickDlgItem(nButton); });
        EXPECT_EQ(nResult, nExpected);
        EXPECT_EQ(dlg.m_chLanguage, '?');
    }
}

TEST(LanguageDlg, ShowsAFlagBesideEachRadio)
{
    LocaleScope locale("C");
    CLanguageDlg dlg;
    dlg.m_nLanguageMask = 0x1FBF;
    RunModal(dlg, [](CDialog& d) {
        int nFlags = 0;
        for (QLabel* pLabel : d.GetWidget()->findChildren<QLabel*>()) {
            const QPixmap pixmap = pLabel->pixmap();
            if (pixmap.isNull() || !pLabel->isVisible())
                continue;
            ++nFlags;
        }
        EXPECT_EQ(nFlags, 12);  // the thirteenth, Turkey, is hidden with its radio
        EXPECT_FALSE(d.GetDlgItem(IDC_TRK)->IsWindowVisible());
        SaveDialogPicture(d, "language");
        d.ClickDlgItem(IDCANCEL);
    });
}

// From the keyboard: the arrow keys move within the group, Enter finishes;
// Alt+B is "< &Back".
TEST(LanguageDlg, WorksFromTheKeyboard)
{
    LocaleScope locale("C");
    CLanguageDlg dlg;
    dlg.m_nLanguageMask = 0x0003;  // ENG and GER
    const INT_PTR nResult = RunModal(dlg, [](CDialog& d) {
        QWidget* pEng = d.GetDlgItem(IDC_ENG)->GetWidget();
        pEng->setFocus();
        QTest::keyClick(pEng, Qt::Key_Down);
        EXPECT_EQ(d.GetCheckedRadioButton(1001, 1013), IDC_GER);
        QTest::keyClick(Focused(d), Qt::Key_Return);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(dlg.m_chLanguage, 'G');

    CLanguageDlg back;
    back.m_nLanguageMask = 0x0003;
    EXPECT_EQ(RunModal(back, [](CDialog& d) {
                  WhenActive(d, [&d] { QTest::keyClick(d.GetWidget(), Qt::Key_B, Qt::AltModifier); });
              }), IDC_BACK);
}

}  // namespace
