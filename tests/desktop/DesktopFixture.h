// The fixture of the desktop tests: a scratch folder, the sample site on the
// loopback test server, a desktop (Xvfb and openbox) and the real DOrevid
// executable started on it, with the steps a person takes through its
// windows.
#pragma once

#include "Desktop.h"
#include "SameBytes.h"
#include "SampleSite.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace desktop {

using testsupport::SameBytes;

class DesktopFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the desktop; ends the test when it cannot.
    void StartDesktop(const DesktopOptions& options = {});
    // Starts DOrevid with the test's settings; extra entries ("NAME=value")
    // are added to its environment or replace what is there.
    void StartProgram(const Env& extra = {});
    // The environment StartProgram gives DOrevid, with extra.
    Env ProgramEnv(const Env& extra = {});
    // Waits for DOrevid to end.
    std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout = 10s);

    // A window of DOrevid that no step has answered yet, whose title is
    // strTitle (or contains it, with bContains).
    std::optional<WindowInfo> WaitForWindow(const std::string& strTitle, std::chrono::milliseconds timeout = 10s,
                                            bool bContains = false);
    // A person looking at a new window: waits for the window titled
    // strTitle and for the focus to be in it, takes the screenshot strShot
    // (when named) and checks (when given) that its text reads strPhrase.
    // The window counts as answered from then on. Ends the test when a stage
    // does not happen.
    WindowInfo Await(const std::string& strTitle, const std::string& strPhrase = "", const std::string& strShot = "");
    // Await, then the keys, then waits until the window has gone.
    WindowInfo Answer(const std::string& strTitle, const std::vector<std::string>& keys,
                      const std::string& strPhrase = "", const std::string& strShot = "");
    // The download folder becomes one whose path is longer than 80 characters.
    void UseLongDownloadFolder();
    // The product, the manual and the AutoCAD 2000 driver come to 650.00 MB,
    // the product's qddata.z being almost all of it; its third part stops
    // coming halfway. Returns qddata.z's part paths.
    std::vector<std::string> ServeA650MBSelection();
    // The selection dialog's focus starts on the product's check box; the
    // keys that tick the manual and the AutoCAD 2000 driver besides it.
    static std::vector<std::string> TickManualAndDriverKeys() { return {"Tab", "Tab", "space", "Tab", "Tab", "space"}; }

    // The text of one of DOrevid's windows (tesseract).
    std::string ReadText(unsigned long id) const
    {
        return m_pDesktop->ReadText(id, static_cast<int>(300 / m_dScale));
    }
    // DOrevid's windows now, for messages.
    std::string DescribeWindows() const;
    // The download folder ($DOREVID_TEMP).
    const std::filesystem::path& Downloads() const { return m_downloads; }
    std::filesystem::path ScreenshotPath(const std::string& strName) const;
    std::string ProgramErrors() const;
    // Folders the stand-in for xdg-open was asked to open, one a line.
    std::string OpenedFolders() const;

    std::filesystem::path m_scratch;
    std::filesystem::path m_downloads;
    testsupport::TestServer m_server;
    std::unique_ptr<SampleSite> m_pSite;
    std::unique_ptr<Desktop> m_pDesktop;
    std::unique_ptr<Process> m_pProgram;
    std::set<unsigned long> m_answered;
    double m_dScale = 1.0;  // QT_SCALE_FACTOR of the program, for reading its text
    int m_nRun = 0;
};

// The suites: DesktopTest, and any suite whose name ends in PendingTest for
// behaviour that is not mended yet, which the build labels so that the
// normal run leaves it out (none today). A test moves to DesktopTest once it
// passes.
class DesktopTest : public DesktopFixture {};

}  // namespace desktop
