// DOrevid --unattended: the download job with the choice of the command
// line, its progress on standard error and its results on standard output.
#include "cli/CommandStart.h"
#include "cli/CommandResult.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/StopSignals.h"
#include "cli/TerminalHost.h"
#include "cli/TerminalTexts.h"
#include "items/Items.h"
#include "platform/system/System.h"
#include "res/Strings.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {


const char* JobResultName(JobResult nResult)
{
    switch (nResult) {
    case JobResult::Done: return "done";
    case JobResult::Cancelled: return "cancelled";
    case JobResult::FolderRefused: return "folder refused";
    case JobResult::TransferFailed: return "transfer failed";
    case JobResult::NotOnServer: return "not on the server";
    case JobResult::Incomplete: return "incomplete";
    }
    return "done";
}

// The failure of a run in a word for scripts; nullptr for none.
const char* FailureName(JobResult nResult)
{
    switch (nResult) {
    case JobResult::Done: return nullptr;
    case JobResult::Cancelled: return "cancelled";
    case JobResult::FolderRefused: return "folder-refused";
    case JobResult::TransferFailed: return "transfer-failed";
    case JobResult::NotOnServer: return "not-on-server";
    case JobResult::Incomplete: return "incomplete";
    }
    return nullptr;
}


// The byte total, as the selection dialog adds it up, with the AutoCAD 2004
// data file when it is fetched.
int64_t JobTotalBytes(CDownloadEngine& engine, const JobDescription& job)
{
    std::vector<uint32_t> items;
    for (const DownloadItemInfo& item : g_downloadItems)
        if (job.nItems & item.nItem)
            items.push_back(item.nItem);
    int64_t nTotal = 0;
    for (const int64_t nSize : engine.GetItemSizes(items))
        nTotal += nSize;
    if (job.bAcad2004Files)
        nTotal += engine.GetItemSize(ITEM_ACAD2004_DATA);
    return nTotal;
}

}  // namespace

int RunUnattended(const CommandLineOptions& options)
{
    InstallStopSignals();
    // The engine tells quiet until the job begins; declared first, it
    // outlives the engine.
    CQuietObserver quiet;
    CommandStart start;
    if (const int nCode = StartCommand(options, quiet, true, start))
        return nCode;
    CDownloadEngine& engine = start.Engine();

    // Progress on standard error; the results stay on standard output.
    CProgressPrinter printer(options.bQuiet ? nullptr : stderr, isatty(STDERR_FILENO) != 0,
                             JobTotalBytes(engine, start.job));
    CUnattendedObserver observer(printer, options.bQuiet);
    engine.m_pObserver = &observer;
    CUnattendedHost host(options, printer, observer);

    SetJobCancelFlag(&observer.m_bCancel);
    const JobOutcome outcome = RunDownloadJob(host, engine, start.job);
    SetJobCancelFlag(nullptr);
    engine.m_pObserver = &quiet;

    // A file the job could not keep is not counted as fetched.
    if (outcome.nResult != JobResult::Done && outcome.nResult != JobResult::Cancelled)
        printer.FileFailed();

    int nExit = EXIT_DONE;
    const char* pszFailure = FailureName(outcome.nResult);
    if (StopRequested()) {
        std::fprintf(stderr, "Cancelled. Run the same command again to resume the download.\n");
        nExit = EXIT_CANCELLED;
    } else {
        switch (outcome.nResult) {
        case JobResult::Done:
            // The reason an archive did not unpack is out on standard error.
            if (outcome.nUnpackResult != 0) {
                nExit = EXIT_TRANSFER_FAILED;
                pszFailure = "unpack-failed";
            } else if (!host.FailedPrograms().empty()) {
                nExit = EXIT_INSTALLER_FAILED;
                pszFailure = "installer-failed";
                std::string strPrograms;
                for (const std::string& strProgram : host.FailedPrograms())
                    strPrograms += (strPrograms.empty() ? "" : ", ") + strProgram;
                std::fprintf(stderr, "DOrevid: the installation did not complete: %s.\n", strPrograms.c_str());
            }
            break;
        case JobResult::Cancelled:
            nExit = EXIT_CANCELLED;
            break;
        case JobResult::FolderRefused:
            // The reason is out on standard error already.
            nExit = EXIT_STARTUP_FAILED;
            break;
        case JobResult::TransferFailed:
            // So is the transfer error.
            nExit = EXIT_TRANSFER_FAILED;
            break;
        case JobResult::Incomplete:
            // The host has told which file did not come.
            PrintFailureLine(engine.LastFailure());
            nExit = EXIT_TRANSFER_FAILED;
            break;
        case JobResult::NotOnServer:
            PrintFailureLine(engine.LastFailure());
            nExit = EXIT_FILE_MISSING;
            break;
        }
    }

    // The closing summary: in words with the progress, as JSON with the results.
    if (!options.bQuiet && outcome.nResult != JobResult::FolderRefused) {
        std::fprintf(stderr, "%s\n", printer.SummaryText().c_str());
        std::fflush(stderr);
    }
    if (options.bJson) {
        std::printf("{\"result\": %s, \"exit\": %d, \"files_fetched\": %d, \"files_complete\": %d, "
                    "\"bytes_fetched\": %lld, \"seconds\": %.3f",
                    JsonString(StopRequested() ? "cancelled" : JobResultName(outcome.nResult)).c_str(), nExit,
                    printer.FilesFetched(), printer.FilesComplete(), static_cast<long long>(printer.BytesFetched()),
                    printer.Seconds());
        if (StopRequested())
            pszFailure = "cancelled";
        if (pszFailure != nullptr)
            std::printf(", \"failure\": %s", JsonString(pszFailure).c_str());
        if (outcome.nUnpackResult != 0)
            std::printf(", \"unpack_result\": %d", outcome.nUnpackResult);
        if (!host.FailedPrograms().empty()) {
            std::printf(", \"programs_failed\": [");
            for (size_t i = 0; i < host.FailedPrograms().size(); ++i)
                std::printf("%s%s", i > 0 ? ", " : "", JsonString(host.FailedPrograms()[i]).c_str());
            std::printf("]");
        }
        if (outcome.pItem != nullptr && outcome.nResult != JobResult::Done)
            std::printf(", \"item\": %s, \"file\": %s", JsonString(outcome.pItem->pszKey).c_str(),
                        JsonString(outcome.strFile).c_str());
        std::printf("}\n");
        NoteJsonWritten();
    }
    std::fflush(stdout);

    // A stop ends the program by its signal, now that what is on disk is
    // safe: a calling shell sees it and stops its script as well.
    EndByStopSignal();
    return nExit;
}
