// The download job: the body of the one worker thread. It reads the job
// description (g_nItems, g_chLanguage, g_bAcad2004Files), fetches the product
// package and unpacks its archive, fetches the manual and the driver
// installers, asks whether to run what it fetched, and as its last act tells
// its host that it has ended (the status window then closes).
#pragma once

#include "platform/system/WinTypes.h"

#include <string>

class CJobHost;

// The worker thread's function, as CreateThread takes it. The parameter is
// ignored; returns 0. Answers the job's questions with message boxes, starts
// programs with WinExec and reports to g_pStatusDlg.
DWORD DownloadJobThread(void* lpParameter);

// The job with its surroundings given by host. Returns 0 on every path, after
// host.EndJob() has been called exactly once.
DWORD RunDownloadJob(CJobHost& host);

// One argument of a command line that WinExec splits by the platform's
// quoting rules: put in double quotes, with quotes and the backslashes before
// them escaped, so that blanks and quotes in a path survive.
std::string QuoteCommandArgument(const std::string& strArgument);
