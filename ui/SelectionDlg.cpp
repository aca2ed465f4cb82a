/*
 * Lets the user tick the items to download and keeps their total size on show. One table ties each
 * check box to its flag and its size, and the data exchange, the lookups by control id and the
 * total all walk it. The caller fills in flags and sizes before the dialog opens; after that each
 * click flips one flag and the total is added up afresh.
 */
#include "ui/SelectionDlg.h"

#include "ui/Globals.h"

#include "platform/system/System.h"

namespace {

// Control ids of template 102.
constexpr int IDC_PRODUCT = 1022;
// A radio, not an item box: it has no row in kItems, so CheckOf and SizeOf return nullptr for it.
constexpr int IDC_PRODUCT_WIN = 1026;
constexpr int IDC_MANUAL_WIN = 1023;
constexpr int IDC_DRV_2004 = 1037;
constexpr int IDC_DRV_2000 = 1030;
constexpr int IDC_DRV_R14 = 1031;
constexpr int IDC_DRV_R13 = 1032;
constexpr int IDC_DRV_LT2004 = 1036;
constexpr int IDC_DRV_LT2002 = 1035;
constexpr int IDC_DRV_LT2000 = 1034;
constexpr int IDC_DRV_LT9798 = 1033;
constexpr int IDC_TOTAL_SIZE = 1047;

// Each item's check box with its member and its size, in the order the
// boxes exchange their data.
const struct ItemBinding {
    int nCheckBoxID;
    // Pointers to members rather than addresses, so that one constant table serves every dialog
    // object through this->*.
    int CSelectionDlg::*pbTicked;
    int64_t CSelectionDlg::*pnSize;
} kItems[] = {
    {IDC_DRV_R13, &CSelectionDlg::m_bDrvR13, &CSelectionDlg::m_nSizeDrvR13},
    {IDC_DRV_R14, &CSelectionDlg::m_bDrvR14, &CSelectionDlg::m_nSizeDrvR14},
    {IDC_DRV_2000, &CSelectionDlg::m_bDrv2000, &CSelectionDlg::m_nSizeDrv2000},
    {IDC_DRV_LT9798, &CSelectionDlg::m_bDrvLT9798, &CSelectionDlg::m_nSizeDrvLT9798},
    {IDC_PRODUCT, &CSelectionDlg::m_bProduct, &CSelectionDlg::m_nSizeProductWin},
    {IDC_MANUAL_WIN, &CSelectionDlg::m_bManualWin, &CSelectionDlg::m_nSizeManualWin},
    {IDC_DRV_LT2000, &CSelectionDlg::m_bDrvLT2000, &CSelectionDlg::m_nSizeDrvLT2000},
    {IDC_DRV_LT2002, &CSelectionDlg::m_bDrvLT2002, &CSelectionDlg::m_nSizeDrvLT2002},
    {IDC_DRV_2004, &CSelectionDlg::m_bDrv2004, &CSelectionDlg::m_nSizeDrv2004},
    {IDC_DRV_LT2004, &CSelectionDlg::m_bDrvLT2004, &CSelectionDlg::m_nSizeDrvLT2004},
};

// The result points into kItems and stays valid for the whole run; nullptr means that no row has
// this id.
const ItemBinding* FindBinding(int nCheckBoxID)
{
    for (const ItemBinding& item : kItems)
        if (item.nCheckBoxID == nCheckBoxID)
            return &item;
    return nullptr;
}

}  // namespace

// The pointer leads into this dialog object and dies with it. Writing through it changes neither
// the box nor the total on screen; call UpdateTotalSize for the latter.
int* CSelectionDlg::CheckOf(int nCheckBoxID)
{
    const ItemBinding* pItem = FindBinding(nCheckBoxID);
    return pItem ? &(this->*pItem->pbTicked) : nullptr;
}

// Takes the id of the check box, not of the radio: SizeOf(1022) yields m_nSizeProductWin.
int64_t* CSelectionDlg::SizeOf(int nCheckBoxID)
{
    const ItemBinding* pItem = FindBinding(nCheckBoxID);
    return pItem ? &(this->*pItem->pnSize) : nullptr;
}

CSelectionDlg::CSelectionDlg(CWnd* pParentWnd)
    : CDialog(IDD_SELECTION, pParentWnd),
      m_bProductWin(0),
      m_nSizeManualWin(0),
      m_nSizeProductWin(0),
      m_nSizeDrvR13(0),
      m_nSizeDrvR14(0),
      m_nSizeDrv2000(0),
      m_nSizeDrv2004(0),
      m_nSizeDrvLT9798(0),
      m_nSizeDrvLT2000(0),
      m_nSizeDrvLT2002(0),
      m_nSizeDrvLT2004(0),
      m_nTotalSize(0),
      m_bDrvR13(0),
      m_bDrvR14(0),
      m_bDrv2000(0),
      m_bDrvLT9798(0),
      m_bProduct(0),
      m_bManualWin(0),
      m_bDrvLT2000(0),
      m_bDrvLT2002(0),
      m_bDrv2004(0),
      m_bDrvLT2004(0),
      m_hIcon(nullptr)
{
    if (CWinApp* pApp = AfxGetApp())
        m_hIcon = pApp->LoadIcon(IDR_MAINFRAME);
}

void CSelectionDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    // pDX decides the direction: flags to boxes when the dialog opens, boxes to flags when it is
    // confirmed.
    for (const ItemBinding& item : kItems)
        DDX_Check(pDX, item.nCheckBoxID, this->*item.pbTicked);
}

BEGIN_MESSAGE_MAP(CSelectionDlg, CDialog)
    ON_BN_CLICKED(IDC_PRODUCT, &CSelectionDlg::OnProduct)
    ON_BN_CLICKED(IDC_PRODUCT_WIN, &CSelectionDlg::OnProductWin)
    ON_BN_CLICKED(IDC_MANUAL_WIN, &CSelectionDlg::OnManualWin)
    ON_BN_CLICKED(IDC_DRV_R13, &CSelectionDlg::OnDrvR13)
    ON_BN_CLICKED(IDC_DRV_R14, &CSelectionDlg::OnDrvR14)
    ON_BN_CLICKED(IDC_DRV_2000, &CSelectionDlg::OnDrv2000)
    ON_BN_CLICKED(IDC_DRV_2004, &CSelectionDlg::OnDrv2004)
    ON_BN_CLICKED(IDC_DRV_LT9798, &CSelectionDlg::OnDrvLT9798)
    ON_BN_CLICKED(IDC_DRV_LT2000, &CSelectionDlg::OnDrvLT2000)
    ON_BN_CLICKED(IDC_DRV_LT2002, &CSelectionDlg::OnDrvLT2002)
    ON_BN_CLICKED(IDC_DRV_LT2004, &CSelectionDlg::OnDrvLT2004)
END_MESSAGE_MAP()

BOOL CSelectionDlg::OnInitDialog()
{
    // Must come first: it runs the exchange that shows the caller's flags in the boxes, and the
    // click handlers rely on both starting out equal.
    CDialog::OnInitDialog();

    // Without a language page to follow, this page is the last one.
    if (g_nLanguageCount == 1)
        SetDlgItemText(IDOK, "&Finish");

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    if (CWnd* pRadio = GetDlgItem(IDC_PRODUCT_WIN))
        pRadio->EnableWindow(m_bProduct ? TRUE : FALSE);
    CheckRadioButton(IDC_PRODUCT_WIN, IDC_PRODUCT_WIN, IDC_PRODUCT_WIN);
    // Set even when the product is unticked; the total needs both flags, so nothing is counted
    // until then.
    m_bProductWin = 1;

    UpdateTotalSize();
    return TRUE;
}

void CSelectionDlg::OnProduct()
{
    m_bProduct ^= 1;
    // The radio keeps its check while greyed, so ticking the product again
    // brings the full package back as it was.
    if (CWnd* pRadio = GetDlgItem(IDC_PRODUCT_WIN))
        pRadio->EnableWindow(m_bProduct ? TRUE : FALSE);
    UpdateTotalSize();
}

void CSelectionDlg::OnProductWin()
{
    // The mask keeps the flag at 0 while the product is unticked: checked gives 1 & 0 = 0.
    m_bProductWin = (IsDlgButtonChecked(IDC_PRODUCT_WIN) == BST_CHECKED ? 1 : 0) & m_bProduct;
    UpdateTotalSize();
}

// These handlers flip the flag without reading the box, so it must hold exactly 0 or 1: 0 becomes
// 1 and 1 becomes 0, but 2 would become 3 and still count as ticked.
void CSelectionDlg::OnManualWin() { m_bManualWin ^= 1; UpdateTotalSize(); }
void CSelectionDlg::OnDrvR13() { m_bDrvR13 ^= 1; UpdateTotalSize(); }
void CSelectionDlg::OnDrvR14() { m_bDrvR14 ^= 1; UpdateTotalSize(); }
void CSelectionDlg::OnDrv2000() { m_bDrv2000 ^= 1; UpdateTotalSize(); }
void CSelectionDlg::OnDrv2004() { m_bDrv2004 ^= 1; UpdateTotalSize(); }
void CSelectionDlg::OnDrvLT9798() { m_bDrvLT9798 ^= 1; UpdateTotalSize(); }
void CSelectionDlg::OnDrvLT2000() { m_bDrvLT2000 ^= 1; UpdateTotalSize(); }
void CSelectionDlg::OnDrvLT2002() { m_bDrvLT2002 ^= 1; UpdateTotalSize(); }
void CSelectionDlg::OnDrvLT2004() { m_bDrvLT2004 ^= 1; UpdateTotalSize(); }

void CSelectionDlg::UpdateTotalSize()
{
    // The sizes are 32-bit counts, their sum is not: a selection above 2 GiB
    // is shown as it is instead of wrapping round to a negative size. A
    // failed size query (a negative size) still lowers the total.
    int64_t nTotal = 0;
    for (const ItemBinding& item : kItems) {
        // The product counts only as the full package of its radio.
        const bool bProduct = item.nCheckBoxID == IDC_PRODUCT;
        // With product 700 and manual 300 ticked the total is 1000; ticking a driver whose size is
        // -1 makes it 999, and clearing m_bProductWin would take off the 700.
        if (this->*item.pbTicked && (!bProduct || m_bProductWin))
            nTotal += this->*item.pnSize;
    }
    // Stored before it is shown, so GetTotalSize agrees with the text in the dialog.
    m_nTotalSize = nTotal;

    const std::string text = MegabyteText(m_nTotalSize);
    SetDlgItemText(IDC_TOTAL_SIZE, text.c_str());
}
