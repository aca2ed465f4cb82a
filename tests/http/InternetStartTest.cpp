// Requests started without waiting: several travel together, each is
// answered and read as one opened by OpenURL, and HEAD asks a size without a
// body.

#include "HttpTestHelpers.h"

#include <chrono>
#include <set>
#include <thread>

using namespace httptest;
using testsupport::Behaviour;

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(CStdioFile& file)
{
    std::string body;
    std::vector<char> buf(8192);
    for (;;) {
        const UINT n = file.Read(buf.data(), 8192);
        body.append(buf.data(), n);
        if (n < 8192)
            return body;
    }
}

class StartTest : public HttpTest {};

// Four requests whose answers each take 300 ms to begin are answered in
// about the time of one, on four connections, and read back in any order
// with their own bodies.
TEST_F(StartTest, StartedRequestsTravelTogether)
{
    for (int i = 0; i < 4; ++i)
        server.AddGenerated("/p" + std::to_string(i), 100000 + i * 1000, [i](int64_t k) { return BodyByte(k + i); });
    server.SetRequestHook([](const testsupport::RequestRecord&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });

    const auto start = Clock::now();
    std::vector<std::unique_ptr<CHttpFile>> files;
    for (int i = 0; i < 4; ++i)
        files.emplace_back(session.StartURL(Url("/p" + std::to_string(i)).c_str()));
    for (int i = 3; i >= 0; --i) {
        ASSERT_NE(files[i], nullptr);
        ASSERT_TRUE(files[i]->WaitForAnswer());
        std::string expected(100000 + i * 1000, '\0');
        for (size_t k = 0; k < expected.size(); ++k)
            expected[k] = static_cast<char>(BodyByte(static_cast<int64_t>(k) + i));
        EXPECT_EQ(ReadAll(*files[i]), expected) << "request " << i;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 1.0) << "the four waits ran one after the other";

    std::set<int> ports;
    for (const auto& r : server.Requests())
        ports.insert(r.remotePort);
    EXPECT_EQ(ports.size(), 4u);
}

// A HEAD gives the length of the body it does not fetch and leaves its
// connection for the next request; an error page is no answer, with its
// cause; waiting again gives the same verdict.
TEST_F(StartTest, HeadAsksTheSizeOnly)
{
    server.AddGenerated("/big.exe", 3 * 1024 * 1024, BodyByte);
    std::unique_ptr<CHttpFile> head(session.StartURL(Url("/big.exe").c_str(), nullptr, true));
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(head->WaitForAnswer());
    DWORD length = 0;
    ASSERT_TRUE(head->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, length));
    EXPECT_EQ(length, 3u * 1024 * 1024);
    char c = 0;
    EXPECT_EQ(head->Read(&c, 1), 0u);
    head.reset();

    std::unique_ptr<CHttpFile> missing(session.StartURL(Url("/none.exe").c_str(), nullptr, true));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->WaitForAnswer());
    EXPECT_EQ(session.LastFailure().nStatus, 404);
    EXPECT_FALSE(missing->WaitForAnswer());
    missing.reset();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort) << "the HEAD's connection was not reused";
}

// A URL of another scheme has no stream, as with OpenURL.
TEST_F(StartTest, OtherSchemesHaveNoStream)
{
    EXPECT_EQ(session.StartURL("ftp://127.0.0.1/x"), nullptr);
    EXPECT_FALSE(session.LastFailure().strCause.empty());
}

// With one connection to the server, requests whose whole bodies lie in
// lent memory go before those started earlier, the largest first; the others
// keep the order they were started in. Every body is read back whole.
TEST_F(StartTest, RequestsThatFinishByThemselvesGoLargestFirst)
{
    session.SetMaxConnectionsPerServer(1);
    const std::vector<std::pair<std::string, int64_t>> kRequests = {
        {"/a", 100}, {"/small", 1000}, {"/large", 50000}, {"/d", 200}, {"/middle", 20000}};
    for (const auto& [path, size] : kRequests)
        server.AddGenerated(path, size, BodyByte);
    std::vector<std::unique_ptr<CHttpFile>> files;
    std::vector<std::string> lent;
    for (const auto& [path, size] : kRequests) {
        files.emplace_back(session.StartURL(Url(path).c_str()));
        ASSERT_NE(files.back(), nullptr);
        lent.emplace_back(static_cast<size_t>(size) + 1, '\0');
        if (path != "/a" && path != "/d")
            ASSERT_TRUE(files.back()->LendBuffer(lent.back().data(), lent.back().size(), size));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(files[i]->WaitForAnswer()) << kRequests[i].first;
        EXPECT_EQ(ReadAll(*files[i]), MakeBody(kRequests[i].second)) << kRequests[i].first;
    }
    std::vector<std::string> order;
    for (const auto& r : server.Requests())
        order.push_back(r.path);
    EXPECT_EQ(order, (std::vector<std::string>{"/large", "/middle", "/small", "/a", "/d"}));
}

// A body that goes past the lent memory said to hold all of it ends its
// transfer instead of holding the only connection until someone reads it:
// the next request is answered, and the reader of the first finds more than
// it was told to expect.
TEST_F(StartTest, ABodyPastItsLentSizeLeavesTheConnection)
{
    session.SetMaxConnectionsPerServer(1);
    session.SetTimeouts(2000, 2000);
    server.AddGenerated("/long", 1024 * 1024, BodyByte);
    server.AddGenerated("/next", 3000, BodyByte);
    std::unique_ptr<CHttpFile> longer(session.StartURL(Url("/long").c_str()));
    std::unique_ptr<CHttpFile> next(session.StartURL(Url("/next").c_str()));
    ASSERT_NE(longer, nullptr);
    ASSERT_NE(next, nullptr);
    std::string lent(2000, '\0');
    ASSERT_TRUE(longer->LendBuffer(lent.data(), lent.size(), 1000));
    ASSERT_TRUE(next->WaitForAnswer());
    EXPECT_EQ(ReadAll(*next), MakeBody(3000));
    ASSERT_TRUE(longer->WaitForAnswer());
    std::string got(1001, '\0');
    EXPECT_EQ(longer->Read(got.data(), 1001), 1001u);
    EXPECT_EQ(got, MakeBody(1001));
}

// A request waiting for the only connection has not stalled while the
// request on it still receives: its wait counts from the session's latest
// byte, not from its own start.
TEST_F(StartTest, ARequestWaitingForAConnectionIsNotAStall)
{
    session.SetMaxConnectionsPerServer(1);
    session.SetTimeouts(500, 500);
    // 48 KiB in 4 KiB pieces every 100 ms: over a second on the connection.
    server.AddGenerated("/slow", 48 * 1024, BodyByte,
                        Behaviour().Trickle(4096, std::chrono::milliseconds(100)));
    server.AddGenerated("/after", 3000, BodyByte);
    std::unique_ptr<CHttpFile> slow(session.StartURL(Url("/slow").c_str()));
    std::unique_ptr<CHttpFile> after(session.StartURL(Url("/after").c_str()));
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(after, nullptr);
    std::string lent(48 * 1024 + 1, '\0');
    ASSERT_TRUE(slow->LendBuffer(lent.data(), lent.size(), 48 * 1024));
    const auto waited = TimeOf([&] { ASSERT_TRUE(after->WaitForAnswer()); });
    EXPECT_GT(waited, std::chrono::milliseconds(900)) << "the second request did not wait for the first";
    EXPECT_EQ(ReadAll(*after), MakeBody(3000));
    ASSERT_TRUE(slow->WaitForAnswer());
    EXPECT_EQ(ReadAll(*slow), MakeBody(48 * 1024));
}

}  // namespace
