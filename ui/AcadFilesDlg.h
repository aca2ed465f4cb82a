// The AutoCAD 2004 files dialog (template 138): whether to fetch the extra
// data file, preselected when AutoCAD 2004 or AutoCAD LT 2004 is registered.
#pragma once

#include "platform/window/Window.h"

class CAcadFilesDlg : public CDialog {
public:
    // Looks in the registry afresh on every construction.
    explicit CAcadFilesDlg(CWnd* pParentWnd = nullptr);

    int m_bDownload;  // checkbox 1040; nonzero: fetch the AutoCAD 2004 files

protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};
