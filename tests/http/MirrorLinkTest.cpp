// dorevid-mirror on a modelled link: --latency, --limit-rate (per
// connection) and --max-connections reach the server it runs, and values
// that are no such thing are refused; so is a port another program listens on.

#include "HttpTestHelpers.h"
#include "ShellRun.h"
#include "TestFiles.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

// Starts the mirror tool as a child process on a port the system picks and drives it through real
// HTTP sessions. The fixture first writes one file of kSize bytes below a temporary root; a Mirror
// then spawns the tool on that root and learns its address from the first line of its output. One
// test times requests against the options given, the other runs the tool through the shell and
// checks only its exit status.
extern char** environ;

using namespace httptest;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The mirror serving root with the given options, until the object goes.
class Mirror {
public:
    Mirror(const std::string& root, std::vector<std::string> options)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        // Complete before argv takes its pointers: a later insert could move the strings and leave
        // argv dangling.
        std::vector<std::string> args = {DOREVID_MIRROR_TOOL, "--root", root, "--port", "0", "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end closed, a child that exits early ends the read
        // loop with end of file.
        close(out[1]);
        // The first line is the base URL, once it listens.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        char c;
        // The ten seconds apply to each byte, not to the whole line. On a time-out or early exit
        // the URL stays empty or cut short.
        while (m_pid > 0 && poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        m_strUrl = line;
    }
    ~Mirror()
    {
        // The guard matters: kill with -1 would signal every process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& BaseUrl() const { return m_strUrl; }

private:
    pid_t m_pid = -1;
    std::string m_strUrl;
};

class MirrorLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = testfiles::MakeTempDir("dorevid-mirror-link-");
        // Stops here on an empty root, which would put the folders below into the working
        // directory.
        ASSERT_FALSE(m_root.empty());
        fs::create_directories(m_root / "ftp" / "GBND");
        testfiles::WriteFile((m_root / "ftp" / "GBND" / "gbnd14.exe").string(), MakeBody(kSize));
    }
    void TearDown() override { fs::remove_all(m_root); }

    static constexpr int64_t kSize = 1 << 20;
    fs::path m_root;
};

TEST_F(MirrorLinkTest, ServesOnTheLinkItIsGiven)
{
    Mirror mirror(m_root.string(), {"--latency", "150", "--limit-rate", "1M", "--max-connections", "1"});
    ASSERT_EQ(mirror.BaseUrl().rfind("http://127.0.0.1:", 0), 0u) << mirror.BaseUrl();
    const std::string url = mirror.BaseUrl() + "/ftp/GBND/gbnd14.exe";

    std::optional<CInternetSession> first(std::in_place, kAgent);
    auto start = Clock::now();
    std::unique_ptr<CHttpFile> head(first->StartURL(url.c_str(), nullptr, true));
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(head->WaitForAnswer());
    EXPECT_GE(Clock::now() - start, 140ms) << "no latency before a HEAD";
    head.reset();

    start = Clock::now();
    const Outcome got = Fetch(*first, url);
    // The latency, then 1 MiB at 1M per second: about 1150 ms, less 50 ms of slack.
    EXPECT_GE(Clock::now() - start, 150ms + 950ms) << "the body was not held to the rate";
    EXPECT_TRUE(got.body == MakeBody(kSize));

    // The first session keeps its connection: the next one waits for it.
    auto second = std::async(std::launch::async, [&url] {
        CInternetSession own(kAgent);
        std::unique_ptr<CHttpFile> file(own.StartURL(url.c_str(), nullptr, true));
        return file && file->WaitForAnswer();
    });
    // Well over the 150 ms latency, so a connection that was served would have answered by now.
    EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout) << "a second connection was served";
    first.reset();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

TEST_F(MirrorLinkTest, RefusesValuesThatAreNoLink)
{
    for (const char* options : {"--latency -1", "--latency 20ms", "--max-connections 0", "--max-connections x",
                                "--limit-rate 0", "--limit-rate 8G"}) {
        SCOPED_TRACE(options);
        const testfiles::ShellRun run =
            testfiles::RunShell(std::string(DOREVID_MIRROR_TOOL) + " --root " + m_root.string() + " " + options);
        EXPECT_EQ(run.status, 2) << run.output;
    }
}

TEST_F(MirrorLinkTest, RefusesAPortInUse)
{
    Mirror first(m_root.string(), {});
    ASSERT_EQ(first.BaseUrl().rfind("http://127.0.0.1:", 0), 0u) << first.BaseUrl();
    const std::string port = first.BaseUrl().substr(std::string("http://127.0.0.1:").size());

    // A second mirror on that port ends at once; timeout only keeps a
    // mirror that shares the port from holding the suite.
    const fs::path other = testfiles::MakeTempDir("dorevid-mirror-other-");
    ASSERT_FALSE(other.empty());
    const testfiles::ShellRun run = testfiles::RunShell("timeout 60 " + std::string(DOREVID_MIRROR_TOOL) +
                                                        " --quiet --root " + other.string() + " --port " + port);
    fs::remove_all(other);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("port " + port + " on 127.0.0.1 is in use"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("http://"), std::string::npos) << "it printed a URL: " << run.output;

    // The first one still serves its tree.
    CInternetSession session(kAgent);
    EXPECT_TRUE(Fetch(session, first.BaseUrl() + "/ftp/GBND/gbnd14.exe").body == MakeBody(kSize));
}

}  // namespace
