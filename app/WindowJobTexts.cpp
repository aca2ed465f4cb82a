#include "app/WindowJobTexts.h"

#include "job/JobTexts.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"

namespace {

// What the user sets to choose another download folder.
constexpr char kFolderSetting[] = "DOREVID_TEMP";

constexpr char kRunInstallation[] =
    "The download of the installation files is complete.\n\nDo you want to run the installation?";
constexpr char kDriverCaption[] = "GBND Setup";

struct QuestionRow {
    JobQuestion nKind;
    const char* pszText;
    const char* pszCaption;
    UINT nType;
    bool bStatusOwner;
};

const QuestionRow kQuestions[] = {
    {JobQuestion::RunDriverInstaller, kRunInstallation, kDriverCaption, MB_ICONQUESTION | MB_YESNO, false},
    {JobQuestion::RunProductSetup, kRunInstallation, nullptr, MB_ICONQUESTION | MB_YESNO, false},
    {JobQuestion::EnglishManual,
     "The manual for ZOVEV does not exist in the selected language.\n"
     "Do you want to download the English manual instead?",
     "Select Language", MB_YESNO, true},
};

struct NoteRow {
    JobNote nKind;
    const char* pszText;
    const char* pszCaption;
    UINT nType;
};

const NoteRow kNotes[] = {
    {JobNote::FolderUnusable,
     "DOrevid cannot use its download folder.\n\n"
     "The folder must belong to you and must not be writable by other users. "
     "Set {setting} to choose another folder.\n\n{folder}: {problem}",
     nullptr, MB_OK | MB_ICONERROR},
    {JobNote::FolderPathTooLong,
     "The path of the download folder is too long (more than 259 characters).\n\n"
     "Set {setting} to a shorter folder and run DOrevid again.\n\n{folder}",
     nullptr, MB_OK | MB_ICONERROR},
    {JobNote::FolderTooDeep,
     "The download folder\n{folder}\nis too deep: the path\n{path}\nwould be longer than {max} characters.\n\n"
     "Set {setting} to a shorter folder and run DOrevid again.",
     nullptr, MB_OK | MB_ICONERROR},
    {JobNote::FolderInUse,
     "The download folder\n{folder}\nis in use by another DOrevid ({problem}).\n\n"
     "Wait until it has finished, or set {setting} to choose another folder.",
     nullptr, MB_OK | MB_ICONERROR},
    {JobNote::UnpackFailed,
     "The product package could not be unpacked completely: {pak-why} (error {result}).\n\n"
     "Its installation cannot be started. Run DOrevid again to repair it.\n\n"
     "The files are in:\n{folder}",
     nullptr, MB_OK | MB_ICONERROR},
    {JobNote::DriverLocation,
     "The downloaded file reside in directory:\n{folder}\n\nYou can start the installation by executing {INSTALLER}",
     kDriverCaption, MB_OK},
    {JobNote::ProductLocation,
     "The downloaded files reside in directory:\n{folder}\n\nYou can start the installation by executing SETUP.EXE",
     nullptr, MB_OK},
    {JobNote::ManualLocation, "The downloaded manual resides in directory:\n{folder}", nullptr, MB_OK},
    {JobNote::CannotStart,
     "DOrevid could not start\n{path}\n\n{start-why}\n\nThe downloaded files are in:\n{folder}\n\n"
     "You can start the program from there by hand.",
     nullptr, MB_OK | MB_ICONERROR},
    {JobNote::FileNotOnServer,
     "{Item} ({path}) is not on the download server.\n\n"
     "The download ended here; what was downloaded before it is kept.\n\n{problem}",
     nullptr, MB_OK | MB_ICONERROR},
    {JobNote::FileIncomplete,
     "The download of {item} ({path}) broke off before its end.\n\n"
     "The download ended here. Run DOrevid again to fetch it anew.\n\n{problem}",
     nullptr, MB_OK | MB_ICONERROR},
    {JobNote::CannotOpenFolder,
     "DOrevid could not open the folder\n{path}\n\n{open-why}\n\nThe downloaded files are in that folder.", nullptr,
     MB_OK | MB_ICONERROR},
    {JobNote::ReleaseNotRemembered,
     "The download is complete, but DOrevid could not remember its release, which guards the next "
     "download against an older one:\n{path}: {problem}",
     nullptr, MB_OK | MB_ICONWARNING},
};

}  // namespace

WindowBoxText WindowQuestionBox(JobQuestion nQuestion, const JobMessage& message)
{
    const QuestionRow* pRow = FindJobTextRow(kQuestions, nQuestion);
    if (pRow == nullptr)
        return {std::string(), nullptr, MB_YESNO, false};
    return {FillJobText(pRow->pszText, message, kFolderSetting), pRow->pszCaption, pRow->nType, pRow->bStatusOwner};
}

WindowBoxText WindowNoteBox(JobNote nNote, const JobMessage& message)
{
    const NoteRow* pRow = FindJobTextRow(kNotes, nNote);
    if (pRow == nullptr)
        return {std::string(), nullptr, MB_OK, false};
    return {FillJobText(pRow->pszText, message, kFolderSetting), pRow->pszCaption, pRow->nType, false};
}

std::string WindowStartupFailureText(int nResult, const std::string& strKeyProblem, const ReleaseRefusal& release)
{
    return StartupFailureWords(nResult, strKeyProblem, release, "execute \"DOrevid.exe\" once again");
}
