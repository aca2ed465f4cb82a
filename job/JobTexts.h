// What the hosts' tables of texts share: the data of a question or note put
// into a text's places, and the reasons behind two failures in words.
#pragma once

#include "job/JobHost.h"

struct DownloadItemInfo;

#include <cstddef>
#include <string>

// strTemplate with the message's data in its places:
//   {folder} {path} {problem} {max} {result}  the fields of the message
//   {installer} {INSTALLER}  the item's installer, as fetched and in capitals
//   {label}                  the item's own name
//   {item} {Item}            what the item is, in a sentence and to begin one
//                            ("the Gridbind driver for AutoCAD R13")
//   {setting}                pszSetting: what the user sets to choose another folder
//   {pak-why} {start-why} {open-why}  UnpackProblemText, StartProblemText (a program, a folder) of the result
std::string FillJobText(const std::string& strTemplate, const JobMessage& message, const char* pszSetting);

// What an item is, in a sentence: "the product package", "the manual",
// "the Gridbind driver for AutoCAD R13"; "a file" for none.
std::string ItemDescription(const DownloadItemInfo* pItem);

// Why the product's archive did not unpack, from its PakExtractResult:
// "the archive ends too early".
std::string UnpackProblemText(int nResult);
// Why a program or folder could not be started or opened, from WinExec's
// result: the sentences that say what to do about it.
std::string StartProblemText(int nResult, bool bFolder);

// The row of a host's table for a kind of question or note (rows with a
// member nKind), or nullptr.
template <typename Row, size_t N, typename Kind>
const Row* FindJobTextRow(const Row (&rows)[N], Kind nKind)
{
    for (const Row& row : rows)
        if (row.nKind == nKind)
            return &row;
    return nullptr;
}

struct ReleaseRefusal;

// The message of a failed start (StartupFailureOf) in the program's words,
// which both front ends show; pszRunAgain is how a front end asks to start it
// again ("execute DOrevid once again").
std::string StartupFailureWords(int nResult, const std::string& strKeyProblem, const ReleaseRefusal& release,
                                const char* pszRunAgain);
