// DOrevid --verify: what of the job lies complete in the download folder,
// what is damaged (and which parts a download fetches again) and what is
// missing, in words or as JSON. Nothing is fetched.
#include "cli/CommandStart.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/StopSignals.h"
#include "engine/EngineObserver.h"
#include "engine/Items.h"
#include "platform/system/System.h"

#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace {

// The engine's news in --verify: nothing to show.
class CQuietObserver : public CEngineObserver {};

}  // namespace

std::string PartListText(const std::vector<int32_t>& parts)
{
    // Runs of three or more consecutive numbers, as "7 to 32".
    std::vector<std::string> runs;
    for (size_t i = 0; i < parts.size();) {
        size_t j = i;
        while (j + 1 < parts.size() && parts[j + 1] == parts[j] + 1)
            ++j;
        if (j >= i + 2) {
            runs.push_back(std::to_string(parts[i]) + " to " + std::to_string(parts[j]));
            i = j + 1;
        } else {
            runs.push_back(std::to_string(parts[i]));
            ++i;
        }
    }
    std::string strText = parts.size() == 1 ? "part " : "parts ";
    for (size_t k = 0; k < runs.size(); ++k)
        strText += (k == 0 ? "" : k + 1 == runs.size() ? " and " : ", ") + runs[k];
    return strText;
}

int RunVerify(const CommandLineOptions& options)
{
    InstallStopSignals();
    CQuietObserver quiet;
    CommandStart start;
    if (const int nCode = StartCommand(options, quiet, true, start))
        return nCode;
    CDownloadEngine* pEngine = &start.Engine();

    char szTemp[MAX_PATH] = "";
    const DWORD nTempLength = GetTempPath(MAX_PATH, szTemp, start.job.strDownloadFolder);
    if (nTempLength == 0 || nTempLength >= static_cast<DWORD>(MAX_PATH)) {
        std::fprintf(stderr, "DOrevid cannot use its download folder.\n");
        const TempFolderCheck check = CheckTempFolder(start.job.strDownloadFolder);
        const std::string strProblem =
            check.strProblem.empty() ? "too long a path (more than 259 characters)" : check.strProblem;
        std::fprintf(stderr, "DOrevid: %s: %s\n", check.strFolder.c_str(), strProblem.c_str());
        return EXIT_STARTUP_FAILED;
    }
    const std::string strTemp(szTemp, nTempLength);
    const char chLanguage = start.job.chLanguage;

    struct FileState {
        std::string strPath;  // below the download folder
        int nState;           // a CheckResult
        int32_t nFirstBadPart;
        std::vector<int32_t> badParts;  // every missing or damaged part, ascending
    };
    std::vector<FileState> files;
    for (const DownloadItemInfo* pItem : DownloadItemsInOrder(&DownloadItemInfo::nJobOrder)) {
        if (!(start.job.nItems & pItem->nItem))
            continue;
        const std::string strFolder = ItemFileName(pItem->pszFolder, chLanguage);
        if (pItem->nKind == ItemKind::Product) {
            for (const std::string& strName : ProductFileNames(chLanguage, start.job.bAcad2004Files)) {
                int32_t nFirstBad = 0;
                std::vector<int32_t> bad;
                const int nState =
                    pEngine->CheckFile(strName.c_str(), (strTemp + strFolder + "/").c_str(), &nFirstBad, &bad);
                files.push_back({strFolder + "/" + strName, nState, nFirstBad, bad});
            }
            continue;
        }
        // A single file is complete when it has the size the server gives it
        // (the English manual stands in for a missing one in the language).
        const std::vector<std::string> names = pItem->nKind == ItemKind::Manual
                                                   ? ManualFileNames(chLanguage)
                                                   : std::vector<std::string>{pItem->pszRemoteName};
        const std::string& strFolderUrl = pItem->nKind == ItemKind::Manual ? pEngine->m_strDocsUrl : pEngine->m_strDriverUrl;
        FileState state{strFolder + "/" + names[0], CHECK_MISSING, 0, {}};
        for (const std::string& strName : names) {
            struct stat st {};
            const std::string strLocal = ResolvePathNoCase(strTemp + strFolder + "/" + strName);
            if (stat(strLocal.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            // With a manifest the size and the SHA-256 it gives decide.
            const int64_t nRemote = pEngine->IsSigned() ? static_cast<int64_t>(st.st_size)
                                                          : pEngine->QueryRemoteSize((strFolderUrl + "/" + strName).c_str());
            const bool bComplete = nRemote == static_cast<int64_t>(st.st_size) &&
                                   pEngine->SignedFileMatches(strFolderUrl, strName.c_str(), strLocal);
            state = {strFolder + "/" + strName, bComplete ? CHECK_COMPLETE : CHECK_DAMAGED, 0, {}};
            break;
        }
        files.push_back(state);
    }

    bool bAllComplete = true;
    for (const FileState& f : files)
        bAllComplete &= f.nState == CHECK_COMPLETE;
    auto stateName = [](int nState) {
        switch (nState) {
        case CHECK_COMPLETE: return "complete";
        case CHECK_DAMAGED: return "damaged";
        case CHECK_MISSING: return "missing";
        default: return "not listed";
        }
    };
    if (options.bJson) {
        std::printf("{\n  \"folder\": %s,\n  \"files\": [\n", JsonString(strTemp).c_str());
        for (size_t i = 0; i < files.size(); ++i) {
            std::printf("    {\"path\": %s, \"state\": %s", JsonString(files[i].strPath).c_str(),
                        JsonString(stateName(files[i].nState)).c_str());
            if (files[i].nState == CHECK_DAMAGED && files[i].nFirstBadPart > 0) {
                std::printf(", \"first_bad_part\": %d, \"bad_parts\": [", files[i].nFirstBadPart);
                for (size_t k = 0; k < files[i].badParts.size(); ++k)
                    std::printf("%s%d", k > 0 ? ", " : "", files[i].badParts[k]);
                std::printf("]");
            }
            std::printf("}%s\n", i + 1 < files.size() ? "," : "");
        }
        std::printf("  ],\n  \"complete\": %s\n}\n", bAllComplete ? "true" : "false");
    } else {
        // "complete  QD_WIN_E/setupwE.pak", "damaged   QD_WIN_E/qddata.z (parts 3 and 7 to 9)":
        // the parts a download fetches again.
        for (const FileState& f : files) {
            const std::string strParts = f.nState == CHECK_DAMAGED && !f.badParts.empty()
                                             ? " (" + PartListText(f.badParts) + ")"
                                             : std::string();
            std::printf("%-9s %s%s\n", stateName(f.nState), f.strPath.c_str(), strParts.c_str());
        }
    }
    std::fflush(stdout);
    return bAllComplete ? EXIT_DONE : EXIT_TRANSFER_FAILED;
}
