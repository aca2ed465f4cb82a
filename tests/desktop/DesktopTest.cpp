// DOrevid as a person uses it: the real executable on a desktop of the
// test's own, every dialog and message box answered with keys, against the
// sample site on the loopback test server.
#include "DesktopFixture.h"

#include "TestFiles.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// Two byte strings are equal; on failure says how they differ, not what they hold.
::testing::AssertionResult SameBytes(const std::string& strActual, const std::string& strExpected)
{
    if (strActual == strExpected)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < strActual.size() && i < strExpected.size() && strActual[i] == strExpected[i])
        ++i;
    return ::testing::AssertionFailure() << strActual.size() << " bytes where " << strExpected.size()
                                         << " were expected, first difference at " << i;
}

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

TEST_F(DesktopTest, CancelDuringAStalledPartEndsAtOnceAndTheNextRunResumes)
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
    ASSERT_TRUE(WaitUntil([&] { return m_server.CountRequests(parts[2]) == 1; }, 10s)) << "the stalled part was not asked for";

    // Cancel is the status window's only button and has the focus.
    ASSERT_TRUE(m_pDesktop->Activate(status->id));
    m_pDesktop->Keys({"space"});
    Await("DOrevid", "Do you really want to abort the download?");
    const auto yes = std::chrono::steady_clock::now();
    m_pDesktop->Keys({"Return"});
    const std::optional<ExitStatus> cancelled = WaitForExit(10s);
    ASSERT_TRUE(cancelled) << "DOrevid did not end after the cancel; windows:\n" << DescribeWindows();
    const auto nEndMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - yes).count();
    EXPECT_LE(nEndMs, 2000) << "from Yes to the end of the program";
    EXPECT_EQ(cancelled->nSignal, 0) << cancelled->Describe();
    // The two whole parts lie on disk; nothing after the stalled part came.
    EXPECT_TRUE(SameBytes(Local(Downloads() / "QD_WIN_E/qddata.z"), m_pSite->Data("qddata.z").substr(0, 2 * SampleSite::kPartSize)));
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

}  // namespace
}  // namespace desktop
