// Multi-part transfer: verification of what lies on disk, resume at the
// first missing or damaged part, the checks on fetched parts, cancelling,
// and the transfer error box.
#include "EngineFixture.h"

#include <sys/resource.h>
#include <signal.h>

#include <algorithm>

using namespace enginetest;

namespace {


// The result of stat() is not checked, so a path that does not exist gives a struct of zeros, with
// size 0 and inode 0. The tests therefore write the file before they take the state to compare
// with.
struct stat StatOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

// The inode tells a file deleted and created anew from one that was kept. Size and modification
// time, to the nanosecond, also catch a write in place that leaves the same bytes behind.
bool SameFileUnchanged(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}


} // namespace

TEST_F(EngineTest, CompleteLocalFileCostsNoRequestAndIsStillReported)
{
    struct Case {
        const char* what;
        size_t size;
        uint64_t partSize;
    };
    // 100,000 bytes in parts of 30,000 make four parts, the last of 10,000 bytes. 70,000 bytes fit
    // in one part of 100,000, so the file is listed whole.
    for (const Case& c : {Case{"split", 100000, 30000}, Case{"not split", 70000, 100000}}) {
        SCOPED_TRACE(c.what);
        // The entries outlive a round. The parts listed for this name in the round before have to
        // go before new ones are added.
        entries.clear();
        const std::string data = RandomBytes(c.size, 11);
        OpenWith("setupwe.pak", data, c.partSize);
        WriteFile(dir + "setupwe.pak", data);
        const struct stat before = StatOf(dir + "setupwe.pak");
        // Opening the engine has already asked the server for the catalogue. Requests() would show
        // that too, so the log is emptied just before the transfer.
        server.ClearRequests();
        observer.ClearReports();

        EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), 0);
        EXPECT_TRUE(server.Requests().empty());
        // Bytes read back from disk are reported like fetched ones, so the reports add up to the
        // whole file although nothing came over the network.
        EXPECT_EQ(observer.ReportedBytes(), static_cast<int64_t>(c.size));
        ASSERT_FALSE(observer.Reports().empty());
        EXPECT_EQ(observer.Reports().back().dPercent, 100.0);
        EXPECT_EQ(engine->m_nFileTotal, static_cast<int64_t>(c.size));
        EXPECT_EQ(engine->m_nFileBytesDone, static_cast<int64_t>(c.size));
        EXPECT_TRUE(SameFileUnchanged(before, StatOf(dir + "setupwe.pak")));
        EXPECT_TRUE(TransferErrors().empty());
    }
}

TEST_F(EngineTest, StatusWindowShowsFileAndFolder)
{
    OpenWith("qde.z", RandomBytes(5000, 12), 100000);
    observer.SetCurrentFile("before");
    // An unknown name gives the same -2 as a failed transfer. The box is what tells the two apart,
    // which is why its absence is checked as well.
    EXPECT_EQ(engine->TransferFile("nothere.z", dir.c_str()), -2);
    EXPECT_EQ(observer.CurrentFile(), "before") << "unknown names change nothing";
    EXPECT_TRUE(TransferErrors().empty()) << "an unknown name shows no box";

    EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), 0);
    EXPECT_EQ(observer.CurrentFile(), "qde.z");
    // The fixture's dir ends with a separator, and the observer is given the folder without it.
    EXPECT_EQ(observer.Destination(), dir.substr(0, dir.size() - 1));
}

TEST_F(EngineTest, FolderWithoutClosingSeparatorRunsOnIntoTheName)
{
    // Unlike DownloadFile, no separator is put between folder and name: the
    // job passes product folders that already end with one.
    const std::string data = RandomBytes(25000, 19);
    OpenWith("qde.z", data, 10000);
    const std::string folder = dir + "QD_WIN_E";
    EXPECT_EQ(engine->TransferFile("qde.z", folder.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "QD_WIN_Eqde.z"), data);
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(observer.Destination(), folder) << "only a closing separator is dropped";
}

TEST_F(EngineTest, FetchFromScratchReachesOneHundredPercent)
{
    // No part is a multiple of the network block, so each ends with a short one.
    const std::string data = RandomBytes(3 * 10000 + 1234, 13);
    // 31,234 bytes in parts of 10,000 make three full parts and one of 1,234, hence the four
    // requests expected below.
    OpenWith("setupwe.pak", data, 10000);
    EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "setupwe.pak"), data);
    EXPECT_EQ(observer.ReportedBytes(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(observer.Reports().back().dPercent, 100.0);
    for (const RecordingObserver::Report& r : observer.Reports())
        EXPECT_LE(r.dPercent, 100.0);
    EXPECT_EQ(PartRequests().size(), 4u);
}

TEST_F(EngineTest, ResumesAtTheFirstDamagedPartInAnyCatalogueOrder)
{
    // The numbers are part numbers from 1, in the order in which the catalogue lists them. The
    // second order puts part 3 first, so an engine that took list position for file position would
    // check the wrong bytes.
    for (const std::vector<int>& order : {std::vector<int>{1, 2, 3, 4}, std::vector<int>{3, 1, 4, 2}}) {
        SCOPED_TRACE(testing::PrintToString(order));
        entries.clear();
        const std::string data = RandomBytes(4 * 20000, 14);
        const std::vector<FilePart> parts = Publish("setupwe.pak", data, 20000);
        std::vector<CatalogueEntry> listed;
        for (int no : order)
            listed.push_back(parts[no - 1].entry);
        // The reordered list is served in place of the fixture's own entries, which Publish filled
        // in ascending order.
        ServeCatalogue(BuildCatalogue(listed));
        ASSERT_EQ(OpenEngine(), 0);

        // Parts 1 and 2 right, part 3 damaged, part 4 missing.
        WriteFile(dir + "setupwe.pak", Damaged(data.substr(0, 60000), 45000));
        // Byte 45,000 lies in part 3, which covers 40,000 to 59,999, and the file ends at 60,000,
        // where part 4 would begin. The inode is taken now to show later that the repair was made
        // in this same file.
        const ino_t inode = StatOf(dir + "setupwe.pak").st_ino;
        server.ClearRequests();

        EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), 0);
        EXPECT_EQ(PartRequests(), (std::vector<std::string>{"setupwe.pak.003", "setupwe.pak.004"}));
        EXPECT_EQ(ReadFile(dir + "setupwe.pak"), data);
        EXPECT_EQ(StatOf(dir + "setupwe.pak").st_ino, inode) << "kept, not created anew";
        EXPECT_TRUE(TransferErrors().empty());
    }
}

TEST_F(EngineTest, LongerFilesAreReplacedOrCut)
{
    // Not split: a file that starts right but runs on is fetched again.
    const std::string single = RandomBytes(30000, 15);
    Publish("qde.z", single, 100000);
    // Split: complete but longer than its parts; and damaged and longer.
    const std::string split = RandomBytes(50000, 16);
    // 50,000 bytes in parts of 20,000 give parts of 20,000, 20,000 and 10,000 bytes.
    Publish("setupwe.pak", split, 20000);
    Publish("qdg.z", split, 20000);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);

    WriteFile(dir + "qde.z", single + "trailing");
    WriteFile(dir + "setupwe.pak", split + "trailing");
    WriteFile(dir + "qdg.z", Damaged(split, 25000) + "trailing");
    server.ClearRequests();

    EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "qde.z"), single);
    EXPECT_EQ(PartRequests(), std::vector<std::string>{"qde.z"});

    server.ClearRequests();
    EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "setupwe.pak"), split);
    // The parts are all valid, so the surplus is cut off without asking the server for anything.
    // That also leaves the request log empty for the next transfer, which is why it is not cleared
    // again.
    EXPECT_TRUE(PartRequests().empty());

    EXPECT_EQ(engine->TransferFile("qdg.z", dir.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "qdg.z"), split);
    // Byte 25,000 lies in part 2. Part 3 comes after the damage but is valid where it stands, so
    // it is kept and only part 2 is fetched.
    EXPECT_EQ(PartRequests(), (std::vector<std::string>{"qdg.z.002"}));
}

TEST_F(EngineTest, PartFailingItsCheckLeavesTheFileAndShowsTheBox)
{
    const std::string data = RandomBytes(3 * 20000, 17);
    const std::vector<FilePart> parts = Publish("setupwe.pak", data, 20000);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    // What the server sends for part 2 does not match the catalogue.
    server.AddFile(productPath + "setupwe.pak.002", Damaged(data.substr(20000, 20000), 100));
    // The local file has 25,000 bytes: part 1 intact, then the first 5,000 bytes of part 2 with a
    // damaged byte at 20,010. Part 2 thus has to be fetched, and there are old bytes in its place
    // that a premature write would change.
    const std::string onDisk = data.substr(0, 20000) + Damaged(data.substr(20000, 5000), 10);
    WriteFile(dir + "setupwe.pak", onDisk);
    const struct stat before = StatOf(dir + "setupwe.pak");

    EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), -2);
    // A fetched part is checked before any of it is written, so a bad one neither overwrites nor
    // cuts the old bytes, not even those already known to be wrong.
    EXPECT_EQ(ReadFile(dir + "setupwe.pak"), onDisk);
    EXPECT_TRUE(SameFileUnchanged(before, StatOf(dir + "setupwe.pak")));
    // The box names the file, not the part that failed.
    EXPECT_EQ(TransferErrors(), (std::vector<RecordingObserver::Failure>{{-2, "setupwe.pak"}}));
}

TEST_F(EngineTest, PartOfTheWrongLengthFailsEvenWithTheRightCrc)
{
    const std::string data = RandomBytes(5000, 18);
    // The server sends 5,000 bytes each time, while the catalogue claims 4,999, 5,001 and 14,000.
    // The checksum listed is that of the bytes sent, so the length alone must fail the part.
    for (int32_t delta : {-1, +1, +9000}) {
        SCOPED_TRACE(delta);
        // Assigning replaces the entry of the round before. The last two arguments are the number
        // of parts and the part number; 0 and 1 stand for a file that is not split.
        entries = {MakeCatalogueEntry("qde.z", "qde.z", static_cast<int32_t>(data.size()) + delta, Crc(data), 0, 1)};
        server.AddFile(productPath + "qde.z", data);
        ServeCatalogue();
        ASSERT_EQ(OpenEngine(), 0);
        EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), -2);
        EXPECT_EQ(ReadFile(dir + "qde.z"), "") << "nothing of the part is written";
    }
    // Opening the engine again does not clear the recorded boxes, so the three rounds add up.
    EXPECT_EQ(TransferErrors().size(), 3u);
}

TEST_F(EngineTest, OversizedPartCannotOverrunItsBuffer)
{
    // The catalogue says 10,000 bytes; the server sends far more than
    // 10,000 + 8,192 bytes, with the start matching the entry.
    const std::string data = RandomBytes(10000, 19);
    entries = {MakeCatalogueEntry("qde.z", "qde.z", 10000, Crc(data), 0, 1)};
    // The first 10,000 bytes are the right ones and the rest, up to 2,000,000, is filler. A check
    // that stopped at the listed length would find a matching checksum, so the surplus itself has
    // to be noticed.
    server.AddGenerated(productPath + "qde.z", 2000000,
                        [&data](int64_t i) { return static_cast<uint8_t>(i < 10000 ? data[i] : 0x77); });
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), -2);
    EXPECT_EQ(ReadFile(dir + "qde.z"), "");
    ASSERT_EQ(TransferErrors().size(), 1u);
    EXPECT_EQ(TransferErrors()[0], (RecordingObserver::Failure{-2, "qde.z"}));
}

TEST_F(EngineTest, MissingPartNumberWritesThePartsBeforeIt)
{
    const std::string data = RandomBytes(4 * 10000, 20);
    const std::vector<FilePart> parts = Publish("setupwe.pak", data, 10000);
    entries.erase(entries.begin() + 2);  // part 3 is not listed
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), -2);
    EXPECT_EQ(ReadFile(dir + "setupwe.pak"), data.substr(0, 20000));
    // Part 4 is listed and on the server, but it is not requested, because the gap at part 3 ends
    // the transfer first.
    EXPECT_EQ(PartRequests(), (std::vector<std::string>{"setupwe.pak.001", "setupwe.pak.002"}));
    ASSERT_EQ(TransferErrors().size(), 1u);
    EXPECT_EQ(TransferErrors()[0], (RecordingObserver::Failure{-2, "setupwe.pak"}));
}

TEST_F(EngineTest, PartNotOnTheServerGivesMinus3)
{
    const std::string data = RandomBytes(30000, 21);
    Publish("setupwe.pak", data, 10000);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    // Removed only after the catalogue has been served, so the part is still listed and the engine
    // does ask for it. The server's refusal gives -3, unlike the -2 for a part that arrives but
    // fails its check.
    server.Remove(productPath + "setupwe.pak.002");
    EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), -3);
    EXPECT_EQ(ReadFile(dir + "setupwe.pak"), data.substr(0, 10000));
    ASSERT_EQ(TransferErrors().size(), 1u);
    EXPECT_EQ(TransferErrors()[0], (RecordingObserver::Failure{-3, "setupwe.pak"}));
}

TEST_F(EngineTest, CancelWhileAPartIsFetched)
{
    // Two ways the abort arrives: at the next progress report, or while the
    // read waits on a server that has stopped sending.
    for (const bool stalled : {false, true}) {
        SCOPED_TRACE(stalled ? "server stalls in part 2, worker thread" : "next report, window thread");
        entries.clear();
        const std::string data = RandomBytes(5 * 40000, 22);
        OpenWith("setupwe.pak", data, 40000);
        // The first round ends with a complete file, and the same seed gives the same bytes again.
        // Left in place, it would pass verification and there would be no fetch to cancel.
        std::remove((dir + "setupwe.pak").c_str());
        // The abort below waits for this transfer's request of part 2, not
        // for one an earlier round made.
        server.ClearRequests();
        const std::string part2 = productPath + "setupwe.pak.002";
        int nResult = 0;
        if (stalled) {
            testsupport::Behaviour stall;
            // The server stops halfway through the 40,000 bytes of part 2, so the worker is
            // waiting in a read and no further progress report is due. The abort has to end that
            // wait by itself.
            stall.stallAfterBytes = 20000;
            stall.stallFor = std::chrono::milliseconds(20000);
            server.SetBehaviour(part2, stall);
            bool clicked = false;
            nResult = RunOnWorker([&] { return engine->TransferFile("setupwe.pak", dir.c_str()); },
                                  [&] {
                                      if (!clicked && server.CountRequests(part2) > 0) {
                                          observer.ConfirmAbort();  // the user confirms the abort
                                          clicked = true;
                                      }
                                  });
        } else {
            observer.onReport = [this](RecordingObserver& dlg) {
                // Part 1 ends at 40,000, so the abort comes once more than 8,192 bytes of part 2
                // have arrived: part 1 is finished and part 2 is under way. The flag keeps it from
                // being confirmed twice.
                if (engine->m_nFileBytesDone > 40000 + 8192 && !dlg.m_bCancel)
                    dlg.ConfirmAbort();  // the user confirms the abort
            };
            nResult = engine->TransferFile("setupwe.pak", dir.c_str());
            observer.onReport = nullptr;
        }
        EXPECT_EQ(nResult, -10);
        EXPECT_TRUE(TransferErrors().empty());
        EXPECT_EQ(ReadFile(dir + "setupwe.pak"), data.substr(0, 40000)) << "part 1 stays, part 2 is not written";

        // The next transfer starts with part 2.
        observer.m_bCancel = 0;
        server.SetBehaviour(part2, {});
        server.ClearRequests();
        EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), 0);
        EXPECT_EQ(PartRequests(), (std::vector<std::string>{"setupwe.pak.002", "setupwe.pak.003", "setupwe.pak.004",
                                                            "setupwe.pak.005"}));
        EXPECT_EQ(ReadFile(dir + "setupwe.pak"), data);
    }
}

TEST_F(EngineTest, CancelDuringVerificationLeavesTheFileUntouched)
{
    const std::string data = RandomBytes(4 * 100000, 23);
    OpenWith("setupwe.pak", data, 100000);
    // Byte 350,000 lies in part 4, which starts at 300,000. Because the file needs a fetch, the
    // empty request log below shows that the cancel ended the transfer before fetching began.
    const std::string onDisk = Damaged(data, 350000);  // part 4 would be fetched
    WriteFile(dir + "setupwe.pak", onDisk);
    const struct stat before = StatOf(dir + "setupwe.pak");
    server.ClearRequests();
    observer.onReport = [](RecordingObserver& dlg) {
        if (!dlg.m_bCancel)
            dlg.ConfirmAbort();  // the user confirms the abort
    };

    EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), -10);
    observer.onReport = nullptr;
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(SameFileUnchanged(before, StatOf(dir + "setupwe.pak")));
    EXPECT_EQ(ReadFile(dir + "setupwe.pak"), onDisk);
    // The abort is confirmed in the very first report, so verification must stop inside part 1 and
    // not run on to the end of a part.
    EXPECT_LT(observer.ReportedBytes(), 100000);
    EXPECT_TRUE(TransferErrors().empty());
}

TEST_F(EngineTest, TransferRunsOnAWorkerThread)
{
    const std::string data = RandomBytes(3 * 50000 + 7, 24);
    OpenWith("setupwe.pak", data, 50000);
    const int nResult = RunOnWorker([&] { return engine->TransferFile("setupwe.pak", dir.c_str()); });
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(ReadFile(dir + "setupwe.pak"), data);
    EXPECT_EQ(observer.CurrentFile(), "setupwe.pak");

    // A failure's box is shown from the worker too.
    server.AddFile(productPath + "setupwe.pak.002", "wrong");
    // With the finished file still there, part 2 would be valid on disk and the wrong one on the
    // server would never be requested.
    std::remove((dir + "setupwe.pak").c_str());
    EXPECT_EQ(RunOnWorker([&] { return engine->TransferFile("setupwe.pak", dir.c_str()); }), -2);
    EXPECT_EQ(TransferErrors().size(), 1u);
}

TEST_F(EngineTest, LocalFileInOtherLetterCaseIsTheSameFile)
{
    const std::string data = RandomBytes(30000, 25);
    Publish("SETUPWG.PAK", data, 10000);
    Publish("QDG.Z", data, 100000);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    WriteFile(dir + "setupwG.pak", data);
    WriteFile(dir + "qdG.z", data);
    server.ClearRequests();
    // The catalogue has the name in capitals, while the caller and the disk use another spelling.
    // The lookup ignores case, and the file is opened under the name the caller gave.
    EXPECT_EQ(engine->TransferFile("setupwG.pak", dir.c_str()), 0);
    EXPECT_EQ(engine->TransferFile("qdG.z", dir.c_str()), 0);
    EXPECT_TRUE(server.Requests().empty());
    // Where the file system tells case apart, using the catalogue's spelling would have created a
    // second file beside the first.
    EXPECT_FALSE(Exists(dir + "SETUPWG.PAK"));
    EXPECT_FALSE(Exists(dir + "QDG.Z"));
}

TEST_F(EngineTest, PartNamesArePercentEncodedInUrls)
{
    const std::string data = RandomBytes(20000, 26);
    // Sent as they are, "#" would start a fragment and "?" a query, cutting the path short, and
    // "%" would be taken for the start of an escape. The server has the files under their plain
    // names, so it finds them only if the encoding is right.
    entries = {
        MakeCatalogueEntry("a b#1?.001", "qde.z", 10000, Crc(data.substr(0, 10000)), 2, 1),
        MakeCatalogueEntry("x%y+z&.002", "qde.z", 10000, Crc(data.substr(10000)), 2, 2),
    };
    server.AddFile(productPath + "a b#1?.001", data.substr(0, 10000));
    server.AddFile(productPath + "x%y+z&.002", data.substr(10000));
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "qde.z"), data);
    EXPECT_EQ(PartRequests(), (std::vector<std::string>{"a b#1?.001", "x%y+z&.002"}));
}

TEST_F(EngineTest, LocalFileThatCannotBeWrittenEndsWithABox)
{
    Publish("qde.z", RandomBytes(3000, 27), 100000);
    Publish("setupwe.pak", RandomBytes(30000, 28), 10000);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    // The folder is not created on demand, so both the whole file and the split one end with -2
    // and a box each.
    const std::string missing = dir + "no/such/folder/";
    EXPECT_EQ(engine->TransferFile("qde.z", missing.c_str()), -2);
    EXPECT_EQ(engine->TransferFile("setupwe.pak", missing.c_str()), -2);
    EXPECT_EQ(TransferErrors().size(), 2u);
    // A path beyond 255 characters is refused, not cut.
    const std::string deep = dir + std::string(250, 'd') + "/";
    // 250 letters, the separator and the five characters of the name already make 256, before dir
    // is counted.
    EXPECT_EQ(engine->TransferFile("qde.z", deep.c_str()), -2);
    EXPECT_EQ(TransferErrors().size(), 3u);
}

TEST_F(EngineTest, ShortWriteLeavesOnlyWholePartsAndResumes)
{
    const std::string data = RandomBytes(3 * 40000, 29);
    OpenWith("setupwe.pak", data, 40000);
    // The file may not grow beyond part 1 and a bit of part 2.
    signal(SIGXFSZ, SIG_IGN);
    // A write beyond this limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that the engine can report.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // 50,000 bytes hold part 1 and 10,000 bytes of part 2. Only the soft limit is lowered, because
    // an ordinary process could not raise the hard one again.
    small.rlim_cur = 50000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int nResult = engine->TransferFile("setupwe.pak", dir.c_str());
    // The limit holds for the whole test process, so it is restored before any check that could
    // leave the test early.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(nResult, -2);
    ASSERT_EQ(TransferErrors().size(), 1u);
    // Only part 1 is compared, since some bytes of part 2 may have reached the disk before the
    // write failed.
    EXPECT_EQ(ReadFile(dir + "setupwe.pak").substr(0, 40000), data.substr(0, 40000));

    server.ClearRequests();
    EXPECT_EQ(engine->TransferFile("setupwe.pak", dir.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "setupwe.pak"), data);
    // Whatever was left of part 2 does not pass verification, so fetching starts again there and
    // part 1 is kept.
    EXPECT_EQ(PartRequests(), (std::vector<std::string>{"setupwe.pak.002", "setupwe.pak.003"}));
}

TEST_F(EngineTest, FileWithoutAPartOneIsNeverComplete)
{
    // The only entry for odd.z has part number 0 of 2, so no part 1 is listed. The local file
    // below has exactly the 10 bytes that entry gives, yet a matching length must not make it
    // count as complete.
    entries = {MakeCatalogueEntry("odd.000", "odd.z", 10, 0, 2, 0), MakeCatalogueEntry("x", "x", 1, 0, 0, 1)};
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    WriteFile(dir + "odd.z", "0123456789");
    // The name is in the catalogue, so unlike an unknown name this -2 comes with a box.
    EXPECT_EQ(engine->TransferFile("odd.z", dir.c_str()), -2);
    EXPECT_EQ(TransferErrors().size(), 1u);
}
