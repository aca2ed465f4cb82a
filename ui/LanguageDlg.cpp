#include "ui/LanguageDlg.h"

#include "platform/system/System.h"
#include "res/Languages.h"

#include <iterator>

namespace {

constexpr int IDC_FIRST_LANGUAGE = 1001;
constexpr int IDC_LAST_LANGUAGE = 1013;
constexpr int IDC_ENG = 1001;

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

    for (const LanguageInfo& language : g_languages) {
        CWnd* pRadio = GetDlgItem(language.nRadioID);
        if (pRadio == nullptr)
            continue;
        if (m_nLanguageMask & language.nMaskBit)
            pRadio->EnableWindow(TRUE);
        // Heard as "English", not as its label "ENG"; the flag beside it
        // is described.
        pRadio->SetAccessibleName(language.pszName);
        DescribePicture(language.nFlagID, language.pszFlag);
    }

    CheckRadioButton(IDC_FIRST_LANGUAGE, IDC_LAST_LANGUAGE, IDC_ENG);

    // The system's language, when it is offered: of two languages that
    // share a locale the later one, the regional variant, when both are.
    const LCID lcid = GetSystemDefaultLCID();
    int nChosen = 0;
    for (const LanguageInfo& language : g_languages) {
        if (language.nLocaleMask == 0 || (lcid & language.nLocaleMask) != language.nLocaleValue)
            continue;
        CWnd* pRadio = GetDlgItem(language.nRadioID);
        if (pRadio != nullptr && pRadio->IsWindowEnabled())
            nChosen = language.nRadioID;
    }
    if (nChosen != 0)
        CheckRadioButton(IDC_FIRST_LANGUAGE, IDC_LAST_LANGUAGE, nChosen);
    return TRUE;
}

void CLanguageDlg::OnOK()
{
    const int nChecked = GetCheckedRadioButton(IDC_FIRST_LANGUAGE, IDC_LAST_LANGUAGE);
    char chLetter = 'E';
    for (const LanguageInfo& language : g_languages)
        if (language.nRadioID == nChecked)
            chLetter = language.chLetter;
    m_chLanguage = chLetter;
    CDialog::OnOK();
}

void CLanguageDlg::OnBack()
{
    EndDialog(IDC_BACK);
}
