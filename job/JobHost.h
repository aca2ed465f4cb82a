// What the download job needs of its surroundings: the status window's step
// and visibility, its questions and notes to the user, starting the programs
// it downloaded, and the signal that it has ended. The job says *what* it
// asks or tells (a kind and its data); each host words it from its own
// table: the interactive program as message boxes (app/WindowJobHost), the
// command line for a terminal (cli/TerminalHost). There is one download job;
// only its host differs.
#pragma once

#include "platform/system/WinTypes.h"

#include <cstddef>
#include <string>

struct DownloadItemInfo;

// The job's questions, each answered Yes or No.
enum class JobQuestion {
    RunDriverInstaller,  // a driver installer arrived: run it? (pItem, strFolder)
    RunProductSetup,     // the product package unpacked: run its setup? (strFolder)
    EnglishManual,       // the manual is not in the chosen language: the English one instead? (pItem)
};

// What the job tells the user.
enum class JobNote {
    FolderUnusable,    // the download folder cannot be used (strFolder, strProblem)
    FolderPathTooLong, // its path is longer than 259 characters (strFolder)
    FolderTooDeep,     // a path of the job would be too long (strFolder, strPath, nMaxLength)
    FolderInUse,       // another DOrevid's job runs in the download folder (strFolder, nResult: its
                       // process id, 0 when it cannot be told; strProblem: "process N" or words for 0)
    UnpackFailed,      // the product's archive did not unpack (nResult: PakExtractResult, strFolder)
    DriverLocation,    // where a driver installer not run lies (pItem, strFolder)
    ProductLocation,   // where the product not run lies (strFolder)
    ManualLocation,    // where the manual lies (strFolder)
    CannotStart,       // a program could not be started (strPath, strFolder, nResult: WinExec's)
    CannotOpenFolder,  // the manual's folder could not be opened (strPath, nResult: WinExec's)
    FileNotOnServer,   // the job ends: a file of an item is not on the server (pItem, strPath: the file,
                       // strProblem: "URL: cause")
    FileIncomplete,    // the job ends: a file of an item broke off before its end (the same)
    ReleaseNotRemembered,  // the signed release could not be remembered (strPath: the state file, strProblem)
};

// The data of a question or note; each kind says which fields it fills.
struct JobMessage {
    const DownloadItemInfo* pItem = nullptr;
    std::string strFolder;   // a folder of the job, as its texts show it
    std::string strPath;     // a program, a folder to open, or a path too long
    std::string strProblem;  // why the download folder or the state file cannot be used
    size_t nMaxLength = 0;   // FolderTooDeep: the most characters the path may have
    int nResult = 0;         // UnpackFailed: the PakExtractResult; CannotStart/CannotOpenFolder: WinExec's result
};

// Whether a note tells of a failure (the rest are announcements).
bool IsFailureNote(JobNote nNote);

class CJobHost {
public:
    virtual ~CJobHost() = default;

    // "Downloading file nStep of nSteps :".
    virtual void SetStep(int nStep, int nSteps) = 0;
    virtual void BringStatusToTop() = 0;
    // SW_SHOWNORMAL or SW_HIDE.
    virtual void ShowStatus(int nCmdShow) = 0;

    // A question; true for Yes.
    virtual bool Ask(JobQuestion nQuestion, const JobMessage& message) = 0;
    // A note the user acknowledges.
    virtual void Tell(JobNote nNote, const JobMessage& message) = 0;
    // Starts a downloaded program or opens a folder; lpszCmdLine as WinExec
    // takes it (paths in double quotes). Returns WinExec's result: 33
    // (WINEXEC_STARTED) when it started, or when the host leaves it alone
    // on purpose; a failure value else, which the job tells the user of.
    virtual UINT Run(const char* lpszCmdLine) = 0;

    // The job's last act: the status window may close now.
    virtual void EndJob() = 0;
};
