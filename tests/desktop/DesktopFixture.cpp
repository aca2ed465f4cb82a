#include "DesktopFixture.h"

#include "TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace desktop {

namespace fs = std::filesystem;

namespace {

// A step that did not happen ends the test at once: GoogleTest reports the
// exception's text as the failure, and TearDown still runs.
[[noreturn]] void StepFailed(const std::string& strWhat)
{
    throw std::runtime_error(strWhat);
}

}  // namespace

void DesktopFixture::SetUp()
{
    // An empty TMPDIR counts as unset. mkdtemp then replaces the six X in place, so strTemplate
    // holds the real folder name afterwards.
    const char* pszTmp = std::getenv("TMPDIR");
    std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/dorevid-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
    m_scratch = strTemplate;
    m_downloads = m_scratch / "downloads";
    fs::create_directories(m_downloads);
    fs::permissions(m_downloads, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(m_scratch / "wine");
    fs::create_directories(m_scratch / "bin");
    // The manual's folder is opened with xdg-open: this one only notes it.
    const fs::path opener = m_scratch / "bin/xdg-open";
    // The script gets by with the shell's built-in printf, because the program's PATH holds
    // nothing but this bin folder. It appends one line a call, so calls from several runs add up.
    testfiles::WriteFile(opener.string(),
                         "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (m_scratch / "opened.txt").string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    m_pSite = std::make_unique<SampleSite>(m_server);
}

void DesktopFixture::TearDown()
{
    // The picture and the window list need the live desktop, so they come before the resets below.
    if (HasFailure() && m_pDesktop && m_pDesktop->Ready()) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string strName = std::string("failed-") + info->test_suite_name() + "-" + info->name();
        // Names of parameterised tests hold slashes, which would be read as folders:
        // "Scale/ScreenshotTest" becomes "Scale-ScreenshotTest".
        for (char& ch : strName)
            if (ch == '/')
                ch = '-';
        const fs::path shot = ScreenshotPath(strName);
        m_pDesktop->Screenshot(0, shot);
        std::cerr << "The screen when the test failed: " << shot << "\nWindows:\n"
                  << DescribeWindows() << "DOrevid's standard error:\n"
                  << ProgramErrors() << "\n";
    }
    // The program goes first, while its display still exists, then the desktop, and last the
    // folder that holds the files of both. With the error code, a folder that cannot be removed
    // does not throw.
    m_pProgram.reset();
    m_pDesktop.reset();
    std::error_code ec;
    fs::remove_all(m_scratch, ec);
}

void DesktopFixture::StartDesktop(const DesktopOptions& options)
{
    m_pDesktop = std::make_unique<Desktop>(m_scratch / "desktop", options);
    if (!m_pDesktop->Ready())
        StepFailed("no desktop: " + m_pDesktop->Error());
}

void DesktopFixture::StartProgram(const Env& extra)
{
    if (!m_pDesktop || !m_pDesktop->Ready())
        StepFailed("DOrevid needs a desktop");
    const Env env = ProgramEnv(extra);
    const std::string strScale = EnvValue(env, "QT_SCALE_FACTOR");
    m_dScale = strScale.empty() ? 1.0 : std::max(1.0, std::atof(strScale.c_str()));
    // A new client gets the same window ids as the one before it.
    m_answered.clear();
    ++m_nRun;
    const std::string strLog = (m_scratch / ("dorevid-" + std::to_string(m_nRun))).string();
    m_pProgram =
        std::make_unique<Process>(std::vector<std::string>{DOREVID_EXE}, env, strLog + ".out", strLog + ".err");
    if (!m_pProgram->Started())
        StepFailed(m_pProgram->StartError());
}

Env DesktopFixture::ProgramEnv(const Env& extra)
{
    if (!m_pDesktop || !m_pDesktop->Ready())
        StepFailed("DOrevid needs a desktop");
    Env env = {
        "DISPLAY=" + m_pDesktop->Display(),
        "DOREVID_SERVER=" + m_server.BaseUrl(),
        "DOREVID_TEMP=" + m_downloads.string(),
        "WINEPREFIX=" + (m_scratch / "wine").string(),
        "LANG=C",
        "QT_QPA_PLATFORM=xcb",
        "HOME=" + (m_scratch / "desktop/home").string(),
        "XDG_RUNTIME_DIR=" + (m_scratch / "desktop/runtime").string(),
        // Only the stand-in xdg-open: no wine, so a Windows installer cannot run.
        "PATH=" + (m_scratch / "bin").string(),
    };
    // A sanitizer build reports through these.
    for (const char* pszName : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* pszValue = std::getenv(pszName))
            SetEnv(env, pszName, pszValue);
    // On a real X server Qt's xcb plugin has libxkbcommon-x11 read the
    // keymap's names with strndup from buffers that end without a zero;
    // strict string checks take that for an overflow. It is not our code.
    if (!EnvValue(env, "ASAN_OPTIONS").empty())
        SetEnv(env, "ASAN_OPTIONS", EnvValue(env, "ASAN_OPTIONS") + ":strict_string_checks=0");
    // LeakSanitizer: the run's own suppressions and what libdbus keeps until
    // the process ends (Qt looks for a session bus on a real X server).
    const fs::path leaks = m_scratch / "lsan.supp";
    std::string strSuppressions = "leak:libdbus-1.so\n";
    std::string strLeakOptions = "suppressions=" + leaks.string();
    std::istringstream options(EnvValue(env, "LSAN_OPTIONS"));
    for (std::string strOption; std::getline(options, strOption, ':');) {
        if (strOption.rfind("suppressions=", 0) == 0)
            strSuppressions += testfiles::ReadFile(strOption.substr(strOption.find('=') + 1)) + "\n";
        else if (!strOption.empty())
            strLeakOptions += ":" + strOption;
    }
    testfiles::WriteFile(leaks.string(), strSuppressions);
    SetEnv(env, "LSAN_OPTIONS", strLeakOptions);
    for (const std::string& entry : extra) {
        const size_t eq = entry.find('=');
        SetEnv(env, entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

// Has to be called before StartProgram, which hands the path to the program once, as DOREVID_TEMP.
void DesktopFixture::UseLongDownloadFolder()
{
    // ScreenshotTest looks for the end of this name in the message boxes, so the two have to
    // change together.
    m_downloads = m_scratch / "downloads-kept-in-a-folder-with-a-rather-long-name-to-see-how-the-windows-show-it";
    if (m_downloads.string().size() < 80)
        StepFailed("the long download folder is shorter than 80 characters: " + m_downloads.string());
    fs::create_directories(m_downloads);
    fs::permissions(m_downloads, fs::perms::owner_all, fs::perm_options::replace);
}

std::vector<std::string> DesktopFixture::ServeA650MBSelection()
{
    // 650 << 20 is 681,574,400 bytes. The manual and the driver are taken off, so that the three
    // items together come to that sum.
    m_pSite = std::make_unique<SampleSite>(m_server, (650 << 20) - SampleSite::kManualSize - SampleSite::kDriverSize);
    const std::vector<std::string> parts = m_pSite->Parts("qddata.z");
    if (parts.size() > 2)
        m_server.SetBehaviour(parts[2], testsupport::Behaviour().StallAfter(4 << 20, 30s));
    return parts;
}

// An empty result means that the time ran out or that no program was started.
std::optional<ExitStatus> DesktopFixture::WaitForExit(std::chrono::milliseconds timeout)
{
    return m_pProgram ? m_pProgram->WaitFor(timeout) : std::nullopt;
}

std::optional<WindowInfo> DesktopFixture::WaitForWindow(const std::string& strTitle, std::chrono::milliseconds timeout,
                                                        bool bContains)
{
    const pid_t pid = m_pProgram ? m_pProgram->Pid() : -1;
    return m_pDesktop->WaitForWindow(
        [&](const WindowInfo& w) {
            // The process id keeps out windows of other programs, and m_answered keeps out a box
            // that was dealt with but may still be closing.
            if (w.pid != pid || m_answered.count(w.id))
                return false;
            return bContains ? w.strTitle.find(strTitle) != std::string::npos : w.strTitle == strTitle;
        },
        timeout);
}

WindowInfo DesktopFixture::Await(const std::string& strTitle, const std::string& strPhrase, const std::string& strShot)
{
    std::optional<WindowInfo> w;
    // A window that goes before it is looked at was not the one meant: the
    // connecting notice has the program's title too, and under load it
    // stays long enough to be found first. The next window of the title is.
    for (int nTry = 0;; ++nTry) {
        w = WaitForWindow(strTitle);
        if (!w)
            StepFailed("no window titled \"" + strTitle + "\" appeared; DOrevid's windows:\n" + DescribeWindows() +
                       (m_pProgram->Running() ? "" : "DOrevid has ended: " + m_pProgram->Poll()->Describe()));
        const bool bActive = m_pDesktop->WaitUntilActive(w->id);
        // A picture is tried only once the window has the focus. Without the focus bShot is true,
        // and the failure text below goes by bActive alone.
        const bool bShot = !bActive || strShot.empty() || m_pDesktop->Screenshot(w->id, ScreenshotPath(strShot));
        if (bActive && bShot)
            break;
        // Only a window that has vanished is worth another try; one that is still there has really
        // failed. With nTry at 0 to 3, the fourth window lost in this way ends the test.
        const std::vector<WindowInfo> now = m_pDesktop->Windows();
        const bool bGone = std::none_of(now.begin(), now.end(), [&](const WindowInfo& x) { return x.id == w->id; });
        if (!bGone || nTry >= 3)
            StepFailed(bActive ? "no screenshot of \"" + strTitle + "\"" : "\"" + strTitle + "\" did not get the focus");
        // Marked so that the next search passes over the lost window.
        m_answered.insert(w->id);
    }
    if (!strPhrase.empty()) {
        const std::string strText = ReadText(w->id);
        if (!TextHas(strText, strPhrase))
            StepFailed("\"" + strTitle + "\" does not read \"" + strPhrase + "\"; it reads:\n" + strText);
    }
    // Marked before Answer sends its keys, so a following box with the same title is not mistaken
    // for this one.
    m_answered.insert(w->id);
    return *w;
}

WindowInfo DesktopFixture::Answer(const std::string& strTitle, const std::vector<std::string>& keys,
                                  const std::string& strPhrase, const std::string& strShot)
{
    // Keys names no window, so the keys go wherever the focus is. Await has to confirm the focus
    // first.
    const WindowInfo w = Await(strTitle, strPhrase, strShot);
    m_pDesktop->Keys(keys);
    if (!m_pDesktop->WaitUntilGone(w.id))
        StepFailed("\"" + strTitle + "\" is still open after the keys");
    return w;
}

std::string DesktopFixture::DescribeWindows() const
{
    // Failure messages are built at any stage, even before a desktop exists, so this must not rely
    // on one.
    if (!m_pDesktop || !m_pDesktop->Ready())
        return "(no desktop)\n";
    std::ostringstream s;
    if (const std::string strHealth = m_pDesktop->Health(); !strHealth.empty())
        s << "  " << strHealth << "\n";
    const pid_t pid = m_pProgram ? m_pProgram->Pid() : -1;
    for (const WindowInfo& w : m_pDesktop->Windows())
        s << "  " << w.Hex() << (w.pid == pid ? " DOrevid" : " other") << " " << m_pDesktop->State(w.id)
          << " \"" << w.strTitle << "\"\n";
    return s.str();
}

fs::path DesktopFixture::ScreenshotPath(const std::string& strName) const
{
    // The folder is fixed when the test is built and lies outside m_scratch, so the pictures
    // outlive TearDown.
    const fs::path dir = DESKTOP_SCREENSHOT_DIR;
    fs::create_directories(dir);
    return dir / (strName + ".png");
}

std::string DesktopFixture::ProgramErrors() const
{
    // Only the latest run's log is read, and before the first run there is none.
    if (m_nRun == 0)
        return {};
    return testfiles::ReadFile((m_scratch / ("dorevid-" + std::to_string(m_nRun) + ".err")).string());
}

std::string DesktopFixture::OpenedFolders() const
{
    return testfiles::ReadFile((m_scratch / "opened.txt").string());
}

}  // namespace desktop
