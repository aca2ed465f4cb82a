// The interactive program's words for the download job's questions and
// notes, and for a failed start: one table of message boxes (text, caption,
// icon and buttons, owner).
#pragma once

#include "job/JobHost.h"
#include "job/StartUp.h"
#include "platform/system/WinTypes.h"

#include <string>

struct WindowBoxText {
    std::string strText;
    const char* pszCaption;  // nullptr: the application title
    UINT nType;              // MB_ buttons and icon
    bool bStatusOwner;       // owned by the status window rather than standing on its own
};

WindowBoxText WindowQuestionBox(JobQuestion nQuestion, const JobMessage& message);
WindowBoxText WindowNoteBox(JobNote nNote, const JobMessage& message);

// The start-up message of a failure (the box has the application title
// and the warning icon); strKeyProblem for StartupFailure::KeyUnusable,
// release for the refusals of the release.
std::string WindowStartupFailureText(int nResult, const std::string& strKeyProblem,
                                     const ReleaseRefusal& release = {});
