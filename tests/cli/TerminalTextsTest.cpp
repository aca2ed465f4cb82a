// The command line's words for the job's questions and notes: one row for
// every kind, each whole (every place filled in) and in a terminal's terms.

#include "cli/TerminalTexts.h"
#include "items/Items.h"
#include "platform/system/Launch.h"

#include <gtest/gtest.h>

namespace {

JobMessage Sample()
{
    JobMessage message;
    message.pItem = FindDownloadItem(ITEM_DRV_LT2000);
    message.strFolder = "/home/u/.cache/DOrevid/GBNDLT2000";
    message.strPath = "/home/u/.cache/DOrevid/GBNDLT2000/gbndLT2000.exe";
    message.strProblem = "writable by other users";
    message.nMaxLength = 255;
    message.nResult = static_cast<int>(WINEXEC_BAD_FORMAT);
    return message;
}

}  // namespace

TEST(TerminalTexts, EveryQuestionAndNoteIsWordedWhole)
{
    const JobMessage message = Sample();
    for (const JobQuestion nQuestion :
         {JobQuestion::RunDriverInstaller, JobQuestion::RunProductSetup, JobQuestion::EnglishManual}) {
        const std::string s = TerminalQuestionText(nQuestion, message);
        EXPECT_FALSE(s.empty()) << static_cast<int>(nQuestion);
        EXPECT_EQ(s.find('{'), std::string::npos) << s;
        EXPECT_NE(s.find('?'), std::string::npos) << s;
    }
    for (const JobNote nNote :
         {JobNote::FolderUnusable, JobNote::FolderPathTooLong, JobNote::FolderTooDeep, JobNote::UnpackFailed,
          JobNote::DriverLocation, JobNote::ProductLocation, JobNote::ManualLocation, JobNote::CannotStart,
          JobNote::CannotOpenFolder, JobNote::ReleaseNotRemembered, JobNote::FolderInUse, JobNote::FileNotOnServer,
          JobNote::FileIncomplete}) {
        const std::string s = TerminalNoteText(nNote, message);
        EXPECT_FALSE(s.empty()) << static_cast<int>(nNote);
        EXPECT_EQ(s.find('{'), std::string::npos) << s;
        // A terminal names the program by its command and the files by
        // the names they have on disk.
        EXPECT_EQ(s.find(".EXE"), std::string::npos) << s;
        EXPECT_EQ(s.find("DOrevid.exe"), std::string::npos) << s;
    }
}

TEST(TerminalTexts, NotesCarryTheirData)
{
    const JobMessage message = Sample();
    struct Case {
        JobNote nNote;
        const char* pszText;
    };
    const Case cases[] = {
        {JobNote::DriverLocation,
         "The downloaded file resides in directory:\n/home/u/.cache/DOrevid/GBNDLT2000\n\n"
         "You can start the installation by running gbndLT2000.exe"},
        {JobNote::FolderUnusable,
         "DOrevid cannot use its download folder.\n/home/u/.cache/DOrevid/GBNDLT2000: writable by other users\n"
         "Set --temp to choose another folder (your own, not writable by other users)."},
        {JobNote::FolderTooDeep,
         "The download folder\n/home/u/.cache/DOrevid/GBNDLT2000\nis too deep: the path\n"
         "/home/u/.cache/DOrevid/GBNDLT2000/gbndLT2000.exe\nwould be longer than 255 characters.\n\n"
         "Set --temp to a shorter folder and run DOrevid again."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalNoteText(c.nNote, message), c.pszText);
    EXPECT_NE(TerminalNoteText(JobNote::CannotStart, message).find("needs wine"), std::string::npos);
}

TEST(TerminalTexts, ItemsAndLanguagesByTheirOwnNames)
{
    EXPECT_EQ(TerminalItemName(FindDownloadItem(ITEM_DRV_R13)), "the Gridbind driver for AutoCAD R13");
    EXPECT_EQ(TerminalItemName(FindDownloadItem(ITEM_PRODUCT_WIN)), "the product package");
    EXPECT_EQ(TerminalItemName(nullptr), "a file");
    EXPECT_STREQ(TerminalLanguageName('G'), "German");
    EXPECT_STREQ(TerminalLanguageName('T'), "Chinese (Traditional)");
}

TEST(TerminalTexts, FiguresOfSizesAndTimes)
{
    const struct {
        int64_t nSize;
        const char* pszText;
    } sizes[] = {{-3, "not available"}, {0, "0 bytes"},       {690, "690 bytes"},     {1023, "1023 bytes"},
                 {1024, "1.0 KiB"},     {12800, "12.5 KiB"}, {1048575, "1024.0 KiB"}, {1572864, "1.50 MiB"}};
    for (const auto& c : sizes)
        EXPECT_EQ(SizeText(c.nSize), c.pszText) << c.nSize;
    const struct {
        double dSeconds;
        const char* pszText;
    } times[] = {{0, "0:00"}, {5.9, "0:05"}, {754, "12:34"}, {3723, "1:02:03"}, {-4, "0:00"}};
    for (const auto& t : times)
        EXPECT_EQ(ClockText(t.dSeconds), t.pszText) << t.dSeconds;
    EXPECT_FALSE(TimeLeft(0, 100, 5.0));
    EXPECT_FALSE(TimeLeft(10, 100, 0.5));
    EXPECT_DOUBLE_EQ(*TimeLeft(25, 100, 2.0), 6.0);
    EXPECT_DOUBLE_EQ(*TimeLeft(150, 100, 2.0), 0.0);
}
