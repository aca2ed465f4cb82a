// The download job: the body of the one worker thread. It reads the job
// description (g_nItems, g_chLanguage, g_bAcad2004Files), fetches the product
// package and unpacks its archive, fetches the manual and the driver
// installers, asks whether to run what it fetched, and as its last act tells
// its host that it has ended (the status window then closes).
#pragma once

#include "platform/system/WinTypes.h"

#include <string>

class CJobHost;
struct DownloadItemInfo;

// How a download job ended.
enum class JobResult {
    Done,            // every step ran (the archive may still not have unpacked: see nUnpackResult)
    Cancelled,       // the user stopped a transfer
    FolderRefused,   // the download folder cannot be used; nothing was fetched
    TransferFailed,  // a file of the product package failed, or a single file was not the one
                     // the publisher signed, with the "Transfer Error" box
    NotOnServer,     // a file is not on the server: nothing of it arrived
    Incomplete,      // a single file broke off before its end
};

struct JobOutcome {
    JobResult nResult = JobResult::Done;
    // Where a job that did not get through ended: the step ("file nStep of
    // nSteps"), its item and the file it was fetching. 0, nullptr and empty
    // for an end before the first step.
    int nStep = 0;
    int nSteps = 0;
    const DownloadItemInfo* pItem = nullptr;
    std::string strFile;
    int nTransferResult = 0;  // TransferFailed: the TransferResult
    // The unpacking of the product archive: a PakExtractResult, PAK_OK when
    // it unpacked or was not part of the job. A failure does not stop the job.
    int nUnpackResult = 0;
};

// The worker thread's function, as CreateThread takes it. The parameter is
// ignored; returns 0 (the windows have told the user how it ended). Answers the job's questions with message boxes, starts
// programs with WinExec and reports to g_pStatusDlg.
DWORD DownloadJobThread(void* lpParameter);

// The job with its surroundings given by host. Returns how it ended, after
// host.EndJob() has been called exactly once.
JobOutcome RunDownloadJob(CJobHost& host);

// One argument of the command lines the job gives WinExec: always in double
// quotes (QuoteCommandLineArgument with bAlways), so that blanks and quotes
// in a path survive the split.
std::string QuoteCommandArgument(const std::string& strArgument);
