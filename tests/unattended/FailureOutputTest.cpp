// DOrevid --list and --unattended end to end when something goes wrong: after
// the dialog program's words every failure says what was asked for and what
// went wrong ("DOrevid: URL: cause"), a break is tried again with a line per
// retry, and a download folder given with --temp is named with its reason.
// The retries wait milliseconds here ($DOREVID_RETRY_DELAY_MS).
#include "UnattendedFixture.h"

#include "Ports.h"
#include "TlsTestServer.h"

#include <csignal>
#include <cstring>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace unattendedtest;
using Clock = std::chrono::steady_clock;

namespace {

// The text holds two line ends. With the cause line that follows it, a start-up failure makes
// three, which the start-up test counts.
const char kNotConnected[] = "Error %d: Your computer is not connected to the Internet.\n"
                             "Please establish a connection and execute DOrevid once again.\n";

std::string NotConnected(int nResult)
{
    // sizeof already counts the terminator. The number takes the place of the two characters of %d
    // and needs at most 11 for a 32-bit int, so 16 spare bytes are enough.
    char sz[sizeof kNotConnected + 16];
    std::snprintf(sz, sizeof sz, kNotConnected, nResult);
    return sz;
}

// Sets an environment variable, which the child inherits, for a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* pszName, const char* pszValue) : m_strName(pszName)
    {
        // The old value is copied, because the pointer from getenv need not survive the setenv or
        // unsetenv below. A variable that was not set leaves m_old empty, which is different from
        // one set to an empty string.
        if (const char* pszOld = std::getenv(pszName))
            m_old = pszOld;
        // A null pszValue removes the variable for the scope instead of setting it.
        if (pszValue)
            setenv(pszName, pszValue, 1);
        else
            unsetenv(pszName);
    }
    ~ScopedVariable()
    {
        // Puts back exactly what the constructor found, including the absence of the variable.
        // Nested scopes for one name work because the inner object is destroyed first.
        if (m_old)
            setenv(m_strName.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }

private:
    std::string m_strName;
    std::optional<std::string> m_old;
};

// The lines of text that contain part.
std::vector<std::string> LinesWith(const std::string& strText, const std::string& strPart)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string line; std::getline(in, line);)
        if (line.find(strPart) != std::string::npos)
            lines.push_back(line);
    return lines;
}

// Adds to the shared fixture a controlled environment and helpers for a server that misbehaves.
// The variables are set while the fixture is constructed, so they are in place before a test body
// starts a child, and they are restored when the fixture is destroyed.
class FailureOutputTest : public UnattendedTest {
protected:
    // The server's request times for path.
    std::vector<Clock::time_point> RequestTimes(const std::string& path) const
    {
        // The times stay in the order of the server's records, so neighbouring entries can be
        // subtracted to get the wait between two attempts.
        std::vector<Clock::time_point> out;
        for (const testsupport::RequestRecord& r : m_server.Requests())
            if (r.path == path)
                out.push_back(r.when);
        return out;
    }
    // Serves each path with b until its request number n, which and
    // every later one it answers normally.
    void MisbehaveUntil(const std::map<std::string, int>& untilRequest, testsupport::Behaviour b)
    {
        for (const auto& [path, n] : untilRequest)
            m_server.SetBehaviour(path, b);
        // The hook outlives this call, so it holds its own copy of the map. It compares the count
        // with the limit at each request: with {path, 2} request 1 gets b, and request 2 brings
        // the count to 2 and puts the default behaviour back. This needs a count that includes the
        // current request and a hook that runs before the answer is chosen.
        m_server.SetRequestHook([this, untilRequest](const testsupport::RequestRecord& r) {
            const auto it = untilRequest.find(r.path);
            if (it != untilRequest.end() && m_server.CountRequests(r.path) == it->second)
                m_server.SetBehaviour(r.path, {});
        });
    }

    // 50 ms is what the expected retry lines print as "0.05 s". Tests that need another wait put a
    // second ScopedVariable over this one.
    ScopedVariable m_delay{"DOREVID_RETRY_DELAY_MS", "50"};
    // Whatever certificate authorities the environment names, the system's count.
    ScopedVariable m_caFile{"SSL_CERT_FILE", nullptr};
    ScopedVariable m_caBundle{"CURL_CA_BUNDLE", nullptr};
    ScopedVariable m_caDir{"SSL_CERT_DIR", nullptr};
};

// ---------------------------------------------------------------- Start-up

TEST_F(FailureOutputTest, EachStartupFailureSaysItsCause)
{
    testsupport::UnusedPort unused;
    testsupport::SilentPort silent;
    // This server offers the same valid catalogue as the ordinary one, so only the distrust of its
    // certificate can make the case fail.
    testsupport::TlsTestServer tls;
    const std::string strCatalogue = std::string(kProductPath) + "netsetup.lib";
    const std::vector<unsigned char> catalogue = BuildCatalogue(m_tree.m_entries);
    tls.AddFile(strCatalogue, std::string(catalogue.begin(), catalogue.end()));
    testsupport::TestServer empty;  // serves no catalogue

    // The result is the number inside the message, not the exit code, which is 3 in each case. In
    // the last case the expected 0.6 s is the sum of the two time-outs of 0.3 s passed to the
    // program.
    const struct {
        const char* what;
        std::string server;
        std::vector<std::string> extra;
        int result;
        std::string cause;  // up to libcurl's detail, if any
    } cases[] = {
        {"refused", unused.BaseUrl(), {}, -3, "connection refused"},
        {"no catalogue", empty.BaseUrl(), {}, -1, "HTTP 404 Not Found"},
        {"untrusted certificate", tls.BaseUrl(), {}, -3, "certificate not trusted ("},
        {"never answers", silent.BaseUrl(), {"--connect-timeout", "0.3", "--stall-timeout", "0.3"}, -3,
         "no answer within 0.6 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both modes must give the same text for the same cause. Only --unattended is also given
        // the items and a folder.
        for (const char* pszMode : {"--list", "--unattended"}) {
            std::vector<std::string> args = {pszMode, "--server", c.server};
            if (std::string(pszMode) == "--unattended")
                args.insert(args.end(), {"--items", "product", "--temp", m_temp.string()});
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            const ChildResult r = Run(args);
            EXPECT_EQ(r.nExitCode, 3) << pszMode;
            const std::string strExpected =
                NotConnected(c.result) + "DOrevid: " + c.server + strCatalogue + ": " + c.cause;
            // Only the beginning is compared, since the detail after the cause comes from libcurl
            // and may differ between its versions.
            EXPECT_EQ(r.strErr.substr(0, strExpected.size()), strExpected) << r.strErr;
            // Two line ends belong to the general message and one to the cause line, so a retry
            // notice or a second cause would raise the count above 3.
            EXPECT_EQ(std::count(r.strErr.begin(), r.strErr.end(), '\n'), 3) << r.strErr;
            EXPECT_EQ(r.strOut, "");
        }
    }
    EXPECT_EQ(tls.CountRequests(strCatalogue), 0) << "nothing is asked of a server that is not trusted";
}

// ---------------------------------------------------------------- Transfers

TEST_F(FailureOutputTest, EachTransferFailureSaysItsCauseAndOnlyBreaksAreRetried)
{
    const std::vector<std::string>& parts = m_tree.m_parts["qddata.z"];
    const std::string strPart = parts[1];
    // The request count separates the two kinds of failure: a missing or wrong part is asked for
    // once, while a stall is asked for 1 + 3 = 4 times. The stall of 20 s is far longer than the
    // 0.3 s allowed, so the program's own time-out ends the attempt.
    const struct {
        const char* what;
        std::function<void()> prepare;
        int requests;       // for the part: 1 when it is not tried again
        std::string cause;  // after "DOrevid: URL: ", up to libcurl's detail
    } cases[] = {
        {"not on the server", [&] { m_server.Remove(strPart); }, 1, "HTTP 404 Not Found"},
        {"bad checksum", [&] { m_server.AddFile(strPart, testfiles::SeededBytes("not the part", kPartSize)); }, 1,
         "the part does not match the catalogue (bad checksum: CRC-32 "},
        {"stalls",
         [&] { m_server.SetBehaviour(strPart, testsupport::Behaviour().StallAfter(10000, std::chrono::seconds(20))); },
         4, "no data for 0.3 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters. What the case before left on disk and on the server is undone first,
        // then prepare spoils the part, and the request log is emptied last so that the counts
        // below belong to this run alone.
        fs::remove_all(m_temp / "QD_WIN_E");
        m_server.AddFile(strPart, m_tree.m_product["qddata.z"].substr(kPartSize, kPartSize));
        c.prepare();
        m_server.ClearRequests();
        const ChildResult r = Run(Download({"--items", "product", "--stall-timeout", "0.3"}));
        EXPECT_EQ(r.nExitCode, 4);
        EXPECT_EQ(m_server.CountRequests(strPart), c.requests);
        EXPECT_EQ(LinesWith(r.strErr, "; retrying in ").size(), static_cast<size_t>(c.requests - 1)) << r.strErr;
        // The transfer error, then the cause on the line after it.
        const std::string strLine =
            "support@harvane.example\nDOrevid: " + m_server.BaseUrl() + strPart + ": " + c.cause;
        // The search string spans a line end, so it also proves that the cause stands directly
        // below the last line of the transfer error.
        EXPECT_NE(r.strErr.find(strLine), std::string::npos) << r.strErr;
    }
}

// A connection dropped once, in a part and in a single file: each is asked
// once more, the job ends well and the files are the server's.
TEST_F(FailureOutputTest, ConnectionDroppedOnceIsRetriedAndTheJobEndsWell)
{
    // The part is the third of qddata.z. Its limit below is 2 and the driver's is 3, because the
    // size query comes before the driver's download, so in both cases just one download attempt is
    // broken.
    const std::string strPart = m_tree.m_parts["qddata.z"][2];
    const std::string strDriver = std::string(kDriverPath) + "gbnd14.exe";
    // The installer's first request asks its size; its download is the second.
    MisbehaveUntil({{strPart, 2}, {strDriver, 3}}, testsupport::Behaviour().DropAfter(10000));

    const ChildResult r = Run(Download({"--items", "product,drvr14"}));
    // The hook is removed before the first ASSERT, which may leave the test early, so that the
    // server does not keep a function that refers to this fixture.
    m_server.SetRequestHook(nullptr);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    for (const char* psz : {"setupwE.pak", "qde.z", "qdcsam.z", "qdmsam.z", "qddata.z", "qddataC6.z"})
        EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E" / psz), m_tree.m_product[psz]) << psz;
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/setup.exe"), m_tree.m_setupExe['E']);
    EXPECT_EQ(ReadFile(m_temp / "GBND14/gbnd14.exe"), m_tree.m_drivers["gbnd14.exe"]);

    EXPECT_EQ(m_server.CountRequests(strPart), 2);
    EXPECT_EQ(m_server.CountRequests(strDriver), 3) << "its size, the attempt that broke, the retry";
    const std::vector<std::string> retries = LinesWith(r.strErr, "; retrying in ");
    ASSERT_EQ(retries.size(), 2u) << r.strErr;
    // regex_match has to cover the whole line. The first group catches the URL and the bracketed
    // wildcard lets libcurl's detail vary. Both files must show "1 of 3", so each has its own
    // count of retries.
    const std::regex line("DOrevid: (.*): connection closed before the end of the file \\(.*\\); "
                          "retrying in 0\\.05 s \\(1 of 3\\)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(retries[0], m, line)) << retries[0];
    EXPECT_EQ(m[1], m_server.BaseUrl() + strPart);
    ASSERT_TRUE(std::regex_match(retries[1], m, line)) << retries[1];
    EXPECT_EQ(m[1], m_server.BaseUrl() + strDriver);
    EXPECT_EQ(r.strErr.find("An error occurred"), std::string::npos);
}

// Dropped every time: three retries, each after twice the wait of the one
// before, then the transfer error and exit code 4.
TEST_F(FailureOutputTest, ConnectionDroppedEveryTimeEndsWithCode4AfterThreeRetries)
{
    // This hides the fixture's 50 ms until the end of the test. A base of 100 ms gives the waits
    // 0.1, 0.2 and 0.4 s that are expected below.
    ScopedVariable delay("DOREVID_RETRY_DELAY_MS", "100");
    const std::string strPart = m_tree.m_parts["qddata.z"][1];
    m_server.SetBehaviour(strPart, testsupport::Behaviour().DropAfter(10000));

    const ChildResult r = Run(Download({"--items", "product"}));
    EXPECT_EQ(r.nExitCode, 4) << r.strErr;
    const std::vector<std::string> retries = LinesWith(r.strErr, "; retrying in ");
    ASSERT_EQ(retries.size(), 3u) << r.strErr;
    const char* const waits[] = {"0.1 s (1 of 3)", "0.2 s (2 of 3)", "0.4 s (3 of 3)"};
    for (size_t i = 0; i < 3; ++i) {
        // rfind with position 0 can match only at the start, so this tests the beginning of the
        // line. The next check compares its end, which leaves libcurl's detail in between free.
        EXPECT_EQ(retries[i].rfind("DOrevid: " + m_server.BaseUrl() + strPart + ": connection closed", 0), 0u)
            << retries[i];
        EXPECT_EQ(retries[i].substr(retries[i].size() - std::strlen(waits[i])), waits[i]) << retries[i];
    }
    const std::vector<Clock::time_point> times = RequestTimes(strPart);
    ASSERT_EQ(times.size(), 4u);
    // 100 << i gives 100, 200 and 400 ms. Only a lower bound is checked, because the gap between
    // two requests also holds the broken transfer and any delay of the machine.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GE(times[i + 1] - times[i], std::chrono::milliseconds(100 << i)) << "retry " << i + 1;
    // The transfer error after the last retry, once, with the cause.
    EXPECT_EQ(LinesWith(r.strErr, "An error occurred during file transfer").size(), 1u);
    EXPECT_GT(r.strErr.find("An error occurred during file transfer"), r.strErr.find(waits[2]));
    // The cause appears once in each of the three retry lines and once more below the final
    // transfer error, 3 + 1 = 4.
    EXPECT_EQ(LinesWith(r.strErr, "DOrevid: " + m_server.BaseUrl() + strPart + ": connection closed").size(), 4u);
}

TEST_F(FailureOutputTest, RetriesOptionSetsHowOftenABreakIsTriedAgain)
{
    const std::string strPart = m_tree.m_parts["qddata.z"][0];
    // A 503 answer counts as a break and is tried again, unlike the 404 in the test above.
    m_server.SetBehaviour(strPart, testsupport::Behaviour().Status(503));
    // With 0 there is one request and no retry line. With 1 there are two requests and one line,
    // whose "(1 of 1)" shows that the total follows the option.
    for (const int nRetries : {0, 1}) {
        SCOPED_TRACE(nRetries);
        m_server.ClearRequests();
        const ChildResult r = Run(Download({"--items", "product", "--retries", std::to_string(nRetries)}));
        EXPECT_EQ(r.nExitCode, 4);
        EXPECT_EQ(m_server.CountRequests(strPart), nRetries + 1);
        const std::vector<std::string> retries = LinesWith(r.strErr, "; retrying in ");
        ASSERT_EQ(retries.size(), static_cast<size_t>(nRetries)) << r.strErr;
        if (nRetries == 1) {
            EXPECT_EQ(retries[0], "DOrevid: " + m_server.BaseUrl() + strPart +
                                      ": HTTP 503 Service Unavailable; retrying in 0.05 s (1 of 1)");
        }
    }
}

TEST_F(FailureOutputTest, BadRetryAndTimeOutValuesGiveOneLineAndCode2)
{
    // The values lie outside the accepted range, are not numbers in the accepted form, or are
    // absent altogether. One case uses the "=" form, so that both ways of writing an option are
    // covered.
    const std::vector<std::vector<std::string>> cases = {
        {"--retries", "-1"}, {"--retries", "101"}, {"--retries", "two"}, {"--retries"},
        {"--stall-timeout", "0"}, {"--stall-timeout", "0.01"}, {"--connect-timeout", "1e3"},
        {"--connect-timeout", "100000"}, {"--connect-timeout=soon"},
        {"--connections", "0"}, {"--connections", "9"}, {"--connections", "four"}, {"--connections"},
    };
    for (const std::vector<std::string>& extra : cases) {
        SCOPED_TRACE(extra[0] + " " + (extra.size() > 1 ? extra[1] : ""));
        std::vector<std::string> args = {"--unattended", "--items", "product"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ChildResult r = Run(args);
        EXPECT_EQ(r.nExitCode, 2);
        // The message must name the option without its value. "--connect-timeout=soon" is cut at
        // the "=", and where there is none, find returns npos and substr keeps the whole name.
        EXPECT_EQ(r.strErr.rfind("DOrevid: " + extra[0].substr(0, extra[0].find('=')), 0), 0u) << r.strErr;
        EXPECT_EQ(std::count(r.strErr.begin(), r.strErr.end(), '\n'), 1) << r.strErr;
    }
    // --retries is for a download; the time-outs hold for --list too.
    EXPECT_EQ(Run({"--list", "--retries", "2"}).nExitCode, 2);
    EXPECT_EQ(Run({"--list", "--connections", "2"}).nExitCode, 2);
    const ChildResult r =
        Run({"--list", "--server", m_server.BaseUrl(), "--connect-timeout", "5", "--stall-timeout", "5"});
    EXPECT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(m_server.CountRequests(std::string(kProductPath) + "netsetup.lib"), 1);
}

// A stop signal while the run waits to try again ends it at once, by the
// signal, as during a transfer.
TEST_F(FailureOutputTest, StopDuringTheWaitBeforeARetryEndsAtOnce)
{
    // The wait of 20 s is four times the 5 s allowed below, so a run that sat it out could not
    // pass.
    ScopedVariable delay("DOREVID_RETRY_DELAY_MS", "20000");
    const std::string strPart = m_tree.m_parts["qddata.z"][0];
    m_server.SetBehaviour(strPart, testsupport::Behaviour().Status(503));
    ChildOptions options;
    Clock::time_point tStop{};
    // RunChild passes the whole text so far at each call, so the notice is found again in later
    // calls, and tStop, still at its initial value, makes sure that only one signal is sent. The
    // line end in the search text means that the notice has arrived complete.
    options.onError = [&](const std::string& strErr, pid_t pid) {
        if (tStop == Clock::time_point{} && strErr.find("; retrying in 20 s (1 of 3)\n") != std::string::npos) {
            tStop = Clock::now();
            kill(pid, SIGINT);
        }
    };
    const ChildResult r = Run(Download({"--items", "product"}), options);
    const Clock::time_point tEnd = Clock::now();
    // Without this check a signal that was not sent would leave tStop at the clock's epoch, and
    // the time comparison would mean nothing.
    ASSERT_NE(tStop, Clock::time_point{}) << r.strErr;
    EXPECT_LT(tEnd - tStop, std::chrono::seconds(5));
    // nSignal is set only when the signal itself ended the child. A program that caught it and
    // exited with a code would leave 0 here.
    EXPECT_EQ(r.nSignal, SIGINT) << r.strErr;
    EXPECT_EQ(m_server.CountRequests(strPart), 1);
    EXPECT_EQ(r.strErr.find("An error occurred"), std::string::npos);
}

// ---------------------------------------------------------------- --temp

// A folder given with --temp that cannot be used: named, with the reason,
// and the advice is the option, never the variable.
TEST_F(FailureOutputTest, TempFolderThatCannotBeUsedIsNamedWithTheReason)
{
    const fs::path strFile = m_temp / "a-file";
    std::ofstream(strFile) << "x";
    const fs::path strOpen = m_temp / "open";
    fs::create_directory(strOpen);
    chmod(strOpen.c_str(), 0777);
    struct Case {
        std::string folder;
        std::string reason;
    };
    std::vector<Case> cases = {
        {strFile.string(), "not a folder"},
        {strOpen.string(), "writable by other users"},
        {(strFile / "below").string(), "cannot be created: " + strFile.string() + " is not a folder"},
    };
    if (geteuid() == 0) {
        const fs::path strTheirs = m_temp / "theirs";
        fs::create_directory(strTheirs);
        ASSERT_EQ(chown(strTheirs.c_str(), 65534, 65534), 0);
        cases.push_back({strTheirs.string(), "owned by another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        for (const char* pszMode : {"--unattended", "--verify"}) {
            const ChildResult r =
                Run({pszMode, "--items", "drvr14", "--server", m_server.BaseUrl(), "--temp", c.folder});
            EXPECT_EQ(r.nExitCode, 3) << pszMode;
            EXPECT_NE(r.strErr.find(c.folder + ": " + c.reason + "\n"), std::string::npos) << r.strErr;
            EXPECT_EQ(r.strErr.find("DOREVID_TEMP"), std::string::npos) << r.strErr;
        }
    }
    const ChildResult r =
        Run({"--unattended", "--items", "drvr14", "--server", m_server.BaseUrl(), "--temp", strOpen.string()});
    EXPECT_NE(r.strErr.find("Set --temp to choose another folder (your own"), std::string::npos) << r.strErr;
    EXPECT_EQ(m_server.CountRequests(std::string(kDriverPath) + "gbnd14.exe"), static_cast<int>(cases.size()) + 1)
        << "only the size query of each --unattended run";
}

}  // namespace
