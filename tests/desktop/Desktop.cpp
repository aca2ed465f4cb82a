#include "Desktop.h"

#include "ServerProcess.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace desktop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How often a condition on the desktop is looked at again. Each look runs a
// tool (a few milliseconds), so this keeps the X server from being flooded.
constexpr auto kPollInterval = 15ms;

// openbox's configuration: one desktop, new windows get the focus, no key or
// mouse bindings of its own (so that every key reaches the program), and the
// test's window rules.
std::string OpenboxConfig(const std::string& strRules)
{
    // The rules go in verbatim, so they must be well-formed XML. An empty string just leaves the
    // applications element empty.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
           "  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
           "  <placement><policy>Smart</policy><center>yes</center></placement>\n"
           "  <desktops><number>1</number></desktops>\n"
           "  <keyboard></keyboard>\n"
           "  <mouse></mouse>\n"
           "  <applications>\n" +
           strRules +
           "\n  </applications>\n"
           "</openbox_config>\n";
}

std::string ReadWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // If the file cannot be opened, nothing is inserted and the result is "", so an error message
    // built from a log simply ends without it.
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string WindowInfo::Hex() const
{
    // The longest result is "0x", 16 digits and the terminator, 19 bytes. Shorter ids are padded
    // to eight digits: 0x400010 becomes "0x00400010".
    char sz[32];
    std::snprintf(sz, sizeof sz, "0x%08lx", id);
    return sz;
}

Desktop::Desktop(const fs::path& scratch, const DesktopOptions& options) : m_scratch(scratch)
{
    fs::create_directories(m_scratch / "home");
    fs::create_directories(m_scratch / "runtime");
    fs::permissions(m_scratch / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    const std::string strXvfb = FindOnPath("Xvfb");
    const std::string strOpenbox = FindOnPath("openbox");
    for (const char* pszTool : {"xdotool", "wmctrl", "xprop", "xset", "xwininfo", "import", "convert", "tesseract"}) {
        if (FindOnPath(pszTool).empty()) {
            Fail(std::string(pszTool) + " is not installed; scripts/install-deps installs it");
            return;
        }
    }
    if (strXvfb.empty() || strOpenbox.empty()) {
        Fail(std::string(strXvfb.empty() ? "Xvfb" : "openbox") +
             " is not installed; the desktop tests need it (scripts/install-deps installs it)");
        return;
    }

    const char* pszPath = std::getenv("PATH");
    Env base = {std::string("PATH=") + (pszPath ? pszPath : "/usr/bin:/bin"),
                "HOME=" + (m_scratch / "home").string(),
                "XDG_CONFIG_HOME=" + (m_scratch / "home/.config").string(),
                "XDG_CACHE_HOME=" + (m_scratch / "home/.cache").string(),
                "XDG_DATA_HOME=" + (m_scratch / "home/.local/share").string(),
                "XDG_RUNTIME_DIR=" + (m_scratch / "runtime").string(),
                "LANG=C"};

    // The server writes the display it took to this pipe once it accepts
    // clients: no display number is guessed and none is waited for blindly.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Fail("pipe failed");
        return;
    }
    const std::string strScreen =
        std::to_string(options.nWidth) + "x" + std::to_string(options.nHeight) + "x24";
    m_pServer = std::make_unique<Process>(
        std::vector<std::string>{strXvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", strScreen,
                                 "-nolisten", "tcp", "-noreset"},
        base, (m_scratch / "xvfb.log").string(), (m_scratch / "xvfb.log").string(), fds[1]);
    close(fds[1]);
    std::string strNumber;
    const auto deadline = Clock::now() + 15s;
    while (m_pServer->Started() && strNumber.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        strNumber.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    while (!strNumber.empty() && std::isspace(static_cast<unsigned char>(strNumber.back())))
        strNumber.pop_back();
    if (strNumber.empty()) {
        Fail("Xvfb did not start: " + (m_pServer->Started() ? ReadWholeFile(m_scratch / "xvfb.log")
                                                             : m_pServer->StartError()));
        return;
    }
    m_strDisplay = ":" + strNumber;
    m_toolEnv = base;
    SetEnv(m_toolEnv, "DISPLAY", m_strDisplay);

    const fs::path rc = m_scratch / "rc.xml";
    std::ofstream(rc) << OpenboxConfig(options.strApplicationRules);
    m_pWindowManager =
        std::make_unique<Process>(std::vector<std::string>{strOpenbox, "--config-file", rc.string(), "--sm-disable"},
                                  m_toolEnv, (m_scratch / "openbox.log").string(),
                                  (m_scratch / "openbox.log").string());
    if (!m_pWindowManager->Started()) {
        Fail(m_pWindowManager->StartError());
        return;
    }
    // The manager is ready once it answers as the EWMH window manager.
    bool bManaged = false;
    while (!bManaged && Clock::now() < deadline && m_pWindowManager->Running()) {
        bManaged = Tool({"wmctrl", "-m"}).strOut.find("Openbox") != std::string::npos;
        if (!bManaged)
            std::this_thread::sleep_for(kPollInterval);
    }
    if (!bManaged) {
        Fail("openbox did not start: " + ReadWholeFile(m_scratch / "openbox.log"));
        return;
    }
    // Keys repeat while held, at a known pace, as on a person's desktop.
    Tool({"xset", "r", "on"});
    Tool({"xset", "r", "rate", "250", "30"});
}

Desktop::~Desktop()
{
    // The window manager goes first because it is a client of the server and would lose its
    // connection otherwise. Either pointer is null when the constructor gave up early.
    if (m_pWindowManager)
        m_pWindowManager->Stop();
    if (m_pServer)
        m_pServer->Stop();
}

std::string Desktop::Health() const
{
    std::string strHealth;
    if (m_pServer && m_pServer->Poll())
        strHealth += "Xvfb has ended (" + m_pServer->Poll()->Describe() + "). ";
    if (m_pWindowManager && m_pWindowManager->Poll())
        strHealth += "openbox has ended (" + m_pWindowManager->Poll()->Describe() + "). ";
    return strHealth;
}

void Desktop::Fail(const std::string& strError)
{
    // Only records the text, and a non-empty one is what makes Ready() false. The constructor has
    // to return by itself afterwards.
    m_strError = strError;
}

ToolResult Desktop::Tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const
{
    return RunTool(argv, m_toolEnv, timeout);
}

std::vector<WindowInfo> Desktop::Windows() const
{
    std::vector<WindowInfo> windows;
    const ToolResult r = Tool({"wmctrl", "-l", "-p"});
    std::istringstream lines(r.strOut);
    for (std::string line; std::getline(lines, line);) {
        // 0x00400010  0 12345  host Title with blanks
        std::istringstream in(line);
        std::string strId, strDesktop, strPid, strHost;
        // A line with fewer than four fields is not a window entry and is skipped.
        if (!(in >> strId >> strDesktop >> strPid >> strHost))
            continue;
        WindowInfo w;
        w.id = std::strtoul(strId.c_str(), nullptr, 16);
        w.pid = static_cast<pid_t>(std::atoi(strPid.c_str()));
        std::string strTitle;
        std::getline(in, strTitle);
        // The rest of the line still begins with the blank after the host name. A title that is
        // missing or all blanks gives npos, which substr() would answer with an exception, hence
        // the test below.
        const size_t start = strTitle.find_first_not_of(' ');
        w.strTitle = start == std::string::npos ? "" : strTitle.substr(start);
        windows.push_back(w);
    }
    return windows;
}

std::optional<WindowInfo> Desktop::WaitForWindow(const std::function<bool(const WindowInfo&)>& match,
                                                 std::chrono::milliseconds timeout) const
{
    std::optional<WindowInfo> found;
    WaitUntil(
        [&] {
            // The loop does not stop at a match, so if several windows match in one look, the last
            // one listed is returned. match is called for each listed window on every look and
            // should therefore have no side effects.
            for (const WindowInfo& w : Windows())
                if (match(w))
                    found = w;
            return found.has_value();
        },
        timeout);
    return found;
}

bool Desktop::WaitUntilGone(unsigned long id, std::chrono::milliseconds timeout) const
{
    return WaitUntil(
        [&] {
            for (const WindowInfo& w : Windows())
                if (w.id == id)
                    return false;
            return true;
        },
        timeout);
}

unsigned long Desktop::ActiveWindow() const
{
    const ToolResult r = Tool({"xdotool", "getactivewindow"});
    // xdotool prints the id in decimal, unlike wmctrl's hexadecimal. 0 stands for no active
    // window, as X gives no window that id.
    return r.nExitCode == 0 ? std::strtoul(r.strOut.c_str(), nullptr, 10) : 0;
}

bool Desktop::WaitUntilActive(unsigned long id, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return ActiveWindow() == id; }, timeout);
}

bool Desktop::Activate(unsigned long id) const
{
    WindowInfo w;
    w.id = id;
    // With -i the argument is taken as a window id, not as part of a title. The tool's own result
    // is ignored; what counts is whether the focus arrives.
    Tool({"wmctrl", "-i", "-a", w.Hex()});
    return WaitUntilActive(id);
}

std::string Desktop::State(unsigned long id) const
{
    WindowInfo w;
    w.id = id;
    // WM_STATE(WM_STATE):
    //         window state: Iconic
    //         icon window: 0x0
    const std::string strOut = Tool({"xprop", "-id", w.Hex(), "WM_STATE"}).strOut;
    const std::string strKey = "window state: ";
    const size_t at = strOut.find(strKey);
    if (at == std::string::npos)
        return {};
    const size_t start = at + strKey.size();
    // Takes the rest of that line, "Iconic" in the example above. If no newline follows, the count
    // is huge and substr() stops at the end of the text.
    return strOut.substr(start, strOut.find('\n', start) - start);
}

std::string Desktop::Geometry(unsigned long id) const
{
    return Tool({"xdotool", "getwindowgeometry", std::to_string(id)}).strOut;
}

void Desktop::Keys(const std::vector<std::string>& keys) const
{
    // All keys go into one xdotool call, which keeps their order and puts 40 ms between them.
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "40"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    Tool(argv);
}

void Desktop::KeyDown(const std::string& key) const
{
    // The key stays down after xdotool has exited, and repeats, until KeyUp() is called with the
    // same name.
    Tool({"xdotool", "keydown", key});
}

void Desktop::KeyUp(const std::string& key) const
{
    Tool({"xdotool", "keyup", key});
}

void Desktop::RequestClose(unsigned long id) const
{
    WindowInfo w;
    w.id = id;
    // This only sends the request and does not wait; WaitUntilGone() tells whether the window went
    // away.
    Tool({"wmctrl", "-i", "-c", w.Hex()});
}

std::optional<Desktop::Rect> Desktop::FrameRect(unsigned long id) const
{
    WindowInfo w;
    w.id = id;
    // The client's place on the screen and its size:
    //   Absolute upper-left X:  450
    //   Width: 380
    const std::string strInfo = Tool({"xwininfo", "-id", w.Hex()}).strOut;
    auto field = [&strInfo](const std::string& strKey) -> std::optional<long> {
        const size_t at = strInfo.find(strKey);
        if (at == std::string::npos)
            return std::nullopt;
        return std::strtol(strInfo.c_str() + at + strKey.size(), nullptr, 10);
    };
    const auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    const auto width = field("Width:"), height = field("Height:");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    // The frame's borders and title bar around it, as the window manager
    // gives them: _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom.
    long left = 0, right = 0, top = 0, bottom = 0;
    const std::string strExtents = Tool({"xprop", "-id", w.Hex(), "_NET_FRAME_EXTENTS"}).strOut;
    const size_t eq = strExtents.find(" = ");
    if (eq != std::string::npos)
        std::sscanf(strExtents.c_str() + eq + 3, "%ld, %ld, %ld, %ld", &left, &right, &top, &bottom);
    Rect r;
    r.x = *x - left;
    r.y = *y - top;
    r.width = *width + left + right;
    r.height = *height + top + bottom;
    return r;
}

bool Desktop::Screenshot(unsigned long id, const fs::path& png) const
{
    // Always a picture of the whole screen, cut to the window's frame: import
    // asked for one window (-window ID -frame) waits without end on a window
    // that has gone, as a short-lived notice may have by then, while the root
    // window is always there to read. A window just mapped may still be
    // given its size and drawn: the picture counts once the frame kept its
    // place and size while it was taken and the same picture came twice (or
    // a window that keeps changing, a progress bar, had a while to settle).
    // The PNG carries no time, so that the same pixels are the same bytes.
    const auto settle = Clock::now() + 2s;
    const auto deadline = Clock::now() + 10s;
    auto frame = [this, id] { return id == 0 ? std::optional<Rect>(Rect{}) : FrameRect(id); };
    std::string strLast;
    for (;;) {
        const std::optional<Rect> before = frame();
        if (!before)
            return false;  // the window has gone, or was never there
        std::vector<std::string> argv = {"import", "-silent", "-window", "root"};
        if (id != 0) {
            const Rect& r = *before;
            argv.push_back("-crop");
            argv.push_back(std::to_string(r.width) + "x" + std::to_string(r.height) + (r.x < 0 ? "" : "+") +
                           std::to_string(r.x) + (r.y < 0 ? "" : "+") + std::to_string(r.y));
            argv.push_back("+repage");
        }
        argv.insert(argv.end(), {"-define", "png:exclude-chunks=date,time", png.string()});
        std::error_code ec;
        fs::remove(png, ec);
        const bool bTaken = Tool(argv, 10s).nExitCode == 0 && fs::exists(png);
        const std::optional<Rect> after = frame();
        if (!after)
            return false;
        if (bTaken && after->x == before->x && after->y == before->y && after->width == before->width &&
            after->height == before->height) {
            std::string strPicture = ReadWholeFile(png);
            if (strPicture == strLast || Clock::now() >= settle)
                return true;
            strLast = std::move(strPicture);
        } else if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string Desktop::ReadText(unsigned long id, int nZoomPercent) const
{
    // The counter rises once per call and both names share it (read1.png, read1-zoomed.png), so
    // earlier pictures stay in the scratch folder.
    const fs::path shot = m_scratch / ("read" + std::to_string(++m_nShot) + ".png");
    const fs::path big = m_scratch / ("read" + std::to_string(m_nShot) + "-zoomed.png");
    if (!Screenshot(id, shot))
        return {};
    // Enlarged and in grey, the screen's small type reads far better.
    if (Tool({"convert", shot.string(), "-resize", std::to_string(nZoomPercent) + "%", "-colorspace", "Gray",
              big.string()},
             20s)
            .nExitCode != 0)
        return {};
    // Sparse text: a dialog's labels stand apart, and a short one alone on
    // its line (a size, a percentage) is lost when the page is read as
    // paragraphs. One thread: tests run side by side, and tesseract's
    // threads only wait for each other then.
    Env env = m_toolEnv;
    // Set in a copy, so the limit applies to this run and not to the other tools.
    SetEnv(env, "OMP_THREAD_LIMIT", "1");
    return RunTool({"tesseract", big.string(), "-", "--psm", "11"}, env, 30s).strOut;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return testsupport::WaitUntil(condition, timeout, kPollInterval);
}

std::string FoldText(const std::string& strText)
{
    std::string s;
    bool bBlank = false;
    for (char ch : strText) {
        if (std::isspace(static_cast<unsigned char>(ch))) {
            // A blank is only remembered here and written when the next visible character comes,
            // which drops blanks at both ends: "  Save \n As " becomes "save as".
            bBlank = !s.empty();
            continue;
        }
        if (bBlank)
            s += ' ';
        bBlank = false;
        s += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return s;
}

bool TextHas(const std::string& strOcr, const std::string& strPhrase)
{
    // As line breaks fold to spaces too, a phrase that the OCR split over two lines is still
    // found. A phrase that is empty or all blanks matches any text.
    return FoldText(strOcr).find(FoldText(strPhrase)) != std::string::npos;
}

}  // namespace desktop
