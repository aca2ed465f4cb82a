// A server that stops sending in the middle of a body: the stall time-out
// ends the transfer with the transfer error, and a Cancel confirmed while the
// read waits on such a server takes effect at once rather than at a next
// block that never comes. The server's stall outlasts every bound below, so
// a result that arrives within it was brought about by the time-out or the
// Cancel, not by the server giving up.
#include "FaultFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace faulttest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kServerStall = std::chrono::seconds(20);
constexpr DWORD kStallTimeoutMs = 400;  // the session's, shortened for the tests
constexpr auto kGenerousBound = std::chrono::seconds(5);

long long Millis(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The status window, also counting the bytes reported to it, so that the
// test knows when the engine has taken everything the server sent.
class CountingStatusDlg : public TestStatusDlg {
public:
    int ReportProgress(int nBytes, double dPercent) override
    {
        m_nReported += nBytes;
        return TestStatusDlg::ReportProgress(nBytes, dPercent);
    }
    std::atomic<int64_t> m_nReported{0};
};

class StallCancelTest : public FaultTest {
protected:
    void OpenEngine(DWORD dwStallMs)
    {
        int nResult = 12345;
        const CatalogueView* pView = nullptr;
        EngineSettings settings = ShortRetries();
        settings.dwConnectTimeoutMs = 5000;
        settings.dwStallTimeoutMs = dwStallMs;
        settings.nConnections = nConnections;
        engine = std::make_unique<CDownloadEngine>(&nResult, &pView, LoadString(IDS_SERVER_URL).c_str(), &observer,
                                                   settings);
        ASSERT_EQ(nResult, 0);
        status = new CountingStatusDlg;
        status->Create(IDD_STATUS);
        status->SetRange(0, 65000);
        observer.SetStatusWindow(status);
    }

    void TearDown() override
    {
        engine.reset();
        if (status)
            status->DestroyWindow();  // deletes it
        status = nullptr;
        FaultTest::TearDown();
    }

    // Runs fn on a worker, as the program does, while this (window) thread
    // serves the worker's calls into windows. Once ready() holds, the user
    // confirms Cancel; the time from the confirmation to fn's return is
    // stored in cancelLatency.
    int RunAndCancelWhen(std::function<int()> fn, std::function<bool()> ready)
    {
        std::atomic<bool> bDone{false};
        Clock::time_point tReturned;
        int nResult = 0;
        std::thread worker([&] {
            nResult = fn();
            tReturned = Clock::now();
            bDone = true;
        });
        bool bCancelled = false;
        Clock::time_point tConfirmed;
        while (!bDone) {
            PumpWindowEvents(5);
            if (!bCancelled && !bDone && ready()) {
                status->OnCancel();  // the question, answered Yes
                tConfirmed = Clock::now();
                bCancelled = true;
            }
        }
        worker.join();
        PumpWindowEvents(0);
        EXPECT_TRUE(bCancelled) << "the engine never waited on the stalled server";
        cancelLatency = bCancelled ? tReturned - tConfirmed : Clock::duration::max();
        return nResult;
    }

    CWindowEngineObserver observer;  // declared first: it outlives the engine
    std::unique_ptr<CDownloadEngine> engine;
    CountingStatusDlg* status = nullptr;
    Clock::duration cancelLatency{};
};

// The transfers, with one part at a time and with four on their way: the
// same results, boxes and files.
class StallCancelParts : public StallCancelTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        nConnections = GetParam();
        StallCancelTest::SetUp();
        // A round trip before each answer, so that parts asked for together
        // are on their way together.
        testsupport::LinkModel link;
        link.latency = std::chrono::milliseconds(3);
        server.SetLinkModel(link);
    }
};
INSTANTIATE_TEST_SUITE_P(Connections, StallCancelParts, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + (info.param == 1 ? "Connection" : "Connections");
                         });

TEST_P(StallCancelParts, StallInThePartEndsWithMinus3AndTheBox)
{
    const int k = 5;
    testsupport::Behaviour b;
    b.stallAfterBytes = 20000;
    b.stallFor = kServerStall;
    ServePart(parts[k - 1], source.substr(parts[k - 1].nOffset, parts[k - 1].nLength), b);
    OpenEngine(kStallTimeoutMs);

    const Clock::time_point t0 = Clock::now();
    const int nResult = engine->TransferFile(kFileName, dir.c_str());
    const Clock::duration elapsed = Clock::now() - t0;
    std::printf("stall: transfer ended %lld ms after it started (stall time-out %u ms)\n", Millis(elapsed),
                static_cast<unsigned>(kStallTimeoutMs));

    EXPECT_EQ(nResult, -3);
    const std::vector<MessageBoxCall> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Transfer Error");
    EXPECT_EQ(boxes[0].text, TransferErrorText(-3, kFileName) + "\n\n" + server.BaseUrl() + PartUrlPath(k) +
                                 ": no data for 0.4 s");
    // The stall was met on every attempt: the first and three retries.
    EXPECT_EQ(server.CountRequests(PartUrlPath(k)), 4);
    EXPECT_LT(elapsed, kGenerousBound);
    // The parts before stay; nothing of the stalled part is written.
    EXPECT_EQ(ReadFile(localPath), source.substr(0, parts[k - 1].nOffset));
}

TEST_P(StallCancelParts, CancelWhileTheTransferWaitsOnAStalledServer)
{
    const int k = 7;
    const int64_t nSent = 3 * 8192;  // whole blocks: the engine reports each, then waits
    testsupport::Behaviour b;
    b.stallAfterBytes = nSent;
    b.stallFor = kServerStall;
    ServePart(parts[k - 1], source.substr(parts[k - 1].nOffset, parts[k - 1].nLength), b);
    OpenEngine(0);  // the session's own stall time-out (a minute): only the Cancel can end this

    const int64_t nWaitingAt = static_cast<int64_t>(parts[k - 1].nOffset) + nSent;
    const int nResult = RunAndCancelWhen([&] { return engine->TransferFile(kFileName, dir.c_str()); },
                                         [&] { return status->m_nReported >= nWaitingAt; });
    std::printf("cancel: TransferFile returned %lld ms after the Cancel was confirmed\n", Millis(cancelLatency));

    EXPECT_EQ(nResult, -10);
    EXPECT_EQ(TransferErrorCount(), 0);
    EXPECT_LT(cancelLatency, kGenerousBound);
    EXPECT_EQ(ReadFile(localPath), source.substr(0, parts[k - 1].nOffset));

    // The flag stays for the job to see; the next run resumes at part k.
    EXPECT_EQ(status->m_bCancel, 1);
    status->m_bCancel = 0;
    ServePartNormally(k);
    server.ClearRequests();
    EXPECT_EQ(engine->TransferFile(kFileName, dir.c_str()), 0);
    EXPECT_EQ(RequestedParts(), PartsFrom(k));
    EXPECT_TRUE(LocalIsSource());
}

TEST_P(StallCancelParts, CancelWhileWaitingForTheHeadersOfAPart)
{
    // The server takes the request for part 3 and answers nothing until the
    // test lets it go: the engine waits inside OpenURL, not in a read.
    std::mutex m;
    std::condition_variable cv;
    bool bReleased = false;
    std::atomic<bool> bHeld{false};
    const std::string strHeld = PartUrlPath(3);
    server.SetRequestHook([&](const testsupport::RequestRecord& r) {
        if (r.path != strHeld)
            return;
        bHeld = true;
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, kServerStall, [&] { return bReleased; });
    });
    OpenEngine(0);

    // With parts on their way together, part 3 is asked for while parts 1
    // and 2 still come: the transfer waits on part 3 once they are in.
    auto waitingOnPart3 = [&] {
        return bHeld.load() && status->m_nReported >= static_cast<int64_t>(parts[2].nOffset);
    };
    const int nResult =
        RunAndCancelWhen([&] { return engine->TransferFile(kFileName, dir.c_str()); }, waitingOnPart3);
    std::printf("cancel: TransferFile returned %lld ms after the Cancel was confirmed (no headers yet)\n",
                Millis(cancelLatency));
    {
        std::lock_guard<std::mutex> lock(m);
        bReleased = true;
    }
    cv.notify_all();
    server.SetRequestHook(nullptr);

    EXPECT_EQ(nResult, -10);
    EXPECT_EQ(TransferErrorCount(), 0);
    EXPECT_LT(cancelLatency, kGenerousBound);
    EXPECT_EQ(ReadFile(localPath), source.substr(0, parts[2].nOffset));
}

class StalledDownloadTest : public StallCancelTest {
protected:
    void SetUp() override
    {
        StallCancelTest::SetUp();
        testsupport::Behaviour b;
        b.stallAfterBytes = 2 * 8192;
        b.stallFor = kServerStall;
        server.AddFile("/" + LoadString(IDS_DRIVER_FOLDER) + "/gbnd14.exe", source.substr(0, 100000), b);
    }
    int Download() { return engine->DownloadFile(engine->m_strDriverUrl, "gbnd14.exe", dir.c_str()); }
    std::string LocalInstaller() const { return dir + "/gbnd14.exe"; }
};

TEST_F(StalledDownloadTest, CancelWhileTheDownloadWaitsGivesMinus1AndClearsTheFlag)
{
    OpenEngine(0);
    const int nResult = RunAndCancelWhen([&] { return Download(); },
                                         [&] { return status->m_nReported >= 2 * 8192; });
    std::printf("cancel: DownloadFile returned %lld ms after the Cancel was confirmed\n", Millis(cancelLatency));

    EXPECT_EQ(nResult, -1);
    EXPECT_EQ(status->m_bCancel, 0);
    EXPECT_FALSE(Exists(LocalInstaller()));
    EXPECT_LT(cancelLatency, kGenerousBound);
}

TEST_F(StalledDownloadTest, StallEndsTheDownloadIncompleteWithoutAFile)
{
    OpenEngine(kStallTimeoutMs);
    EXPECT_EQ(Download(), 1);
    EXPECT_FALSE(Exists(LocalInstaller()));
    EXPECT_EQ(status->m_bCancel, 0);
}

}  // namespace
}  // namespace faulttest
