// The way of a body through the stream's buffers, without a network: bytes
// placed in pieces of random sizes and read back in blocks of random sizes,
// through the spill ring (small, so that it wraps and grows), a waiting
// Read's own buffer and lent memory, come out whole and in order.

#include "platform/http/StreamBuffer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using dorevid_http::StreamBuffer;

namespace {

constexpr size_t kRing = 1000;

struct Pipe {
    explicit Pipe(const std::string& body) : body(body), buffer(kRing) {}

    const std::string& body;
    StreamBuffer buffer;
    size_t produced = 0;  // bytes of body placed so far
    std::string received;

    // One socket read of up to n bytes; false when it had to wait.
    bool Arrive(size_t n)
    {
        n = std::min(n, body.size() - produced);
        if (n == 0 || !buffer.Place(body.data() + produced, n))
            return false;
        produced += n;
        return true;
    }

    // A Read as CStdioFile::Read does it: what has arrived first, then, with
    // its buffer lent out, whatever comes while it waits.
    void Read(char* out, size_t n, std::mt19937& rng)
    {
        size_t placed = buffer.TakeLent(out, n);
        placed += buffer.TakeSpill(out + placed, n - placed);
        // While lent memory has room the body goes there.
        while (placed < n && buffer.LentRoom() != 0 && Arrive(1 + rng() % 3000)) {
            placed += buffer.TakeLent(out + placed, n - placed);
            placed += buffer.TakeSpill(out + placed, n - placed);
        }
        if (placed < n && buffer.LentRoom() == 0) {
            EXPECT_EQ(buffer.Unread(), 0u);
            buffer.dest = out + placed;
            buffer.destFree = n - placed;
            while (buffer.destFree != 0 && Arrive(1 + rng() % 3000)) {
            }
            placed = n - buffer.destFree;
            buffer.dest = nullptr;
            buffer.destFree = 0;
        }
        received.append(out, placed);
    }
};

TEST(StreamBufferTest, BodyComesOutWholeAndInOrder)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const std::string body = testfiles::RandomBytes(20000 + rng() % 20000, seed);
        Pipe pipe(body);
        // Half of the runs lend memory for part of the body after a while;
        // reads then go, now and then, to where the lent bytes lie: right
        // after what the reads since the loan returned.
        std::vector<char> lent(seed % 2 ? 1 + rng() % body.size() : 0);
        const size_t lendAfter = rng() % 5000;
        size_t lentAt = 0;  // bytes received when the memory was lent
        std::vector<char> block(4096);
        while (pipe.received.size() < body.size()) {
            if (!lent.empty() && pipe.buffer.lent == nullptr && pipe.received.size() >= lendAfter) {
                pipe.buffer.Lend(lent.data(), lent.size());
                lentAt = pipe.received.size();
            }
            if (rng() % 2)
                pipe.Arrive(1 + rng() % 3000);
            const size_t n = 1 + rng() % block.size();
            const size_t before = pipe.received.size();
            const size_t inLent = before - lentAt;
            if (pipe.buffer.lent != nullptr && rng() % 2 && inLent + n <= lent.size()) {
                pipe.Read(lent.data() + inLent, n, rng);
            } else {
                pipe.Read(block.data(), n, rng);
            }
            if (pipe.received.size() == before && pipe.produced == body.size())
                break;  // nothing left anywhere
        }
        ASSERT_EQ(pipe.received.size(), body.size());
        EXPECT_TRUE(pipe.received == body);
    }
}

// A full ring that still holds unread bytes refuses a piece and takes
// nothing of it; an empty one grows for a piece larger than itself.
TEST(StreamBufferTest, FullRingRefusesAndEmptyRingGrows)
{
    const std::string body = testfiles::RandomBytes(3 * kRing, 7);
    StreamBuffer buffer(kRing);
    ASSERT_TRUE(buffer.Place(body.data(), kRing - 10));
    EXPECT_FALSE(buffer.Place(body.data() + kRing - 10, 11));
    EXPECT_EQ(buffer.Unread(), kRing - 10);

    std::string out(kRing - 10, '\0');
    EXPECT_EQ(buffer.TakeSpill(out.data(), out.size()), out.size());
    ASSERT_TRUE(buffer.Place(body.data() + kRing - 10, 2 * kRing));
    out.resize(out.size() + 2 * kRing);
    EXPECT_EQ(buffer.TakeSpill(out.data() + kRing - 10, 2 * kRing), 2 * kRing);
    EXPECT_TRUE(out == body.substr(0, out.size()));
}

}  // namespace
