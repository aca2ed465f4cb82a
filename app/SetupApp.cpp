#include "app/SetupApp.h"

#include "app/DiskSpace.h"
#include "app/WindowJobHost.h"
#include "app/WindowJobTexts.h"
#include "engine/DownloadEngine.h"
#include "job/StartUp.h"
#include "platform/system/System.h"
#include "ui/AcadFilesDlg.h"
#include "ui/Globals.h"
#include "ui/LanguageDlg.h"
#include "ui/SelectionDlg.h"
#include "ui/StatusDlg.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

const CSetupApp::CommandEntry CSetupApp::s_commandMap[] = {
    {ID_HELP, &CWinApp::OnHelp},
};

namespace {

// Why the last key that could not be used failed, and what the last
// refused release tells, for their start-up messages.
std::string g_strKeyProblem;
ReleaseRefusal g_release;

}  // namespace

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
    return ScanCatalogueLanguages(g_pCatalogue, &g_nLanguageCount);
}

std::string CSetupApp::ServerUrl()
{
    return StartSettingsFromEnvironment().strServer;
}

int CSetupApp::ConnectToServer()
{
    EngineStart start = StartEngine(StartSettingsFromEnvironment(), &m_engineObserver);
    g_strKeyProblem = start.strKeyProblem;
    g_release = start.release;
    g_pCatalogue = start.pCatalogue;
    g_pEngine = start.pEngine.release();
    return start.nResult;
}

void CSetupApp::ApplyLanguageSetting()
{
    const LanguageOffer offer = OfferedLanguages(g_pCatalogue);
    if (offer.bFixed) {
        m_chLanguage = offer.chWorking;
        g_nLanguageCount = 1;
    } else {
        g_nLanguageMask = offer.nMask;
        g_nLanguageCount += offer.nCount;
    }
}

void CSetupApp::ResetChoices()
{
    for (int& bChosen : m_bChosen)
        bChosen = 0;
    Chosen(*FindDownloadItem(ITEM_PRODUCT_WIN)) = 1;
    m_bProductWin = 0;
    m_chLanguage = 'E';
    m_nTotalSize = 0;
}

std::string CSetupApp::StartupFailureText(int nResult)
{
    return WindowStartupFailureText(nResult, g_strKeyProblem, g_release);
}

std::string CSetupApp::StartupFailureText(int nResult, const EngineFailure& failure)
{
    std::string strText = StartupFailureText(nResult);
    if (!failure.Empty())
        strText += "\n\n" + failure.Text();
    return strText;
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
    ResetChoices();

    // Connect and load the catalogue (the connecting notice is shown meanwhile).
    const int nResult = ConnectToServer();
    if (nResult != ENGINE_STARTED) {
        // A key that cannot be used stops the start before there is an engine.
        const std::string strText =
            g_pEngine != nullptr ? StartupFailureText(nResult, g_pEngine->LastFailure()) : StartupFailureText(nResult);
        MessageBox(nullptr, strText.c_str(), m_pszAppName, MB_ICONWARNING);
        return FALSE;
    }

    // The language setting: every language of the catalogue, or the one named.
    ApplyLanguageSetting();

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
            for (const DownloadItemInfo& item : g_downloadItems)
                *dlg.CheckOf(item.nCheckBoxID) = Chosen(item);
            // The sizes are asked together, sent in the order the server has
            // always seen them.
            const std::vector<const DownloadItemInfo*> order = DownloadItemsInOrder(&DownloadItemInfo::nSizeOrder);
            std::vector<uint32_t> items;
            for (const DownloadItemInfo* pItem : order)
                items.push_back(pItem->nItem);
            const std::vector<int64_t> sizes = g_pEngine->GetItemSizes(items);
            for (size_t i = 0; i < order.size(); ++i)
                *dlg.SizeOf(order[i]->nCheckBoxID) = sizes[i];

            nResult = dlg.DoModal();
            for (const DownloadItemInfo& item : g_downloadItems)
                Chosen(item) = *dlg.CheckOf(item.nCheckBoxID);
            m_bProductWin = dlg.m_bProductWin;
            m_nTotalSize = dlg.GetTotalSize();
        }

        if (nResult != IDOK)
            return FALSE;

        // The AutoCAD 2004 files go with the full product; only this pass's answer counts.
        g_bAcad2004Files = 0;
        const bool bFullProduct = Chosen(*FindDownloadItem(ITEM_PRODUCT_WIN)) && m_bProductWin;
        if (bFullProduct) {
            CAcadFilesDlg dlg(nullptr);
            if (dlg.DoModal() == IDCANCEL)
                return FALSE;
            if (dlg.m_bDownload)
                g_bAcad2004Files = 1;
        }

        // Only the product and the manual come in languages.
        bool bLanguageBound = false;
        bool bAnyDriver = false;
        for (const DownloadItemInfo& item : g_downloadItems) {
            const bool bTaken = item.nKind == ItemKind::Product ? bFullProduct : Chosen(item) != 0;
            (item.IsLanguageBound() ? bLanguageBound : bAnyDriver) |= bTaken;
        }
        if (!bLanguageBound) {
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
    for (const DownloadItemInfo& item : g_downloadItems) {
        // The product is downloaded only as the full package of its radio.
        if (Chosen(item) && (item.nKind != ItemKind::Product || m_bProductWin))
            nItems |= item.nItem;
    }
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
    m_engineObserver.SetStatusWindow(g_pStatusDlg);
    g_hWorker = CreateThread(nullptr, 0, pfnJob, nullptr, 0, nullptr);
    if (!g_hWorker)
        MessageBox(nullptr, "CreateThread error\n", m_pszAppName, MB_OK);
}
