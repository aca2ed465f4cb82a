// A single file already downloaded is not fetched again while the server's
// copy is unchanged: the download gives the file the server's
// Last-Modified, the next one asks with If-Modified-Since, and a 304 with
// the same size keeps the file as it is. Anything else fetches it whole.
#include "SingleFileFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

using namespace enginetest;

namespace {

constexpr const char* kMonday = "Mon, 02 Mar 2026 10:00:00 GMT";
constexpr const char* kTuesday = "Tue, 03 Mar 2026 09:30:15 GMT";

time_t Utc(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    struct tm t {};
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    t.tm_hour = nHour;
    t.tm_min = nMinute;
    t.tm_sec = nSecond;
    return timegm(&t);
}

class ConditionalDownloadTest : public DownloadFileTest {
protected:
    struct stat Stat() const
    {
        struct stat st {};
        stat(LocalPath().c_str(), &st);
        return st;
    }
    // The requests of the file: the method, and the If-Modified-Since a
    // request carried ("GET", "GET Mon, 02 Mar ...", "HEAD").
    std::vector<std::string> Asked()
    {
        std::vector<std::string> out;
        for (const testsupport::RequestRecord& r : server.Requests()) {
            if (r.path != urlPath)
                continue;
            auto it = r.headers.find("if-modified-since");
            out.push_back(it == r.headers.end() ? r.method : r.method + " " + it->second);
        }
        return out;
    }
};

TEST_F(ConditionalDownloadTest, UnchangedFileIsKeptAndAChangedOneFetchedAgain)
{
    const std::string first = RandomBytes(30000, 51);
    server.AddFile(urlPath, first, testsupport::Behaviour().Header("Last-Modified", kMonday));
    ASSERT_EQ(Download(), 0);
    EXPECT_EQ(ReadFile(LocalPath()), first);
    EXPECT_EQ(Stat().st_mtime, Utc(2026, 3, 2, 10, 0, 0)) << "the file has the server's time";
    EXPECT_EQ(Asked(), std::vector<std::string>{"GET"});

    // Unchanged: asked with the file's time, answered 304, kept as it is.
    const struct stat before = Stat();
    server.ClearRequests();
    observer.ClearReports();
    ASSERT_EQ(Download(), 0);
    // The 304, and the size query that makes sure the copy here is whole.
    EXPECT_EQ(Asked(), (std::vector<std::string>{"GET " + std::string(kMonday), "HEAD"}));
    const struct stat after = Stat();
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFile(LocalPath()), first);
    // The observer hears of the file as complete, counted once.
    EXPECT_EQ(observer.ReportedBytes(), 30000);

    // Changed on the server: fetched again, whole, with its new time.
    const std::string second = RandomBytes(30000, 52);
    server.AddFile(urlPath, second, testsupport::Behaviour().Header("Last-Modified", kTuesday));
    server.ClearRequests();
    ASSERT_EQ(Download(), 0);
    EXPECT_EQ(Asked(), std::vector<std::string>{"GET " + std::string(kMonday)});
    EXPECT_EQ(ReadFile(LocalPath()), second);
    EXPECT_EQ(Stat().st_mtime, Utc(2026, 3, 3, 9, 30, 15));
}

TEST_F(ConditionalDownloadTest, NotModifiedButOfAnotherSizeIsFetchedWhole)
{
    const std::string data = RandomBytes(30000, 53);
    server.AddFile(urlPath, data, testsupport::Behaviour().Header("Last-Modified", kMonday));
    ASSERT_EQ(Download(), 0);
    // Cut short on disk with its time kept (an interrupted copy, a full disk).
    const struct stat before = Stat();
    ASSERT_EQ(truncate(LocalPath().c_str(), 1000), 0);
    const struct timespec times[2] = {before.st_mtim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, LocalPath().c_str(), times, 0), 0);
    server.ClearRequests();

    ASSERT_EQ(Download(), 0);
    EXPECT_EQ(ReadFile(LocalPath()), data);
    EXPECT_EQ(Asked(), (std::vector<std::string>{"GET " + std::string(kMonday), "HEAD", "GET"}))
        << "the 304, the size query, the whole file";
}

TEST_F(ConditionalDownloadTest, WithoutLastModifiedTheFileIsFetchedAsBefore)
{
    const std::string data = RandomBytes(30000, 54);
    server.AddFile(urlPath, data);
    ASSERT_EQ(Download(), 0);
    server.ClearRequests();
    ASSERT_EQ(Download(), 0);
    EXPECT_EQ(ReadFile(LocalPath()), data);
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_NE(Asked()[0], "GET") << "asked with the time of the copy here";
    EXPECT_EQ(observer.ReportedBytes(), 60000) << "a server that ignores the question sends it again";
}

}  // namespace
