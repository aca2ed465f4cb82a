#include "job/DownloadJob.h"

#include "archive/PakExtractor.h"
#include "engine/DownloadEngine.h"
#include "items/Items.h"
#include "job/FolderLock.h"
#include "job/JobHost.h"
#include "job/PathString.h"
#include "job/ReleaseState.h"
#include "platform/system/Launch.h"
#include "platform/system/SafeFiles.h"
#include "platform/system/System.h"
#include "res/Languages.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

bool IsFailureNote(JobNote nNote)
{
    switch (nNote) {
    case JobNote::DriverLocation:
    case JobNote::ProductLocation:
    case JobNote::ManualLocation:
        return false;
    default:
        return true;
    }
}

namespace {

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
std::vector<PathLimit> PathsOfTheJob(const std::string& strTemp, const JobDescription& job)
{
    const char chLanguage = job.chLanguage;
    constexpr size_t kEngineMax = 255;
    constexpr size_t kBufferMax = MAX_PATH - 1;
    std::vector<PathLimit> paths;
    for (const DownloadItemInfo* pItem : DownloadItemsInOrder(&DownloadItemInfo::nJobOrder)) {
        if (!(job.nItems & pItem->nItem))
            continue;
        const std::string strFolder = strTemp + ItemFileName(pItem->pszFolder, chLanguage);
        switch (pItem->nKind) {
        case ItemKind::Product:
            for (const std::string& strFile : ProductFileNames(chLanguage, job.bAcad2004Files))
                paths.push_back({strFolder + "/" + strFile, kEngineMax});
            paths.push_back({QuoteCommandArgument(strFolder + "/setup.exe"), kBufferMax});
            break;
        case ItemKind::Manual:
            for (const std::string& strFile : ManualFileNames(chLanguage))
                paths.push_back({strFolder + "/" + strFile, kBufferMax});
            break;
        case ItemKind::Driver:
            paths.push_back({QuoteCommandArgument(strFolder + "/" + pItem->pszRemoteName), kBufferMax});
            break;
        }
    }
    return paths;
}

// What the product's archive must hold and must not: the setup program the
// job offers to run, and no member that would replace a file of the
// package, which the job checks again on every run (in any language and
// any case of letters, as the program finds its files).
PakExtractRules ProductArchiveRules()
{
    PakExtractRules rules;
    for (const LanguageInfo& language : g_languages)
        for (std::string& strFile : ProductFileNames(language.chLetter, true))
            rules.reservedNames.push_back(std::move(strFile));
    rules.strRequiredMember = "setup.exe";
    return rules;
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
    JobMessage message;
    message.strPath = strTarget;
    message.strFolder = strFolder;
    message.nResult = static_cast<int>(nResult);
    host.Tell(bFolder ? JobNote::CannotOpenFolder : JobNote::CannotStart, message);
}

// The job got through with the signed manifest: its release is the one to
// compare the next start's with.
void RememberTheRelease(CJobHost& host, const CDownloadEngine& engine, const JobDescription& job)
{
    const Manifest* pManifest = engine.SignedManifest();
    if (pManifest == nullptr || !engine.m_key)
        return;
    std::string strProblem;
    if (RememberRelease(job.strStateFolder, ReleaseKeyId(*engine.m_key), {pManifest->nSerial, pManifest->nVersion},
                        strProblem))
        return;
    JobMessage message;
    message.strPath = ReleaseStatePath(job.strStateFolder);
    message.strProblem = strProblem;
    host.Tell(JobNote::ReleaseNotRemembered, message);
}

}  // namespace

std::string QuoteCommandArgument(const std::string& strArgument)
{
    return QuoteCommandLineArgument(strArgument, true);
}

int JobStepCount(const JobDescription& job)
{
    int nSteps = 0;
    for (const DownloadItemInfo& item : g_downloadItems) {
        if (job.nItems & item.nItem)
            nSteps += item.nKind == ItemKind::Product ? PRODUCT_FILE_COUNT + (job.bAcad2004Files ? 1 : 0) : 1;
    }
    return nSteps;
}

JobOutcome RunDownloadJob(CJobHost& host, CDownloadEngine& engine, const JobDescription& job)
{
    JobOutcome outcome;
    const char chLanguage = job.chLanguage;
    CDownloadEngine* pEngine = &engine;

    // The temporary folder and the step total.
    outcome.nResult = JobResult::FolderRefused;
    // Each message ends with the folder, and why it cannot be used.
    char szTempPath[MAX_PATH] = "";
    const DWORD nTempLength = GetTempPath(MAX_PATH, szTempPath, job.strDownloadFolder);
    if (nTempLength == 0) {
        const TempFolderCheck check = CheckTempFolder(job.strDownloadFolder);
        JobMessage message;
        message.strFolder = check.strFolder;
        message.strProblem = check.strProblem;
        host.Tell(JobNote::FolderUnusable, message);
        return EndTheJob(host, outcome);
    }
    if (nTempLength >= static_cast<DWORD>(MAX_PATH)) {
        JobMessage message;
        message.strFolder = CheckTempFolder(job.strDownloadFolder).strFolder;
        host.Tell(JobNote::FolderPathTooLong, message);
        return EndTheJob(host, outcome);
    }
    const std::string strTemp(szTempPath, nTempLength);
    for (const PathLimit& path : PathsOfTheJob(strTemp, job)) {
        if (path.strPath.size() > path.nMaxLength) {
            JobMessage message;
            message.strFolder = strTemp;
            message.strPath = path.strPath;
            message.nMaxLength = path.nMaxLength;
            host.Tell(JobNote::FolderTooDeep, message);
            return EndTheJob(host, outcome);
        }
    }
    // One job per download folder: a second one would write into the same
    // files. A lock file that cannot be made at all stops nothing; the
    // job's own writes tell what is wrong with the folder.
    const CFolderLock folderLock(strTemp);
    if (!folderLock.IsHeld() && folderLock.Problem().empty()) {
        JobMessage message;
        message.strFolder = strTemp;
        message.nResult = static_cast<int>(folderLock.HolderPid());
        message.strProblem = folderLock.HolderPid() > 0 ? "process " + std::to_string(folderLock.HolderPid())
                                                        : "its process id could not be read";
        host.Tell(JobNote::FolderInUse, message);
        return EndTheJob(host, outcome);
    }
    outcome.nResult = JobResult::Done;

    const std::vector<const DownloadItemInfo*> steps = DownloadItemsInOrder(&DownloadItemInfo::nJobOrder);
    const int nSteps = JobStepCount(job);
    outcome.nSteps = nSteps;
    int nStep = 0;

    // The job stops in the middle of a step: how, and where. A file that is
    // not on the server, or broke off, is told (a failed transfer has had
    // its box from the engine, a cancel needs none); bTell false: the user
    // chose to end here.
    auto Failed = [&](JobResult nResult, const DownloadItemInfo& item, const std::string& strFile, bool bTell = true) {
        outcome.nResult = nResult;
        outcome.nStep = nStep;
        outcome.pItem = &item;
        outcome.strFile = strFile;
        if (bTell && (nResult == JobResult::NotOnServer || nResult == JobResult::Incomplete)) {
            JobMessage message;
            message.pItem = &item;
            message.strPath = strFile;
            message.strProblem = pEngine->LastFailure().Text();
            host.Tell(nResult == JobResult::NotOnServer ? JobNote::FileNotOnServer : JobNote::FileIncomplete, message);
        }
        return EndTheJob(host, outcome);
    };
    // A single file that did not arrive: not on the server when the server
    // said so (404, 410), else broken off or not written; one refused as not
    // the file asked for fails as a damaged part does (the engine has told
    // of it, and kept nothing of it).
    auto SingleFileFailed = [&](int nResult, bool bNotOnServer) {
        if (nResult == DOWNLOAD_CANCELLED)
            return JobResult::Cancelled;
        if (nResult == DOWNLOAD_DAMAGED) {
            outcome.nTransferResult = TRANSFER_DAMAGED;
            return JobResult::TransferFailed;
        }
        return bNotOnServer ? JobResult::NotOnServer : JobResult::Incomplete;
    };

    // A subfolder of the download folder, made if need be and held to the
    // same rule as the download folder (the user's own, writable by nobody
    // else), and never a link; false when the user has been told why not.
    auto SubfolderUsable = [&](const std::string& strName) {
        std::string strProblem;
        const CFolder download = CFolder::Open(strTemp);
        if (!download.IsOpen())
            strProblem = std::string("cannot be opened: ") + std::strerror(errno);
        else
            download.OpenSubfolder(strName, &strProblem);
        if (strProblem.empty())
            return true;
        outcome.nResult = JobResult::FolderRefused;
        JobMessage message;
        message.strFolder = strTemp + strName;
        message.strProblem = strProblem;
        host.Tell(JobNote::FolderUnusable, message);
        return false;
    };

    bool bProductUnpacked = false;
    bool bManualFetched = false;
    bool bCancelledStep = false;
    std::string strProductFolder;
    std::string strManualFolder;

    for (const DownloadItemInfo* pItem : steps) {
        if (!(job.nItems & pItem->nItem))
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
            if (!SubfolderUsable(ItemFileName(pItem->pszFolder, chLanguage)))
                return EndTheJob(host, outcome);

            const std::vector<std::string> files = ProductFileNames(chLanguage, job.bAcad2004Files);
            // The engine asks for the next file's parts while the last ones
            // of the file before it arrive.
            pEngine->PlanTransfers(files, strProductFolder.c_str());
            struct EndPlan {
                CDownloadEngine* pEngine;
                ~EndPlan() { pEngine->PlanTransfers({}, nullptr); }
            } endPlan{pEngine};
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

            // An archive that did not unpack completely, or holds no setup
            // program, is no installation: the user is told, and the setup
            // is neither offered nor run. The manual and the drivers still
            // follow.
            outcome.nUnpackResult = pEngine->ExtractPak((strProductFolder + files[0]).c_str(), strProductFolder.c_str(),
                                                        ProductArchiveRules());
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
                JobMessage message;
                message.nResult = outcome.nUnpackResult;
                message.strFolder = strProductFolder;
                host.Tell(JobNote::UnpackFailed, message);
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
            if (!SubfolderUsable(ItemFileName(pItem->pszFolder, chLanguage)))
                return EndTheJob(host, outcome);
            const std::vector<std::string> manuals = ManualFileNames(chLanguage);
            std::string strManual = manuals[0];
            const int nResult = pEngine->DownloadFile(pEngine->m_strDocsUrl, strManual.c_str(), strManualFolder.c_str());
            if (nResult == DOWNLOAD_COMPLETE) {
                bManualFetched = true;
            } else if (nResult == DOWNLOAD_DAMAGED) {
                return Failed(SingleFileFailed(nResult, false), *pItem, strManual);
            } else if (nResult == DOWNLOAD_INCOMPLETE) {
                JobMessage message;
                message.pItem = pItem;
                message.strFolder = strManualFolder;
                if (!host.Ask(JobQuestion::EnglishManual, message))
                    return Failed(SingleFileFailed(nResult, pEngine->m_bDownloadNotOnServer), *pItem, strManual,
                                  false);
                const bool bChosenNotOnServer = pEngine->m_bDownloadNotOnServer;
                strManual = manuals.back();
                const int nEnglish = pEngine->DownloadFile(pEngine->m_strDocsUrl, strManual.c_str(), strManualFolder.c_str());
                if (nEnglish != DOWNLOAD_COMPLETE)
                    return Failed(SingleFileFailed(nEnglish, bChosenNotOnServer && pEngine->m_bDownloadNotOnServer),
                                  *pItem, strManual);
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
            if (!SubfolderUsable(pItem->pszFolder))
                return EndTheJob(host, outcome);
            const int nResult =
                pEngine->DownloadFile(pEngine->m_strDriverUrl, pItem->pszRemoteName, strDriverFolder.GetString());
            if (nResult != DOWNLOAD_COMPLETE)
                return Failed(SingleFileFailed(nResult, pEngine->m_bDownloadNotOnServer), *pItem, pItem->pszRemoteName);
            host.ShowStatus(SW_HIDE);
            JobMessage message;
            message.pItem = pItem;
            message.strFolder = strDriverFolder.GetString();
            if (host.Ask(JobQuestion::RunDriverInstaller, message)) {
                const CPathString strInstaller = JoinPath(strDriverFolder, CPathString(pItem->pszRemoteName));
                RunOrExplain(host, strInstaller.GetString(), strDriverFolder.GetString(), false);
            } else {
                host.Tell(JobNote::DriverLocation, message);
            }
            break;
        }
        }
    }

    if (!bCancelledStep && outcome.nUnpackResult == PAK_OK)
        RememberTheRelease(host, engine, job);

    // Closing actions: the product's setup program and the manual's folder.
    host.ShowStatus(SW_HIDE);
    if (bProductUnpacked) {
        JobMessage message;
        message.strFolder = strProductFolder;
        if (host.Ask(JobQuestion::RunProductSetup, message))
            RunOrExplain(host, strProductFolder + "setup.exe", strProductFolder, false);
        else
            host.Tell(JobNote::ProductLocation, message);
    }
    if (bManualFetched) {
        JobMessage message;
        message.strFolder = strManualFolder;
        host.Tell(JobNote::ManualLocation, message);
        RunOrExplain(host, strManualFolder, strManualFolder, true);
    }
    if (bCancelledStep)
        outcome.nResult = JobResult::Cancelled;
    return EndTheJob(host, outcome);
}
