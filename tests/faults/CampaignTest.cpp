// The fault campaign: a product file of 32 parts, disturbed in four ways.
// Every scenario holds the program to its promise: a disturbed run ends with
// the file complete or with the transfer error; it never leaves a file that
// counts as complete but is not; the next run finishes the file to the last
// byte, fetching exactly the parts that were not valid before it. Each runs
// with one connection and with several.
//
// Each scenario runs a few trials in the normal test run (Faults.*) and the
// full number in the campaign (Campaign.*, scripts/faults). Each prints one
// summary line.
#include "FaultFixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

extern char** environ;

namespace faulttest {

class CampaignTest : public FaultTest {
protected:
    // The finished run after a disturbance: 0, no box, the file identical
    // to the source, and exactly the parts that were not valid fetched.
    bool Finishes(const std::vector<int>& invalidBefore, int nResult)
    {
        const std::vector<int> requested = RequestedParts();
        const bool bIdentical = LocalIsSource();
        EXPECT_EQ(nResult, 0);
        EXPECT_TRUE(bIdentical);
        EXPECT_EQ(requested, invalidBefore) << "valid parts fetched again, or parts left out";
        return nResult == 0 && bIdentical && requested == invalidBefore;
    }
    // The child processes fetch as many parts at once as the runs here.
    void SetUp() override
    {
        FaultTest::SetUp();
        ::setenv("DOREVID_CONNECTIONS", std::to_string(nConnections).c_str(), 1);
        // A short round trip before each answer, as on a real link: parts
        // asked for together are then on their way together (on bare
        // loopback one can be answered before the next is asked for).
        testsupport::LinkModel link;
        link.latency = std::chrono::milliseconds(3);
        server.SetLinkModel(link);
    }
    void TearDown() override
    {
        ::unsetenv("DOREVID_CONNECTIONS");
        FaultTest::TearDown();
    }

    // ---------------------------------------------------------------- (a)
    // The connection dropped at a random byte of a random part still to be
    // fetched; in every third trial that part comes without Content-Length.
    void DroppedConnection(int nTrials)
    {
        ScenarioTally tally{"dropped connection"};
        std::mt19937 rng(0xD50F);
        for (int t = 0; t < nTrials; ++t) {
            SCOPED_TRACE("trial " + std::to_string(t));
            PrepareLocalState(t, rng);
            const std::vector<int> invalid0 = InvalidParts();
            const int k = PickPart(invalid0, rng);
            const FilePart& p = parts[k - 1];
            testsupport::Behaviour b;
            b.dropAfterBytes = std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(p.nLength) - 1)(rng);
            b.omitContentLength = t % 3 == 2;
            ServePart(p, source.substr(p.nOffset, p.nLength), b);

            ClearBoxes();
            const int r1 = RunTransfer();
            const std::vector<int> requested1 = RequestedParts();
            const int nBoxes1 = TransferErrorCount();
            const std::vector<int> invalid1 = InvalidParts();
            ServePartNormally(k);

            bool bLost = !KeepsValidParts(invalid0) || (r1 == 0 && !LocalIsSource());
            EXPECT_TRUE(r1 == 0 || (r1 < 0 && r1 != -10 && nBoxes1 == 1)) << "result " << r1;
            EXPECT_EQ(requested1.empty() ? 0 : requested1.front(), invalid0.front());

            ClearBoxes();
            const int r2 = RunTransfer();
            if (!Finishes(invalid1, r2))
                bLost = true;
            EXPECT_EQ(TransferErrorCount(), 0);

            ++tally.nTrials;
            if (bLost)
                ++tally.nDataLost;
            else if (r1 == 0)
                ++tally.nCompleted;
            else if (nBoxes1 == 1)
                ++tally.nFailedCleanly;
        }
        tally.Print();
        EXPECT_EQ(tally.nDataLost, 0);
        EXPECT_EQ(tally.nCompleted + tally.nFailedCleanly, tally.nTrials);
    }

    // ---------------------------------------------------------------- (b)
    // A process running the transfer killed at a random moment: when the
    // request for a random part to be fetched arrives, after a random delay
    // of up to 1.5 ms (a few parts further on, or in the middle of one).
    void KilledProcess(int nTrials)
    {
        ScenarioTally tally{"killed process"};
        std::mt19937 rng(0x4B11);
        for (int t = 0; t < nTrials; ++t) {
            SCOPED_TRACE("trial " + std::to_string(t));
            PrepareLocalState(t, rng);
            const std::vector<int> invalid0 = InvalidParts();
            const int k = PickPart(invalid0, rng);
            const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 1500)(rng));

            std::mutex m;
            std::condition_variable cv;
            bool bRequested = false;
            bool bExited = false;
            const std::string strWatched = PartUrlPath(k);
            server.SetRequestHook([&](const testsupport::RequestRecord& r) {
                if (r.path != strWatched)
                    return;
                std::lock_guard<std::mutex> lock(m);
                bRequested = true;
                cv.notify_all();
            });

            ChildRun child = StartChild({"transfer", server.BaseUrl(), dir, kFileName});
            ASSERT_GT(child.pid, 0);
            // Notices the child's end without reaping it, so that its pid
            // cannot be taken by another process before the kill below.
            std::thread watcher([&] {
                siginfo_t info{};
                waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT);
                std::lock_guard<std::mutex> lock(m);
                bExited = true;
                cv.notify_all();
            });
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return bRequested || bExited; });
                if (!bExited) {
                    lock.unlock();
                    std::this_thread::sleep_for(delay);  // the random moment, not a wait for anything
                    kill(child.pid, SIGKILL);
                }
            }
            watcher.join();
            server.SetRequestHook(nullptr);
            const ChildResult res = FinishChild(child);
            const bool bKilled = res.bSignalled && res.nSignal == SIGKILL;

            const std::vector<int> invalid1 = InvalidParts();
            bool bLost = !KeepsValidParts(invalid0);
            if (!bKilled) {
                // The child got to the end before the kill.
                EXPECT_NE(res.strOutput.find("result 0"), std::string::npos) << res.strOutput;
                if (!LocalIsSource())
                    bLost = true;
            }

            ClearBoxes();
            const int r2 = RunTransfer();
            if (!Finishes(invalid1, r2))
                bLost = true;

            ++tally.nTrials;
            if (bLost)
                ++tally.nDataLost;
            else if (bKilled)
                ++tally.nFailedCleanly;
            else
                ++tally.nCompleted;
        }
        tally.Print();
        EXPECT_EQ(tally.nDataLost, 0);
    }

    // ---------------------------------------------------------------- (c)
    // One part served with one byte flipped: -2 with the box, and nothing
    // written for that part or after it.
    void FlippedByte(int nTrials)
    {
        ScenarioTally tally{"flipped byte"};
        std::mt19937 rng(0xF11B);
        for (int t = 0; t < nTrials; ++t) {
            SCOPED_TRACE("trial " + std::to_string(t));
            PrepareLocalState(t, rng);
            const std::string before = ReadFile(localPath);
            const std::vector<int> invalid0 = InvalidParts();
            const int k = PickPart(invalid0, rng);
            const FilePart& p = parts[k - 1];
            std::string body = source.substr(p.nOffset, p.nLength);
            body[std::uniform_int_distribution<size_t>(0, body.size() - 1)(rng)] ^=
                static_cast<char>(1u << std::uniform_int_distribution<int>(0, 7)(rng));
            ServePart(p, body);

            ClearBoxes();
            const int r1 = RunTransfer();
            ServePartNormally(k);
            const std::vector<MessageBoxCall> boxes = Boxes();
            EXPECT_EQ(r1, -2);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "Transfer Error");
            // The text of string 11, and the cause: the part and its checksum.
            EXPECT_EQ(boxes[0].text.rfind(TransferErrorText(-2, kFileName) + "\n\n" + server.BaseUrl() +
                                              PartUrlPath(k) + ": the part does not match the catalogue (bad checksum",
                                          0),
                      0u)
                << boxes[0].text;

            // Parts before k as the source has them; from offset(k) on what
            // was there before (nothing when the file was started afresh).
            const bool bAfresh = invalid0.size() == static_cast<size_t>(kParts);
            const std::string tail = bAfresh ? std::string()
                                             : before.substr(std::min<size_t>(p.nOffset, before.size()));
            const std::string expected = source.substr(0, p.nOffset) + tail;
            const bool bClean = r1 == -2 && boxes.size() == 1 && ReadFile(localPath) == expected;
            EXPECT_TRUE(bClean) << "the damaged part or more was written";
            const std::vector<int> invalid1 = InvalidParts();
            bool bLost = !KeepsValidParts(invalid0);

            const int r2 = RunTransfer();
            if (!Finishes(invalid1, r2))
                bLost = true;

            ++tally.nTrials;
            if (bLost)
                ++tally.nDataLost;
            else if (bClean)
                ++tally.nFailedCleanly;
        }
        tally.Print();
        EXPECT_EQ(tally.nDataLost, 0);
        EXPECT_EQ(tally.nFailedCleanly, tally.nTrials);
    }

    // ---------------------------------------------------------------- (d)
    // The disk full while a part is written: a child whose file size limit
    // falls in a random part still to be written. Then the single-file
    // download under a limit inside the file.
    void DiskFull(int nTrials)
    {
        ScenarioTally tally{"disk full"};
        ScenarioTally single{"disk full, single file"};
        std::mt19937 rng(0xD15C);
        const std::string strDriverPath = "/" + LoadString(IDS_DRIVER_FOLDER) + "/gbnd14.exe";
        const std::string installer = source.substr(0, 100000);
        server.AddFile(strDriverPath, installer);

        for (int t = 0; t < nTrials; ++t) {
            SCOPED_TRACE("trial " + std::to_string(t));
            PrepareLocalState(t, rng);
            const std::vector<int> invalid0 = InvalidParts();
            // The disk fills up inside a random part to be fetched: the parts
            // to fetch before it fit, it does not.
            const FilePart& full = parts[PickPart(invalid0, rng) - 1];
            const uint64_t nLimit =
                std::uniform_int_distribution<uint64_t>(full.nOffset + 1, full.nOffset + full.nLength - 1)(rng);

            // A file kept from before may reach beyond the limit.
            const uint64_t nSizeBefore = Exists(localPath) ? std::filesystem::file_size(localPath) : 0;

            const ChildResult res = RunChild({"transfer", server.BaseUrl(), dir, kFileName, std::to_string(nLimit)});
            const std::vector<int> invalid1 = InvalidParts();
            const bool bBox = res.strOutput.find("box Transfer Error") != std::string::npos;
            EXPECT_NE(res.strOutput.find("result -2"), std::string::npos) << res.strOutput;
            EXPECT_TRUE(bBox) << res.strOutput;
            // Every part below the limit is there now; those reaching beyond
            // it are as they were, except that the part written up to the
            // limit is valid when an older file held the rest of it.
            std::vector<int> expected;
            for (int k : invalid0)
                if (parts[k - 1].nOffset + parts[k - 1].nLength > nLimit)
                    expected.push_back(k);
            if (nSizeBefore <= nLimit)
                EXPECT_EQ(invalid1, expected) << "limit " << nLimit;
            else
                EXPECT_TRUE(std::includes(expected.begin(), expected.end(), invalid1.begin(), invalid1.end()))
                    << "limit " << nLimit;
            bool bLost = !KeepsValidParts(invalid0);

            ClearBoxes();
            const int r2 = RunTransfer();
            if (!Finishes(invalid1, r2))
                bLost = true;

            ++tally.nTrials;
            if (bLost)
                ++tally.nDataLost;
            else if (bBox && res.strOutput.find("result -2") != std::string::npos)
                ++tally.nFailedCleanly;

            // The single file: not complete (1), and nothing left behind.
            const std::string strDownloaded = dir + "gbnd14.exe";
            const uint64_t nSingleLimit = std::uniform_int_distribution<uint64_t>(1, installer.size() - 1)(rng);
            const ChildResult one = RunChild({"download", server.BaseUrl(), dir, "gbnd14.exe",
                                              std::to_string(nSingleLimit)});
            const bool bLeft = Exists(strDownloaded);
            EXPECT_NE(one.strOutput.find("result 1"), std::string::npos) << one.strOutput;
            EXPECT_FALSE(bLeft) << "a partial installer was left";
            ++single.nTrials;
            if (bLeft)
                ++single.nDataLost;
            else if (one.strOutput.find("result 1") != std::string::npos)
                ++single.nFailedCleanly;
            std::filesystem::remove(strDownloaded);
        }
        tally.Print();
        single.Print();
        EXPECT_EQ(tally.nDataLost, 0);
        EXPECT_EQ(single.nDataLost, 0);
    }

    // ---------------------------------------------------------------- children

    struct ChildRun {
        pid_t pid = -1;
        int fdOut = -1;
    };
    struct ChildResult {
        bool bSignalled = false;
        int nSignal = 0;
        int nExit = -1;
        std::string strOutput;
    };

    static ChildRun StartChild(const std::vector<std::string>& args)
    {
        ChildRun run;
        int fds[2];
        if (pipe(fds) != 0)
            return run;
        std::vector<std::string> all{DOREVID_TRANSFER_CHILD};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : all)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            run.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        run.fdOut = fds[0];
        return run;
    }

    static ChildResult FinishChild(const ChildRun& run)
    {
        ChildResult res;
        char buf[4096];
        ssize_t n;
        while ((n = read(run.fdOut, buf, sizeof buf)) > 0)
            res.strOutput.append(buf, static_cast<size_t>(n));
        close(run.fdOut);
        int status = 0;
        if (waitpid(run.pid, &status, 0) == run.pid) {
            res.bSignalled = WIFSIGNALED(status);
            res.nSignal = res.bSignalled ? WTERMSIG(status) : 0;
            res.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return res;
    }

    static ChildResult RunChild(const std::vector<std::string>& args)
    {
        const ChildRun run = StartChild(args);
        EXPECT_GT(run.pid, 0);
        return FinishChild(run);
    }
};

// The normal test run: a few trials of each, with one connection and with
// four.
class Faults : public CampaignTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        nConnections = GetParam();
        CampaignTest::SetUp();
    }
};
TEST_P(Faults, DroppedConnection) { DroppedConnection(6); }
TEST_P(Faults, KilledProcess) { KilledProcess(3); }
TEST_P(Faults, FlippedByte) { FlippedByte(3); }
TEST_P(Faults, DiskFull) { DiskFull(3); }
std::string ConnectionsName(const ::testing::TestParamInfo<int>& info)
{
    return std::to_string(info.param) + (info.param == 1 ? "Connection" : "Connections");
}
INSTANTIATE_TEST_SUITE_P(Short, Faults, ::testing::Values(1, 4), ConnectionsName);

// The full campaign (label campaign, scripts/faults).
class Campaign : public Faults {};
TEST_P(Campaign, DroppedConnection) { DroppedConnection(50); }
TEST_P(Campaign, KilledProcess) { KilledProcess(20); }
TEST_P(Campaign, FlippedByte) { FlippedByte(32); }
TEST_P(Campaign, DiskFull) { DiskFull(20); }
INSTANTIATE_TEST_SUITE_P(Campaign, Campaign, ::testing::Values(1, 4), ConnectionsName);

}  // namespace faulttest
