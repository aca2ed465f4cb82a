// What the download job needs of its surroundings: the status window's step
// and visibility, questions and announcements to the user, starting the
// programs it downloaded, and the signal that it has ended. The interactive
// program answers with the status window, message boxes and WinExec
// (CWindowJobHost); a program without windows can answer from its options.
// There is one download job; only its host differs.
#pragma once

#include "platform/system/WinTypes.h"

class CJobHost {
public:
    virtual ~CJobHost() = default;

    // "Downloading file nStep of nSteps :".
    virtual void SetStep(int nStep, int nSteps) = 0;
    virtual void BringStatusToTop() = 0;
    // SW_SHOWNORMAL or SW_HIDE.
    virtual void ShowStatus(int nCmdShow) = 0;

    // A question with Yes and No (nType MB_YESNO, possibly with an icon).
    // Returns IDYES or IDNO. bStatusOwner: the question belongs to the status
    // window rather than standing on its own. lpszCaption nullptr: the
    // application title.
    virtual int Ask(const char* lpszText, const char* lpszCaption, UINT nType, bool bStatusOwner) = 0;
    // An announcement with an OK button (nType MB_OK, possibly with an icon).
    virtual void Tell(const char* lpszText, const char* lpszCaption, UINT nType) = 0;
    // Starts a downloaded program or opens a folder; lpszCmdLine as WinExec
    // takes it (paths in double quotes). Returns WinExec's result: 33
    // (WINEXEC_STARTED) when it started, or when the host leaves it alone
    // on purpose; a failure value else, which the job tells the user of.
    virtual UINT Run(const char* lpszCmdLine) = 0;

    // The job's last act: the status window may close now.
    virtual void EndJob() = 0;

    // What the user sets to choose another download folder, as the job's
    // messages name it: the variable DOREVID_TEMP, or an option of a host
    // that has one.
    virtual const char* FolderSetting() const { return "DOREVID_TEMP"; }
};
