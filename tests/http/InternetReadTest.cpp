// Reading bodies: full counts, lengths, status codes, connection reuse and
// redirects.

#include "HttpTestHelpers.h"
#include "RawServer.h"
#include "TestFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

using namespace httptest;
using testsupport::Behaviour;

namespace {

struct ReadCase {
    const char* name;
    int64_t size;
    bool chunked;  // sent without Content-Length
    UINT block;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.size << " bytes" << (c.chunked ? " chunked" : "") << ", reads of " << c.block;
}

class FullCountReads : public HttpTest, public ::testing::WithParamInterface<ReadCase> {};

// Every read but the last returns the full count, the last one fewer (0 when
// the body is a whole number of blocks), the bytes are the body's, and
// Content-Length is reported exactly when the server sent it.
TEST_P(FullCountReads, ReturnFullCountsUntilTheEnd)
{
    const ReadCase& c = GetParam();
    Behaviour b;
    b.omitContentLength = c.chunked;
    server.AddGenerated("/f.bin", c.size, BodyByte, b);

    auto file = Open("/f.bin");
    ASSERT_NE(file, nullptr);
    auto* http = dynamic_cast<CHttpFile*>(file.get());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->GetStatusCode(), 200);

    DWORD length = 12345;
    BOOL has = http->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, length);
    if (c.chunked) {
        EXPECT_FALSE(has);
    } else {
        EXPECT_TRUE(has);
        EXPECT_EQ(length, static_cast<DWORD>(c.size));
    }

    std::string body;
    std::vector<char> buf(c.block);
    int64_t fullReads = 0;
    UINT n = 0;
    while ((n = file->Read(buf.data(), c.block)) == c.block) {
        body.append(buf.data(), n);
        ++fullReads;
    }
    body.append(buf.data(), n);
    EXPECT_EQ(fullReads, c.size / c.block);
    EXPECT_EQ(n, static_cast<UINT>(c.size % c.block));
    EXPECT_EQ(file->Read(buf.data(), c.block), 0u) << "a read after the end";
    ASSERT_EQ(body.size(), static_cast<size_t>(c.size));
    EXPECT_TRUE(body == MakeBody(c.size)) << "body bytes differ";
}

const ReadCase kReadCases[] = {
    {"Empty", 0, false, 8192},
    {"EmptyChunked", 0, true, 8192},
    {"OneByte", 1, false, 8192},
    {"OneShortOfABlock", 8191, false, 8192},
    {"ExactlyOneBlock", 8192, false, 8192},
    {"OneBlockAndOneByte", 8193, true, 8192},
    {"ManyBlocksChunked", 3 * 65536 + 5, true, 8192},
    {"ExactBlocksChunked", 64 * 8192, true, 8192},
    {"MegabyteAndSome", (1 << 20) + 17, false, 8192},
    {"CatalogueSizedRead", 100000, false, 131072},
    {"ByteByByte", 3000, false, 1},
    {"OddBlocks", 70001, true, 7},
};

INSTANTIATE_TEST_SUITE_P(Bodies, FullCountReads, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LentCase {
    const char* name;
    int64_t size;
    size_t lent;     // bytes lent to the stream
    UINT block;
    int elsewhere;   // every n-th read goes to a buffer of the caller's own (0: none)
    Behaviour behaviour;
};

void PrintTo(const LentCase& c, std::ostream* os)
{
    *os << c.size << " bytes sent " << testing::PrintToString(c.behaviour) << ", " << c.lent << " lent, reads of "
        << c.block;
    if (c.elsewhere == 1)
        *os << ", every read elsewhere";
    else if (c.elsewhere != 0)
        *os << ", one read in " << c.elsewhere << " elsewhere";
}

class LentReads : public HttpTest, public ::testing::WithParamInterface<LentCase> {};

// With memory lent to the stream, reads give the same counts and bytes as
// without, whether they land where the bytes lie (as far as the lent memory
// goes) or elsewhere; in-place reads leave the body in the lent memory. A
// body that breaks off still raises after what came.
TEST_P(LentReads, GiveTheSameBytesAsPlainReads)
{
    const LentCase& c = GetParam();
    server.AddGenerated("/f.bin", c.size, BodyByte, c.behaviour);
    auto file = Open("/f.bin");
    ASSERT_NE(file, nullptr);
    std::vector<char> lent(c.lent, '\x55');
    ASSERT_TRUE(file->LendBuffer(lent.data(), lent.size()));
    EXPECT_FALSE(file->LendBuffer(lent.data(), lent.size())) << "lent twice";

    std::string body;
    std::vector<char> own(c.block);
    std::optional<DWORD> error;
    try {
        for (int k = 1;; ++k) {
            const bool bInPlace = (c.elsewhere == 0 || k % c.elsewhere != 0) && body.size() + c.block <= c.lent;
            char* out = bInPlace ? lent.data() + body.size() : own.data();
            const UINT n = file->Read(out, c.block);
            body.append(out, n);
            if (n < c.block) {
                EXPECT_EQ(n, static_cast<UINT>(c.size % c.block));
                break;
            }
        }
        EXPECT_EQ(file->Read(own.data(), c.block), 0u) << "a read after the end";
    } catch (const CInternetException& e) {
        error = e.m_dwError;
    }
    const int64_t expected = c.behaviour.dropAfterBytes >= 0 ? c.behaviour.dropAfterBytes : c.size;
    if (c.behaviour.dropAfterBytes >= 0) {
        EXPECT_EQ(error, ERROR_INTERNET_CONNECTION_ABORTED);
        EXPECT_LE(body.size(), static_cast<size_t>(expected));
        EXPECT_GE(body.size() + c.block, static_cast<size_t>(expected)) << "bytes that came were lost";
    } else {
        EXPECT_FALSE(error) << *error;
        ASSERT_EQ(body.size(), static_cast<size_t>(c.size));
    }
    EXPECT_TRUE(body == MakeBody(static_cast<int64_t>(body.size()))) << "body bytes differ";
    if (c.elsewhere == 0) {
        const size_t nInPlace = std::min(body.size(), c.lent);
        EXPECT_TRUE(std::string(lent.data(), nInPlace) == body.substr(0, nInPlace));
    }
}

const LentCase kLentCases[] = {
    // A part buffer: the body and one block more.
    {"PartBuffer", (4 << 20) + 100, (4 << 20) + 100 + 8192, 8192, 0, Behaviour()},
    {"PartBufferChunked", 3 * 65536 + 5, 3 * 65536 + 5 + 8192, 8192, 0, Behaviour().Chunked()},
    {"EmptyBody", 0, 8192, 8192, 0, Behaviour()},
    {"ExactBlocks", 64 * 8192, 64 * 8192, 8192, 0, Behaviour()},
    // More comes than was lent: the rest through the spill buffer, which
    // fills and pauses the transfer while the reader lags.
    {"BodyLongerThanLent", (2 << 20) + 3, 100000, 8192, 0, Behaviour()},
    {"TinyLent", 1 << 20, 10, 8192, 0, Behaviour()},
    {"MixedPlaces", (1 << 20) + 17, (1 << 20) + 17, 8192, 3, Behaviour()},
    {"AllElsewhere", 300000, 300000, 4096, 1, Behaviour()},
    {"OddBlocks", 70001, 70001, 7, 5, Behaviour().Chunked()},
    {"LargerThanLentBlock", 1 << 20, 50000, 131072, 0, Behaviour()},
    {"DroppedMidBody", 1 << 20, (1 << 20) + 8192, 8192, 0, Behaviour().DropAfter(100000)},
};

INSTANTIATE_TEST_SUITE_P(Bodies, LentReads, ::testing::ValuesIn(kLentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An error page or any other non-2xx answer is not a file: no stream.
TEST_F(HttpTest, NonSuccessStatusGivesNoStream)
{
    for (int status : {403, 404, 410, 500, 503}) {
        SCOPED_TRACE(status);
        server.AddFile("/page", "<html>an error page that must not be taken for the file</html>",
                       Behaviour().Status(status));
        server.ClearRequests();
        EXPECT_EQ(Open("/page"), nullptr);
        EXPECT_EQ(server.CountRequests("/page"), 1);
    }
    EXPECT_EQ(Open("/not/there.exe"), nullptr);

    // A redirect status that is not followed is no file either.
    for (int status : {300, 304, 305, 306}) {
        SCOPED_TRACE(status);
        server.SetBehaviour("/moved", Behaviour().Status(status).RedirectTo("/elsewhere"));
        EXPECT_EQ(Open("/moved"), nullptr);
    }

    server.AddFile("/page", "accepted", Behaviour().Status(203));
    Outcome got = Get("/page");
    EXPECT_TRUE(got.opened);
    EXPECT_EQ(got.body, "accepted");
}

// Twenty requests in a row, each read to its end, cost the server one
// connection, and each carries the agent name.
TEST_F(HttpTest, TwentyRequestsShareOneConnection)
{
    for (int i = 0; i < 20; ++i)
        server.AddFile("/part" + std::to_string(i), MakeBody(1000 + 997 * i), i % 2 ? Behaviour().Chunked() : Behaviour());
    for (int i = 0; i < 20; ++i) {
        Outcome got = Get("/part" + std::to_string(i));
        ASSERT_TRUE(got.opened);
        EXPECT_FALSE(got.error);
        EXPECT_TRUE(got.body == MakeBody(1000 + 997 * i)) << "part " << i;
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 20u);
    for (const auto& r : requests)
        EXPECT_EQ(r.headers.count("user-agent") ? r.headers.at("user-agent") : "", kAgent);
}

// A stream closed before its end gives up its connection, and the session
// goes on with a fresh one.
TEST_F(HttpTest, StreamClosedEarlyLeavesSessionUsable)
{
    server.AddGenerated("/big", 8 << 20, BodyByte);
    server.AddFile("/small", "small body");
    {
        auto file = Open("/big");
        ASSERT_NE(file, nullptr);
        char buf[8192];
        ASSERT_EQ(file->Read(buf, sizeof buf), sizeof buf);
        file->Close();
        EXPECT_EQ(file->Read(buf, sizeof buf), 0u) << "a read after Close";
    }
    Outcome got = Get("/small");
    EXPECT_EQ(got.body, "small body");
    EXPECT_FALSE(got.error);
    EXPECT_EQ(server.ConnectionCount(), 2);
}

// Two open streams of one session: reading one moves the other's transfer
// too, which then waits (paused, its buffer full) until it is read. Both
// bodies arrive whole.
TEST_F(HttpTest, IdleStreamWaitsWhileAnotherIsRead)
{
    const int64_t sizeA = 3 << 20, sizeB = 2 << 20;
    server.AddGenerated("/a", sizeA, BodyByte);
    server.AddGenerated("/b", sizeB, [](int64_t i) { return BodyByte(i + 3); });
    auto a = Open("/a");
    ASSERT_NE(a, nullptr);
    Outcome b = Get("/b");
    ASSERT_EQ(b.body.size(), static_cast<size_t>(sizeB));
    EXPECT_EQ(b.body[1000], static_cast<char>(BodyByte(1003)));
    EXPECT_FALSE(b.error);

    std::string bodyA;
    std::vector<char> buf(8192);
    UINT n;
    while ((n = a->Read(buf.data(), 8192)) > 0)
        bodyA.append(buf.data(), n);
    EXPECT_TRUE(bodyA == MakeBody(sizeA));
}

// Streams of one session read in turns, in blocks of odd sizes: each wait
// moves the other transfers too, whose bytes wait in their spill buffers,
// partly handed out and partly new, until their own reads. Every body
// arrives whole and in order.
TEST_F(HttpTest, StreamsReadInTurnsKeepTheirOwnBodies)
{
    constexpr int kStreams = 3;
    const int64_t size = 3 << 20;
    auto byteOf = [](int i) { return [i](int64_t k) { return BodyByte(k + 17 * i); }; };
    std::vector<std::unique_ptr<CStdioFile>> files;
    for (int i = 0; i < kStreams; ++i) {
        const std::string path = "/turn" + std::to_string(i);
        server.AddGenerated(path, size + i * 1000, byteOf(i));
        files.push_back(Open(path));
        ASSERT_NE(files.back(), nullptr);
    }
    const UINT kBlocks[] = {5000, 8192, 20011, 1, 65536, 777};
    std::vector<std::string> bodies(kStreams);
    std::vector<bool> ended(kStreams, false);
    std::vector<char> buf(65536);
    for (int turn = 0; std::find(ended.begin(), ended.end(), false) != ended.end(); ++turn) {
        for (int i = 0; i < kStreams; ++i) {
            if (ended[i])
                continue;
            const UINT want = kBlocks[(turn + i) % std::size(kBlocks)];
            const UINT n = files[i]->Read(buf.data(), want);
            bodies[i].append(buf.data(), n);
            ended[i] = n < want;
        }
    }
    for (int i = 0; i < kStreams; ++i) {
        std::string expected(static_cast<size_t>(size + i * 1000), '\0');
        for (size_t k = 0; k < expected.size(); ++k)
            expected[k] = static_cast<char>(byteOf(i)(static_cast<int64_t>(k)));
        EXPECT_TRUE(bodies[i] == expected) << "stream " << i << " read " << bodies[i].size() << " bytes";
    }
}

TEST_F(HttpTest, RedirectToHttpIsFollowed)
{
    server.AddFile("/new/file.exe", "moved content");
    server.SetBehaviour("/old/file.exe", Behaviour().RedirectTo(Url("/new/file.exe")));
    server.SetBehaviour("/older/file.exe", Behaviour().Status(301).RedirectTo("/old/file.exe"));

    Outcome got = Get("/older/file.exe");
    EXPECT_TRUE(got.opened);
    EXPECT_EQ(got.body, "moved content");
    EXPECT_EQ(server.CountRequests("/new/file.exe"), 1);
}

// A redirect to a local file or to another protocol is not followed: no
// stream, and nothing of the local file is read.
TEST_F(HttpTest, RedirectToOtherSchemeIsNotFollowed)
{
    const std::string folder = testfiles::MakeTempDir("dorevid-http-secret-");
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path local = folder + "/secret.txt";
    {
        std::ofstream(local) << "local secret";
    }
    for (const std::string& target : {"file://" + local.string(), "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/x",
                                      std::string("gopher://127.0.0.1/x")}) {
        SCOPED_TRACE(target);
        server.SetBehaviour("/evil", Behaviour().RedirectTo(target));
        Outcome got = Get("/evil");
        EXPECT_FALSE(got.opened);
        EXPECT_EQ(got.body, "");
        EXPECT_FALSE(got.error) << "error " << got.error.value_or(0);
    }
    std::filesystem::remove_all(folder);
}

// Ten redirects are followed; the eleventh is not.
TEST_F(HttpTest, RedirectsAreFollowedAtMostTenTimes)
{
    for (int i = 0; i < 11; ++i)
        server.SetBehaviour("/hop" + std::to_string(i), Behaviour().RedirectTo("/hop" + std::to_string(i + 1)));
    server.AddFile("/hop10", "after ten hops");
    server.AddFile("/hop11", "after eleven hops");

    Outcome ten = Get("/hop0");
    EXPECT_TRUE(ten.opened);
    EXPECT_EQ(ten.body, "after ten hops");

    server.SetBehaviour("/hop10", Behaviour().RedirectTo("/hop11"));
    Outcome eleven = Get("/hop0");
    EXPECT_FALSE(eleven.opened);
    EXPECT_EQ(server.CountRequests("/hop11"), 0);
}

// Lending after more of the body has come than the memory holds (the whole
// answer arrived with its headers): the memory takes the first bytes, the rest
// follows from the spill buffer, in order.
TEST(LentReadsLate, MoreCameThanTheLentMemoryHolds)
{
    const std::string body = MakeBody(50000);
    testsupport::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + body);
    CInternetSession session(kAgent);
    std::unique_ptr<CStdioFile> file(session.OpenURL((raw.BaseUrl() + "/f.bin").c_str(), 1, kEngineFlags));
    ASSERT_NE(file, nullptr);
    std::vector<char> lent(10, '\x55');
    ASSERT_TRUE(file->LendBuffer(lent.data(), lent.size()));
    std::string got;
    std::vector<char> own(8192);
    got.append(lent.data(), file->Read(lent.data(), 10));
    for (UINT n; (n = file->Read(own.data(), 8192)) > 0;)
        got.append(own.data(), n);
    EXPECT_TRUE(got == body);
}

}  // namespace
