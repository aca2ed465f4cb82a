#include "cli/TerminalTexts.h"

#include "items/Items.h"
#include "job/JobTexts.h"
#include "job/StartUp.h"
#include "platform/system/System.h"
#include "res/Languages.h"
#include "res/Strings.h"

#include <algorithm>

namespace {

// What the user sets to choose another download folder.
constexpr char kFolderSetting[] = "--temp";
constexpr char kRunInstallation[] =
    "The download of the installation files is complete.\n\nDo you want to run the installation?";

struct QuestionRow {
    JobQuestion nKind;
    const char* pszText;
};

const QuestionRow kQuestions[] = {
    {JobQuestion::RunDriverInstaller, kRunInstallation},
    {JobQuestion::RunProductSetup, kRunInstallation},
    {JobQuestion::EnglishManual,
     "The manual for ZOVEV does not exist in the selected language.\n"
     "Do you want to download the English manual instead?"},
};

struct NoteRow {
    JobNote nKind;
    const char* pszText;
};

const NoteRow kNotes[] = {
    {JobNote::FolderUnusable,
     "DOrevid cannot use its download folder.\n{folder}: {problem}\n"
     "Set {setting} to choose another folder (your own, not writable by other users)."},
    {JobNote::FolderPathTooLong,
     "The path of the download folder is too long (more than 259 characters).\n\n"
     "Set {setting} to a shorter folder and run DOrevid again.\n\n{folder}"},
    {JobNote::FolderTooDeep,
     "The download folder\n{folder}\nis too deep: the path\n{path}\nwould be longer than {max} characters.\n\n"
     "Set {setting} to a shorter folder and run DOrevid again."},
    {JobNote::FolderInUse,
     "The download folder\n{folder}\nis in use by another DOrevid ({problem}).\n\n"
     "Wait until it has finished, or set {setting} to choose another folder."},
    {JobNote::UnpackFailed,
     "The product package could not be unpacked completely: {pak-why} (error {result}).\n\n"
     "Its installation cannot be started. Run DOrevid again to repair it.\n\n"
     "The files are in:\n{folder}"},
    {JobNote::DriverLocation,
     "The downloaded file resides in directory:\n{folder}\n\nYou can start the installation by running {installer}"},
    {JobNote::ProductLocation,
     "The downloaded files reside in directory:\n{folder}\n\nYou can start the installation by running setup.exe"},
    {JobNote::ManualLocation, "The downloaded manual resides in directory:\n{folder}"},
    {JobNote::CannotStart,
     "DOrevid could not start\n{path}\n\n{start-why}\n\nThe downloaded files are in:\n{folder}\n\n"
     "You can start the program from there by hand."},
    {JobNote::FileNotOnServer, "{Item} is not on the server."},
    {JobNote::FileIncomplete, "The download of {item} did not complete."},
    {JobNote::CannotOpenFolder,
     "DOrevid could not open the folder\n{path}\n\n{open-why}\n\nThe downloaded files are in that folder."},
    {JobNote::ReleaseNotRemembered,
     "The download is complete, but DOrevid could not remember its release, which guards the next "
     "download against an older one:\n{path}: {problem}"},
};

}  // namespace

const char kAcad2004FilesLabel[] = "AutoCAD 2004 / LT 2004 files";

std::string TerminalQuestionText(JobQuestion nQuestion, const JobMessage& message)
{
    const QuestionRow* pRow = FindJobTextRow(kQuestions, nQuestion);
    return pRow != nullptr ? FillJobText(pRow->pszText, message, kFolderSetting) : std::string();
}

std::string TerminalNoteText(JobNote nNote, const JobMessage& message)
{
    const NoteRow* pRow = FindJobTextRow(kNotes, nNote);
    return pRow != nullptr ? FillJobText(pRow->pszText, message, kFolderSetting) : std::string();
}

std::string TerminalStartupFailureText(int nResult, const std::string& strKeyProblem, const ReleaseRefusal& release)
{
    return StartupFailureWords(nResult, strKeyProblem, release, "execute DOrevid once again");
}

std::string TerminalTransferErrorText(int nResult, const char* pszFileName)
{
    return StrFormat(LoadString(IDS_TRANSFER_ERROR).c_str(), nResult, pszFileName != nullptr ? pszFileName : "");
}

std::string TerminalItemName(const DownloadItemInfo* pItem)
{
    return ItemDescription(pItem);
}

const char* TerminalLanguageName(char chLetter)
{
    const LanguageInfo* pLanguage = FindOfferableLanguage(chLetter);
    return pLanguage != nullptr ? pLanguage->pszName : "";
}

std::string MebibyteText(int64_t nBytes)
{
    return StrFormat("%.2f MiB", static_cast<double>(nBytes) / 1048576.0);
}

std::string SizeText(int64_t nSize)
{
    if (nSize < 0)
        return "not available";
    if (nSize < 1024)
        return StrFormat("%lld bytes", static_cast<long long>(nSize));
    if (nSize < 1048576)
        return StrFormat("%.1f KiB", static_cast<double>(nSize) / 1024.0);
    return MebibyteText(nSize);
}

std::string ClockText(double dSeconds)
{
    const long long n = static_cast<long long>(std::clamp(dSeconds, 0.0, 1e9));
    if (n >= 3600)
        return StrFormat("%lld:%02lld:%02lld", n / 3600, (n / 60) % 60, n % 60);
    return StrFormat("%lld:%02lld", n / 60, n % 60);
}

std::optional<double> TimeLeft(int64_t nDone, int64_t nTotal, double dElapsed)
{
    if (nDone <= 0 || nTotal <= 0 || dElapsed < 1.0)
        return std::nullopt;
    const double dLeft = dElapsed * static_cast<double>(nTotal - nDone) / static_cast<double>(nDone);
    return std::clamp(dLeft, 0.0, 1e9);
}
