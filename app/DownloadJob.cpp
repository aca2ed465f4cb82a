#include "app/DownloadJob.h"

#include "app/Globals.h"
#include "app/JobHost.h"
#include "app/PathString.h"
#include "app/WindowJobHost.h"
#include "engine/DownloadEngine.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const char kRunInstallationQuestion[] =
    "The download of the installation files is complete.\n\nDo you want to run the installation?";
const char kDriverCaption[] = "GBND Setup";

// The driver installers, in the order they are fetched.
struct DriverRow {
    uint32_t nItem;
    const char* pszFolder;     // below the temporary folder
    const char* pszInstaller;  // as the server spells it
    const char* pszLastWord;   // of the message when the installer is not run
};

const DriverRow kDrivers[] = {
    {ITEM_DRV_2000, "GBND2000", "gbnd2000.exe", "GBND2000.EXE"},
    {ITEM_DRV_2004, "GBND2004", "gbnd2004.exe", "GBND2004.EXE"},
    {ITEM_DRV_R14, "GBND14", "gbnd14.exe", "GBND14.EXE"},
    {ITEM_DRV_LT9798, "GBNDLT", "gbndLT.exe", "GBNDLT.EXE"},
    {ITEM_DRV_R13, "GBND13", "gbnd13.exe", "GBND13.EXE"},
    {ITEM_DRV_LT2000, "GBNDLT2000", "gbndLT2000.exe", "GBNDLT2000.EXE"},
    {ITEM_DRV_LT2002, "GBNDLT2002", "gbndLT2002.exe", "GBNDLT2002.EXE"},
    {ITEM_DRV_LT2004, "GBNDLT2004", "gbndLT2004.exe", "GBNDLT2004.EXE"},
};

// The job ends here: the host closes the status window. Every path of the
// job leaves through this, once.
DWORD EndTheJob(CJobHost& host)
{
    host.EndJob();
    return 0;
}

// A path the job will form and the most characters it may have.
struct PathLimit {
    std::string strPath;
    size_t nMaxLength;
};

// Every path the job will form for this job description, so that a download
// folder too deep for them stops the job before anything is fetched rather
// than halfway through. The files of the product package lie below a folder
// where the engine allows 255 characters; every other path must fit the
// program's buffers of 260, its terminating zero included.
std::vector<PathLimit> PathsOfTheJob(const std::string& strTemp, char chLanguage)
{
    constexpr size_t kEngineMax = 255;
    constexpr size_t kBufferMax = MAX_PATH - 1;
    std::vector<PathLimit> paths;
    if (g_nItems & ITEM_PRODUCT_WIN) {
        const std::string strFolder = StrFormat("%sQD_WIN_%c/", strTemp.c_str(), chLanguage);
        paths.push_back({strFolder + StrFormat("setupw%c.pak", chLanguage), kEngineMax});
        paths.push_back({strFolder + "qddataC6.z", kEngineMax});
        paths.push_back({QuoteCommandArgument(strFolder + "setup.exe"), kBufferMax});
    }
    if (g_nItems & ITEM_MANUAL_WIN)
        paths.push_back({StrFormat("%sManualWIN_%c/manual_%c.pdf", strTemp.c_str(), chLanguage, chLanguage), kBufferMax});
    for (const DriverRow& row : kDrivers) {
        if (g_nItems & row.nItem)
            paths.push_back({QuoteCommandArgument(strTemp + row.pszFolder + "/" + row.pszInstaller), kBufferMax});
    }
    return paths;
}

}  // namespace

std::string QuoteCommandArgument(const std::string& strArgument)
{
    std::string out = "\"";
    size_t nBackslashes = 0;
    for (char ch : strArgument) {
        if (ch == '\\') {
            ++nBackslashes;
            continue;
        }
        if (ch == '"') {
            // 2n+1 backslashes and the quote give n backslashes and a literal quote.
            out.append(nBackslashes * 2 + 1, '\\');
        } else {
            out.append(nBackslashes, '\\');
        }
        nBackslashes = 0;
        out += ch;
    }
    // Backslashes before the closing quote are doubled so that it still closes.
    out.append(nBackslashes * 2, '\\');
    out += '"';
    return out;
}

DWORD DownloadJobThread(void* /*lpParameter*/)
{
    CWindowJobHost host(g_pStatusDlg);
    return RunDownloadJob(host);
}

DWORD RunDownloadJob(CJobHost& host)
{
    const char chLanguage = g_chLanguage;
    CDownloadEngine* pEngine = g_pEngine;
    if (!pEngine)
        return EndTheJob(host);

    // 1. The temporary folder and the step total.
    char szTempPath[MAX_PATH] = "";
    const DWORD nTempLength = GetTempPath(MAX_PATH, szTempPath);
    if (nTempLength == 0) {
        host.Tell("DOrevid cannot use its download folder.\n\n"
                  "The folder must belong to you and must not be writable by other users. "
                  "Set DOREVID_TEMP to choose another folder.",
                  nullptr, MB_OK | MB_ICONERROR);
        return EndTheJob(host);
    }
    if (nTempLength >= static_cast<DWORD>(MAX_PATH)) {
        host.Tell("The path of the download folder is too long (more than 259 characters).\n\n"
                  "Set DOREVID_TEMP to a shorter folder and run DOrevid again.",
                  nullptr, MB_OK | MB_ICONERROR);
        return EndTheJob(host);
    }
    const std::string strTemp(szTempPath, nTempLength);
    for (const PathLimit& path : PathsOfTheJob(strTemp, chLanguage)) {
        if (path.strPath.size() > path.nMaxLength) {
            const std::string strText = StrFormat(
                "The download folder\n%s\nis too deep: the path\n%s\nwould be longer than %zu characters.\n\n"
                "Set DOREVID_TEMP to a shorter folder and run DOrevid again.",
                strTemp.c_str(), path.strPath.c_str(), path.nMaxLength);
            host.Tell(strText.c_str(), nullptr, MB_OK | MB_ICONERROR);
            return EndTheJob(host);
        }
    }

    int nSteps = 0;
    if (g_nItems & ITEM_PRODUCT_WIN)
        nSteps += 6;
    if (g_bAcad2004Files)
        nSteps += 1;
    if (g_nItems & ITEM_MANUAL_WIN)
        nSteps += 1;
    for (const DriverRow& row : kDrivers) {
        if (g_nItems & row.nItem)
            nSteps += 1;
    }
    int nStep = 0;

    auto BeginStep = [&] {
        ++nStep;
        host.SetStep(nStep, nSteps);
        host.BringStatusToTop();
        host.ShowStatus(SW_SHOWNORMAL);
    };

    bool bProductUnpacked = false;
    bool bManualFetched = false;
    const std::string strProductFolder = StrFormat("%sQD_WIN_%c/", strTemp.c_str(), chLanguage);
    const std::string strManualFolder = StrFormat("%sManualWIN_%c", strTemp.c_str(), chLanguage);

    // 2. The product package: the archive, the language file and the data
    // files, each verified on disk or fetched part by part.
    if (g_nItems & ITEM_PRODUCT_WIN) {
        host.SetStep(1, nSteps);
        host.BringStatusToTop();
        host.ShowStatus(SW_SHOWNORMAL);
        const std::string strArchive = StrFormat("setupw%c.pak", chLanguage);
        CreateDirectory(strProductFolder.c_str(), nullptr);

        std::vector<std::string> files = {strArchive,   StrFormat("qd%c.z", chLanguage), "qdcsam.z", "qdmsam.z",
                                          "qddata.z",   "qddataC6.z"};
        if (g_bAcad2004Files)
            files.push_back("qddataC7.z");
        for (size_t i = 0; i < files.size(); ++i) {
            if (i > 0)
                host.SetStep(static_cast<int>(i) + 1, nSteps);
            if (pEngine->TransferFile(files[i].c_str(), strProductFolder.c_str()) < 0)
                return EndTheJob(host);
        }
        nStep = static_cast<int>(files.size());

        // A damaged archive is not noticed here: its setup question follows anyway.
        pEngine->ExtractPak((strProductFolder + strArchive).c_str(), strProductFolder.c_str());
        bProductUnpacked = true;
    }

    // 3. The manual, in the chosen language or, when the user agrees, in English.
    if (g_nItems & ITEM_MANUAL_WIN) {
        BeginStep();
        CreateDirectory(strManualFolder.c_str(), nullptr);
        const std::string strManual = StrFormat("manual_%c.pdf", chLanguage);
        const int nResult = pEngine->DownloadFile(pEngine->m_strDocsUrl, strManual.c_str(), strManualFolder.c_str());
        if (nResult == 0) {
            bManualFetched = true;
        } else if (nResult > 0) {
            const int nAnswer = host.Ask("The manual for ZOVEV does not exist in the selected language.\n"
                                         "Do you want to download the English manual instead?",
                                         "Select Language", MB_YESNO, true);
            if (nAnswer != IDYES)
                return EndTheJob(host);
            if (pEngine->DownloadFile(pEngine->m_strDocsUrl, "manual_e.pdf", strManualFolder.c_str()) != 0)
                return EndTheJob(host);
            bManualFetched = true;
        }
        // nResult < 0: the user cancelled this download; the drivers still follow.
        host.ShowStatus(SW_HIDE);
    }

    // 4. The driver installers, each offered to run at once.
    for (const DriverRow& row : kDrivers) {
        if (!(g_nItems & row.nItem))
            continue;
        BeginStep();
        CPathString strFolder(strTemp.c_str());
        strFolder.Append(CPathString(row.pszFolder));
        CreateDirectory(strFolder.GetString(), nullptr);
        if (pEngine->DownloadFile(pEngine->m_strDriverUrl, row.pszInstaller, strFolder.GetString()) != 0)
            return EndTheJob(host);
        host.ShowStatus(SW_HIDE);
        if (host.Ask(kRunInstallationQuestion, kDriverCaption, MB_ICONQUESTION | MB_YESNO, false) == IDYES) {
            const CPathString strInstaller = JoinPath(strFolder, CPathString(row.pszInstaller));
            host.Run(QuoteCommandArgument(strInstaller.GetString()).c_str());
        } else {
            const std::string strText = StrFormat(
                "The downloaded file reside in directory:\n%s\n\nYou can start the installation by executing %s",
                strFolder.GetString(), row.pszLastWord);
            host.Tell(strText.c_str(), kDriverCaption, MB_OK);
        }
    }

    // 5. Closing actions: the product's setup program and the manual's folder.
    host.ShowStatus(SW_HIDE);
    if (bProductUnpacked) {
        if (host.Ask(kRunInstallationQuestion, nullptr, MB_ICONQUESTION | MB_YESNO, false) == IDYES) {
            host.Run(QuoteCommandArgument(strProductFolder + "setup.exe").c_str());
        } else {
            const std::string strText = StrFormat(
                "The downloaded files reside in directory:\n%s\n\nYou can start the installation by executing SETUP.EXE",
                strProductFolder.c_str());
            host.Tell(strText.c_str(), nullptr, MB_OK);
        }
    }
    if (bManualFetched) {
        const std::string strText =
            StrFormat("The downloaded manual resides in directory:\n%s", strManualFolder.c_str());
        host.Tell(strText.c_str(), nullptr, MB_OK);
        host.Run(("explorer.exe " + QuoteCommandArgument(strManualFolder)).c_str());
    }
    return EndTheJob(host);
}
