#include "ui/AcadFilesDlg.h"

#include "platform/system/System.h"

namespace {

constexpr int IDC_DOWNLOAD = 1040;

// Where AutoCAD 2004 and AutoCAD LT 2004 register for the current user.
const char* const kAcad2004Keys[] = {
    "SOFTWARE\\Autodesk\\AutoCAD\\R16.0",
    "SOFTWARE\\Autodesk\\AutoCAD LT\\R9",
};

}  // namespace

CAcadFilesDlg::CAcadFilesDlg(CWnd* pParentWnd) : CDialog(IDD_ACADFILES, pParentWnd), m_bDownload(0)
{
    // A version counts as installed when its key has a "CurVer" value that
    // fits into 32 bytes; its content does not matter.
    for (const char* pszKey : kAcad2004Keys) {
        HKEY hKey = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, pszKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
            continue;
        BYTE value[32];
        DWORD cbValue = sizeof value;
        if (RegQueryValueEx(hKey, "CurVer", nullptr, nullptr, value, &cbValue) == ERROR_SUCCESS)
            m_bDownload = 1;
        RegCloseKey(hKey);
    }
}

BEGIN_MESSAGE_MAP(CAcadFilesDlg, CDialog)
END_MESSAGE_MAP()

void CAcadFilesDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_DOWNLOAD, m_bDownload);
}
