// The product selection dialog (template 102): what to download, with the
// total size of the ticked items shown at once.
#pragma once

#include "platform/window/Window.h"

#include <cstdint>

class CSelectionDlg : public CDialog {
public:
    explicit CSelectionDlg(CWnd* pParentWnd = nullptr);

    // Recomputes m_nTotalSize from the ticked items and shows it in 1047.
    void UpdateTotalSize();
    int64_t GetTotalSize() const { return m_nTotalSize; }

    // The member behind an item's check box (nCheckBoxID, one of the
    // template's item boxes 1022, 1023, 1030-1037), and that item's size;
    // nullptr for any other id.
    int* CheckOf(int nCheckBoxID);
    int64_t* SizeOf(int nCheckBoxID);

    // Flags hold 0 or 1; sizes are byte counts, negative when the size query
    // failed (added unchanged).
    int m_bProductWin;
    int64_t m_nSizeManualWin;
    int64_t m_nSizeProductWin;
    int64_t m_nSizeDrvR13;
    int64_t m_nSizeDrvR14;
    int64_t m_nSizeDrv2000;
    int64_t m_nSizeDrv2004;
    int64_t m_nSizeDrvLT9798;
    int64_t m_nSizeDrvLT2000;
    int64_t m_nSizeDrvLT2002;
    int64_t m_nSizeDrvLT2004;
    int64_t m_nTotalSize;
    int m_bDrvR13;
    int m_bDrvR14;
    int m_bDrv2000;
    int m_bDrvLT9798;
    int m_bProduct;
    int m_bManualWin;
    int m_bDrvLT2000;
    int m_bDrvLT2002;
    int m_bDrv2004;
    int m_bDrvLT2004;
    HICON m_hIcon;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnProduct();
    void OnProductWin();
    void OnManualWin();
    void OnDrvR13();
    void OnDrvR14();
    void OnDrv2000();
    void OnDrv2004();
    void OnDrvLT9798();
    void OnDrvLT2000();
    void OnDrvLT2002();
    void OnDrvLT2004();

    DECLARE_MESSAGE_MAP()
};
