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

}  // namespace
}  // namespace desktop
