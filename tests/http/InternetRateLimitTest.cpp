// The receive-rate limit: a session told to take at most so many bytes a
// second takes a body no faster, and the body is the same. Only a lower
// bound on the time is checked, which a busy machine can only lengthen.
#include "HttpTestHelpers.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace httptest;

namespace {

TEST_F(HttpTest, ReceiveRateLimitHoldsTheBodyBack)
{
    constexpr int64_t kBody = 2 * 1024 * 1024;
    constexpr int64_t kRate = 2 * 1024 * 1024;  // the body's time at this rate: 1 s
    server.AddGenerated("/part", kBody, BodyByte);
    session.SetMaxReceiveRate(kRate);

    const auto t0 = std::chrono::steady_clock::now();
    const Outcome got = Get("/part");
    const auto elapsed = std::chrono::steady_clock::now() - t0;

    ASSERT_TRUE(got.opened);
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(got.body == MakeBody(kBody));
    // Half the time the rate allows: libcurl keeps to the rate on average,
    // and what the socket holds at first comes at once.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
}

// The limit is the session's, not each request's: four bodies on four
// connections at once, read in turn as the engine reads parts, take at
// least about the time of all their bytes at the rate, and each is whole.
TEST_F(HttpTest, ReceiveRateLimitHoldsForTheWholeSession)
{
    constexpr int64_t kBody = 1024 * 1024;
    constexpr int kBodies = 4;
    constexpr int64_t kRate = 2 * 1024 * 1024;  // all the bodies' time at this rate: 2 s
    for (int i = 0; i < kBodies; ++i)
        server.AddGenerated("/part" + std::to_string(i), kBody, BodyByte);
    session.SetMaxReceiveRate(kRate);

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<CHttpFile>> files;
    for (int i = 0; i < kBodies; ++i)
        files.push_back(session.StartURL(Url("/part" + std::to_string(i)).c_str()));
    for (auto& file : files) {
        ASSERT_TRUE(file && file->WaitForAnswer());
        std::string body;
        char block[8192];
        for (UINT got; (got = file->Read(block, sizeof block)) > 0;)
            body.append(block, got);
        EXPECT_TRUE(body == MakeBody(kBody));
    }
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(server.ConnectionCount(), kBodies);
    // Three quarters of the time the rate allows, for what the first burst
    // and the sockets hold.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
}

}  // namespace
