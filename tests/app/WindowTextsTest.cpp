// The interactive program's boxes for the job's questions and notes: for
// every kind the text, caption, icon and buttons and owner the user sees.

#include "app/WindowJobTexts.h"
#include "items/Items.h"
#include "platform/system/Launch.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>

namespace {

const char kRunInstallation[] =
    "The download of the installation files is complete.\n\nDo you want to run the installation?";

JobMessage Sample()
{
    JobMessage message;
    message.pItem = FindDownloadItem(ITEM_DRV_LT2000);
    message.strFolder = "/tmp/d/GBNDLT2000";
    message.strPath = "/tmp/d/GBNDLT2000/gbndLT2000.exe";
    message.strProblem = "owned by another user";
    message.nMaxLength = 259;
    message.nResult = 11;
    return message;
}

struct Box {
    std::string strText;
    const char* pszCaption;  // nullptr: the application title
    UINT nType;
    bool bStatusOwner;
};

void ExpectBox(const WindowBoxText& box, const Box& expected, const char* pszKind)
{
    EXPECT_EQ(box.strText, expected.strText) << pszKind;
    EXPECT_EQ(box.pszCaption == nullptr, expected.pszCaption == nullptr) << pszKind;
    if (box.pszCaption != nullptr && expected.pszCaption != nullptr) {
        EXPECT_STREQ(box.pszCaption, expected.pszCaption) << pszKind;
    }
    EXPECT_EQ(box.nType, expected.nType) << pszKind;
    EXPECT_EQ(box.bStatusOwner, expected.bStatusOwner) << pszKind;
}

}  // namespace

TEST(WindowTexts, EveryQuestionAndNoteAsItsBox)
{
    const JobMessage m = Sample();
    const struct {
        JobQuestion nQuestion;
        const char* pszKind;
        Box box;
    } questions[] = {
        {JobQuestion::RunDriverInstaller, "driver", {kRunInstallation, "GBND Setup", MB_ICONQUESTION | MB_YESNO, false}},
        {JobQuestion::RunProductSetup, "product", {kRunInstallation, nullptr, MB_ICONQUESTION | MB_YESNO, false}},
        {JobQuestion::EnglishManual,
         "manual",
         {"The manual for ZOVEV does not exist in the selected language.\n"
          "Do you want to download the English manual instead?",
          "Select Language", MB_YESNO, true}},
    };
    for (const auto& q : questions)
        ExpectBox(WindowQuestionBox(q.nQuestion, m), q.box, q.pszKind);

    const struct {
        JobNote nNote;
        const char* pszKind;
        Box box;
    } notes[] = {
        {JobNote::FolderUnusable,
         "folder",
         {"DOrevid cannot use its download folder.\n\nThe folder must belong to you and must not be writable by "
          "other users. Set DOREVID_TEMP to choose another folder.\n\n/tmp/d/GBNDLT2000: owned by another user",
          nullptr, MB_OK | MB_ICONERROR, false}},
        {JobNote::FolderPathTooLong,
         "long",
         {"The path of the download folder is too long (more than 259 characters).\n\nSet DOREVID_TEMP to a shorter "
          "folder and run DOrevid again.\n\n/tmp/d/GBNDLT2000",
          nullptr, MB_OK | MB_ICONERROR, false}},
        {JobNote::FolderTooDeep,
         "deep",
         {"The download folder\n/tmp/d/GBNDLT2000\nis too deep: the path\n/tmp/d/GBNDLT2000/gbndLT2000.exe\nwould be "
          "longer than 259 characters.\n\nSet DOREVID_TEMP to a shorter folder and run DOrevid again.",
          nullptr, MB_OK | MB_ICONERROR, false}},
        {JobNote::DriverLocation,
         "driver location",
         {"The downloaded file reside in directory:\n/tmp/d/GBNDLT2000\n\nYou can start the installation by "
          "executing GBNDLT2000.EXE",
          "GBND Setup", MB_OK, false}},
        {JobNote::ProductLocation,
         "product location",
         {"The downloaded files reside in directory:\n/tmp/d/GBNDLT2000\n\nYou can start the installation by "
          "executing SETUP.EXE",
          nullptr, MB_OK, false}},
        {JobNote::ManualLocation,
         "manual location",
         {"The downloaded manual resides in directory:\n/tmp/d/GBNDLT2000", nullptr, MB_OK, false}},
        {JobNote::CannotStart,
         "start",
         {"DOrevid could not start\n/tmp/d/GBNDLT2000/gbndLT2000.exe\n\nIt is a Windows program, and running Windows "
          "programs needs wine, which is not installed on this computer. Install it (for example with: sudo apt "
          "install wine) and start the program again.\n\nThe downloaded files are in:\n/tmp/d/GBNDLT2000\n\nYou can "
          "start the program from there by hand.",
          nullptr, MB_OK | MB_ICONERROR, false}},
        {JobNote::CannotOpenFolder,
         "open",
         {"DOrevid could not open the folder\n/tmp/d/GBNDLT2000/gbndLT2000.exe\n\nNo program to open folders was "
          "found on this computer (xdg-open, of the package xdg-utils).\n\nThe downloaded files are in that folder.",
          nullptr, MB_OK | MB_ICONERROR, false}},
    };
    for (const auto& n : notes)
        ExpectBox(WindowNoteBox(n.nNote, m), n.box, n.pszKind);

    ExpectBox(WindowNoteBox(JobNote::ReleaseNotRemembered, m),
              {"The download is complete, but DOrevid could not remember its release, which guards the next download "
               "against an older one:\n/tmp/d/GBNDLT2000/gbndLT2000.exe: owned by another user",
               nullptr, MB_OK | MB_ICONWARNING, false},
              "release");

    JobMessage unpack;
    unpack.nResult = -3;
    unpack.strFolder = "/tmp/d/QD_WIN_E/";
    ExpectBox(WindowNoteBox(JobNote::UnpackFailed, unpack),
              {"The product package could not be unpacked completely: the archive ends too early (error -3).\n\n"
               "Its installation cannot be started. Run DOrevid again to repair it.\n\nThe files are in:\n"
               "/tmp/d/QD_WIN_E/",
               nullptr, MB_OK | MB_ICONERROR, false},
              "unpack");
}
