// Retries: a part or a single file whose request broke off, stalled or was
// answered 408, 429 or 5xx is fetched again from its start after a wait
// that doubles, or that the server names; nothing else is asked twice. The
// waits are the fixture's milliseconds unless a case sets its own; only
// lower bounds are put on them.
#include "EngineFixture.h"

using namespace enginetest;
using Clock = std::chrono::steady_clock;

namespace {

// A drop or stall after 20000 bytes falls inside the body of a 40000-byte part and of the
// 50000-byte single file alike, so every such break loses bytes already received.
constexpr uint64_t kPartSize = 40000;

class RetryTest : public EngineTest {
protected:
    // Publishes a three-part file and one unsplit file but leaves the engine closed, so that a
    // test can still change its settings before it calls Open. The catalogue is served after
    // Publish because it has to list the parts.
    void SetUp() override
    {
        EngineTest::SetUp();
        data = RandomBytes(3 * kPartSize, 81);
        parts = Publish("qddata.z", data, kPartSize);
        single = RandomBytes(50000, 82);
        server.AddFile(SinglePath(), single);
        ServeCatalogue();
    }
    void Open()
    {
        ASSERT_EQ(OpenEngine(), 0);
        // Opening the engine makes requests of its own; dropping them lets the counts below cover
        // the transfer alone.
        server.ClearRequests();
    }

    // k counts from 1 as the parts do, so PartPath(2) reads parts[1]; it must lie between 1 and 3
    // here.
    std::string PartPath(int k) const { return productPath + parts[k - 1].entry.szPartName; }
    std::string PartUrl(int k) const { return serverUrl + PartPath(k); }
    static std::string SinglePath() { return "/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)) + "/gbnd14.exe"; }
    std::string SingleLocal() const { return dir + "gbnd14.exe"; }

    int Transfer() { return engine->TransferFile("qddata.z", dir.c_str()); }
    int Download() { return engine->DownloadFile(engine->m_strDriverUrl, "gbnd14.exe", dir.c_str()); }

    // Serves path with b for its first request only, normally after that.
    void MisbehaveOnce(const std::string& path, testsupport::Behaviour b)
    {
        server.SetBehaviour(path, b);
        // The hook counts the requests for path from now on and clears the behaviour when the
        // second one arrives, so the first attempt fails and the retry is served whole. The count
        // sits behind a shared_ptr because the lambda is not mutable and copies of it must go on
        // with the same count.
        server.SetRequestHook([this, path, n = std::make_shared<int>(0)](const testsupport::RequestRecord& r) {
            if (r.path == path && ++*n == 2)
                server.SetBehaviour(path, {});
        });
    }
    // When the server saw each request for path.
    std::vector<Clock::time_point> RequestTimes(const std::string& path) const
    {
        // The times stay in the order of the server's record, so the difference of two neighbours
        // is the gap between an attempt and the next one.
        std::vector<Clock::time_point> out;
        for (const testsupport::RequestRecord& r : server.Requests())
            if (r.path == path)
                out.push_back(r.when);
        return out;
    }

    std::string data;
    std::vector<FilePart> parts;
    std::string single;
};

// ---------------------------------------------------------------- Once

// A break the second attempt does not meet: the file is complete and the
// same as the server's, its bytes counted once, and the user saw no error.
TEST_F(RetryTest, ConnectionDroppedOnceIsFetchedAgainFromTheStart)
{
    Open();
    for (const bool bPart : {true, false}) {
        SCOPED_TRACE(bPart ? "a part" : "a single file");
        const std::string path = bPart ? PartPath(2) : SinglePath();
        MisbehaveOnce(path, testsupport::Behaviour().DropAfter(20000));
        // Byte reports start afresh for each pass, while the recorded retries stay: the checks
        // after the loop need those of both passes.
        observer.ClearReports();

        if (bPart) {
            EXPECT_EQ(Transfer(), TRANSFER_COMPLETE);
            EXPECT_EQ(ReadFile(dir + "qddata.z"), data);
            // The total is 120000. Had the 20000 bytes received before the break stayed in the
            // count, it would be 140000.
            EXPECT_EQ(observer.ReportedBytes(), static_cast<int64_t>(data.size()));
        } else {
            EXPECT_EQ(Download(), DOWNLOAD_COMPLETE);
            EXPECT_EQ(ReadFile(SingleLocal()), single);
            EXPECT_EQ(observer.ReportedBytes(), static_cast<int64_t>(single.size()));
        }
        EXPECT_EQ(server.CountRequests(path), 2);
        EXPECT_TRUE(engine->LastFailure().Empty()) << engine->LastFailure().Text();
        // The hook holds the first pass's path and count, so it is taken out before the next pass
        // installs its own.
        server.SetRequestHook(nullptr);
    }
    const std::vector<RecordingObserver::Retry> retries = observer.Retries();
    // One retry from each pass, the part's first. ASSERT stops the test here on any other count,
    // as the indexing below would go out of range.
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(retries[0].strUrl, PartUrl(2));
    EXPECT_EQ(retries[1].strUrl, serverUrl + SinglePath());
    for (const RecordingObserver::Retry& r : retries) {
        // rfind with position 0 can match only at the start, so this is a prefix test; whatever
        // detail follows the fixed text is left open.
        EXPECT_EQ(r.strCause.rfind("connection closed before the end of the file", 0), 0u) << r.strCause;
        EXPECT_EQ(r.nRetry, 1);
        EXPECT_EQ(r.nRetries, 3);
        EXPECT_DOUBLE_EQ(r.dSeconds, 0.01);
    }
    EXPECT_TRUE(observer.Failures().empty());
}

// ---------------------------------------------------------------- What is tried again

struct RetryCase {
    // Becomes the last piece of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    testsupport::Behaviour behaviour;  // of part 2, for every request
    bool bWrongBytes;                  // part 2 served with other bytes of its length
    int requests;                      // for part 2: 4 when retried, 1 when not
    int result;
    std::string cause;                 // of the transfer error, up to libcurl's detail
};

// GoogleTest finds this overload by the argument's namespace and shows the name in its messages;
// without it a failing case would be printed as raw bytes.
void PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.name;
}

class WhatIsRetried : public RetryTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(WhatIsRetried, AsTheCauseSays)
{
    const RetryCase& c = GetParam();
    // Far below the 20 s for which the stalling case holds its answer back, so each attempt ends
    // by this timeout. It is also where the "0.2 s" in that case's expected cause comes from.
    settings.dwStallTimeoutMs = 200;
    Open();
    // Replaced after Open, so the catalogue still describes the first bytes. The length is
    // unchanged, which leaves the checksum as the thing that gives the part away.
    if (c.bWrongBytes)
        server.AddFile(PartPath(2), RandomBytes(kPartSize, 83));
    server.SetBehaviour(PartPath(2), c.behaviour);

    EXPECT_EQ(Transfer(), c.result);
    EXPECT_EQ(server.CountRequests(PartPath(2)), c.requests);
    EXPECT_EQ(server.CountRequests(PartPath(3)), 0) << "the transfer ends at the part that failed";
    EXPECT_EQ(ReadFile(dir + "qddata.z"), data.substr(0, kPartSize)) << "nothing of a failed part is written";

    const std::vector<RecordingObserver::Retry> retries = observer.Retries();
    // The first request is not a retry: 4 requests announce 3 retries, and 1 request announces
    // none, in which case the loop below does not run.
    ASSERT_EQ(retries.size(), static_cast<size_t>(c.requests - 1));
    for (size_t i = 0; i < retries.size(); ++i) {
        EXPECT_EQ(retries[i].nRetry, static_cast<int>(i + 1));
        EXPECT_EQ(retries[i].nRetries, 3);
        EXPECT_EQ(retries[i].strUrl, PartUrl(2));
        EXPECT_EQ(retries[i].strCause.rfind(c.cause, 0), 0u) << retries[i].strCause;
    }
    // One transfer error, after the last attempt, with the last cause.
    ASSERT_EQ(observer.Failures().size(), 1u);
    EXPECT_EQ(observer.FailureCauses()[0].strUrl, PartUrl(2));
    EXPECT_EQ(observer.FailureCauses()[0].strCause.rfind(c.cause, 0), 0u) << observer.FailureCauses()[0].strCause;
}

// Rows with 4 requests use up the first attempt and all three retries; rows with 1 fail for good
// at once. A 403 or 404 still gives TRANSFER_NO_CONNECTION like the retried causes, so the result
// code does not tell whether a retry took place; only the counts do.
const RetryCase kRetryCases[] = {
    {"DroppedEveryTime", testsupport::Behaviour().DropAfter(20000), false, 4, TRANSFER_NO_CONNECTION,
     "connection closed before the end of the file"},
    {"StalledEveryTime", testsupport::Behaviour().StallAfter(20000, std::chrono::seconds(20)), false, 4,
     TRANSFER_NO_CONNECTION, "no data for 0.2 s"},
    {"ServiceUnavailable", testsupport::Behaviour().Status(503), false, 4, TRANSFER_NO_CONNECTION,
     "HTTP 503 Service Unavailable"},
    {"InternalServerError", testsupport::Behaviour().Status(500), false, 4, TRANSFER_NO_CONNECTION,
     "HTTP 500 Internal Server Error"},
    {"RequestTimeout", testsupport::Behaviour().Status(408), false, 4, TRANSFER_NO_CONNECTION,
     "HTTP 408 Request Timeout"},
    {"TooManyRequests", testsupport::Behaviour().Status(429), false, 4, TRANSFER_NO_CONNECTION,
     "HTTP 429 Too Many Requests"},
    {"NotFound", testsupport::Behaviour().Status(404), false, 1, TRANSFER_NO_CONNECTION, "HTTP 404 Not Found"},
    {"Forbidden", testsupport::Behaviour().Status(403), false, 1, TRANSFER_NO_CONNECTION, "HTTP 403 Forbidden"},
    {"FailsItsChecksum", {}, true, 1, TRANSFER_DAMAGED, "the part does not match the catalogue (bad checksum"},
};

// The generator turns each row's name into the test's suffix, as in
// Parts/WhatIsRetried.AsTheCauseSays/NotFound, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Parts, WhatIsRetried, ::testing::ValuesIn(kRetryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A single file is retried alike; 404 is asked once.
TEST_F(RetryTest, SingleFileIsRetriedLikeAPart)
{
    Open();
    server.SetBehaviour(SinglePath(), testsupport::Behaviour().DropAfter(20000));
    EXPECT_EQ(Download(), DOWNLOAD_INCOMPLETE);
    EXPECT_EQ(server.CountRequests(SinglePath()), 4);
    EXPECT_EQ(observer.Retries().size(), 3u);
    EXPECT_FALSE(Exists(SingleLocal()));

    // This resets the server's count only. The observer keeps its three retries, so the total
    // below stays at 3 if the 404 adds none.
    server.ClearRequests();
    server.Remove(SinglePath());
    EXPECT_EQ(Download(), DOWNLOAD_INCOMPLETE);
    EXPECT_EQ(server.CountRequests(SinglePath()), 1);
    EXPECT_EQ(observer.Retries().size(), 3u) << "no retry for a 404";
    EXPECT_EQ(engine->LastFailure().strCause, "HTTP 404 Not Found");
}

TEST_F(RetryTest, NoRetriesMeansOneAttempt)
{
    // The setting counts the attempts after the first, so 0 still sends one request, and its
    // failure is reported as a transfer error like that of a last retry.
    settings.nRetries = 0;
    Open();
    server.SetBehaviour(PartPath(1), testsupport::Behaviour().DropAfter(20000));
    EXPECT_EQ(Transfer(), TRANSFER_NO_CONNECTION);
    EXPECT_EQ(server.CountRequests(PartPath(1)), 1);
    EXPECT_TRUE(observer.Retries().empty());
    EXPECT_EQ(observer.Failures().size(), 1u);
}

// ---------------------------------------------------------------- Waits

TEST_F(RetryTest, WaitsDoubleFromTheFirstDelay)
{
    // Three doublings from 60 ms give waits of 60, 120 and 240 ms. Status 502 is answered to every
    // request, so all of them are gone through.
    settings.dwRetryDelayMs = 60;
    Open();
    server.SetBehaviour(PartPath(1), testsupport::Behaviour().Status(502));
    EXPECT_EQ(Transfer(), TRANSFER_NO_CONNECTION);

    const std::vector<RecordingObserver::Retry> retries = observer.Retries();
    ASSERT_EQ(retries.size(), 3u);
    const double expected[] = {0.06, 0.12, 0.24};
    const std::vector<Clock::time_point> times = RequestTimes(PartPath(1));
    // Four requests enclose three gaps; times[i + 1] below relies on this count.
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(retries[i].dSeconds, expected[i]);
        // The request comes after the wait, never before.
        EXPECT_GE(times[i + 1] - times[i], std::chrono::milliseconds(static_cast<int>(expected[i] * 1000)))
            << "retry " << i + 1;
    }
}

TEST_F(RetryTest, RetryAfterOfTheServerIsTheWait)
{
    Open();
    // The header's value is in seconds. It takes the place of the fixture's 0.01 s first wait, so
    // a gap of a full second can only come from the server's wish.
    MisbehaveOnce(PartPath(1), testsupport::Behaviour().Status(503).Header("Retry-After", "1"));
    EXPECT_EQ(Transfer(), TRANSFER_COMPLETE);
    EXPECT_EQ(ReadFile(dir + "qddata.z"), data);
    ASSERT_EQ(observer.Retries().size(), 1u);
    EXPECT_DOUBLE_EQ(observer.Retries()[0].dSeconds, 1.0);
    const std::vector<Clock::time_point> times = RequestTimes(PartPath(1));
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(1000));
}

// A Cancel while the engine waits to try again ends the transfer at once:
// the wait is the longest there is (a Retry-After beyond it waits 30 s).
TEST_F(RetryTest, CancelDuringTheWaitEndsAtOnce)
{
    Open();
    for (const bool bPart : {true, false}) {
        SCOPED_TRACE(bPart ? "a part" : "a single file");
        const std::string path = bPart ? PartPath(1) : SinglePath();
        server.SetBehaviour(path, testsupport::Behaviour().Status(503).Header("Retry-After", "120"));
        // Retries of the first pass are still recorded, so the second pass has to wait for one
        // more than these; otherwise it would cancel before its own wait began.
        const size_t nRetriesBefore = observer.Retries().size();
        Clock::time_point tCancel{};
        Clock::time_point tEnd{};
        const int nResult = RunOnWorker(
            [&] {
                const int n = bPart ? Transfer() : Download();
                tEnd = Clock::now();
                return n;
            },
            [&] {
                // The callback may run many times during the transfer. The default time point
                // stands for "not cancelled yet", so the abort is confirmed once, and only after a
                // retry has been announced.
                if (tCancel == Clock::time_point{} && observer.Retries().size() > nRetriesBefore) {
                    observer.ConfirmAbort();
                    tCancel = Clock::now();
                }
            });
        ASSERT_NE(tCancel, Clock::time_point{}) << "no retry was announced";
        // The two codes are cast so that both branches of the conditional are plain int, the type
        // the worker returns.
        EXPECT_EQ(nResult, bPart ? static_cast<int>(TRANSFER_CANCELLED) : static_cast<int>(DOWNLOAD_CANCELLED));
        EXPECT_DOUBLE_EQ(observer.Retries().back().dSeconds, 30.0);
        // The announced wait is 30 s, the cap applied to the 120 asked for, so an end within 3 s
        // shows that the wait was cut short and not sat out.
        EXPECT_LT(tEnd - tCancel, std::chrono::seconds(3));
        EXPECT_EQ(server.CountRequests(path), 1);
        EXPECT_TRUE(observer.Failures().empty()) << "a cancel shows no transfer error";
        // The confirmed abort would otherwise still stand when the next pass starts its download.
        observer.ClearCancel();
        server.SetBehaviour(path, {});
    }
    EXPECT_FALSE(Exists(SingleLocal()));
}

// ---------------------------------------------------------------- Rate

// The receive-rate limit set through the engine reaches its requests.
TEST_F(RetryTest, ReceiveRateLimitOfTheEngine)
{
    Open();
    const std::string big = RandomBytes(2 << 20, 84);
    server.AddFile(SinglePath(), big);
    // The limit is set after Open, so it must take effect on an engine already running. The file
    // is 2097152 bytes, and the check below asks for only half of the computed second, leaving
    // room for an uneven rate.
    engine->SetMaxReceiveRate(2 << 20);  // the file's time at this rate: 1 s
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(Download(), DOWNLOAD_COMPLETE);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(ReadFile(SingleLocal()), big);
    EXPECT_EQ(engine->Settings().nMaxReceiveRate, 2 << 20);
}

}  // namespace
