// DOrevid --verify: what of the job lies complete in the download folder,
// what is damaged (and which parts a download fetches again) and what is
// missing, in words or as JSON. Nothing is fetched.
#include "cli/CommandStart.h"
#include "cli/CommandResult.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/StopSignals.h"
#include "engine/EngineObserver.h"
#include "items/Items.h"
#include "platform/system/System.h"

#include <cstdio>
#include <vector>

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
    CDownloadEngine& engine = start.Engine();

    // The folder as it is named: a check looks, and creates nothing. A
    // folder that is not there holds every file as missing.
    const TempFolderCheck folder = InspectTempFolder(start.job.strDownloadFolder);
    if (!folder.strProblem.empty()) {
        const std::string strWhere = DisplayText(folder.strFolder) + ": " + folder.strProblem;
        std::fprintf(stderr, "DOrevid cannot use its download folder.\nDOrevid: %s\n", strWhere.c_str());
        NoteCommandFailure("folder-refused", strWhere);
        return EXIT_STARTUP_FAILED;
    }
    const std::string& strFolder = folder.strFolder;
    const std::string strTemp = strFolder == "/" ? strFolder : strFolder + "/";

    struct CheckedFile : ItemFileCheck {
        bool bParts;  // a file of parts (the product package's), whose parts are named
    };
    std::vector<CheckedFile> files;
    for (const DownloadItemInfo* pItem : DownloadItemsInOrder(&DownloadItemInfo::nJobOrder)) {
        if (!(start.job.nItems & pItem->nItem))
            continue;
        for (ItemFileCheck& file :
             engine.CheckItem(pItem->nItem, start.job.chLanguage, start.job.bAcad2004Files, strTemp))
            files.push_back({std::move(file), pItem->nKind == ItemKind::Product});
    }

    // A file that nothing can prove right or wrong (a single file the
    // server gives no date for) is named so, and fails nothing.
    bool bAllComplete = true;
    for (const CheckedFile& f : files)
        bAllComplete &= f.nState == FileState::Complete || f.nState == FileState::Unchecked;
    if (options.bJson) {
        std::printf("{\n  \"result\": %s,\n  \"exit\": %d,\n  \"folder\": %s,\n  \"files\": [\n",
                    bAllComplete ? "\"done\"" : "\"incomplete\"", bAllComplete ? EXIT_DONE : EXIT_TRANSFER_FAILED,
                    JsonString(strTemp).c_str());
        for (size_t i = 0; i < files.size(); ++i) {
            const CheckedFile& f = files[i];
            std::printf("    {\"path\": %s, \"state\": %s", JsonString(f.strPath).c_str(),
                        JsonString(FileStateName(f.nState)).c_str());
            if (!f.fetchParts.empty()) {
                std::printf(", \"first_bad_part\": %d, \"bad_parts\": [", f.fetchParts.front());
                for (size_t k = 0; k < f.fetchParts.size(); ++k)
                    std::printf("%s%d", k > 0 ? ", " : "", f.fetchParts[k]);
                std::printf("]");
            }
            std::printf("}%s\n", i + 1 < files.size() ? "," : "");
        }
        std::printf("  ],\n  \"complete\": %s\n}\n", bAllComplete ? "true" : "false");
        NoteJsonWritten();
    } else {
        // "complete   QD_WIN_E/setupwE.pak", "damaged    QD_WIN_E/qddata.z (parts 3 and 7 to 9)",
        // "not signed GBND2000/gbnd2000.exe":
        // the parts a download fetches again.
        for (const CheckedFile& f : files) {
            const std::string strParts =
                f.bParts && f.nState != FileState::Missing && !f.fetchParts.empty()
                    ? " (" + PartListText(f.fetchParts) + ")"
                    : std::string();
            std::printf("%-10s %s%s\n", FileStateName(f.nState), f.strPath.c_str(), strParts.c_str());
        }
    }
    std::fflush(stdout);
    return bAllComplete ? EXIT_DONE : EXIT_TRANSFER_FAILED;
}
