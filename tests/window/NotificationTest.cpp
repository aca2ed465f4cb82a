// A window nobody looks at asks for attention with a desktop notification:
// a private session bus (dbus-daemon) and dbus-monitor on it, which sees
// the freedesktop Notify call as a notification service would.
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Runs a shell command in the background and reads its output.
class CBackground {
public:
    explicit CBackground(const std::string& strCommand) { m_pPipe = popen(("exec " + strCommand).c_str(), "r"); }
    ~CBackground()
    {
        if (m_pPipe != nullptr)
            pclose(m_pPipe);
    }
    // The next line, or "" at the end.
    std::string Line()
    {
        char sz[4096];
        if (m_pPipe == nullptr || std::fgets(sz, sizeof sz, m_pPipe) == nullptr)
            return std::string();
        return sz;
    }

private:
    FILE* m_pPipe = nullptr;
};

}  // namespace

TEST(WindowNotification, AnUnwatchedWindowSendsADesktopNotification)
{
    if (system("command -v dbus-daemon >/dev/null && command -v dbus-monitor >/dev/null") != 0)
        GTEST_SKIP() << "dbus-daemon or dbus-monitor is not installed";
    // A bus of the test's own: its address and pid on two lines.
    CBackground daemon("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    std::string strAddress = daemon.Line();
    const std::string strPid = daemon.Line();
    ASSERT_FALSE(strAddress.empty());
    strAddress.erase(strAddress.find_last_not_of("\n") + 1);
    const pid_t pidDaemon = static_cast<pid_t>(std::atoi(strPid.c_str()));
    ASSERT_GT(pidDaemon, 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", strAddress.c_str(), 1);

    // The monitor prints the bus's greeting once it listens.
    auto pMonitor = std::make_unique<CBackground>("timeout 60 dbus-monitor --address '" + strAddress +
                                                  "' \"interface='org.freedesktop.Notifications'\"");
    ASSERT_NE(pMonitor->Line(), "");

    CDialog dlg(IDD_STATUS);
    ASSERT_TRUE(dlg.Create(IDD_STATUS));
    // Created, never shown: nobody can be looking at it.
    dlg.AlertIfUnwatched("DOrevid asks a question", "Do you want to run the installation?");

    bool bNotify = false, bSummary = false;
    for (std::string line = pMonitor->Line(); !line.empty() && !(bNotify && bSummary); line = pMonitor->Line()) {
        bNotify |= line.find("member=Notify") != std::string::npos;
        bSummary |= line.find("DOrevid asks a question") != std::string::npos;
    }
    EXPECT_TRUE(bNotify);
    EXPECT_TRUE(bSummary);
    kill(pidDaemon, SIGTERM);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
