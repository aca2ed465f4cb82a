#include "app/DownloadJob.h"

#include "app/JobHost.h"
#include "app/PathString.h"
#include "app/WindowJobHost.h"
#include "archive/PakExtractor.h"
#include "engine/DownloadEngine.h"
#include "engine/Items.h"
#include "platform/system/Ascii.h"
#include "platform/system/Launch.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"
#include "ui/Globals.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kRunInstallationQuestion[] =
    "The download of the installation files is complete.\n\nDo you want to run the installation?";
const char kDriverCaption[] = "GBND Setup";

// The job ends here: the host closes the status window. Every path of the
// job leaves through this, once.
JobOutcome EndTheJob(CJobHost& host, JobOutcome outcome)
{
    host.EndJob();
    return outcome;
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
    for (const DownloadItemInfo* pItem : DownloadItemsInOrder(&DownloadItemInfo::nJobOrder)) {
        if (!(g_nItems & pItem->nItem))
            continue;
        const std::string strFolder = strTemp + ItemFileName(pItem->pszFolder, chLanguage);
        switch (pItem->nKind) {
        case ItemKind::Product:
            paths.push_back({strFolder + "/" + ItemFileName(g_productFiles[0], chLanguage), kEngineMax});
            paths.push_back({strFolder + "/" + g_productFiles[PRODUCT_FILE_COUNT - 1], kEngineMax});
            paths.push_back({QuoteCommandArgument(strFolder + "/setup.exe"), kBufferMax});
            break;
        case ItemKind::Manual:
            paths.push_back({strFolder + "/" + ItemFileName(pItem->pszRemoteName, chLanguage), kBufferMax});
            break;
        case ItemKind::Driver:
            paths.push_back({QuoteCommandArgument(strFolder + "/" + pItem->pszRemoteName), kBufferMax});
            break;
        }
    }
    return paths;
}

// What the user is told when the product's archive did not unpack.
std::string UnpackFailureText(int nResult, const std::string& strFolder)
{
    const char* pszWhy = "it could not be unpacked";
    switch (nResult) {
    case PAK_CANNOT_OPEN: pszWhy = "the archive could not be opened"; break;
    case PAK_NOT_PAK: pszWhy = "the file is not a package archive"; break;
    case PAK_TRUNCATED: pszWhy = "the archive ends too early"; break;
    case PAK_DAMAGED: pszWhy = "the archive is damaged"; break;
    case PAK_NOT_WRITTEN:
        pszWhy = "a file could not be written (the disk may be full, or the path too long)";
        break;
    default: break;
    }
    return StrFormat("The product package could not be unpacked completely: %s (error %d).\n\n"
                     "Its installation cannot be started. Run DOrevid again to repair it.\n\n"
                     "The files are in:\n%s",
                     pszWhy, nResult, strFolder.c_str());
}

// Runs what the job downloaded (a program, or the manual's folder in the
// file manager) and tells the user, should it not start, what could not be
// started, why, and where the files are, so that they can start it by hand.
void RunOrExplain(CJobHost& host, const std::string& strTarget, const std::string& strFolder, bool bFolder)
{
    const std::string strCmdLine =
        bFolder ? "explorer.exe " + QuoteCommandArgument(strTarget) : QuoteCommandArgument(strTarget);
    const UINT nResult = host.Run(strCmdLine.c_str());
    if (nResult == WINEXEC_STARTED)
        return;

    std::string strWhy;
    if (bFolder) {
        strWhy = "No program to open folders was found on this computer (xdg-open, of the package xdg-utils).";
    } else if (nResult == WINEXEC_BAD_FORMAT) {
        strWhy = "It is a Windows program, and running Windows programs needs wine, which is not installed on "
                 "this computer. Install it (for example with: sudo apt install wine) and start the program "
                 "again.";
    } else if (nResult == WINEXEC_FILE_NOT_FOUND || nResult == WINEXEC_PATH_NOT_FOUND) {
        strWhy = "The file, or a program needed to start it, was not found.";
    } else if (nResult == WINEXEC_ACCESS_DENIED) {
        strWhy = "The file may not be run.";
    } else {
        strWhy = StrFormat("The system could not start it (error %u).", nResult);
    }
    const std::string strText =
        bFolder ? StrFormat("DOrevid could not open the folder\n%s\n\n%s\n\nThe downloaded files are in that folder.",
                            strTarget.c_str(), strWhy.c_str())
                : StrFormat("DOrevid could not start\n%s\n\n%s\n\nThe downloaded files are in:\n%s\n\n"
                            "You can start the program from there by hand.",
                            strTarget.c_str(), strWhy.c_str(), strFolder.c_str());
    host.Tell(strText.c_str(), nullptr, MB_OK | MB_ICONERROR);
}

}  // namespace

std::string QuoteCommandArgument(const std::string& strArgument)
{
    return QuoteCommandLineArgument(strArgument, true);
}

DWORD DownloadJobThread(void* /*lpParameter*/)
{
    CWindowJobHost host(g_pStatusDlg);
    RunDownloadJob(host);
    return 0;
}

JobOutcome RunDownloadJob(CJobHost& host)
{
    JobOutcome outcome;
    const char chLanguage = g_chLanguage;
    CDownloadEngine* pEngine = g_pEngine;
    if (!pEngine)
        return EndTheJob(host, outcome);

    // The temporary folder and the step total.
    outcome.nResult = JobResult::FolderRefused;
    // Each message ends with the folder, and why it cannot be used.
    char szTempPath[MAX_PATH] = "";
    const DWORD nTempLength = GetTempPath(MAX_PATH, szTempPath);
    if (nTempLength == 0) {
        const TempFolderCheck check = CheckTempFolder();
        const std::string strText = StrFormat("DOrevid cannot use its download folder.\n\n"
                                              "The folder must belong to you and must not be writable by other users. "
                                              "Set %s to choose another folder.\n\n%s: %s",
                                              host.FolderSetting(), check.strFolder.c_str(), check.strProblem.c_str());
        host.Tell(strText.c_str(), nullptr, MB_OK | MB_ICONERROR);
        return EndTheJob(host, outcome);
    }
    if (nTempLength >= static_cast<DWORD>(MAX_PATH)) {
        const std::string strText = StrFormat("The path of the download folder is too long (more than 259 characters)."
                                              "\n\nSet %s to a shorter folder and run DOrevid again.\n\n%s",
                                              host.FolderSetting(), CheckTempFolder().strFolder.c_str());
        host.Tell(strText.c_str(), nullptr, MB_OK | MB_ICONERROR);
        return EndTheJob(host, outcome);
    }
    const std::string strTemp(szTempPath, nTempLength);
    for (const PathLimit& path : PathsOfTheJob(strTemp, chLanguage)) {
        if (path.strPath.size() > path.nMaxLength) {
            const std::string strText = StrFormat(
                "The download folder\n%s\nis too deep: the path\n%s\nwould be longer than %zu characters.\n\n"
                "Set %s to a shorter folder and run DOrevid again.",
                strTemp.c_str(), path.strPath.c_str(), path.nMaxLength, host.FolderSetting());
            host.Tell(strText.c_str(), nullptr, MB_OK | MB_ICONERROR);
            return EndTheJob(host, outcome);
        }
    }
    outcome.nResult = JobResult::Done;

    const std::vector<const DownloadItemInfo*> steps = DownloadItemsInOrder(&DownloadItemInfo::nJobOrder);
    int nSteps = 0;
    for (const DownloadItemInfo* pItem : steps) {
        if (g_nItems & pItem->nItem)
            nSteps += pItem->nKind == ItemKind::Product ? PRODUCT_FILE_COUNT + (g_bAcad2004Files ? 1 : 0) : 1;
    }
    outcome.nSteps = nSteps;
    int nStep = 0;

    // The job stops in the middle of a step: how, and where.
    auto Failed = [&](JobResult nResult, const DownloadItemInfo& item, const std::string& strFile) {
        outcome.nResult = nResult;
        outcome.nStep = nStep;
        outcome.pItem = &item;
        outcome.strFile = strFile;
        return EndTheJob(host, outcome);
    };
    // A single file that did not arrive: broken off when any of it came;
    // one that arrived but is not the publisher's fails as a damaged part
    // does (the engine has told of it, and removed it).
    auto SingleFileFailed = [&](int nResult, int64_t nBytesSeen) {
        if (nResult == DOWNLOAD_CANCELLED)
            return JobResult::Cancelled;
        if (nResult == DOWNLOAD_DAMAGED) {
            outcome.nTransferResult = TRANSFER_DAMAGED;
            return JobResult::TransferFailed;
        }
        return nBytesSeen > 0 ? JobResult::Incomplete : JobResult::NotOnServer;
    };

    bool bProductUnpacked = false;
    bool bManualFetched = false;
    bool bCancelledStep = false;
    std::string strProductFolder;
    std::string strManualFolder;

    for (const DownloadItemInfo* pItem : steps) {
        if (!(g_nItems & pItem->nItem))
            continue;
        const std::string strFolder = strTemp + ItemFileName(pItem->pszFolder, chLanguage);

        switch (pItem->nKind) {
        case ItemKind::Product: {
            // The archive, the language file and the data files, each
            // verified on disk or fetched part by part.
            strProductFolder = strFolder + "/";
            host.SetStep(nStep + 1, nSteps);
            host.BringStatusToTop();
            host.ShowStatus(SW_SHOWNORMAL);
            CreateDirectory(strProductFolder.c_str(), nullptr);

            const std::vector<std::string> files = ProductFileNames(chLanguage, g_bAcad2004Files != 0);
            for (size_t i = 0; i < files.size(); ++i) {
                ++nStep;
                if (i > 0)
                    host.SetStep(nStep, nSteps);
                const int nResult = pEngine->TransferFile(files[i].c_str(), strProductFolder.c_str());
                if (nResult == TRANSFER_COMPLETE)
                    continue;
                outcome.nTransferResult = nResult;
                if (nResult == TRANSFER_CANCELLED)
                    return Failed(JobResult::Cancelled, *pItem, files[i]);
                // A name the catalogue does not list fails without a box.
                if (nResult == TRANSFER_DAMAGED && !pEngine->ListsFile(files[i].c_str()))
                    return Failed(JobResult::NotOnServer, *pItem, files[i]);
                return Failed(JobResult::TransferFailed, *pItem, files[i]);
            }

            // An archive that did not unpack completely is no installation:
            // the user is told, and the setup is neither offered nor run.
            // The manual and the drivers still follow.
            outcome.nUnpackResult = pEngine->ExtractPak((strProductFolder + files[0]).c_str(), strProductFolder.c_str());
            // The user stopped the unpacking: the job ends as a cancel does,
            // and the next run unpacks again.
            if (outcome.nUnpackResult == PAK_CANCELLED) {
                outcome.nUnpackResult = PAK_OK;
                return Failed(JobResult::Cancelled, *pItem, files[0]);
            }
            if (outcome.nUnpackResult == PAK_OK) {
                bProductUnpacked = true;
            } else {
                outcome.nStep = nStep;
                outcome.pItem = pItem;
                outcome.strFile = files[0];
                host.Tell(UnpackFailureText(outcome.nUnpackResult, strProductFolder).c_str(), nullptr,
                          MB_OK | MB_ICONERROR);
            }
            break;
        }

        case ItemKind::Manual: {
            // In the chosen language or, when the user agrees, in English.
            ++nStep;
            host.SetStep(nStep, nSteps);
            host.BringStatusToTop();
            host.ShowStatus(SW_SHOWNORMAL);
            strManualFolder = strFolder;
            CreateDirectory(strManualFolder.c_str(), nullptr);
            std::string strManual = ItemFileName(pItem->pszRemoteName, chLanguage);
            const int nResult = pEngine->DownloadFile(pEngine->m_strDocsUrl, strManual.c_str(), strManualFolder.c_str());
            int64_t nBytesSeen = pEngine->m_nDownloadBytesSeen;
            if (nResult == DOWNLOAD_COMPLETE) {
                bManualFetched = true;
            } else if (nResult == DOWNLOAD_DAMAGED) {
                return Failed(SingleFileFailed(nResult, nBytesSeen), *pItem, strManual);
            } else if (nResult == DOWNLOAD_INCOMPLETE) {
                const int nAnswer = host.Ask("The manual for ZOVEV does not exist in the selected language.\n"
                                             "Do you want to download the English manual instead?",
                                             "Select Language", MB_YESNO, true);
                if (nAnswer != IDYES)
                    return Failed(nBytesSeen > 0 ? JobResult::Incomplete : JobResult::NotOnServer, *pItem, strManual);
                strManual = ItemFileName(pItem->pszRemoteName, 'e');
                const int nEnglish = pEngine->DownloadFile(pEngine->m_strDocsUrl, strManual.c_str(), strManualFolder.c_str());
                nBytesSeen += pEngine->m_nDownloadBytesSeen;
                if (nEnglish != DOWNLOAD_COMPLETE)
                    return Failed(SingleFileFailed(nEnglish, nBytesSeen), *pItem, strManual);
                bManualFetched = true;
            } else {
                // The user cancelled this download; the drivers still follow.
                bCancelledStep = true;
            }
            host.ShowStatus(SW_HIDE);
            break;
        }

        case ItemKind::Driver: {
            // Each installer is offered to run at once.
            ++nStep;
            host.SetStep(nStep, nSteps);
            host.BringStatusToTop();
            host.ShowStatus(SW_SHOWNORMAL);
            CPathString strDriverFolder(strTemp.c_str());
            strDriverFolder.Append(CPathString(pItem->pszFolder));
            CreateDirectory(strDriverFolder.GetString(), nullptr);
            const int nResult =
                pEngine->DownloadFile(pEngine->m_strDriverUrl, pItem->pszRemoteName, strDriverFolder.GetString());
            if (nResult != DOWNLOAD_COMPLETE)
                return Failed(SingleFileFailed(nResult, pEngine->m_nDownloadBytesSeen), *pItem, pItem->pszRemoteName);
            host.ShowStatus(SW_HIDE);
            if (host.Ask(kRunInstallationQuestion, kDriverCaption, MB_ICONQUESTION | MB_YESNO, false) == IDYES) {
                const CPathString strInstaller = JoinPath(strDriverFolder, CPathString(pItem->pszRemoteName));
                RunOrExplain(host, strInstaller.GetString(), strDriverFolder.GetString(), false);
            } else {
                const std::string strText = StrFormat(
                    "The downloaded file reside in directory:\n%s\n\nYou can start the installation by executing %s",
                    strDriverFolder.GetString(), AsciiUpperCopy(pItem->pszRemoteName).c_str());
                host.Tell(strText.c_str(), kDriverCaption, MB_OK);
            }
            break;
        }
        }
    }

    // Closing actions: the product's setup program and the manual's folder.
    host.ShowStatus(SW_HIDE);
    if (bProductUnpacked) {
        if (host.Ask(kRunInstallationQuestion, nullptr, MB_ICONQUESTION | MB_YESNO, false) == IDYES) {
            RunOrExplain(host, strProductFolder + "setup.exe", strProductFolder, false);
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
        RunOrExplain(host, strManualFolder, strManualFolder, true);
    }
    if (bCancelledStep)
        outcome.nResult = JobResult::Cancelled;
    return EndTheJob(host, outcome);
}
