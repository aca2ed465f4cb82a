#include "app/SetupApp.h"

#include "app/DiskSpace.h"
#include "app/DownloadJob.h"
#include "app/Globals.h"
#include "engine/DownloadEngine.h"
#include "platform/system/System.h"
#include "ui/AcadFilesDlg.h"
#include "ui/LanguageDlg.h"
#include "ui/SelectionDlg.h"
#include "ui/StatusDlg.h"

#include <cctype>
#include <string>

const CSetupApp::CommandEntry CSetupApp::s_commandMap[] = {
    {ID_HELP, &CWinApp::OnHelp},
};

CSetupApp::CSetupApp() : CWinApp(nullptr)
{
    g_pEngine = nullptr;
}

CSetupApp::~CSetupApp()
{
    // The worker has ended by now (the status window waited for it); joining
    // it frees its handle.
    if (g_hWorker) {
        CloseHandle(g_hWorker);
        g_hWorker = nullptr;
    }
    // The engine is deleted whether the start-up succeeded or not; this closes
    // the connection and frees the catalogue.
    if (g_pEngine) {
        delete g_pEngine;
        g_pEngine = nullptr;
        g_pCatalogue = nullptr;
    }
}

BOOL CSetupApp::OnCmdMsg(UINT nID)
{
    for (const CommandEntry& entry : s_commandMap) {
        if (entry.nID == nID) {
            (this->*entry.pfn)();
            return TRUE;
        }
    }
    return FALSE;
}

uint32_t CSetupApp::ScanLanguages()
{
    // The language files, in the order they are compared.
    static const struct {
        const char* pszName;
        uint32_t nBit;
    } kLanguageFiles[] = {
        {"qde.z", 0x0001}, {"qdg.z", 0x0002}, {"qdf.z", 0x0004}, {"qdi.z", 0x0008},
        {"qdp.z", 0x0010}, {"qds.z", 0x0020}, {"qdb.z", 0x0080}, {"qdc.z", 0x0100},
        {"qdj.z", 0x0200}, {"qdk.z", 0x0400}, {"qdw.z", 0x0800}, {"qdt.z", 0x1000},
    };

    uint32_t nMask = 0;
    if (!g_pCatalogue || g_pCatalogue->nCount <= 0 || !g_pCatalogue->pEntries)
        return 0;
    for (int32_t i = 0; i < g_pCatalogue->nCount; ++i) {
        const CatalogueEntry& entry = g_pCatalogue->pEntries[i];
        char szLower[sizeof entry.szFileName];
        size_t n = 0;
        for (; n + 1 < sizeof szLower && entry.szFileName[n]; ++n)
            szLower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(entry.szFileName[n])));
        szLower[n] = '\0';
        for (const auto& language : kLanguageFiles) {
            if (std::string(szLower) == language.pszName && !(nMask & language.nBit)) {
                nMask |= language.nBit;
                ++g_nLanguageCount;
                break;
            }
        }
    }
    return nMask;
}

std::string CSetupApp::StartupFailureText(int nResult)
{
    if (nResult == 3 || nResult == -847)
        return StrFormat("Error %d: The directory structure on the FTP server is not correct.\n"
                         "Please try again later and inform Harvane.",
                         nResult);
    return StrFormat("Error %d: Your computer is not connected to the Internet.\n"
                     "Please establish a connection and execute \"DOrevid.exe\" once again.",
                     nResult);
}

BOOL CSetupApp::InitInstance()
{
    if (!StartAndSelect())
        return FALSE;
    // Asked before anything is written; No ends the program as a cancel does.
    if (!ConfirmDiskSpace(m_nTotalSize))
        return FALSE;
    StartDownload(DownloadJobThread);
    return TRUE;
}

BOOL CSetupApp::StartAndSelect()
{
    Enable3dControlsStatic();

    // The working choices as a first showing presents them.
    m_bProduct = 1;
    m_bManualWin = 0;
    m_bDrv2004 = m_bDrv2000 = m_bDrvR14 = m_bDrvR13 = 0;
    m_bDrvLT2004 = m_bDrvLT2002 = m_bDrvLT2000 = m_bDrvLT9798 = 0;
    m_bProductWin = 0;
    m_chLanguage = 'E';
    m_nTotalSize = 0;

    // Connect and load the catalogue (the engine shows the connecting notice).
    int nResult = 0;
    g_pEngine = new CDownloadEngine(&nResult, &g_pCatalogue);

    if (nResult != 0) {
        MessageBox(nullptr, StartupFailureText(nResult).c_str(), m_pszAppName, MB_ICONWARNING);
        return FALSE;
    }

    // The language setting: every language of the catalogue, or the one named.
    std::string strLanguage = LoadString(IDS_LANGUAGE);
    for (char& ch : strLanguage)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (strLanguage.empty() || strLanguage == "ALL") {
        g_nLanguageMask = ScanLanguages();
    } else {
        m_chLanguage = strLanguage[0];
        g_nLanguageCount = 1;
    }

    if (!RunSelectionSequence())
        return FALSE;

    MakeJobDescription();
    return TRUE;
}

BOOL CSetupApp::RunSelectionSequence()
{
    for (;;) {
        // A fresh dialog with the working choices and sizes asked anew.
        INT_PTR nResult;
        {
            CSelectionDlg dlg(nullptr);
            dlg.m_bProduct = m_bProduct;
            dlg.m_bManualWin = m_bManualWin;
            dlg.m_bDrv2004 = m_bDrv2004;
            dlg.m_bDrv2000 = m_bDrv2000;
            dlg.m_bDrvR14 = m_bDrvR14;
            dlg.m_bDrvR13 = m_bDrvR13;
            dlg.m_bDrvLT2004 = m_bDrvLT2004;
            dlg.m_bDrvLT2002 = m_bDrvLT2002;
            dlg.m_bDrvLT2000 = m_bDrvLT2000;
            dlg.m_bDrvLT9798 = m_bDrvLT9798;
            dlg.m_nSizeManualWin = g_pEngine->GetItemSize(ITEM_MANUAL_WIN);
            dlg.m_nSizeProductWin = g_pEngine->GetItemSize(ITEM_PRODUCT_WIN);
            dlg.m_nSizeDrvR13 = g_pEngine->GetItemSize(ITEM_DRV_R13);
            dlg.m_nSizeDrvR14 = g_pEngine->GetItemSize(ITEM_DRV_R14);
            dlg.m_nSizeDrv2000 = g_pEngine->GetItemSize(ITEM_DRV_2000);
            dlg.m_nSizeDrv2004 = g_pEngine->GetItemSize(ITEM_DRV_2004);
            dlg.m_nSizeDrvLT9798 = g_pEngine->GetItemSize(ITEM_DRV_LT9798);
            dlg.m_nSizeDrvLT2000 = g_pEngine->GetItemSize(ITEM_DRV_LT2000);
            dlg.m_nSizeDrvLT2002 = g_pEngine->GetItemSize(ITEM_DRV_LT2002);
            dlg.m_nSizeDrvLT2004 = g_pEngine->GetItemSize(ITEM_DRV_LT2004);

            nResult = dlg.DoModal();
            m_bProduct = dlg.m_bProduct;
            m_bManualWin = dlg.m_bManualWin;
            m_bDrv2004 = dlg.m_bDrv2004;
            m_bDrv2000 = dlg.m_bDrv2000;
            m_bDrvR14 = dlg.m_bDrvR14;
            m_bDrvR13 = dlg.m_bDrvR13;
            m_bDrvLT2004 = dlg.m_bDrvLT2004;
            m_bDrvLT2002 = dlg.m_bDrvLT2002;
            m_bDrvLT2000 = dlg.m_bDrvLT2000;
            m_bDrvLT9798 = dlg.m_bDrvLT9798;
            m_bProductWin = dlg.m_bProductWin;
            m_nTotalSize = dlg.GetTotalSize();
        }

        if (nResult != IDOK)
            return FALSE;

        // The AutoCAD 2004 files go with the full product; only this pass's answer counts.
        g_bAcad2004Files = 0;
        const bool bFullProduct = m_bProduct && m_bProductWin;
        if (bFullProduct) {
            CAcadFilesDlg dlg(nullptr);
            if (dlg.DoModal() == IDCANCEL)
                return FALSE;
            if (dlg.m_bDownload)
                g_bAcad2004Files = 1;
        }

        // Only the product and the manual come in languages.
        if (!(m_bManualWin || bFullProduct)) {
            const bool bAnyDriver = m_bDrv2004 || m_bDrv2000 || m_bDrvR14 || m_bDrvR13 || m_bDrvLT2004 ||
                                    m_bDrvLT2002 || m_bDrvLT2000 || m_bDrvLT9798;
            if (bAnyDriver)
                return TRUE;
            MessageBox(nullptr, "You must select at least one item to proceed!", "", MB_ICONERROR);
            continue;
        }

        if (g_nLanguageCount < 2)
            return TRUE;

        CLanguageDlg dlg(nullptr);
        dlg.m_nLanguageMask = static_cast<int>(g_nLanguageMask);
        nResult = dlg.DoModal();
        if (nResult == IDC_BACK)
            continue;
        if (nResult == IDCANCEL)
            return FALSE;
        m_chLanguage = dlg.m_chLanguage;
        return TRUE;
    }
}

void CSetupApp::MakeJobDescription()
{
    g_chLanguage = m_chLanguage;
    uint32_t nItems = 0;
    if (m_bProduct && m_bProductWin)
        nItems |= ITEM_PRODUCT_WIN;
    if (m_bManualWin)
        nItems |= ITEM_MANUAL_WIN;
    if (m_bDrv2000)
        nItems |= ITEM_DRV_2000;
    if (m_bDrvR14)
        nItems |= ITEM_DRV_R14;
    if (m_bDrvR13)
        nItems |= ITEM_DRV_R13;
    if (m_bDrvLT9798)
        nItems |= ITEM_DRV_LT9798;
    if (m_bDrvLT2000)
        nItems |= ITEM_DRV_LT2000;
    if (m_bDrvLT2002)
        nItems |= ITEM_DRV_LT2002;
    if (m_bDrvLT2004)
        nItems |= ITEM_DRV_LT2004;
    if (m_bDrv2004)
        nItems |= ITEM_DRV_2004;
    g_nItems = nItems;
}

void CSetupApp::StartDownload(LPTHREAD_START_ROUTINE pfnJob)
{
    // The status window, shown at 0 %.
    g_pStatusDlg = new CStatusDlg();
    g_pStatusDlg->Create(IDD_STATUS, nullptr);
    g_pStatusDlg->SetRange(0, 65000);
    g_pStatusDlg->ReportProgress(0, 0.0);
    g_pStatusDlg->ShowWindow(SW_SHOWNORMAL);
    g_pStatusDlg->UpdateWindow();

    // The selection's total, with the AutoCAD 2004 data file when chosen.
    int64_t nTotal = m_nTotalSize;
    if (g_bAcad2004Files)
        nTotal += g_pEngine->GetItemSize(ITEM_ACAD2004_DATA);
    g_pStatusDlg->SetTotalBytes(nTotal);

    m_pMainWnd = g_pStatusDlg;

    // The engine reports its transfers to the status window.
    g_pEngine->m_pStatus = g_pStatusDlg;
    g_hWorker = CreateThread(nullptr, 0, pfnJob, nullptr, 0, nullptr);
    if (!g_hWorker)
        MessageBox(nullptr, "CreateThread error\n", m_pszAppName, MB_OK);
}
