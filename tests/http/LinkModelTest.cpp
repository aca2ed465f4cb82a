// The loopback server on a modelled link: a latency before each answer, a
// rate per connection and a cap on the connections served at once. Times
// are checked against loose bounds: a lower bound where the model holds a
// request back (a busy machine can only lengthen it), an upper one only
// where the model's fault would cost twice as long.

#include "HttpTestHelpers.h"

#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace httptest;
using testsupport::Behaviour;
using testsupport::LinkModel;
using testsupport::TestServer;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Whether the future's request is still waiting after d.
template <class T>
bool StillWaiting(std::future<T>& f, Clock::duration d)
{
    return f.wait_for(d) == std::future_status::timeout;
}

class LinkTest : public HttpTest {};

// Each answer, to a GET or a HEAD, comes a latency after its request; four
// connections wait theirs side by side.
TEST_F(LinkTest, LatencyDelaysEachAnswerOnEveryConnectionAtOnce)
{
    server.AddFile("/manual_E.pdf", "manual");
    server.SetLinkModel({.latency = 200ms});

    Outcome got;
    EXPECT_GE(TimeOf([&] { got = Get("/manual_E.pdf"); }), 190ms);
    EXPECT_EQ(got.body, "manual");
    EXPECT_GE(TimeOf([&] {
                  std::unique_ptr<CHttpFile> head(session.StartURL(Url("/manual_E.pdf").c_str(), nullptr, true));
                  ASSERT_NE(head, nullptr);
                  EXPECT_TRUE(head->WaitForAnswer());
              }),
              190ms);

    std::vector<std::future<Outcome>> four;
    const auto elapsed = TimeOf([&] {
        for (int i = 0; i < 4; ++i)
            four.push_back(std::async(std::launch::async, [this] {
                CInternetSession own(kAgent);
                return Fetch(own, Url("/manual_E.pdf"));
            }));
        for (auto& f : four)
            EXPECT_EQ(f.get().body, "manual");
    });
    EXPECT_GE(elapsed, 190ms);
    EXPECT_LT(elapsed, 600ms) << "the connections waited one after the other";
}

// The rate holds back one connection, not the server: two connections take
// their bodies in the time one takes.
TEST_F(LinkTest, RateCapsEachConnectionNotTheServer)
{
    constexpr int64_t kRate = 1 << 20;
    constexpr int64_t kBody = 1 << 20;  // one second at the rate
    server.AddGenerated("/part", kBody, BodyByte);
    server.SetLinkModel({.bytesPerSecondPerConnection = kRate});

    Outcome got;
    EXPECT_GE(TimeOf([&] { got = Get("/part"); }), 950ms);
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(got.body == MakeBody(kBody));

    const auto both = TimeOf([&] {
        std::vector<std::future<Outcome>> two;
        for (int i = 0; i < 2; ++i)
            two.push_back(std::async(std::launch::async, [this] {
                CInternetSession own(kAgent);
                return Fetch(own, Url("/part"));
            }));
        for (auto& f : two)
            EXPECT_TRUE(f.get().body == MakeBody(kBody));
    });
    EXPECT_GE(both, 950ms);
    EXPECT_LT(both, 1600ms) << "the two connections shared one rate";
}

// Small answers one after the other on a keep-alive connection draw on the
// same rate: none of them comes at once for being the first of its answer.
TEST_F(LinkTest, KeepAliveAnswersShareTheirConnectionsRate)
{
    constexpr int64_t kRate = 1 << 20;
    server.AddGenerated("/piece", kRate / 16, BodyByte);
    server.SetLinkModel({.bytesPerSecondPerConnection = kRate});
    EXPECT_GE(TimeOf([&] {
                  for (int i = 0; i < 16; ++i)
                      EXPECT_EQ(Get("/piece").body.size(), static_cast<size_t>(kRate / 16));
              }),
              950ms);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// With two connections served, a third one waits unserved until one of them
// closes; a cap changed meanwhile holds for the connections waiting.
TEST_F(LinkTest, ConnectionCapMakesTheNextConnectionWait)
{
    server.AddFile("/gbnd14.exe", "installer");
    server.SetLinkModel({.maxConnections = 2});
    std::optional<CInternetSession> first(std::in_place, kAgent);
    CInternetSession second(kAgent);
    // Both keep their connections open after their answers.
    ASSERT_EQ(Fetch(*first, Url("/gbnd14.exe")).body, "installer");
    ASSERT_EQ(Fetch(second, Url("/gbnd14.exe")).body, "installer");

    auto fetchOnNewConnection = [this] {
        return std::async(std::launch::async, [this] {
            CInternetSession own(kAgent);
            return Fetch(own, Url("/gbnd14.exe"));
        });
    };
    std::future<Outcome> third = fetchOnNewConnection();
    EXPECT_TRUE(StillWaiting(third, 300ms)) << "a third connection was served";
    EXPECT_EQ(server.CountRequests("/gbnd14.exe"), 2);

    first.reset();
    ASSERT_FALSE(StillWaiting(third, 10s)) << "a closed connection did not let the next one in";
    EXPECT_EQ(third.get().body, "installer");

    // The second session's connection alone fills a cap of one.
    server.SetLinkModel({.maxConnections = 1});
    std::future<Outcome> fourth = fetchOnNewConnection();
    EXPECT_TRUE(StillWaiting(fourth, 300ms)) << "a connection was served past a lowered cap";
    server.SetLinkModel({});
    ASSERT_FALSE(StillWaiting(fourth, 10s)) << "lifting the cap did not let the waiting connection in";
    EXPECT_EQ(fourth.get().body, "installer");
}

// Every misbehaviour of the server comes out the same on a modelled link:
// the same bytes, the same break, the same error.
class PacedMisbehaviour : public LinkTest, public ::testing::WithParamInterface<Behaviour> {};

TEST_P(PacedMisbehaviour, ComesOutAsOnLoopback)
{
    constexpr int64_t kBody = 256 * 1024;
    session.SetTimeouts(5000, 300);
    server.AddGenerated("/part", kBody, BodyByte, GetParam());
    const Outcome direct = Get("/part");

    server.SetLinkModel({.latency = 20ms, .bytesPerSecondPerConnection = 4 << 20});
    const Outcome paced = Get("/part");
    EXPECT_EQ(paced.opened, direct.opened);
    EXPECT_EQ(paced.error, direct.error);
    EXPECT_EQ(paced.body.size(), direct.body.size());
    EXPECT_TRUE(paced.body == direct.body);
}

const Behaviour kMisbehaviours[] = {
    Behaviour(),
    Behaviour().Chunked(),
    Behaviour().DropAfter(100000),
    Behaviour().Chunked().DropAfter(100000),
    Behaviour().AnnounceLength(300000),
    Behaviour().AnnounceLength(1000),
    Behaviour().StallAfter(50000, 30s),
    Behaviour().Status(404),
};

INSTANTIATE_TEST_SUITE_P(Bodies, PacedMisbehaviour, ::testing::ValuesIn(kMisbehaviours),
                         [](const auto& info) {
                             std::string name = ::testing::PrintToString(info.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Destroying the server returns at once while one connection waits at the
// cap, one waits its latency and one is held to a slow rate; each of their
// clients sees its request fail.
TEST(LinkedServerStop, StopsWhileConnectionsWaitOnTheLink)
{
    auto server = std::make_unique<TestServer>();
    server->AddGenerated("/slow", 1 << 20, BodyByte);
    server->AddFile("/small", "small");
    server->SetLinkModel({.bytesPerSecondPerConnection = 1024, .maxConnections = 1});

    CInternetSession paced(kAgent);
    std::unique_ptr<CStdioFile> file(paced.OpenURL((server->BaseUrl() + "/slow").c_str(), 1, kEngineFlags));
    ASSERT_NE(file, nullptr);

    auto fetch = [&server] {
        return std::async(std::launch::async, [url = server->BaseUrl() + "/small"] {
            CInternetSession own(kAgent);
            return Fetch(own, url);
        });
    };
    // Let one more connection in, to wait a long latency; the next waits at the cap.
    server->SetLinkModel({.latency = 120s, .bytesPerSecondPerConnection = 1024, .maxConnections = 2});
    std::future<Outcome> waitingLatency = fetch();
    for (int i = 0; i < 500 && server->CountRequests("/small") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server->CountRequests("/small"), 1);
    std::future<Outcome> waitingAtCap = fetch();
    std::this_thread::sleep_for(100ms);

    EXPECT_LT(TimeOf([&] { server.reset(); }), 10s);

    for (std::future<Outcome>* f : {&waitingLatency, &waitingAtCap}) {
        ASSERT_FALSE(StillWaiting(*f, 10s));
        const Outcome got = f->get();
        EXPECT_TRUE(!got.opened || got.error) << "a request answered by a stopped server";
    }
    char buf[8192];
    try {
        while (file->Read(buf, sizeof buf) == sizeof buf) {
        }
        ADD_FAILURE() << "the paced body ended as if complete";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, ERROR_INTERNET_CONNECTION_ABORTED);
    }
}

}  // namespace
