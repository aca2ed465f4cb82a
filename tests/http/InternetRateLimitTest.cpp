// The receive-rate limit: a session told to take at most so many bytes a
// second takes a body no faster, and the body is the same. Only a lower
// bound on the time is checked, which a busy machine can only lengthen.
#include "HttpTestHelpers.h"

#include <chrono>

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

}  // namespace
