// Starting programs, in more detail than System.h: how a command line turns
// into the program and arguments that are run, so tests and fuzz targets can
// check that without starting anything.
#pragma once

#include "platform/system/System.h"

#include <string>
#include <vector>

// Values WinExec returns on failure, as the original platform numbers them.
constexpr UINT WINEXEC_OUT_OF_RESOURCES = 0;
constexpr UINT WINEXEC_FILE_NOT_FOUND = 2;
constexpr UINT WINEXEC_PATH_NOT_FOUND = 3;
constexpr UINT WINEXEC_ACCESS_DENIED = 5;
constexpr UINT WINEXEC_BAD_FORMAT = 11;
// What WinExec returns when the program was started.
constexpr UINT WINEXEC_STARTED = 33;

// Works out what WinExec would execute for cmdLine: argv[0] is the full path
// of the program to run (xdg-open for explorer.exe, wine for a Windows
// program, an interpreter for a script that is not marked executable).
// Returns WINEXEC_STARTED and fills argv, or one of the failure values.
UINT PlanLaunch(const std::string& cmdLine, std::vector<std::string>& argv);

// Quotes one argument so that SplitCommandLine gives it back unchanged: in
// double quotes, with quotes and the backslashes before them escaped, when
// it is empty or holds a blank or a quote (always, with bAlways).
std::string QuoteCommandLineArgument(const std::string& argument, bool bAlways = false);

// Starts cmdLine as WinExec does and waits for it to end: WinExec's result,
// and with WINEXEC_STARTED the program's exit status in *pnExitStatus (128 +
// the signal for a program a signal ended; -1 when it cannot be told).
// bOutputToError: the program writes its standard output to our standard
// error (whose standard output is for a script's results).
UINT RunAndWait(const char* lpCmdLine, int* pnExitStatus, bool bOutputToError = false);

// Waits until every program WinExec started has ended and been reaped.
void WaitForLaunchedPrograms();
