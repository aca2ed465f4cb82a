// The command line's words: one table for the download job's questions and
// notes and for a failed start, the names of the items and languages, and
// the figures of sizes and times as a terminal shows them.
#pragma once

#include "job/JobHost.h"
#include "job/ReleaseState.h"

#include <cstdint>
#include <optional>
#include <string>

struct DownloadItemInfo;
struct LanguageInfo;

std::string TerminalQuestionText(JobQuestion nQuestion, const JobMessage& message);
std::string TerminalNoteText(JobNote nNote, const JobMessage& message);
// release for the refusals of the release.
std::string TerminalStartupFailureText(int nResult, const std::string& strKeyProblem,
                                       const ReleaseRefusal& release = {});
// The text of a failed transfer: string 11 with the result and the name.
std::string TerminalTransferErrorText(int nResult, const char* pszFileName);

// What a step of the job fetches, as an error names it: "the product
// package", "the manual", "the Gridbind driver for AutoCAD R13".
std::string TerminalItemName(const DownloadItemInfo* pItem);
// The AutoCAD 2004 data file of the product package, as --list names it.
extern const char kAcad2004FilesLabel[];
// The text a user reads for a language: its full name ("German").
const char* TerminalLanguageName(char chLetter);

// "12.50 MiB".
std::string MebibyteText(int64_t nBytes);
// A size of --list: "690 bytes", "12.5 KiB", "1.50 MiB", or "not available"
// for a failed size query.
std::string SizeText(int64_t nSize);
// "0:05", "12:34", "1:02:03".
std::string ClockText(double dSeconds);
// Seconds left at the rate so far, once there is a rate to tell
// (something done, a second gone); nothing before.
std::optional<double> TimeLeft(int64_t nDone, int64_t nTotal, double dElapsed);
