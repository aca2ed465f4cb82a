// The language selection dialog (template 143): one radio per language the
// catalogue offers; yields the chosen LanguageLetter.
#pragma once

#include "platform/window/Window.h"

constexpr int IDC_BACK = 1040;  // "< &Back": DoModal returns this value

class CLanguageDlg : public CDialog {
public:
    explicit CLanguageDlg(CWnd* pParentWnd = nullptr);

    char m_chLanguage;     // the chosen letter; written only by Finish
    int m_nLanguageMask;   // languages on offer; set by the caller

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnBack();

    DECLARE_MESSAGE_MAP()
};
