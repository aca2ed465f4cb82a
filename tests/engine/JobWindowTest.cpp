// One window of requests across the files of a job: while a file's last
// parts arrive, the next planned file's first parts are asked for; files are
// still written, checked, counted and reported one after the other, and a
// fault is told for the file it belongs to.

#include "EngineFixture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace enginetest;

namespace {

class JobWindowTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Three files: two split, one of a single part.
        data = {RandomBytes(3 * 20000, 71), RandomBytes(3 * 20000 + 99, 72), RandomBytes(5000, 73)};
        for (size_t i = 0; i < names.size(); ++i)
            Publish(names[i], data[i], 20000);
    }
    // Transfers the planned files in order as the job does; the results.
    std::vector<int> TransferAll()
    {
        engine->PlanTransfers(names, dir.c_str());
        std::vector<int> results;
        for (const std::string& name : names) {
            observer.ClearReports();
            results.push_back(engine->TransferFile(name.c_str(), dir.c_str()));
            // Progress of each file never goes back.
            double dLast = 0;
            for (const auto& r : observer.Reports()) {
                EXPECT_GE(r.dPercent, dLast) << name;
                dLast = r.dPercent;
            }
            if (results.back() != TRANSFER_COMPLETE)
                break;
        }
        engine->PlanTransfers({}, nullptr);
        return results;
    }
    std::vector<std::string> names = {"qdcsam.z", "qdmsam.z", "qde.z"};
    std::vector<std::string> data;
};

// With four connections the second file's first part is asked for while the
// server still holds back the first file's last part; with one, only after
// it. Every part is asked once and every file is whole.
TEST_F(JobWindowTest, NextFileIsAskedForWhileTheLastPartsArrive)
{
    ServeCatalogue();
    const std::string lastOfFirst = productPath + "qdcsam.z.003";
    const std::string firstOfSecond = productPath + "qdmsam.z.001";
    for (int nConnections : {1, 4}) {
        SCOPED_TRACE(nConnections);
        settings.nConnections = nConnections;
        ASSERT_EQ(OpenEngine(), 0);
        for (const std::string& name : names)
            std::filesystem::remove(dir + name);
        server.ClearRequests();
        std::mutex m;
        std::condition_variable cv;
        bool bSecondAsked = false;
        bool bAskedWhileHeld = false;
        server.SetRequestHook([&](const testsupport::RequestRecord& r) {
            std::unique_lock<std::mutex> lock(m);
            if (r.path == firstOfSecond) {
                bSecondAsked = true;
                cv.notify_all();
            } else if (r.path == lastOfFirst && nConnections > 1) {
                // Held until the next file's request has come, or long enough
                // to say it did not.
                bAskedWhileHeld = cv.wait_for(lock, std::chrono::seconds(20), [&] { return bSecondAsked; });
            }
        });
        EXPECT_EQ(TransferAll(), std::vector<int>(3, TRANSFER_COMPLETE));
        server.SetRequestHook(nullptr);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_TRUE(ReadFile(dir + names[i]) == data[i]) << names[i];
        std::vector<std::string> requests = PartRequests();
        EXPECT_EQ(requests.size(), 8u) << testing::PrintToString(requests);
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(std::adjacent_find(requests.begin(), requests.end()), requests.end()) << "a part asked twice";
        // The server's log: when each request came.
        std::map<std::string, std::chrono::steady_clock::time_point> when;
        for (const testsupport::RequestRecord& r : server.Requests())
            when[r.path] = r.when;
        if (nConnections > 1)
            EXPECT_TRUE(bAskedWhileHeld);
        else
            EXPECT_GT(when[firstOfSecond], when[lastOfFirst]);
        EXPECT_TRUE(TransferErrors().empty());
    }
}

// A fault in the second file is that file's: the first is whole, the box
// names the second, the third is not fetched at all.
TEST_F(JobWindowTest, FaultInTheSecondFileIsToldForIt)
{
    struct Case {
        const char* pszWhat;
        int nResult;
    };
    for (const Case& c : {Case{"damaged", TRANSFER_DAMAGED}, Case{"missing", TRANSFER_NO_CONNECTION}}) {
        for (int nConnections : {1, 4}) {
            SCOPED_TRACE(std::string(c.pszWhat) + " " + std::to_string(nConnections));
            const std::string part = productPath + "qdmsam.z.001";
            if (c.nResult == TRANSFER_DAMAGED)
                server.AddFile(part, Damaged(data[1].substr(0, 20000), 5));
            else
                server.Remove(part);
            ServeCatalogue();
            settings = ShortRetries();
            settings.nRetries = 0;
            settings.nConnections = nConnections;
            ASSERT_EQ(OpenEngine(), 0);
            const size_t nFailuresBefore = TransferErrors().size();
            for (const std::string& name : names)
                std::filesystem::remove(dir + name);
            EXPECT_EQ(TransferAll(), (std::vector<int>{TRANSFER_COMPLETE, c.nResult}));
            EXPECT_TRUE(ReadFile(dir + names[0]) == data[0]);
            const auto failures = TransferErrors();
            ASSERT_EQ(failures.size(), nFailuresBefore + 1);
            EXPECT_EQ(failures.back().nResult, c.nResult);
            EXPECT_EQ(failures.back().strFile, names[1]);
            EXPECT_FALSE(std::filesystem::exists(dir + names[2]));
            server.AddFile(part, data[1].substr(0, 20000));
        }
    }
}

}  // namespace
