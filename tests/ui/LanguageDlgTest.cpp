// The language dialog as a user meets it: the radios of the languages on
// offer, each labelled and with its flag beside it, the system's language
// chosen when it is offered, and the letter that Finish hands to the job.
#include "ui/LanguageDlg.h"

#include "catalogue/Catalogue.h"
#include "engine/DownloadEngine.h"
#include "items/Items.h"
#include "res/Languages.h"

#include "UiTestSupport.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace {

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

// Every language radio of the dialog, shown or hidden.
QList<QRadioButton*> Radios(CDialog& d)
{
    return d.GetWidget()->findChildren<QRadioButton*>();
}

QRadioButton* RadioLabelled(CDialog& d, const std::string& label)
{
    for (QRadioButton* pRadio : Radios(d))
        if (pRadio->text().toStdString() == label)
            return pRadio;
    ADD_FAILURE() << "no radio labelled " << label;
    return nullptr;
}

// The labels of the radios that can be chosen (enabled, even if hidden), in
// alphabetical order and separated by blanks.
std::string EnabledLabels(CDialog& d)
{
    std::vector<std::string> labels;
    for (QRadioButton* pRadio : Radios(d))
        if (pRadio->isEnabled())
            labels.push_back(pRadio->text().toStdString());
    std::sort(labels.begin(), labels.end());
    std::string joined;
    for (const std::string& label : labels)
        joined += (joined.empty() ? "" : " ") + label;
    return joined;
}

// The label of the checked radio; empty when none is.
std::string CheckedLabel(CDialog& d)
{
    std::string checked;
    for (QRadioButton* pRadio : Radios(d))
        if (pRadio->isChecked()) {
            EXPECT_EQ(checked, "") << "two radios checked";
            checked = pRadio->text().toStdString();
        }
    return checked;
}

// The picture right of the radio whose height spans the radio's middle:
// the flag a user reads as belonging to it.
QLabel* FlagBeside(CDialog& d, const QRadioButton* pRadio)
{
    const QRect radio = pRadio->geometry();
    QLabel* pNearest = nullptr;
    for (QLabel* pLabel : d.GetWidget()->findChildren<QLabel*>()) {
        const QRect picture = pLabel->geometry();
        if (pLabel->pixmap().isNull() || picture.left() <= radio.right() || picture.top() > radio.center().y() ||
            picture.bottom() < radio.center().y())
            continue;
        if (pNearest == nullptr || picture.left() < pNearest->geometry().left())
            pNearest = pLabel;
    }
    return pNearest;
}

struct LanguageCase {
    const char* name;
    const char* locale;
    int nMask;            // the languages the catalogue offers
    const char* enabled;  // the labels of the radios that can be chosen
    const char* checked;  // the radio checked when the dialog opens
    char chLetter;        // what Finish yields
};

void PrintTo(const LanguageCase& c, std::ostream* os)
{
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%04X", static_cast<unsigned>(c.nMask));
    *os << c.locale << ", offered " << mask;
}

class LanguageDlgTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageDlgTest, SelectsByLocaleAndMaskAndFinishYieldsTheLetter)
{
    const LanguageCase& c = GetParam();
    LocaleScope locale(c.locale);
    CLanguageDlg dlg;
    dlg.m_nLanguageMask = c.nMask;
    dlg.m_chLanguage = '?';
    const INT_PTR nResult = RunModal(dlg, [&](CDialog& d) {
        EXPECT_EQ(EnabledLabels(d), c.enabled);
        EXPECT_EQ(CheckedLabel(d), c.checked);
        d.ClickDlgItem(IDOK);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(dlg.m_chLanguage, c.chLetter);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageDlgTest,
    ::testing::Values(
        LanguageCase{"NoLanguageOffered", "C", 0, "", "ENG", 'E'},
        LanguageCase{"EnglishSystem", "en_US.UTF-8", 0x1FFF,
                     "BRA ENG ESP FRA GER ITA JPN POR PRC ROK SWE TRK TWN", "ENG", 'E'},
        LanguageCase{"GermanSystemGermanOffered", "de_DE.UTF-8", 0x0002, "GER", "GER", 'G'},
        // The disabled "ENG" stays selected and Finish yields E.
        LanguageCase{"GermanSystemGermanNotOffered", "de_DE.UTF-8", 0x0004, "FRA", "ENG", 'E'},
        LanguageCase{"TaiwanSystemOnlyPrc", "zh_TW.UTF-8", 0x0100, "PRC", "PRC", 'C'},
        LanguageCase{"TaiwanSystemTwnOffered", "zh_TW.UTF-8", 0x1100, "PRC TWN", "TWN", 'T'},
        LanguageCase{"PrcSystemKeepsEnglish", "zh_CN.UTF-8", 0x0100, "PRC", "ENG", 'E'},
        LanguageCase{"BrazilSystemOnlyPor", "pt_BR.UTF-8", 0x0010, "POR", "POR", 'P'},
        LanguageCase{"BrazilSystemBraOffered", "pt_BR.UTF-8", 0x0091, "BRA ENG POR", "BRA", 'B'},
        LanguageCase{"PortugalSystemKeepsEnglish", "pt_PT.UTF-8", 0x0010, "POR", "ENG", 'E'},
        LanguageCase{"SwedishSystem", "sv_SE.UTF-8", 0x0801, "ENG SWE", "SWE", 'W'},
        LanguageCase{"SpanishSystem", "es_ES.UTF-8", 0x0021, "ENG ESP", "ESP", 'S'},
        LanguageCase{"FrenchSystem", "fr_FR.UTF-8", 0x0005, "ENG FRA", "FRA", 'F'},
        LanguageCase{"ItalianSystem", "it_IT.UTF-8", 0x0009, "ENG ITA", "ITA", 'I'},
        LanguageCase{"JapaneseSystem", "ja_JP.UTF-8", 0x0201, "ENG JPN", "JPN", 'J'},
        LanguageCase{"KoreanSystem", "ko_KR.UTF-8", 0x0401, "ENG ROK", "ROK", 'K'},
        // "TRK" is hidden, but selected when its bit is offered.
        LanguageCase{"TurkishSystem", "tr_TR.UTF-8", 0x0041, "ENG TRK", "TRK", 'T'},
        LanguageCase{"TurkishSystemNotOffered", "tr_TR.UTF-8", 0x1001, "ENG TWN", "ENG", 'E'},
        // Bits outside the table enable nothing.
        LanguageCase{"UnknownBitsOnly", "de_DE.UTF-8", static_cast<int>(0xFFFFE000u), "", "ENG", 'E'}),
    [](const auto& info) { return std::string(info.param.name); });

// For each language file the catalogue can offer: the one radio it enables
// shows the language's label, the flag beside it is that language's, and
// choosing it makes the job fetch that very file.
TEST(LanguageDlg, EachLanguageTheCatalogueOffersCanBeChosenAndIsTheOneFetched)
{
    LocaleScope locale("C");
    const struct {
        const char* file;   // as the catalogue lists it
        const char* label;  // the radio a user sees
    } offers[] = {
        {"qde.z", "ENG"}, {"qdg.z", "GER"}, {"qdf.z", "FRA"}, {"qdi.z", "ITA"}, {"qdp.z", "POR"}, {"qds.z", "ESP"},
        {"qdb.z", "BRA"}, {"qdc.z", "PRC"}, {"qdj.z", "JPN"}, {"qdk.z", "ROK"}, {"qdw.z", "SWE"}, {"qdt.z", "TWN"},
    };
    std::vector<QImage> flags;
    for (const auto& offer : offers) {
        SCOPED_TRACE(offer.file);
        CatalogueEntry entry{};
        std::strcpy(entry.szPartName, offer.file);
        std::strcpy(entry.szFileName, offer.file);
        entry.nPartNo = 1;
        const CatalogueView view{1, &entry};
        unsigned nLanguages = 0;
        CLanguageDlg dlg;
        dlg.m_nLanguageMask = static_cast<int>(ScanCatalogueLanguages(&view, &nLanguages));
        ASSERT_EQ(nLanguages, 1u);

        QImage flag;
        const INT_PTR nResult = RunModal(dlg, [&](CDialog& d) {
            EXPECT_EQ(EnabledLabels(d), offer.label);
            QRadioButton* pRadio = RadioLabelled(d, offer.label);
            ASSERT_NE(pRadio, nullptr);
            EXPECT_TRUE(pRadio->isVisible());
            const QLabel* pFlag = FlagBeside(d, pRadio);
            ASSERT_NE(pFlag, nullptr) << "no flag beside " << offer.label;
            EXPECT_TRUE(pFlag->isVisible());
            flag = pFlag->pixmap().toImage();
            QTest::mouseClick(pRadio, Qt::LeftButton);
            EXPECT_EQ(CheckedLabel(d), offer.label);
            d.ClickDlgItem(IDOK);
        });
        EXPECT_EQ(nResult, IDOK);
        // The product's language file, named with the letter Finish gave.
        EXPECT_TRUE(CatalogueNameEquals(ItemFileName(g_productFiles[1], dlg.m_chLanguage).c_str(), offer.file))
            << "letter " << dlg.m_chLanguage;
        const LanguageInfo* pLanguage = FindOfferableLanguage(dlg.m_chLanguage);
        ASSERT_NE(pLanguage, nullptr);
        flags.push_back(flag);
        EXPECT_EQ(flag, QPixmap(QStringLiteral(":/res/bitmap%1.xpm").arg(pLanguage->nFlagID)).toImage())
            << "the flag beside " << offer.label << " is not its language's";
    }
    // No two languages share a flag.
    for (size_t i = 0; i < flags.size(); ++i)
        for (size_t j = i + 1; j < flags.size(); ++j)
            EXPECT_NE(flags[i], flags[j]) << offers[i].label << " and " << offers[j].label;
}

TEST(LanguageDlg, TheUsersChoiceGivesItsLetter)
{
    LocaleScope locale("C");
    const struct {
        const char* label;
        char chLetter;
    } choices[] = {{"TWN", 'T'}, {"SWE", 'W'}, {"ESP", 'S'}, {"GER", 'G'}, {"PRC", 'C'}};
    for (const auto& choice : choices) {
        CLanguageDlg dlg;
        dlg.m_nLanguageMask = 0x1FFF;
        RunModal(dlg, [&](CDialog& d) {
            QRadioButton* pRadio = RadioLabelled(d, choice.label);
            ASSERT_NE(pRadio, nullptr);
            QTest::mouseClick(pRadio, Qt::LeftButton);
            EXPECT_EQ(CheckedLabel(d), choice.label);  // and "ENG" no longer
            d.ClickDlgItem(IDOK);
        });
        EXPECT_EQ(dlg.m_chLanguage, choice.chLetter) << choice.label;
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

// Every shown radio has its flag beside it; the hidden "TRK" shows none.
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
        for (QRadioButton* pRadio : Radios(d)) {
            SCOPED_TRACE(pRadio->text().toStdString());
            const QLabel* pFlag = FlagBeside(d, pRadio);
            ASSERT_NE(pFlag, nullptr);
            EXPECT_EQ(pFlag->isVisible(), pRadio->isVisible());
        }
        const QRadioButton* pTurkish = RadioLabelled(d, "TRK");
        ASSERT_NE(pTurkish, nullptr);
        EXPECT_FALSE(pTurkish->isVisible());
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
        QRadioButton* pEnglish = RadioLabelled(d, "ENG");
        ASSERT_NE(pEnglish, nullptr);
        pEnglish->setFocus();
        QTest::keyClick(pEnglish, Qt::Key_Down);
        EXPECT_EQ(CheckedLabel(d), "GER");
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
