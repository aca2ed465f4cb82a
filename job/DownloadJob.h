// The download job: the body of the one worker thread. It reads the job
// description, fetches the product package and unpacks its archive, fetches
// the manual and the driver installers, asks whether to run what it
// fetched, and as its last act tells its host that it has ended (the status
// window then closes).
#pragma once

#include <cstdint>
#include <string>

class CDownloadEngine;
class CJobHost;
struct DownloadItemInfo;

// What the user chose: the job description.
struct JobDescription {
    uint32_t nItems = 0;          // DownloadItem bits
    char chLanguage = 'E';        // LanguageLetter of the product and the manual
    bool bAcad2004Files = false;  // also the AutoCAD 2004 data file of the product package
    // The download folder as the settings name it; empty: the default
    // ($DOREVID_TEMP, else $XDG_CACHE_HOME/DOrevid).
    std::string strDownloadFolder;
    // Where the releases accepted are remembered (StartSettings): a job
    // that got through with a signed manifest adds its release there.
    std::string strStateFolder;
};

// How a download job ended.
enum class JobResult {
    Done,            // every step ran (the archive may still not have unpacked: see nUnpackResult)
    Cancelled,       // the user stopped a transfer
    FolderRefused,   // the download folder cannot be used; nothing was fetched
    TransferFailed,  // a file of the product package failed, or a single file was not the one
                     // asked for (not as signed, or refused), with the "Transfer Error" box
    NotOnServer,     // a file is not on the server (a catalogue without it, HTTP 404 or 410)
    Incomplete,      // a single file did not arrive whole: broken off, or not written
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

// The job of description job with engine, its surroundings given by host.
// Returns how it ended, after host.EndJob() has been called exactly once.
// When every step got through (Done, the archive unpacked) with a signed
// manifest, its release is remembered for the key (job/ReleaseState.h)
// before the closing questions; a failure to remember it is told
// (JobNote::ReleaseNotRemembered) and does not change the outcome.
JobOutcome RunDownloadJob(CJobHost& host, CDownloadEngine& engine, const JobDescription& job);

// The number of steps of a job ("file n of nSteps").
int JobStepCount(const JobDescription& job);

// One argument of the command lines the job gives WinExec: always in double
// quotes (QuoteCommandLineArgument with bAlways), so that blanks and quotes
// in a path survive the split.
std::string QuoteCommandArgument(const std::string& strArgument);
