// What only a real desktop shows: a minimised status window, close requests
// from the window manager, an installer that cannot be started, a held key,
// the texts of a big job. Each of these failed before the program was mended
// for it (a crash, a hang, a second lost per file, silence, a run through
// every page, cut texts).
#include "DesktopFixture.h"

#include "TestFiles.h"

#include <atomic>
#include <iostream>
#include <thread>

namespace desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// openbox maps the status window minimised, as a user who minimises it at
// once would have it.
const char kMinimisedStatus[] = "<application title=\"*Download Status*\"><iconic>yes</iconic></application>";

// When the test asks the window manager to close the status window, every
// 75 ms from then until the job's first question.
enum class Closes {
    Never,
    FromTheStart,             // from the moment the status window is listed
    WhileTheFilesAreChecked,  // from the moment the first file has come
};

const char* NameOf(Closes closes)
{
    switch (closes) {
    case Closes::Never: return "Never";
    case Closes::FromTheStart: return "FromTheStart";
    case Closes::WhileTheFilesAreChecked: return "WhileTheFilesAreChecked";
    }
    return "?";
}

void PrintTo(Closes closes, std::ostream* os)
{
    *os << NameOf(closes);
}

// A job over the English product package that lies on disk already but for
// its first file (setupwE.pak), whose answer the server holds for a second:
// long enough to see the status window, however quickly the job goes. Then
// the job checks the five complete files, unpacks the archive and asks
// whether to run the setup program. With close requests, the last part of
// the last file (qddataC6.z) is missing too and its answer also takes a
// second, so that the job is still under way for a while after the check.
class CompleteFilesTest : public DesktopFixture {
protected:
    struct Run {
        double dSecondsToQuestion = 0;    // from the first file's arrival to the first question
        double dSecondsWatched = 0;       // from Finish on the last page to the question (or giving up)
        bool bStatusIconic = false;       // the status window was seen minimised while the job ran
        bool bStatusShownNormal = false;  // ... or seen mapped normally
        int nCloseRequests = 0;
    };

    // Runs the job on a desktop of its own and answers its closing questions.
    Run RunJob(bool bMinimised, Closes closes = Closes::Never)
    {
        Run run;
        m_pProgram.reset();
        m_pDesktop.reset();
        DesktopOptions options;
        if (bMinimised)
            options.strApplicationRules = kMinimisedStatus;
        StartDesktop(options);
        const fs::path product = Downloads() / "QD_WIN_E";
        m_pSite->WriteCompleteProduct(product, 'E');
        EXPECT_EQ(m_pSite->Parts("setupwE.pak").size(), 1u);
        EXPECT_EQ(m_pSite->Parts("qddataC6.z").size(), 2u);
        const std::string strFirstFile = m_pSite->Parts("setupwE.pak").front();
        const std::string strSlowPart = m_pSite->Parts("qddataC6.z").back();
        fs::remove(product / "setupwE.pak");
        if (closes != Closes::Never)
            fs::resize_file(product / "qddataC6.z", SampleSite::kPartSize);
        // When the first file's answer went out.
        auto pAnswered = std::make_shared<std::atomic<Clock::rep>>(0);
        m_server.SetRequestHook([strFirstFile, strSlowPart, pAnswered](const testsupport::RequestRecord& r) {
            if (r.path != strFirstFile && r.path != strSlowPart)
                return;
            std::this_thread::sleep_for(1s);
            if (r.path == strFirstFile)
                pAnswered->store(Clock::now().time_since_epoch().count());
        });
        m_server.ClearRequests();

        StartProgram();
        Answer("Welcome to DOrevid", {"Return"});
        Answer("Select AutoCAD Version", {"Return"});
        Answer("Select Language", {"Return"});

        // The status window may come and go between two looks once the
        // first file is there; the question is what the job leads to.
        std::optional<WindowInfo> status;
        std::optional<WindowInfo> question;
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + 20s;
        while (!question && m_pProgram->Running() && Clock::now() < deadline) {
            for (const WindowInfo& w : m_pDesktop->Windows()) {
                if (w.pid != m_pProgram->Pid())
                    continue;
                if (w.strTitle == "DOrevid")
                    question = w;
                else if (w.strTitle.find("Download Status") != std::string::npos && !status)
                    status = w;
            }
            if (status && !question) {
                const std::string strState = m_pDesktop->State(status->id);
                run.bStatusIconic |= strState == "Iconic";
                run.bStatusShownNormal |= strState == "Normal";
            }
            const bool bChecking = pAnswered->load() != 0;
            const bool bClose = status && !question &&
                                (closes == Closes::FromTheStart ||
                                 (closes == Closes::WhileTheFilesAreChecked && bChecking));
            if (bClose) {
                m_pDesktop->RequestClose(status->id);
                ++run.nCloseRequests;
                std::this_thread::sleep_for(75ms);
            } else if (!question) {
                std::this_thread::sleep_for(15ms);
            }
        }
        run.dSecondsWatched = std::chrono::duration<double>(Clock::now() - start).count();
        const Clock::time_point answered{Clock::duration(pAnswered->load())};
        run.dSecondsToQuestion = std::chrono::duration<double>(Clock::now() - answered).count();
        if (!question) {
            ADD_FAILURE() << (m_pProgram->Running() ? "DOrevid hangs: no question after 20 s\n"
                                                   : "DOrevid ended before its question: " +
                                                         m_pProgram->Poll()->Describe() + "\n")
                          << DescribeWindows() << ProgramErrors();
            return run;
        }
        Answer("DOrevid", {"n"}, "Do you want to run the installation?");
        Answer("DOrevid", {"Return"}, "by executing SETUP.EXE");
        const std::optional<ExitStatus> ended = WaitForExit();
        EXPECT_TRUE(ended) << "DOrevid did not end after its last message box";
        if (ended) {
            EXPECT_EQ(ended->nExitCode, 0) << ended->Describe() << "\n" << ProgramErrors();
        }
        // Complete files cost no request; each missing piece one.
        EXPECT_EQ(m_pSite->ProductPartRequests(), closes == Closes::Never ? 1 : 2);
        for (const auto& [strName, strData] : m_pSite->ProductFiles('E', false))
            EXPECT_TRUE(SameBytes(testfiles::ReadFile((product / strName).string()), strData)) << strName;
        EXPECT_TRUE(SameBytes(testfiles::ReadFile((product / "setup.exe").string()), m_pSite->SetupExe('E')));
        return run;
    }
};

TEST_F(CompleteFilesTest, MinimisedStatusWindowChecksTheFilesAsFastAsAMappedOne)
{
    const Run mapped = RunJob(false);
    ASSERT_FALSE(HasFailure());
    EXPECT_FALSE(mapped.bStatusIconic);
    const Run minimised = RunJob(true);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(minimised.bStatusIconic) << "the window manager did not minimise the status window";

    std::cout << "Five complete files checked, first file's arrival to the first question: mapped "
              << mapped.dSecondsToQuestion
              << " s, minimised " << minimised.dSecondsToQuestion << " s"
              << (minimised.bStatusShownNormal ? " (the status window did not stay minimised)" : "") << "\n";
    RecordProperty("mapped_seconds", std::to_string(mapped.dSecondsToQuestion));
    RecordProperty("minimised_seconds", std::to_string(minimised.dSecondsToQuestion));
    EXPECT_LE(minimised.dSecondsToQuestion, mapped.dSecondsToQuestion * 1.5 + 1.5);
}

class CloseRequestsTest : public CompleteFilesTest, public ::testing::WithParamInterface<Closes> {};

TEST_P(CloseRequestsTest, NeitherCrashNorHangTheJobAndItEndsNormally)
{
    const Run run = RunJob(true, GetParam());
    EXPECT_TRUE(run.bStatusIconic);
    EXPECT_GE(run.nCloseRequests, 1);
    std::cout << run.nCloseRequests << " close requests in " << run.dSecondsWatched << " s\n";
}

INSTANTIATE_TEST_SUITE_P(MinimisedStatusWindow, CloseRequestsTest,
                         ::testing::Values(Closes::FromTheStart, Closes::WhileTheFilesAreChecked),
                         [](const ::testing::TestParamInfo<Closes>& info) { return std::string(NameOf(info.param)); });

// ---------------------------------------------------------------- no wine

// Yes to "run the installation?" on a system without wine: the user must be
// told what could not be started, what to install and where the files are.
TEST_F(DesktopTest, YesToRunAnInstallerWithoutWineSaysWhatIsMissing)
{
    StartDesktop();
    StartProgram();  // its PATH holds no wine
    // The product and, four Tabs on, the AutoCAD 2000 driver.
    Answer("Welcome to DOrevid", {"Tab", "Tab", "Tab", "Tab", "space", "Return"});
    Answer("Select AutoCAD Version", {"Return"});
    Answer("Select Language", {"Return"});

    struct Installer {
        const char* pszCaption;  // of the question
        const char* pszName;     // what could not be started
        const char* pszFolder;   // where it lies
        const char* pszShot;
    };
    for (const Installer& installer : {Installer{"GBND Setup", "gbnd2000.exe", "GBND2000", "no-wine-driver"},
                                       Installer{"DOrevid", "setup.exe", "QD_WIN_E", "no-wine-product"}}) {
        Answer(installer.pszCaption, {"y"}, "Do you want to run the installation?");
        const std::optional<WindowInfo> box = WaitForWindow("", 5s, true);
        ASSERT_TRUE(box) << "nothing says that " << installer.pszName << " could not be started; "
                         << (m_pProgram->Running() ? "DOrevid goes on" : "DOrevid has ended") << "\n"
                         << DescribeWindows();
        ASSERT_TRUE(m_pDesktop->WaitUntilActive(box->id));
        const fs::path shot = ScreenshotPath(installer.pszShot);
        EXPECT_TRUE(m_pDesktop->Screenshot(box->id, shot));
        EXPECT_NE(m_pDesktop->Tool({"xdotool", "getwindowname", std::to_string(box->id)}).strOut, "\n");
        const std::string strText = ReadText(box->id);
        ASSERT_FALSE(TextHas(strText, "Do you want to run the installation?"))
            << "nothing says that " << installer.pszName << " could not be started: the next question came";
        EXPECT_TRUE(TextHas(strText, installer.pszName)) << strText;
        EXPECT_TRUE(TextHas(strText, "apt install wine")) << strText;
        EXPECT_TRUE(TextHas(strText, installer.pszFolder)) << strText;
        m_answered.insert(box->id);
        m_pDesktop->Keys({"Return"});
        ASSERT_TRUE(m_pDesktop->WaitUntilGone(box->id)) << "the message stays after Enter";
    }
    const std::optional<ExitStatus> ended = WaitForExit();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->nExitCode, 0) << ended->Describe();
}

// ---------------------------------------------------------------- long texts

// A selection of hundreds of megabytes and a download folder with a long
// path: the selection dialog must show the unit of its total, and the status
// window where the files go (the path may be shortened, but not its end).
TEST_F(DesktopTest, SizeAndFolderOfABigJobAreShownWhole)
{
    StartDesktop();
    UseLongDownloadFolder();
    const std::vector<std::string> bigParts = ServeA650MBSelection();
    ASSERT_GT(bigParts.size(), 3u);
    StartProgram();
    const WindowInfo selection = Await("Welcome to DOrevid");
    m_pDesktop->Keys(TickManualAndDriverKeys());
    std::string strText;
    ASSERT_TRUE(WaitUntil(
        [&] {
            strText = ReadText(selection.id);
            return TextHas(strText, "650.00");
        },
        10s))
        << strText;
    EXPECT_TRUE(TextHas(strText, "650.00 MB")) << "the total's unit is cut off:\n" << strText;
    m_pDesktop->Keys({"Return"});
    Answer("Select AutoCAD Version", {"Return"});
    Answer("Select Language", {"Return"});

    const std::optional<WindowInfo> status = WaitForWindow("Download Status", 10s, true);
    ASSERT_TRUE(status) << DescribeWindows();
    ASSERT_TRUE(WaitUntil([&] { return m_server.CountRequests(bigParts[2]) == 1; }, 20s));
    ASSERT_TRUE(WaitUntil(
        [&] {
            strText = ReadText(status->id);
            return TextHas(strText, "qddata.z");
        },
        10s))
        << strText;
    EXPECT_TRUE(TextHas(strText, "QD_WIN_E")) << "the end of the download folder is cut off:\n" << strText;
}

// ---------------------------------------------------------------- a held key

// Enter held down in the selection dialog: the first press ends the dialog,
// the key's repeats must not answer the pages that follow and start the
// download.
TEST_F(DesktopTest, HeldEnterInTheSelectionDoesNotRunThroughThePages)
{
    StartDesktop();
    ASSERT_NE(m_pDesktop->Tool({"xset", "q"}).strOut.find("auto repeat:  on"), std::string::npos)
        << "the X server does not repeat held keys";
    StartProgram();
    const WindowInfo selection = Await("Welcome to DOrevid");
    m_pDesktop->KeyDown("Return");
    std::this_thread::sleep_for(1500ms);  // as long as a person holds the key
    m_pDesktop->KeyUp("Return");
    EXPECT_TRUE(m_pDesktop->WaitUntilGone(selection.id, 2s)) << "the press did not end the selection";

    // Whatever the repeats set going shows within a second.
    const bool bStarted = WaitUntil(
        [&] {
            return WaitForWindow("Download Status", 0ms, true).has_value() || m_pSite->ProductPartRequests() > 0;
        },
        1s);
    std::string strPage;
    for (const char* pszPage : {"Select AutoCAD Version", "Select Language"})
        if (WaitForWindow(pszPage, 0ms))
            strPage = pszPage;
    std::cout << "After the held Enter: " << (strPage.empty() ? "no page" : "\"" + strPage + "\"") << " open, "
              << m_pSite->ProductPartRequests() << " part requests, DOrevid "
              << (m_pProgram->Running() ? "runs" : "has ended: " + m_pProgram->Poll()->Describe()) << "\n";
    EXPECT_FALSE(bStarted) << "the held Enter went through the pages and started the download\n" << DescribeWindows();
    EXPECT_NE(strPage, "") << DescribeWindows();
}

}  // namespace
}  // namespace desktop
