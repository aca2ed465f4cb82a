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

// Beyond the cap on connections the requests go out in the order they were
// started, but the one a caller waits on goes first: here the last of five
// on one connection. Every body is read back whole.
TEST_F(StartTest, WaitingRequestsGoInTheirOrderButTheWaitedOneFirst)
{
    session.SetMaxConnectionsPerServer(1);
    const std::vector<std::string> kPaths = {"/a", "/b", "/c", "/d", "/e"};
    for (size_t i = 0; i < kPaths.size(); ++i)
        server.AddGenerated(kPaths[i], 1000 + static_cast<int64_t>(i), BodyByte);
    std::vector<std::unique_ptr<CHttpFile>> files;
    for (const std::string& path : kPaths) {
        files.emplace_back(session.StartURL(Url(path).c_str()));
        ASSERT_NE(files.back(), nullptr);
    }
    ASSERT_TRUE(files.back()->WaitForAnswer());
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(files[i]->WaitForAnswer()) << kPaths[i];
        EXPECT_EQ(ReadAll(*files[i]), MakeBody(1000 + static_cast<int64_t>(i))) << kPaths[i];
    }
    std::vector<std::string> order;
    std::set<int> ports;
    for (const auto& r : server.Requests()) {
        order.push_back(r.path);
        ports.insert(r.remotePort);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"/e", "/a", "/b", "/c", "/d"}));
    EXPECT_EQ(ports.size(), 1u);
}

// A request waiting for the only connection has not stalled while the
// request on it still receives: its wait counts from the session's latest
// byte, not from its own start.
TEST_F(StartTest, ARequestWaitingForAConnectionIsNotAStall)
{
    session.SetMaxConnectionsPerServer(1);
    session.SetTimeouts(500, 500);
    // 48 KiB in 4 KiB pieces every 100 ms: over a second on the connection.
    server.AddGenerated("/slow", 48 * 1024, BodyByte, Behaviour().Trickle(4096, std::chrono::milliseconds(100)));
    server.AddGenerated("/after", 3000, BodyByte);
    std::unique_ptr<CHttpFile> slow(session.StartURL(Url("/slow").c_str()));
    std::unique_ptr<CHttpFile> after(session.StartURL(Url("/after").c_str()));
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(after, nullptr);
    ASSERT_TRUE(slow->WaitForAnswer());
    const auto waited = TimeOf([&] { ASSERT_TRUE(after->WaitForAnswer()); });
    EXPECT_GT(waited, std::chrono::milliseconds(900)) << "the second request did not wait for the first";
    EXPECT_EQ(ReadAll(*after), MakeBody(3000));
    EXPECT_EQ(ReadAll(*slow), MakeBody(48 * 1024));
}

}  // namespace
