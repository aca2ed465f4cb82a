// --json for scripts: standard output is exactly one JSON document on every
// exit, read by a real JSON parser from standard output alone, its "exit"
// the exit code and its "failure" naming what went wrong; and
// --run-installers, whose installers a script waits for and learns about
// from the exit code.
#include "UnattendedFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace unattendedtest {
namespace {

// The whole of strText as one JSON object; a parse error fails the test.
QJsonObject WholeDocument(const std::string& strText)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(strText), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in\n" << strText;
    EXPECT_TRUE(doc.isObject()) << strText;
    return doc.object();
}

std::string Text(const QJsonObject& o, const char* pszKey)
{
    return o[pszKey].toString().toStdString();
}

TEST_F(UnattendedTest, JsonIsOneDocumentOnEveryExit)
{
    m_server.AddFile(std::string(kProductPath) + "broken.z", "x");
    const std::vector<std::string> parts = m_tree.m_parts["qddata.z"];
    m_server.SetBehaviour(parts[1], testsupport::Behaviour().DropAfter(100));
    const std::string strNowhere = "http://127.0.0.1:9";
    const struct Case {
        const char* pszName;
        std::vector<std::string> args;
        int nExit;
        const char* pszFailure;  // nullptr: none
    } cases[] = {
        {"list", {"--list", "--json", "--server", m_server.BaseUrl()}, 0, nullptr},
        {"a job", Download({"--items", "drvr14,manual", "--json"}), 0, nullptr},
        {"a file not on the server", Download({"--items", "drvr13", "--json"}), 5, "not-on-server"},
        {"a broken transfer", Download({"--items", "product", "--json", "--retries", "0"}), 4, "transfer-failed"},
        {"check of what is incomplete", {"--verify", "--items", "product", "--json", "--server", m_server.BaseUrl(),
                                         "--temp", m_temp.string()},
         4, nullptr},
        {"no connection, list", {"--list", "--json", "--server", strNowhere}, 3, "not-connected"},
        {"no connection, job", {"--unattended", "--items", "drvr14", "--json", "--server", strNowhere}, 3,
         "not-connected"},
        {"no connection, check", {"--verify", "--items", "drvr14", "--json", "--server", strNowhere}, 3,
         "not-connected"},
        {"a bad argument", {"--unattended", "--items", "viewer", "--json"}, 2, "bad-arguments"},
        {"a language not offered", Download({"--items", "product", "--language", "F", "--json"}), 2,
         "bad-arguments"},
        {"an unusable folder", {"--unattended", "--items", "drvr14", "--json", "--server", m_server.BaseUrl(),
                                "--temp", "/proc/nope"},
         3, "folder-refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const ChildResult r = Run(c.args);
        EXPECT_EQ(r.nExitCode, c.nExit) << r.strErr;
        const QJsonObject doc = WholeDocument(r.strOut);
        EXPECT_EQ(doc["exit"].toInt(-1), c.nExit) << r.strOut;
        if (c.pszFailure != nullptr) {
            EXPECT_EQ(Text(doc, "failure"), c.pszFailure) << r.strOut;
            // What is for people is on standard error.
            EXPECT_NE(r.strErr, "");
        } else {
            EXPECT_FALSE(doc.contains("failure")) << r.strOut;
        }
    }
    // The announcements of a job are for people too.
    const ChildResult r = Run(Download({"--items", "drvr14", "--json"}));
    EXPECT_EQ(r.strOut.find("resides in directory"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strErr.find("The downloaded file resides in directory:"), std::string::npos) << r.strErr;
}

TEST_F(UnattendedTest, JsonOfAStoppedJobSaysCancelled)
{
    const std::vector<std::string> parts = m_tree.m_parts["qddata.z"];
    m_server.SetBehaviour(parts[2], testsupport::Behaviour().StallAfter(kPartSize / 2, std::chrono::seconds(30)));
    std::atomic<bool> bSent{false};
    ChildOptions options;
    options.onError = [&bSent](const std::string& strErr, pid_t pid) {
        if (!bSent && strErr.find("  qddata.z 60 %") != std::string::npos) {
            bSent = true;
            kill(pid, SIGINT);
        }
    };
    const ChildResult r = Run(Download({"--items", "product", "--json"}), options);
    ASSERT_TRUE(bSent) << r.strErr;
    EXPECT_EQ(r.nSignal, SIGINT);
    const QJsonObject doc = WholeDocument(r.strOut);
    EXPECT_EQ(Text(doc, "result"), "cancelled");
    EXPECT_EQ(Text(doc, "failure"), "cancelled");
}

// ---------------------------------------------------------------- --run-installers

class InstallerTest : public UnattendedTest {
protected:
    SampleTree m_scripts{m_server, true};
};

TEST_F(InstallerTest, AnInstallerThatFailsOrCannotStartIsExit8)
{
    // The driver's installer ends with an error; the product's setup works.
    m_server.AddFile(std::string(kDriverPath) + "gbnd2000.exe", "#!/bin/sh\necho \"driver ran\"\nexit 1\n");
    ChildResult r = Run(Download({"--items", "product,drv2000", "--run-installers", "--json"}));
    EXPECT_EQ(r.nExitCode, 8) << r.strErr;
    EXPECT_NE(r.strErr.find("DOrevid: gbnd2000.exe ended with exit status 1\n"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("the installation did not complete: gbnd2000.exe (exit status 1)."), std::string::npos)
        << r.strErr;
    // The installers ran one after the other, and the product's too.
    EXPECT_NE(r.strErr.find("driver ran"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("setup ran from"), std::string::npos) << r.strErr;
    const QJsonObject doc = WholeDocument(r.strOut);
    EXPECT_EQ(Text(doc, "failure"), "installer-failed");
    EXPECT_EQ(doc["programs_failed"].toArray().size(), 1);

    // One that works: exit 0.
    m_server.AddFile(std::string(kDriverPath) + "gbnd2000.exe", "#!/bin/sh\necho \"driver ran\"\n");
    r = Run(Download({"--items", "drv2000", "--run-installers"}));
    EXPECT_EQ(r.nExitCode, 0) << r.strErr;
}

TEST_F(UnattendedTest, AWindowsInstallerWithoutWineIsExit8)
{
    // The sample's installers are Windows programs; without wine on the
    // PATH none can be started.
    const std::string strPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const fs::path empty = m_temp / "no-wine-here";
    fs::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
    const ChildResult r = Run(Download({"--items", "drvr14", "--run-installers"}));
    setenv("PATH", strPath.c_str(), 1);
    EXPECT_EQ(r.nExitCode, 8) << r.strErr;
    EXPECT_NE(r.strErr.find("needs wine"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("gbnd14.exe (could not be started)"), std::string::npos) << r.strErr;
}

}  // namespace
}  // namespace unattendedtest
