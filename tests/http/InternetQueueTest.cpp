// Requests beyond the cap on a server's connections, held by the session
// until one is free: cases where the session's count of a server's
// connections and the connections libcurl really uses part ways.

#include "HttpTestHelpers.h"
#include "NginxServer.h"
#include "ShellRun.h"

#include <chrono>
#include <cstdlib>
#include <string>

using namespace httptest;
using testsupport::Behaviour;

namespace {

// WaitForAnswer's verdict, or the cause it threw.
std::string Answer(CHttpFile& file)
{
    try {
        return file.WaitForAnswer() ? "answered" : "refused";
    } catch (const CInternetException& e) {
        return "threw: " + e.m_strCause;
    }
}

class QueueTest : public HttpTest {};

// A request redirected to another server does not use a connection to the
// server it was asked of: with one connection allowed there, a second
// request to that server is answered on it while the first one's body,
// unread, waits on the other server.
TEST_F(QueueTest, ARedirectedRequestLeavesItsFirstServersConnectionFree)
{
    testsupport::TestServer mirror;
    mirror.AddRepeated("/big", 16 << 20, "0123456789abcdef");
    server.SetBehaviour("/go", Behaviour().RedirectTo(mirror.BaseUrl() + "/big"));
    server.AddGenerated("/small", 3000, BodyByte);
    session.SetMaxConnectionsPerServer(1);
    session.SetTimeouts(1000, 1000);

    std::unique_ptr<CHttpFile> redirected(session.StartURL(Url("/go").c_str()));
    ASSERT_NE(redirected, nullptr);
    ASSERT_TRUE(redirected->WaitForAnswer());
    std::unique_ptr<CHttpFile> small(session.StartURL(Url("/small").c_str()));
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(Answer(*small), "answered");
    EXPECT_EQ(ReadAll(*small), MakeBody(3000));
}

// The same server with its name in other letters is the same server to
// libcurl, which queues the request for its one connection: that request
// has not stalled while the one on the connection still receives.
TEST_F(QueueTest, TheSameServerInOtherLettersWaitsWithoutAStall)
{
    session.SetMaxConnectionsPerServer(1);
    session.SetTimeouts(500, 500);
    server.AddGenerated("/slow", 48 * 1024, BodyByte, Behaviour().Trickle(4096, std::chrono::milliseconds(100)));
    server.AddGenerated("/after", 3000, BodyByte);
    const std::string lower = "http://localhost:" + std::to_string(server.Port());
    const std::string upper = "http://LOCALHOST:" + std::to_string(server.Port());
    std::unique_ptr<CHttpFile> slow(session.StartURL((lower + "/slow").c_str()));
    std::unique_ptr<CHttpFile> after(session.StartURL((upper + "/after").c_str()));
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(after, nullptr);
    ASSERT_TRUE(slow->WaitForAnswer());
    EXPECT_EQ(Answer(*after), "answered");
    EXPECT_EQ(server.ConnectionCount(), 1) << "libcurl opened a second connection";
}

// Over plain http, as the session's other server answered over HTTP/2.
class QueueBesideHttp2Test : public HttpTest {
protected:
    void SetUp() override
    {
        if (testfiles::RunShell("command -v nginx").status != 0)
            GTEST_SKIP() << "nginx is not installed";
        nginx = std::make_unique<testsupport::NginxServer>();
        setenv("CURL_CA_BUNDLE", nginx->CaFile().c_str(), 1);
        nginx->AddFile("/one", std::string(1000, 'x'));
    }
    void TearDown() override
    {
        nginx.reset();
        unsetenv("CURL_CA_BUNDLE");
    }
    // An answer over HTTP/2 from nginx, in this session.
    void AnswerOverHttp2()
    {
        const std::string url = nginx->BaseUrl(testsupport::NginxServer::Listener::TlsHttp2) + "/one";
        std::unique_ptr<CStdioFile> file = session.OpenURL(url.c_str(), 1, kEngineFlags);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(session.Multiplexes());
        EXPECT_EQ(ReadAll(*file), std::string(1000, 'x'));
    }
    std::unique_ptr<testsupport::NginxServer> nginx;
};

// The support server speaks HTTP/1.1 whatever another server of the
// session speaks: a request waiting for its one connection has not stalled
// while the request on it still receives (the size queries' setting: as
// many streams as the server allows).
TEST_F(QueueBesideHttp2Test, AnHttp1ServersWaitingRequestIsNotAStall)
{
    AnswerOverHttp2();
    session.SetMaxConnectionsPerServer(1);
    session.SetStreamsPerConnection(0);
    session.SetTimeouts(500, 500);
    server.AddGenerated("/slow", 48 * 1024, BodyByte, Behaviour().Trickle(4096, std::chrono::milliseconds(100)));
    server.AddGenerated("/after", 3000, BodyByte);
    std::unique_ptr<CHttpFile> slow(session.StartURL(Url("/slow").c_str()));
    std::unique_ptr<CHttpFile> after(session.StartURL(Url("/after").c_str()));
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(after, nullptr);
    ASSERT_TRUE(slow->WaitForAnswer());
    EXPECT_EQ(Answer(*after), "answered");
    EXPECT_EQ(ReadAll(*after), MakeBody(3000));
}


// What frees the one connection while a second request waits: the first
// request closed, ended by a broken answer, the cap lifted, or (with the
// receive rate limited) the first request read to its end.
TEST_F(QueueTest, AWaitingRequestGoesOnceTheConnectionFrees)
{
    enum class Free { Closed, Broken, CapLifted, ReadUnderRate };
    for (const Free how : {Free::Closed, Free::Broken, Free::CapLifted, Free::ReadUnderRate}) {
        SCOPED_TRACE(static_cast<int>(how));
        CInternetSession s{kAgent, 1, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0};
        s.SetMaxConnectionsPerServer(1);
        s.SetTimeouts(1000, 1000);
        if (how == Free::ReadUnderRate)
            s.SetMaxReceiveRate(256 * 1024);
        server.AddRepeated("/big", how == Free::ReadUnderRate ? 512 * 1024 : 4 << 20, "0123456789abcdef",
                           how == Free::Broken ? Behaviour().DropAfter(300000) : Behaviour());
        server.AddGenerated("/small", 3000, BodyByte);
        std::unique_ptr<CHttpFile> big(s.StartURL(Url("/big").c_str()));
        std::unique_ptr<CHttpFile> small(s.StartURL(Url("/small").c_str()));
        ASSERT_TRUE(big->WaitForAnswer());
        if (how == Free::Closed)
            big->Close();
        if (how == Free::CapLifted)
            s.SetMaxConnectionsPerServer(0);
        if (how == Free::Broken || how == Free::ReadUnderRate) {
            try {
                ReadAll(*big);
            } catch (const CInternetException&) {
            }
        }
        EXPECT_EQ(Answer(*small), "answered");
        EXPECT_EQ(ReadAll(*small), MakeBody(3000));
    }
}

// Closing the session while requests wait: each says so, and the session
// serves a new request afterwards.
TEST_F(QueueTest, ClosingTheSessionEndsItsWaitingRequests)
{
    session.SetMaxConnectionsPerServer(1);
    server.AddRepeated("/big", 4 << 20, "0123456789abcdef");
    server.AddGenerated("/small", 3000, BodyByte);
    std::unique_ptr<CHttpFile> big(session.StartURL(Url("/big").c_str()));
    std::unique_ptr<CHttpFile> waiting(session.StartURL(Url("/small").c_str()));
    std::unique_ptr<CHttpFile> dropped(session.StartURL(Url("/small").c_str()));
    ASSERT_TRUE(big->WaitForAnswer());
    dropped.reset();
    session.Close();
    EXPECT_EQ(Answer(*waiting), "threw: the session was closed");
    EXPECT_EQ(Get("/small").body, MakeBody(3000));
}

}  // namespace
