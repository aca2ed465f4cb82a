// Single-file download: the manual and the driver installers, judged by
// their Content-Length, with no partial file left behind after a failure.
#include "SingleFileFixture.h"

#include <sys/resource.h>
#include <signal.h>

using namespace enginetest;

namespace {


} // namespace


TEST_F(DownloadFileTest, CompleteFileWithOrWithoutTrailingSeparator)
{
    const std::string data = RandomBytes(30000, 31);
    server.AddFile(urlPath, data);
    for (const std::string& local : {folder, folder + "/"}) {
        SCOPED_TRACE(local);
        // A copy left from the first pass would turn the second into a conditional request, so
        // both start without the file.
        std::remove(LocalPath().c_str());
        EXPECT_EQ(engine->DownloadFile(engine->m_strDriverUrl, "gbnd14.exe", local.c_str()), 0);
        EXPECT_EQ(ReadFile(LocalPath()), data);
        EXPECT_EQ(observer.CurrentFile(), "gbnd14.exe");
        // The folder is reported without the trailing separator, whichever way it was passed.
        EXPECT_EQ(observer.Destination(), folder);
    }
    EXPECT_EQ(server.CountRequests(urlPath), 2);
}

TEST_F(DownloadFileTest, BodyOfTwoFullBlocksTakesThreeReads)
{
    // 16384 is twice the block of 8192. Both blocks are full, so only a third read, which brings 0
    // bytes, tells the end; it is reported too.
    server.AddFile(urlPath, RandomBytes(16384, 32));
    EXPECT_EQ(Download(), 0);
    const std::vector<RecordingObserver::Report> reports = observer.Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].nBytes, 8192);
    // 8192 of 16384 is a half exactly, so the doubles can be compared for equality.
    EXPECT_EQ(reports[0].dPercent, 50.0);
    EXPECT_EQ(reports[1].nBytes, 8192);
    EXPECT_EQ(reports[1].dPercent, 100.0);
    EXPECT_EQ(reports[2].nBytes, 0);
    EXPECT_EQ(ReadFile(LocalPath()).size(), 16384u);
}

TEST_F(DownloadFileTest, FailuresLeaveNoFile)
{
    struct Case {
        const char* what;
        testsupport::Behaviour behaviour;
        size_t size;
        bool onServer;
        int expected;
        int textsShown;  // 1 shown, 0 unchanged, -1 either (the failure may come while opening)
    };
    testsupport::Behaviour chunked;
    chunked.omitContentLength = true;
    testsupport::Behaviour dropped;
    // More than two blocks of 8192 have been sent when the connection drops, so the failure can
    // come with data already written.
    dropped.dropAfterBytes = 20000;
    testsupport::Behaviour notFound;
    notFound.status = 404;
    const std::vector<Case> cases = {
        {"no Content-Length", chunked, 30000, true, 1, 1},
        {"empty file", {}, 0, true, 0, 1},
        {"connection dropped mid-body", dropped, 500000, true, 1, -1},
        {"error page", notFound, 3000, true, 1, 0},
        {"not on the server", {}, 0, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(LocalPath(), "left over from an earlier run");
        std::remove(LocalPath().c_str());
        // A marker: FileStarted replaces it, so its survival shows that no transfer was announced.
        observer.SetCurrentFile("before");
        observer.ClearReports();
        // The cases share one path, and the file of the case before would still be served unless
        // it is removed.
        if (c.onServer)
            server.AddFile(urlPath, RandomBytes(c.size, 33), c.behaviour);
        else
            server.Remove(urlPath);
        EXPECT_EQ(Download(), c.expected);
        // Holds for the empty file as well: its result is 0, yet no file of 0 bytes is left.
        EXPECT_FALSE(Exists(LocalPath()));
        if (c.textsShown >= 0) {
            EXPECT_EQ(observer.CurrentFile(), c.textsShown ? "gbnd14.exe" : "before");
        }
        if (c.behaviour.omitContentLength) {
            EXPECT_TRUE(observer.Reports().empty()) << "the body is not read";
        }
    }
    // DownloadFile tells of a failure by its result alone; the observer's TransferFailed is not
    // called.
    EXPECT_TRUE(TransferErrors().empty());
}

TEST_F(DownloadFileTest, CancelDeletesTheFileAndClearsTheFlag)
{
    server.AddFile(urlPath, RandomBytes(1 << 20, 34));
    // The hook runs inside ReportProgress, before the flag is read there, so the very first report
    // already returns -1. The whole file would take 128 blocks.
    observer.onReport = [](RecordingObserver& dlg) {
        if (!dlg.m_bCancel)
            dlg.ConfirmAbort();  // the user confirms the abort
    };
    EXPECT_EQ(Download(), -1);
    // Left in place, the hook would cancel the second download too.
    observer.onReport = nullptr;
    EXPECT_EQ(observer.Reports().size(), 1u) << "the flag is tested after every block";
    EXPECT_FALSE(Exists(LocalPath()));
    // The engine clears the flag itself; if it stayed set, the next download would be cancelled by
    // an abort meant for this one.
    EXPECT_EQ(observer.m_bCancel, 0);

    // The next download runs normally.
    EXPECT_EQ(Download(), 0);
    EXPECT_EQ(ReadFile(LocalPath()).size(), 1u << 20);
}

TEST_F(DownloadFileTest, CancelWhileTheServerStalls)
{
    testsupport::Behaviour stall;
    // Twelve full blocks, 98304 bytes, fit before the stall. The abort waits for 90000 reported
    // bytes and so can come while the server is silent.
    stall.stallAfterBytes = 100000;
    stall.stallFor = std::chrono::milliseconds(20000);
    server.AddFile(urlPath, RandomBytes(1 << 20, 35), stall);
    bool clicked = false;
    // Download blocks its thread during the stall, so it runs on a worker while this thread looks
    // every 10 ms and plays the user.
    const int nResult = RunOnWorker([this] { return Download(); },
                                    [&] {
                                        if (!clicked && observer.ReportedBytes() >= 90000) {
                                            observer.ConfirmAbort();  // the user confirms the abort
                                            // Only one abort is given. A second one after the
                                            // engine had cleared the flag would set it again and
                                            // fail the last check.
                                            clicked = true;
                                        }
                                    });
    EXPECT_EQ(nResult, -1);
    EXPECT_FALSE(Exists(LocalPath()));
    EXPECT_EQ(observer.m_bCancel, 0);
}

TEST_F(DownloadFileTest, FailedWriteIsNotComplete)
{
    server.AddFile(urlPath, RandomBytes(100000, 36));
    // By default SIGXFSZ ends the process when a file grows past the limit; ignored, it lets the
    // write fail with an error that the engine can handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered, to less than the file's 100000 bytes. The hard limit stays,
    // so the old value can be put back without privileges.
    small.rlim_cur = 30000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int nResult = Download();
    // Restored before the checks, because the limit holds for the whole process and for every file
    // it writes.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(nResult, 1);
    EXPECT_FALSE(Exists(LocalPath())) << "a truncated installer is not kept";
}

TEST_F(DownloadFileTest, FolderThatCannotHoldTheFile)
{
    server.AddFile(urlPath, "abc");
    // The folder was never made, and the engine must not create it in passing.
    EXPECT_EQ(engine->DownloadFile(engine->m_strDriverUrl, "gbnd14.exe", (dir + "missing").c_str()), 1);
    EXPECT_FALSE(Exists(dir + "missing"));
}
