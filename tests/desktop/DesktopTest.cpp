// DOrevid as a person uses it: the real executable on a desktop of the
// test's own, every dialog and message box answered with keys, against the
// sample site on the loopback test server.
#include "DesktopFixture.h"

#include "TestFiles.h"

#include <condition_variable>
#include <mutex>

namespace desktop {
namespace {

namespace fs = std::filesystem;

std::string Local(const fs::path& path)
{
    return testfiles::ReadFile(path.string());
}

// ---------------------------------------------------------------- a whole job

TEST_F(DesktopTest, WholeJobByKeyboardLeavesTheServedFilesAndEndsWithZero)
{
    StartDesktop();
    StartProgram();

    // The product is ticked already; the manual and the AutoCAD 2000 driver
    // are ticked with Tab and space, then Enter presses "Next >".
    std::vector<std::string> keys = TickManualAndDriverKeys();
    keys.push_back("Return");
    Answer("Welcome to DOrevid", keys);
    // The AutoCAD 2004 files: the focus starts on OK, the check box is two
    // Tabs on. (Its mnemonic Alt+D clicks it 100 ms later, as Qt animates a
    // shortcut's click, so an Enter right after it would win.) German with
    // the arrow key in the language radios.
    Answer("Select AutoCAD Version", {"Tab", "Tab", "space", "Return"});
    Answer("Select Language", {"Down", "Return"});

    // There is no German manual: the English one instead.
    Answer("Select Language", {"Return"}, "download the English manual instead?");
    // The driver comes after the manual; its installer is not run.
    Answer("GBND Setup", {"n"}, "Do you want to run the installation?");
    Answer("GBND Setup", {"Return"}, "by executing GBND2000.EXE");
    // The closing questions of the product and the manual.
    Answer("DOrevid", {"n"}, "Do you want to run the installation?");
    Answer("DOrevid", {"Return"}, "by executing SETUP.EXE");
    Answer("DOrevid", {"Return"}, "The downloaded manual resides in directory");

    const std::optional<ExitStatus> status = WaitForExit();
    ASSERT_TRUE(status) << "DOrevid did not end after the last message box";
    EXPECT_EQ(status->nExitCode, 0) << status->Describe() << "\n" << ProgramErrors();

    // Every file as the server has it: the German package with the AutoCAD
    // 2004 data file, the unpacked archive, the manual and the driver.
    const fs::path product = Downloads() / "QD_WIN_G";
    for (const auto& [strName, strData] : m_pSite->ProductFiles('G', true))
        EXPECT_TRUE(SameBytes(Local(product / strName), strData)) << strName;
    EXPECT_TRUE(SameBytes(Local(product / "setup.exe"), m_pSite->SetupExe('G')));
    EXPECT_FALSE(fs::exists(Downloads() / "QD_WIN_E"));
    EXPECT_TRUE(SameBytes(Local(Downloads() / "ManualWIN_G/manual_e.pdf"), m_pSite->Manual()));
    EXPECT_TRUE(SameBytes(Local(Downloads() / "GBND2000/gbnd2000.exe"), m_pSite->Driver("gbnd2000.exe")));
    EXPECT_FALSE(fs::exists(Downloads() / "GBND14"));
    // The manual's folder is opened at the end.
    EXPECT_EQ(OpenedFolders(), (Downloads() / "ManualWIN_G").string() + "\n");
}

// ---------------------------------------------------------------- Cancel

TEST_F(DesktopTest, CancelWhileTheServerStallsEndsAtOnceAndTheNextRunResumes)
{
    // The third of qddata.z's four parts stops coming halfway and the
    // connection stays open.
    const std::vector<std::string> parts = m_pSite->Parts("qddata.z");
    ASSERT_EQ(parts.size(), 4u);
    m_server.SetBehaviour(parts[2], testsupport::Behaviour().StallAfter(SampleSite::kPartSize / 2, 30s));

    StartDesktop();
    StartProgram();
    Answer("Welcome to DOrevid", {"Return"});
    Answer("Select AutoCAD Version", {"Return"});
    Answer("Select Language", {"Return"});
    const std::optional<WindowInfo> status = WaitForWindow("Download Status", 10s, true);
    ASSERT_TRUE(status) << DescribeWindows();
    ASSERT_TRUE(WaitUntil([&] { return m_server.CountRequests(parts[2]) == 1; }, 10s))
        << "the stalled part was not asked for";

    // Cancel is the status window's only button and has the focus.
    ASSERT_TRUE(m_pDesktop->Activate(status->id));
    m_pDesktop->Keys({"space"});
    Await("DOrevid", "Do you really want to abort the download?");
    const auto yes = std::chrono::steady_clock::now();
    m_pDesktop->Keys({"Return"});
    const std::optional<ExitStatus> cancelled = WaitForExit(10s);
    ASSERT_TRUE(cancelled) << "DOrevid did not end after the cancel; windows:\n" << DescribeWindows();
    const auto nEndMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - yes).count();
    EXPECT_LE(nEndMs, 2000) << "from Yes to the end of the program";
    EXPECT_EQ(cancelled->nSignal, 0) << cancelled->Describe();
    // The two whole parts lie on disk; nothing after the stalled part came.
    EXPECT_TRUE(SameBytes(Local(Downloads() / "QD_WIN_E/qddata.z"),
                          m_pSite->Data("qddata.z").substr(0, 2 * SampleSite::kPartSize)));
    EXPECT_FALSE(fs::exists(Downloads() / "QD_WIN_E/setup.exe"));
    EXPECT_EQ(m_server.CountRequests(parts[3]), 0);

    // Again with the server well: only what is missing is asked for.
    m_server.SetBehaviour(parts[2], testsupport::Behaviour());
    m_server.ClearRequests();
    StartProgram();
    Answer("Welcome to DOrevid", {"Return"});
    Answer("Select AutoCAD Version", {"Return"});
    Answer("Select Language", {"Return"});
    Answer("DOrevid", {"n"}, "Do you want to run the installation?");
    Answer("DOrevid", {"Return"}, "by executing SETUP.EXE");
    const std::optional<ExitStatus> done = WaitForExit();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->nExitCode, 0) << done->Describe();
    const int nExpected[] = {0, 0, 1, 1};
    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(m_server.CountRequests(parts[i]), nExpected[i]) << parts[i];
    for (const auto& [strName, strData] : m_pSite->ProductFiles('E', false))
        EXPECT_TRUE(SameBytes(Local(Downloads() / "QD_WIN_E" / strName), strData)) << strName;
    EXPECT_TRUE(SameBytes(Local(Downloads() / "QD_WIN_E/setup.exe"), m_pSite->SetupExe('E')));
}

// ---------------------------------------------------------------- leaving

// Esc on each of the first dialogs ends the program without a message.
TEST_F(DesktopTest, EscOnTheFirstDialogsEndsTheProgram)
{
    testsupport::LinkModel link;
    link.latency = 300ms;
    m_server.SetLinkModel(link);
    StartDesktop();
    const std::vector<std::vector<std::string>> pagesBefore = {{}, {"Return"}, {"Return", "Return"}};
    const char* titles[] = {"Welcome to DOrevid", "Select AutoCAD Version", "Select Language"};
    for (size_t n = 0; n < pagesBefore.size(); ++n) {
        SCOPED_TRACE(titles[n]);
        StartProgram();
        for (size_t k = 0; k < n; ++k)
            Answer(titles[k], {"Return"});
        const WindowInfo w = Await(titles[n]);
        const auto esc = std::chrono::steady_clock::now();
        m_pDesktop->Keys({"Escape"});
        const std::optional<ExitStatus> status = WaitForExit(20s);
        ASSERT_TRUE(status) << DescribeWindows();
        const auto nMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - esc).count();
        std::cerr << titles[n] << ": ended " << nMs << " ms after Esc\n";
        EXPECT_EQ(status->nExitCode, 0) << status->Describe();
        (void)w;
    }
}

// ---------------------------------------------------------------- one job per folder

// While one DOrevid downloads, a second on the same folder, the dialog
// program or the command line, is told which process has the folder and
// ends without fetching anything.
TEST_F(DesktopTest, SecondProgramOnTheSameFolderIsToldWhichProcessHasItAndEnds)
{
    const std::vector<std::string> parts = m_pSite->Parts("qddata.z");
    ASSERT_EQ(parts.size(), 4u);
    m_server.SetBehaviour(parts[2], testsupport::Behaviour().StallAfter(SampleSite::kPartSize / 2, 30s));

    StartDesktop();
    StartProgram();
    Answer("Welcome to DOrevid", {"Return"});
    Answer("Select AutoCAD Version", {"Return"});
    Answer("Select Language", {"Return"});
    ASSERT_TRUE(WaitForWindow("Download Status", 10s, true)) << DescribeWindows();
    ASSERT_TRUE(WaitUntil([&] { return m_server.CountRequests(parts[2]) == 1; }, 10s))
        << "the stalled part was not asked for";
    const std::unique_ptr<Process> pFirst = std::move(m_pProgram);
    const std::string strHolder = "process " + std::to_string(pFirst->Pid());
    const int nRequestsBefore = m_server.CountRequests(parts[0]) + m_server.CountRequests(parts[3]);

    // The command line: exit code 3, and the words on standard error.
    Env cliEnv = ProgramEnv({"QT_QPA_PLATFORM=no-such-platform"});
    cliEnv.erase(std::remove_if(cliEnv.begin(), cliEnv.end(),
                                [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; }),
                 cliEnv.end());
    const ToolResult cli = RunTool({DOREVID_EXE, "--unattended", "--items", "product", "-q"}, cliEnv, 30s);
    EXPECT_EQ(cli.nExitCode, 3) << cli.strErr;
    EXPECT_TRUE(TextHas(cli.strErr, "is in use by another DOrevid (" + strHolder + ")")) << cli.strErr;
    EXPECT_TRUE(TextHas(cli.strErr, Downloads().string())) << cli.strErr;

    // The dialog program: its box, then the end.
    StartProgram();
    Answer("Welcome to DOrevid", {"Return"});
    Answer("Select AutoCAD Version", {"Return"});
    Answer("Select Language", {"Return"});
    Answer("DOrevid", {"Return"}, "is in use by another DOrevid (" + strHolder + ")", "folder-in-use");
    const std::optional<ExitStatus> second = WaitForExit();
    ASSERT_TRUE(second) << "the second DOrevid did not end; windows:\n" << DescribeWindows();
    EXPECT_EQ(second->nSignal, 0) << second->Describe();

    // Neither asked for a part; the first still runs and holds the folder.
    EXPECT_EQ(m_server.CountRequests(parts[0]) + m_server.CountRequests(parts[3]), nRequestsBefore);
    EXPECT_TRUE(pFirst->Running());
    EXPECT_EQ(Local(Downloads() / ".DOrevid.lock"), std::to_string(pFirst->Pid()) + "\n");
}

// ---------------------------------------------------------------- screenshots

// Holds the answer to one request path until released (or for 10 s at most),
// so that what the program shows while it waits can be looked at.
class HeldRequest {
public:
    HeldRequest(testsupport::TestServer& server, const std::string& strPath) : m_server(server)
    {
        std::shared_ptr<State> pState = m_pState;
        m_server.SetRequestHook([pState, strPath](const testsupport::RequestRecord& r) {
            if (r.path != strPath)
                return;
            std::unique_lock<std::mutex> lock(pState->mutex);
            pState->released.wait_for(lock, 10s, [&] { return pState->bReleased; });
        });
    }
    ~HeldRequest() { Release(); }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            m_pState->bReleased = true;
        }
        m_pState->released.notify_all();
        m_server.SetRequestHook(nullptr);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool bReleased = false;
    };
    testsupport::TestServer& m_server;
    std::shared_ptr<State> m_pState = std::make_shared<State>();
};

class ScreenshotTest : public DesktopFixture, public ::testing::WithParamInterface<std::string> {
protected:
    std::string Shot(const std::string& strName) const { return GetParam() + "x-" + strName; }
};

// A picture of every window of the program, at the scale of the parameter,
// with a selection of 650 MB and a download folder with a long path: for a
// person to look at (build/tests/desktop/screenshots/). Two runs: one that
// is cancelled while the big package comes, one that ends normally.
TEST_P(ScreenshotTest, EveryWindowOfTheProgram)
{
    DesktopOptions options;
    options.nWidth = 1920;
    options.nHeight = 1200;
    StartDesktop(options);
    UseLongDownloadFolder();
    const Env scale = {"QT_SCALE_FACTOR=" + GetParam()};
    const std::vector<std::string> bigParts = ServeA650MBSelection();
    ASSERT_GT(bigParts.size(), 3u);

    {
        // The notice stands while the catalogue is on its way.
        HeldRequest catalogue(m_server, std::string(kProductPath) + "netsetup.lib");
        StartProgram(scale);
        const std::optional<WindowInfo> notice = WaitForWindow("DOrevid");
        ASSERT_TRUE(notice) << DescribeWindows();
        EXPECT_TRUE(m_pDesktop->Screenshot(notice->id, ScreenshotPath(Shot("01-connecting"))));
        m_answered.insert(notice->id);
    }

    // Nothing ticked, then the three items.
    Answer("Welcome to DOrevid", {"space", "Return"}, "", Shot("02-selection"));
    // A box without a caption: Qt titles it with the program's name.
    Answer("DOrevid", {"Return"}, "You must select at least one item to proceed!", Shot("03-nothing-selected"));
    const WindowInfo selection = Await("Welcome to DOrevid");
    std::vector<std::string> keys = TickManualAndDriverKeys();
    keys.insert(keys.begin(), "space");
    m_pDesktop->Keys(keys);
    std::string strText;
    EXPECT_TRUE(WaitUntil(
        [&] {
            strText = ReadText(selection.id);
            // The number only: the label is too narrow for "650.00 MB" and
            // cuts the unit off (a pending test shows it).
            return TextHas(strText, "650.00");
        },
        10s))
        << strText;
    EXPECT_TRUE(m_pDesktop->Screenshot(selection.id, ScreenshotPath(Shot("04-selection-650MB"))));
    m_pDesktop->Keys({"Return"});
    Answer("Select AutoCAD Version", {"Return"}, "", Shot("05-autocad-2004"));
    Answer("Select Language", {"Return"}, "", Shot("06-language"));

    // The status window while the big file's third part has stalled.
    const std::optional<WindowInfo> status = WaitForWindow("Download Status", 10s, true);
    ASSERT_TRUE(status) << DescribeWindows();
    ASSERT_TRUE(WaitUntil([&] { return m_server.CountRequests(bigParts[2]) == 1; }, 20s));
    EXPECT_TRUE(m_pDesktop->Activate(status->id));
    strText.clear();
    EXPECT_TRUE(WaitUntil(
        [&] {
            strText = ReadText(status->id);
            return TextHas(strText, "qddata.z");
        },
        10s))
        << strText;
    EXPECT_TRUE(m_pDesktop->Screenshot(status->id, ScreenshotPath(Shot("07-status"))));
    m_answered.insert(status->id);
    m_pDesktop->Keys({"space"});
    Answer("DOrevid", {"Return"}, "Do you really want to abort the download?", Shot("08-abort-question"));
    std::optional<ExitStatus> ended = WaitForExit();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->nSignal, 0) << ended->Describe();

    // A small package to the end: German, so the manual falls back to English.
    m_server.SetBehaviour(bigParts[2], testsupport::Behaviour());
    m_pSite = std::make_unique<SampleSite>(m_server);
    fs::remove_all(Downloads() / "QD_WIN_E");
    StartProgram(scale);
    keys = TickManualAndDriverKeys();
    keys.push_back("Return");
    Answer("Welcome to DOrevid", keys);
    Answer("Select AutoCAD Version", {"Return"});
    Answer("Select Language", {"Down", "Return"});
    // The texts are read where the long folder shows; the whole job's
    // test reads the others.
    Answer("Select Language", {"Return"}, "", Shot("09-manual-in-english"));
    Answer("GBND Setup", {"n"}, "", Shot("10-driver-question"));
    Answer("GBND Setup", {"Return"}, "how-the-windows-show-it/GBND2000", Shot("11-driver-folder"));
    Answer("DOrevid", {"n"}, "", Shot("12-product-question"));
    Answer("DOrevid", {"Return"}, "how-the-windows-show-it/QD_WIN_G/", Shot("13-product-folder"));
    // The long folder is shown to its end.
    Answer("DOrevid", {"Return"}, "how-the-windows-show-it/ManualWIN_G", Shot("14-manual-folder"));
    ended = WaitForExit();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->nExitCode, 0) << ended->Describe();
}

INSTANTIATE_TEST_SUITE_P(Scale, ScreenshotTest, ::testing::Values("1", "1.5", "2"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string strName = info.param + "x";
                             std::replace(strName.begin(), strName.end(), '.', '_');
                             return strName;
                         });

}  // namespace
}  // namespace desktop
