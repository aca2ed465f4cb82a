// Several parts on their way at once, and what a file with damaged parts
// costs: the same file, the same progress and the same results as one part
// after the other, with the requests the setting asks for.

#include "EngineFixture.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace enginetest;

namespace {

class PartsInFlightTest : public EngineTest {
protected:
    // Holds every request of a part for a moment and notes how many were
    // held at once.
    void WatchOverlap()
    {
        server.SetRequestHook([this](const testsupport::RequestRecord& r) {
            if (r.path.find(".z.") == std::string::npos)
                return;
            const int n = ++m_nHeld;
            int nMax = m_nMaxHeld.load();
            while (n > nMax && !m_nMaxHeld.compare_exchange_weak(nMax, n)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            --m_nHeld;
        });
    }
    // Progress as the user sees it: never backwards, never above 100 %,
    // and the bytes add up to the file.
    void ExpectSteadyProgress(size_t nFileSize)
    {
        const auto reports = observer.Reports();
        ASSERT_FALSE(reports.empty());
        double dLast = 0;
        for (const auto& r : reports) {
            EXPECT_GE(r.nBytes, 0);
            EXPECT_GE(r.dPercent, dLast);
            EXPECT_LE(r.dPercent, 100.0);
            dLast = r.dPercent;
        }
        EXPECT_EQ(observer.ReportedBytes(), static_cast<int64_t>(nFileSize));
        EXPECT_EQ(reports.back().dPercent, 100.0);
    }
    std::atomic<int> m_nHeld{0};
    std::atomic<int> m_nMaxHeld{0};
};

// From nothing: four connections fetch the same file as one, with up to four
// requests on their way at once, every part asked for once and in order of
// starting.
TEST_F(PartsInFlightTest, FourConnectionsFetchTheSameFile)
{
    const std::string data = RandomBytes(12 * 30000 + 777, 41);
    Publish("qddata.z", data, 30000);
    ServeCatalogue();
    for (int nConnections : {1, 4}) {
        SCOPED_TRACE(nConnections);
        settings.nConnections = nConnections;
        ASSERT_EQ(OpenEngine(), 0);
        std::filesystem::remove(dir + "qddata.z");
        observer.ClearReports();
        server.ClearRequests();
        m_nMaxHeld = 0;
        WatchOverlap();

        EXPECT_EQ(engine->TransferFile("qddata.z", dir.c_str()), 0);
        server.SetRequestHook(nullptr);
        EXPECT_TRUE(ReadFile(dir + "qddata.z") == data);
        ExpectSteadyProgress(data.size());
        std::vector<std::string> requests = PartRequests();
        EXPECT_EQ(requests.size(), 13u);
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(std::adjacent_find(requests.begin(), requests.end()), requests.end()) << "a part asked twice";
        EXPECT_EQ(m_nMaxHeld.load(), nConnections);
    }
}

// While the server holds back the first of eight parts, the other three
// connections go on with the parts after it instead of idling until the
// first is read: the last part is asked for while the first is held, on no
// more than the four connections.
TEST_F(PartsInFlightTest, FreeConnectionsGoOnWhileAnEarlierPartIsHeld)
{
    const std::string data = RandomBytes(8 * 20000, 44);
    Publish("qddata.z", data, 20000);
    ServeCatalogue();
    settings.nConnections = 4;
    ASSERT_EQ(OpenEngine(), 0);
    server.ClearRequests();
    std::mutex m;
    std::condition_variable cv;
    bool bLastAsked = false;
    bool bAskedWhileHeld = false;
    server.SetRequestHook([&](const testsupport::RequestRecord& r) {
        std::unique_lock<std::mutex> lock(m);
        if (r.path == productPath + "qddata.z.008") {
            bLastAsked = true;
            cv.notify_all();
        } else if (r.path == productPath + "qddata.z.001") {
            // Held until the last part has been asked for, or long enough to
            // say it was not.
            bAskedWhileHeld = cv.wait_for(lock, std::chrono::seconds(20), [&] { return bLastAsked; });
        }
    });

    EXPECT_EQ(engine->TransferFile("qddata.z", dir.c_str()), 0);
    server.SetRequestHook(nullptr);
    EXPECT_TRUE(bAskedWhileHeld);
    EXPECT_TRUE(ReadFile(dir + "qddata.z") == data);
    ExpectSteadyProgress(data.size());
    std::set<int> connections;
    for (const testsupport::RequestRecord& r : server.Requests())
        if (r.path.find(".z.") != std::string::npos)
            connections.insert(r.remotePort);
    EXPECT_LE(connections.size(), 4u);
    std::vector<std::string> requests = PartRequests();
    EXPECT_EQ(requests.size(), 8u);
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(std::adjacent_find(requests.begin(), requests.end()), requests.end()) << "a part asked twice";
}

// Damaged parts 2 and 4 of 6 on disk: only those are fetched (the other
// parts stay and are not asked for), or without repairing every part from
// part 2 on; the file and the progress are the same either way.
TEST_F(PartsInFlightTest, DamagedPartsAreFetchedAsTheSettingSays)
{
    const std::string data = RandomBytes(6 * 20000, 42);
    Publish("qddata.z", data, 20000);
    ServeCatalogue();
    struct Case {
        bool bRepairOnly;
        int nConnections;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {true, 1, {"qddata.z.002", "qddata.z.004"}},
        {true, 4, {"qddata.z.002", "qddata.z.004"}},
        {false, 1, {"qddata.z.002", "qddata.z.003", "qddata.z.004", "qddata.z.005", "qddata.z.006"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bRepairOnly ? "repair only" : "from the first damaged part") + ", " +
                     std::to_string(c.nConnections) + " connections");
        settings.bRepairOnlyDamaged = c.bRepairOnly;
        settings.nConnections = c.nConnections;
        ASSERT_EQ(OpenEngine(), 0);
        WriteFile(dir + "qddata.z", Damaged(Damaged(data, 20000 + 17), 3 * 20000 + 19999));
        observer.ClearReports();
        server.ClearRequests();

        EXPECT_EQ(engine->TransferFile("qddata.z", dir.c_str()), 0);
        EXPECT_TRUE(ReadFile(dir + "qddata.z") == data);
        std::vector<std::string> requests = PartRequests();
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(requests, c.requests);
        ExpectSteadyProgress(data.size());
    }
}

// A file whose first part is damaged but whose others are valid keeps them:
// it is not made anew.
TEST_F(PartsInFlightTest, DamagedFirstPartKeepsTheOthers)
{
    const std::string data = RandomBytes(3 * 20000, 43);
    Publish("qddata.z", data, 20000);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    WriteFile(dir + "qddata.z", Damaged(data, 0));
    server.ClearRequests();
    EXPECT_EQ(engine->TransferFile("qddata.z", dir.c_str()), 0);
    EXPECT_TRUE(ReadFile(dir + "qddata.z") == data);
    EXPECT_EQ(PartRequests(), std::vector<std::string>{"qddata.z.001"});
}

}  // namespace
