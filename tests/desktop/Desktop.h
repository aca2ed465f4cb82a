// A desktop of its own for each test: an Xvfb server on a free display, the
// openbox window manager with a configuration written for the test, and the
// X tools a person's hands stand in for (xdotool for keys, wmctrl for what
// the window manager is asked to do, xwininfo, xprop and import for
// pictures, tesseract to read the text of a window from its picture).
#pragma once

#include "Process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

using namespace std::chrono_literals;

// A top-level window as the window manager lists it.
struct WindowInfo {
    unsigned long id = 0;
    pid_t pid = 0;       // _NET_WM_PID, 0 when the client did not set it
    std::string strTitle;
    std::string Hex() const;  // "0x00400010", as wmctrl -i takes it
};

struct DesktopOptions {
    int nWidth = 1280;
    int nHeight = 1024;
    // Extra <application> rules for openbox's rc.xml, for example
    // <application title="*Download Status*"><iconic>yes</iconic></application>.
    std::string strApplicationRules;
};

class Desktop {
public:
    // Starts Xvfb and openbox; scratch is a folder for the configuration and
    // the logs. Check Ready() before use: Error() says what is missing.
    Desktop(const std::filesystem::path& scratch, const DesktopOptions& options = {});
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool Ready() const { return m_strError.empty(); }
    // "" while the X server and the window manager run, else which of them
    // has ended and how (something outside the test may have stopped them).
    std::string Health() const;
    const std::string& Error() const { return m_strError; }
    // ":N"
    const std::string& Display() const { return m_strDisplay; }
    // The environment the X tools run with.
    const Env& ToolEnv() const { return m_toolEnv; }

    // An X tool run against this display.
    ToolResult Tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 10s) const;

    // Every window the window manager manages, iconic ones included.
    std::vector<WindowInfo> Windows() const;
    // Waits until a window for which match is true is listed.
    std::optional<WindowInfo> WaitForWindow(const std::function<bool(const WindowInfo&)>& match,
                                            std::chrono::milliseconds timeout = 10s) const;
    // Waits until the window is no longer listed.
    bool WaitUntilGone(unsigned long id, std::chrono::milliseconds timeout = 10s) const;
    // The window that has the input focus, as the window manager says.
    unsigned long ActiveWindow() const;
    // Waits until the window manager has given the window the focus.
    bool WaitUntilActive(unsigned long id, std::chrono::milliseconds timeout = 5s) const;
    // Asks the window manager to raise and focus the window, as a click on it
    // would, and waits until it has.
    bool Activate(unsigned long id) const;
    // The ICCCM state the window manager gives the window: "Normal",
    // "Iconic" (minimised), "Withdrawn" (unmapped by the program), or ""
    // when it has none (yet, or any more).
    std::string State(unsigned long id) const;
    std::string Geometry(unsigned long id) const;

    // Key presses through the XTEST extension, to whatever has the focus:
    // xdotool key names ("Tab", "space", "Return", "alt+d").
    void Keys(const std::vector<std::string>& keys) const;
    void KeyDown(const std::string& key) const;
    void KeyUp(const std::string& key) const;
    // wmctrl -i -c: the window manager's close request (the title bar's X).
    void RequestClose(unsigned long id) const;

    // Where the window is on the screen with its frame: the window
    // manager's borders and title bar around it.
    struct Rect {
        long x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Rect> FrameRect(unsigned long id) const;
    // A PNG of the window with its frame (0: the whole screen), cut from a
    // picture of the screen. false when the window is not there or import
    // failed.
    bool Screenshot(unsigned long id, const std::filesystem::path& png) const;
    // The text tesseract reads in the window's picture, enlarged by
    // nZoomPercent first, or "" when it cannot. 300 % suits text at the
    // screen's own size; a program scaled up needs less.
    std::string ReadText(unsigned long id, int nZoomPercent = 300) const;

private:
    void Fail(const std::string& strError);
    std::filesystem::path m_scratch;
    std::string m_strError;
    std::string m_strDisplay;
    Env m_toolEnv;
    std::unique_ptr<Process> m_pServer;
    std::unique_ptr<Process> m_pWindowManager;
    mutable int m_nShot = 0;
};

// Looks at the condition again and again until it holds or the time is up;
// true when it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Text as OCR gives it, lowered and with every run of blanks and line breaks
// made one space, so that a phrase can be looked for in it.
std::string FoldText(const std::string& strText);
// The phrase occurs in the OCR text (both folded).
bool TextHas(const std::string& strOcr, const std::string& strPhrase);

}  // namespace desktop
