/*
 * Checks that the dialog picks its initial box state from the AutoCAD keys in a Wine prefix's
 * user.reg, and that OK carries the box back into m_bDownload. The fixture points WINEPREFIX at a
 * fresh folder, a test may write user.reg there, and only then does it construct the dialog, since
 * m_bDownload already holds the registry's answer before the dialog is shown. WINEPREFIX belongs
 * to the whole process, so TearDown puts the earlier value back.
 */
#include "ui/AcadFilesDlg.h"

#include "TestFiles.h"
#include "UiTestSupport.h"

#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

constexpr int IDC_DOWNLOAD = 1040;

// A Wine prefix of its own for each case, holding the user's registry file.
class AcadFilesDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("WINEPREFIX");
        // Copied into a string because the later setenv may invalidate getenv's pointer. An unset
        // variable becomes nullopt and stays distinct from one set to an empty string.
        m_oldPrefix = old ? std::optional<std::string>(old) : std::nullopt;
        m_prefix = testfiles::MakeTempDir("dorevid-acad-");
        ASSERT_FALSE(m_prefix.empty());
        setenv("WINEPREFIX", m_prefix.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_oldPrefix)
            setenv("WINEPREFIX", m_oldPrefix->c_str(), 1);
        else
            unsetenv("WINEPREFIX");
        std::filesystem::remove_all(m_prefix);
    }
    void WriteUserReg(const std::string& body)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a dialog reads it. The body must start with its own key line, as the
        // header opens none.
        std::ofstream(m_prefix / "user.reg") << "WINE REGISTRY Version 2\n"
                                                ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
                                             << body;
    }

    std::filesystem::path m_prefix;
    std::optional<std::string> m_oldPrefix;
};

// "CurVer" of n bytes as the registry stores a string: n - 1 characters and the terminator.
std::string CurVerOfBytes(size_t n)
{
    // Needs n of at least 1, since n - 1 would wrap around at zero. For n = 4 the value is "AAA".
    return "\"CurVer\"=\"" + std::string(n - 1, 'A') + "\"\n";
}

struct RegistryCase {
    const char* name;
    std::string userReg;  // empty: no registry file at all
    // Expected in m_bDownload after construction and again after OK, and as the state of the box
    // in between.
    int bExpected;
};

// The registry file's length (its brackets and quotes do not belong in a
// test's name).
void PrintTo(const RegistryCase& c, std::ostream* os)
{
    if (c.userReg.empty())
        *os << "no user.reg";
    else
        *os << "user.reg of " << c.userReg.size() << " bytes";
}

class AcadRegistryTest : public AcadFilesDlgTest, public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(AcadRegistryTest, PreselectsTheBoxWhenAutoCad2004IsRegistered)
{
    // Skipping the write leaves the prefix without a user.reg, which differs from a file that has
    // only the header.
    if (!GetParam().userReg.empty())
        WriteUserReg(GetParam().userReg);
    CAcadFilesDlg dlg;
    EXPECT_EQ(dlg.m_bDownload, GetParam().bExpected);
    const INT_PTR nResult = RunModal(dlg, [](CDialog& d) {
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_DOWNLOAD), static_cast<UINT>(GetParam().bExpected));
        d.ClickDlgItem(IDOK);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(dlg.m_bDownload, GetParam().bExpected);
}

// The doubled backslashes reach the file as pairs, which is how it escapes a single one in a key
// name. NeitherKey carries a CurVer of acceptable length, so only its key name explains the 0. The
// length cases put 31 characters plus terminator on the accepted side and 39 plus terminator on
// the refused side.
INSTANTIATE_TEST_SUITE_P(
    Registry, AcadRegistryTest,
    ::testing::Values(
        RegistryCase{"NoRegistryFile", "", 0},
        RegistryCase{"NeitherKey", "[Software\\\\Autodesk\\\\AutoCAD\\\\R15.0] 1\n" + CurVerOfBytes(8), 0},
        RegistryCase{"AutoCad2004", "[Software\\\\Autodesk\\\\AutoCAD\\\\R16.0] 1\n\"CurVer\"=\"ACAD-201:409\"\n", 1},
        RegistryCase{"OnlyTheLtKey", "[Software\\\\Autodesk\\\\AutoCAD LT\\\\R9] 1\n\"CurVer\"=\"ACADLT-301:409\"\n", 1},
        RegistryCase{"KeyWithoutCurVer", "[Software\\\\Autodesk\\\\AutoCAD\\\\R16.0] 1\n\"Other\"=\"x\"\n", 0},
        RegistryCase{"CurVerOf32Bytes", "[Software\\\\Autodesk\\\\AutoCAD\\\\R16.0] 1\n" + CurVerOfBytes(32), 1},
        RegistryCase{"CurVerOf40Bytes", "[Software\\\\Autodesk\\\\AutoCAD\\\\R16.0] 1\n" + CurVerOfBytes(40), 0},
        // A long value under the first key does not hide a good one under the second.
        RegistryCase{"LongFirstGoodSecond",
                     "[Software\\\\Autodesk\\\\AutoCAD\\\\R16.0] 1\n" + CurVerOfBytes(40) +
                         "\n[Software\\\\Autodesk\\\\AutoCAD LT\\\\R9] 1\n" + CurVerOfBytes(4),
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AcadFilesDlgTest, ClearingAPreselectedBoxGivesZeroAndCancelReturnsCancel)
{
    WriteUserReg("[Software\\\\Autodesk\\\\AutoCAD\\\\R16.0] 1\n\"CurVer\"=\"ACAD-201:409\"\n");
    CAcadFilesDlg dlg;
    // The click below toggles, so it clears the box only if the box starts ticked.
    ASSERT_EQ(dlg.m_bDownload, 1);
    EXPECT_EQ(RunModal(dlg, [](CDialog& d) {
                  SaveDialogPicture(d, "acadfiles");
                  d.ClickDlgItem(IDC_DOWNLOAD);
                  d.ClickDlgItem(IDOK);
              }),
              IDOK);
    EXPECT_EQ(dlg.m_bDownload, 0);

    CAcadFilesDlg cancelled;
    EXPECT_EQ(RunModal(cancelled, [](CDialog& d) { d.ClickDlgItem(IDCANCEL); }), IDCANCEL);
}

TEST_F(AcadFilesDlgTest, OutOfRangeValueLoadsAsCleared)
{
    CAcadFilesDlg dlg;
    // Set after construction to replace the registry's answer. The 5 is neither 0 nor 1, shows as
    // unticked, and OK then writes 0 over it.
    dlg.m_bDownload = 5;
    RunModal(dlg, [](CDialog& d) {
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_DOWNLOAD), BST_UNCHECKED);
        d.ClickDlgItem(IDOK);
    });
    EXPECT_EQ(dlg.m_bDownload, 0);
}

// Alt+D toggles the box by its mnemonic; Esc cancels.
TEST_F(AcadFilesDlgTest, WorksFromTheKeyboard)
{
    CAcadFilesDlg dlg;
    ASSERT_EQ(dlg.m_bDownload, 0);
    EXPECT_EQ(RunModal(dlg, [](CDialog& d) {
                  // Qt delivers a mnemonic only in an active window, so the keys wait for
                  // activation. The box is then awaited before Return, which would otherwise close
                  // the dialog with the old state.
                  WhenActive(d, [&d] {
                      QTest::keyClick(d.GetWidget(), Qt::Key_D, Qt::AltModifier);
                      EXPECT_TRUE(WaitFor([&d] { return d.IsDlgButtonChecked(IDC_DOWNLOAD) == BST_CHECKED; }));
                      QTest::keyClick(Focused(d), Qt::Key_Return);
                  });
              }),
              IDOK);
    EXPECT_EQ(dlg.m_bDownload, 1);

    CAcadFilesDlg escaped;
    EXPECT_EQ(RunModal(escaped, [](CDialog& d) { QTest::keyClick(Focused(d), Qt::Key_Escape); }),
              IDCANCEL);
}

}  // namespace
