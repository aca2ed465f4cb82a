// Failures: refused and broken connections, stalls, aborts, bad URLs and
// replies that are not proper HTTP.

#include "HttpTestHelpers.h"
#include "Ports.h"
#include "RawServer.h"

#include <atomic>
#include <future>
#include <thread>

using namespace httptest;
using testsupport::Behaviour;
using namespace std::chrono_literals;

namespace {

using testsupport::UnusedPort;

TEST_F(HttpTest, RefusedConnectionRaisesCannotConnect)
{
    UnusedPort unused;
    const std::string url = "http://127.0.0.1:" + std::to_string(unused.Port()) + "/netsetup.lib";
    try {
        session.OpenURL(url.c_str(), 1, kEngineFlags);
        FAIL() << "no exception";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, ERROR_INTERNET_CANNOT_CONNECT);
    }
}

// Speaking TLS to a server that does not is a secure-channel failure.
TEST_F(HttpTest, TlsHandshakeFailureRaisesSecureFailure)
{
    server.AddFile("/x", "plain");
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/x";
    Outcome got = Fetch(session, url);
    EXPECT_FALSE(got.opened);
    EXPECT_EQ(got.error, ERROR_INTERNET_SECURE_FAILURE);
}

struct BreakCase {
    const char* name;
    int64_t size;
    Behaviour behaviour;
    int64_t bytesBeforeBreak;
};

void PrintTo(const BreakCase& c, std::ostream* os)
{
    *os << c.size << " bytes sent " << testing::PrintToString(c.behaviour) << ", at most " << c.bytesBeforeBreak
        << " arrive";
}

class BrokenTransfer : public HttpTest, public ::testing::WithParamInterface<BreakCase> {};

// The server closes before the body is complete: the reads up to the break
// return full counts of the right bytes, and then a Read raises.
TEST_P(BrokenTransfer, RaisesFromRead)
{
    const BreakCase& c = GetParam();
    server.AddGenerated("/part", c.size, BodyByte, c.behaviour);
    Outcome got = Get("/part");
    ASSERT_TRUE(got.opened) << "error " << got.error.value_or(0);
    ASSERT_TRUE(got.error) << "the broken body passed for a complete one";
    EXPECT_EQ(*got.error, ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_LE(got.body.size(), static_cast<size_t>(c.bytesBeforeBreak));
    for (UINT n : got.counts)
        EXPECT_EQ(n, 8192u);
    EXPECT_TRUE(got.body == MakeBody(static_cast<int64_t>(got.body.size())));
}

const BreakCase kBreakCases[] = {
    {"DroppedMidBody", 1 << 20, Behaviour().DropAfter(100000), 100000},
    {"DroppedMidChunkedBody", 1 << 20, Behaviour().Chunked().DropAfter(100000), 100000},
    {"DroppedOnABlockBoundary", 1 << 20, Behaviour().DropAfter(8 * 8192), 8 * 8192},
    {"ShorterThanAnnounced", 50000, Behaviour().AnnounceLength(80000), 50000},
};

INSTANTIATE_TEST_SUITE_P(Bodies, BrokenTransfer, ::testing::ValuesIn(kBreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A body that stops arriving raises a time-out after the (shortened) stall
// time, long before the server would give up on its own.
TEST_F(HttpTest, StalledBodyRaisesTimeout)
{
    session.SetTimeouts(5000, 300);
    for (int64_t stallAt : {int64_t(0), int64_t(50000)}) {
        SCOPED_TRACE(stallAt);
        server.AddGenerated("/slow", 1 << 20, BodyByte, Behaviour().StallAfter(stallAt, 30s));
        Outcome got = Get("/slow");
        EXPECT_TRUE(got.opened);
        EXPECT_EQ(got.error, ERROR_INTERNET_TIMEOUT);
        EXPECT_LE(got.body.size(), static_cast<size_t>(stallAt));
    }
}

// The abort check is consulted while a Read waits, and a true answer ends
// the Read with a cancellation.
TEST_F(HttpTest, AbortCheckEndsBlockedRead)
{
    server.AddGenerated("/slow", 1 << 20, BodyByte, Behaviour().StallAfter(20000, 30s));
    auto file = Open("/slow");
    ASSERT_NE(file, nullptr);
    int checks = 0;
    session.SetAbortCheck([&checks] { return ++checks >= 3; });
    std::vector<char> buf(8192);
    try {
        while (file->Read(buf.data(), 8192) == 8192) {
        }
        FAIL() << "the stalled read ended without an exception";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, ERROR_INTERNET_OPERATION_CANCELLED);
    }
    EXPECT_EQ(checks, 3);
}

// Another thread sets the cancel flag and wakes the blocked Read.
TEST_F(HttpTest, WakeFromAnotherThreadEndsBlockedRead)
{
    server.AddGenerated("/slow", 1 << 20, BodyByte, Behaviour().StallAfter(0, 30s));
    auto file = Open("/slow");
    ASSERT_NE(file, nullptr);
    std::atomic<bool> cancel{false};
    std::promise<void> waiting;
    std::atomic<bool> signalled{false};
    session.SetAbortCheck([&] {
        if (!signalled.exchange(true))
            waiting.set_value();
        return cancel.load();
    });
    std::thread canceller([&] {
        waiting.get_future().wait();
        cancel = true;
        session.Wake();
    });
    char buf[8192];
    try {
        file->Read(buf, sizeof buf);
        ADD_FAILURE() << "the stalled read ended without an exception";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, ERROR_INTERNET_OPERATION_CANCELLED);
    }
    canceller.join();
}

// Closing the session under an open stream does not let a body that was
// not yet handed out in full pass for a complete one; a body already read to
// its end stays ended.
TEST_F(HttpTest, SessionClosedUnderStreamRaisesOnRead)
{
    server.AddGenerated("/big", 4 << 20, BodyByte);
    server.AddFile("/small", "small");
    char buf[8192];
    for (const char* path : {"/big", "/small"}) {
        SCOPED_TRACE(path);
        CInternetSession other(kAgent);
        std::unique_ptr<CStdioFile> file(other.OpenURL(Url(path).c_str()));
        ASSERT_NE(file, nullptr);
        other.Close();
        EXPECT_THROW(file->Read(buf, sizeof buf), CInternetException);
    }
    auto file = Open("/small");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Read(buf, sizeof buf), 5u);
    session.Close();
    EXPECT_EQ(file->Read(buf, sizeof buf), 0u);
}

TEST_F(HttpTest, UrlsOfOtherKindsGiveNoStream)
{
    const std::string port = std::to_string(server.Port());
    const std::string urls[] = {"",
                                "ftp://127.0.0.1:" + port + "/netsetup.lib",
                                "file:///etc/passwd",
                                "gopher://127.0.0.1:" + port + "/",
                                "mailto:support@harvane.example",
                                "127.0.0.1:" + port + "/netsetup.lib",
                                "httpx://127.0.0.1:" + port + "/",
                                "//127.0.0.1:" + port + "/"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_EQ(session.OpenURL(url.c_str(), 1, kEngineFlags), nullptr);
    }
    EXPECT_EQ(session.OpenURL(nullptr), nullptr);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpTest, MalformedUrlsRaiseInvalidUrl)
{
    const char* urls[] = {"http://", "https://", "http://[::1/x", "http://127.0.0.1:99999/x", "http://exa mple/x",
                          "http://127.0.0.1:80a/x"};
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        try {
            session.OpenURL(url, 1, kEngineFlags);
            ADD_FAILURE() << "no exception";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.m_dwError, ERROR_INTERNET_INVALID_URL);
        }
    }
}

struct RawCase {
    const char* name;
    std::string reply;
    DWORD error;  // 0: any error number
};

// The reply's length and the error it must give (the reply itself can be
// 300 kB long, and its quotes and brackets do not belong in a test's name).
void PrintTo(const RawCase& c, std::ostream* os)
{
    *os << c.reply.size() << "-byte reply, ";
    if (c.error != 0)
        *os << "error " << c.error;
    else
        *os << "any error";
}

class BadReply : public ::testing::TestWithParam<RawCase> {};

// Replies that are not proper HTTP end in an exception: never a crash, never
// a stream that reads to a normal end.
TEST_P(BadReply, RaisesAndNeverPassesForAFile)
{
    testsupport::RawServer raw(GetParam().reply);
    CInternetSession session(kAgent);
    session.SetTimeouts(5000, 2000);
    Outcome got = Fetch(session, raw.BaseUrl() + "/netsetup.lib");
    ASSERT_TRUE(got.error) << "opened=" << got.opened << " body=" << got.body.size();
    if (GetParam().error) {
        EXPECT_EQ(*got.error, GetParam().error);
    }
    EXPECT_GT(*got.error, 0u);
    EXPECT_TRUE(got.body.empty());
}

const RawCase kRawCases[] = {
    {"EmptyReply", "", ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {"NotHttp", "garbage garbage\r\n\r\n", ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {"BinaryJunk", std::string("\x16\x03\x01\x00\xff\x00\x80", 7) + std::string(200, '\x90'),
     ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {"BadStatusCode", "HTTP/1.1 2x0 OK\r\nContent-Length: 3\r\n\r\nabc", ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {"HeaderWithoutColon", "HTTP/1.1 200 OK\r\nthis is no header\r\nContent-Length: 3\r\n\r\nabc",
     ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {"HugeHeader", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(300000, 'a') + "\r\n\r\n", 0},
    {"HeadersCutOff", "HTTP/1.1 200 OK\r\nContent-Len", ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {"BodyCutOff", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ERROR_INTERNET_CONNECTION_ABORTED},
    {"BadChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
     ERROR_INTERNET_CONNECTION_ABORTED},
};

INSTANTIATE_TEST_SUITE_P(Replies, BadReply, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The whole answer, headers, part of the body and the close, arrives before
// OpenURL looks: the headers were complete, so the stream is handed out, its
// reads give what came in full blocks, and only then a Read raises. (Under
// load this is the usual order of events for a connection dropped early.)
TEST(EarlyBreak, BodyCutOffBeforeTheFirstReadStillOpens)
{
    const std::string body(50000, 'q');
    testsupport::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body);
    CInternetSession session(kAgent);
    session.SetTimeouts(5000, 2000);
    Outcome got;
    // Let the server's reply and close reach the client before the request
    // is looked at: a first fetch may still race, the later ones do not.
    for (int round = 0; round < 3; ++round)
        got = Fetch(session, raw.BaseUrl() + "/part");
    EXPECT_FALSE(got.threwFromOpen);
    EXPECT_TRUE(got.opened);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(*got.error, ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_LE(got.body.size(), body.size());
    for (UINT n : got.counts)
        EXPECT_EQ(n, 8192u);
}

}  // namespace
