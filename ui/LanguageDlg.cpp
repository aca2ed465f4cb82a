#include "ui/LanguageDlg.h"

#include "platform/system/System.h"

#include <iterator>

namespace {

constexpr int IDC_FIRST_LANGUAGE = 1001;
constexpr int IDC_LAST_LANGUAGE = 1013;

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

struct LanguageRadio {
    int nID;
    int nMaskBit;  // LanguageMask bit that enables the radio
    char chLetter; // LanguageLetter yielded by Finish
};

const LanguageRadio kRadios[] = {
    {IDC_ENG, 0x0001, 'E'}, {IDC_GER, 0x0002, 'G'}, {IDC_FRA, 0x0004, 'F'}, {IDC_ITA, 0x0008, 'I'},
    {IDC_POR, 0x0010, 'P'}, {IDC_ESP, 0x0020, 'S'}, {IDC_TRK, 0x0040, 'T'}, {IDC_BRA, 0x0080, 'B'},
    {IDC_PRC, 0x0100, 'C'}, {IDC_JPN, 0x0200, 'J'}, {IDC_ROK, 0x0400, 'K'}, {IDC_SWE, 0x0800, 'W'},
    {IDC_TWN, 0x1000, 'T'},
};

// Primary language ids of a locale identifier (its low 10 bits).
constexpr LCID LANG_CHINESE = 0x04;
constexpr LCID LANG_GERMAN = 0x07;
constexpr LCID LANG_SPANISH = 0x0A;
constexpr LCID LANG_FRENCH = 0x0C;
constexpr LCID LANG_ITALIAN = 0x10;
constexpr LCID LANG_JAPANESE = 0x11;
constexpr LCID LANG_KOREAN = 0x12;
constexpr LCID LANG_PORTUGUESE = 0x16;
constexpr LCID LANG_SWEDISH = 0x1D;
constexpr LCID LANG_TURKISH = 0x1F;

}  // namespace

CLanguageDlg::CLanguageDlg(CWnd* pParentWnd) : CDialog(IDD_LANGUAGE, pParentWnd)
{
    // m_chLanguage and m_nLanguageMask are the caller's to set and read.
}

BEGIN_MESSAGE_MAP(CLanguageDlg, CDialog)
    ON_BN_CLICKED(IDC_BACK, &CLanguageDlg::OnBack)
END_MESSAGE_MAP()

void CLanguageDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
}

BOOL CLanguageDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    for (const LanguageRadio& radio : kRadios)
        if (m_nLanguageMask & radio.nMaskBit)
            if (CWnd* pRadio = GetDlgItem(radio.nID))
                pRadio->EnableWindow(TRUE);

    CheckRadioButton(IDC_FIRST_LANGUAGE, IDC_LAST_LANGUAGE, IDC_ENG);

    auto isEnabled = [this](int nID) {
        CWnd* pRadio = GetDlgItem(nID);
        return pRadio != nullptr && pRadio->IsWindowEnabled();
    };

    const LCID lcid = GetSystemDefaultLCID();
    const bool bSublanguage1 = (lcid & 0xFC00) == 0x0400;
    int nChosen = 0;
    switch (lcid & 0x3FF) {
    case LANG_CHINESE:
        if (bSublanguage1)
            nChosen = isEnabled(IDC_TWN) ? IDC_TWN : (isEnabled(IDC_PRC) ? IDC_PRC : 0);
        break;
    case LANG_GERMAN: nChosen = IDC_GER; break;
    case LANG_SPANISH: nChosen = IDC_ESP; break;
    case LANG_FRENCH: nChosen = IDC_FRA; break;
    case LANG_ITALIAN: nChosen = IDC_ITA; break;
    case LANG_JAPANESE: nChosen = IDC_JPN; break;
    case LANG_KOREAN: nChosen = IDC_ROK; break;
    case LANG_PORTUGUESE:
        if (bSublanguage1)
            nChosen = isEnabled(IDC_BRA) ? IDC_BRA : (isEnabled(IDC_POR) ? IDC_POR : 0);
        break;
    case LANG_SWEDISH: nChosen = IDC_SWE; break;
    case LANG_TURKISH: nChosen = IDC_TRK; break;
    default: nChosen = IDC_ENG; break;
    }

    if (nChosen != 0 && isEnabled(nChosen))
        CheckRadioButton(IDC_FIRST_LANGUAGE, IDC_LAST_LANGUAGE, nChosen);
    return TRUE;
}

void CLanguageDlg::OnOK()
{
    const int nChecked = GetCheckedRadioButton(IDC_FIRST_LANGUAGE, IDC_LAST_LANGUAGE);
    char chLetter = 'E';
    for (const LanguageRadio& radio : kRadios)
        if (radio.nID == nChecked)
            chLetter = radio.chLetter;
    m_chLanguage = chLetter;
    CDialog::OnOK();
}

void CLanguageDlg::OnBack()
{
    EndDialog(IDC_BACK);
}
