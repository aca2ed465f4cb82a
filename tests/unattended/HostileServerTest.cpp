// DOrevid --unattended against servers that answer a driver installer with
// something other than the file, or too slowly ever to finish: the exit
// code, the cause on standard error, and what lies in the folder after.
#include "UnattendedFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::Behaviour;
using namespace unattendedtest;
namespace fs = std::filesystem;

class HostileServerTest : public UnattendedTest {};

TEST_F(HostileServerTest, SingleFileAnswersThatAreNotTheFile)
{
    const std::string strDriver = std::string(kDriverPath) + "gbnd14.exe";
    const std::string installer = m_tree.m_drivers["gbnd14.exe"];
    const std::string page = "<html><body>Log in to use this network.</body></html>\n";
    const struct Case {
        const char* what;
        std::string body;
        Behaviour b;
        int nExit;
        const char* cause;
        bool bEarlier;  // an earlier file lies there, and stays
    } cases[] = {
        {"an HTML page", page, Behaviour().ContentType("text/html"), 4, "instead of the file", true},
        {"an unasked 206", installer, Behaviour().UnaskedPartial(static_cast<int64_t>(installer.size()) / 2), 4,
         "HTTP 206", true},
        {"a GET shorter than its size", installer, Behaviour().ShortGet(1000), 4, "when its size was asked", true},
        {"cut before its first byte", installer, Behaviour().DropAfter(0), 4, "gbnd14.exe: ", false},
        {"a trickle", installer, Behaviour().Trickle(1, 100ms), 4, "slower than 1 KiB/s for 1 s", false},
        {"not on the server", installer, Behaviour().Status(404), 5, "HTTP 404", false},
    };
    const fs::path local = m_temp / "GBND14" / "gbnd14.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server.AddFile(strDriver, c.body, c.b);
        std::error_code ec;
        fs::remove_all(m_temp / "GBND14", ec);
        if (c.bEarlier) {
            fs::create_directories(local.parent_path());
            testfiles::WriteFile(local.string(), "an earlier run's installer");
        }
        const ChildResult r =
            Run(Download({"--items", "drvr14", "--retries", "0", "--stall-timeout", "1"}));
        EXPECT_EQ(r.nExitCode, c.nExit) << r.strErr;
        EXPECT_NE(r.strErr.find(c.cause), std::string::npos) << r.strErr;
        if (c.bEarlier)
            EXPECT_EQ(testfiles::ReadFile(local.string()), "an earlier run's installer");
        else
            EXPECT_FALSE(fs::exists(local)) << "nothing of the answer is kept";
    }
}

}  // namespace
