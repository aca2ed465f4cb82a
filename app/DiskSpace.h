// Before the download starts: does the temporary folder have room for the
// job? Users are asked before a long download rather than told at its end
// that the disk ran full.
#pragma once

#include "platform/system/WinTypes.h"

#include <cstdint>
#include <string>

// A byte count as a user reads it: "512 bytes", "12.5 KB", "1.50 MB", "2.3 GB"
// (units of 1024).
std::string FormatByteSize(int64_t nBytes);

// Bytes an ordinary user may still write in the file system of pszFolder, or
// -1 when that cannot be told.
int64_t GetFreeDiskSpace(const char* pszFolder);

// When pszFolder's free space is below nJobBytes plus 10 %, asks "There is
// not enough free disk space in ..." (Yes/No, caption the application title).
// TRUE to go on: enough room, a space that cannot be told, a job of no bytes,
// or Yes. FALSE when the user answered No.
BOOL ConfirmDiskSpaceIn(const char* pszFolder, int64_t nJobBytes);

// The same for the temporary folder and the job's byte total, as the status
// window will be given it: nSelectionTotal with the AutoCAD 2004 data file
// when that is chosen. Called by the start-up before the worker starts.
BOOL ConfirmDiskSpace(int64_t nSelectionTotal);
