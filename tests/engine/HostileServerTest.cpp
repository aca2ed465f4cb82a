// Servers that answer with something other than the file asked for, or too
// slowly ever to finish: each answer is refused, cut off or ended as a
// stall, nothing of it is kept, and a file an earlier run left stays.
#include "SingleFileFixture.h"
#include "TestPublisher.h"

#include "catalogue/Manifest.h"
#include "platform/http/Internet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace enginetest {
namespace {

using namespace std::chrono_literals;
using testsupport::Behaviour;
using testsupport::TestPublisher;

bool Says(const EngineFailure& failure, const std::string& words)
{
    return failure.strCause.find(words) != std::string::npos;
}

// Without a key: the GET must be what the size query announced, as a whole
// file, and not a web page.
TEST_F(DownloadFileTest, AnswersThatAreNotTheFileAreRefused)
{
    const std::string data = RandomBytes(200000, 41);
    const std::string page = "<html><body>Log in to use this network.</body></html>\n";
    const struct Case {
        const char* what;
        std::string body;
        Behaviour b;
        const char* cause;  // empty: the file is taken
    } cases[] = {
        {"the file as it is", data, {}, ""},
        {"an HTML page for an installer", page, Behaviour().ContentType("text/html; charset=utf-8"), "web page"},
        {"an unasked 206 shorter than its size", data, Behaviour().UnaskedPartial(100000), "HTTP 206"},
        {"a GET shorter than its size", data, Behaviour().ShortGet(150000), "when its size was asked"},
    };
    const std::string earlier = "the installer an earlier run fetched";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.AddFile(urlPath, c.body, c.b);
        // As the job does before it downloads: the size of the selection.
        ASSERT_EQ(engine->QueryRemoteSize((engine->m_strDriverUrl + "/gbnd14.exe").c_str()),
                  static_cast<int64_t>(c.body.size()));
        for (const bool bEarlier : {true, false}) {
            SCOPED_TRACE(bEarlier ? "over an earlier file" : "into an empty folder");
            if (bEarlier)
                WriteFile(LocalPath(), earlier);
            else
                std::remove(LocalPath().c_str());
            const size_t nErrorsBefore = TransferErrors().size();
            const int nResult = Download();
            if (*c.cause == '\0') {
                EXPECT_EQ(nResult, DOWNLOAD_COMPLETE);
                EXPECT_EQ(ReadFile(LocalPath()), c.body);
                continue;
            }
            EXPECT_EQ(nResult, DOWNLOAD_DAMAGED);
            EXPECT_TRUE(Says(engine->LastFailure(), c.cause)) << engine->LastFailure().Text();
            EXPECT_FALSE(engine->m_bDownloadNotOnServer);
            EXPECT_EQ(TransferErrors().size(), nErrorsBefore + 1) << "told as a damaged transfer";
            if (bEarlier)
                EXPECT_EQ(ReadFile(LocalPath()), earlier) << "the earlier file is not destroyed";
            else
                EXPECT_FALSE(Exists(LocalPath())) << "nothing is kept";
        }
    }
    // A page is what a file named .html is.
    server.AddFile(std::string(urlPath).replace(urlPath.size() - 10, 10, "readme.html"), page,
                   Behaviour().ContentType("text/html"));
    EXPECT_EQ(engine->DownloadFile(engine->m_strDriverUrl, "readme.html", folder.c_str()), DOWNLOAD_COMPLETE);
    EXPECT_EQ(ReadFile(folder + "/readme.html"), page);
}

// Only a server that says it does not have the file makes it "not on the
// server"; anything else that fails is a download that did not complete.
TEST_F(DownloadFileTest, NotOnTheServerOnlyWhenTheServerSaysSo)
{
    const struct Case {
        const char* what;
        Behaviour b;
        bool bNotOnServer;
    } cases[] = {
        {"404", Behaviour().Status(404), true},
        {"410", Behaviour().Status(410), true},
        {"403", Behaviour().Status(403), false},
        {"cut off before the first byte", Behaviour().DropAfter(0), false},
        {"cut off in the middle", Behaviour().DropAfter(50000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.AddFile(urlPath, RandomBytes(100000, 42), c.b);
        EXPECT_EQ(Download(), DOWNLOAD_INCOMPLETE);
        EXPECT_EQ(engine->m_bDownloadNotOnServer, c.bNotOnServer) << engine->LastFailure().Text();
        EXPECT_FALSE(Exists(LocalPath()));
    }
    // A folder in the way of the file: not written, but on the server.
    server.AddFile(urlPath, RandomBytes(1000, 43));
    std::filesystem::create_directories(LocalPath());
    EXPECT_EQ(Download(), DOWNLOAD_INCOMPLETE);
    EXPECT_FALSE(engine->m_bDownloadNotOnServer);
}

// A server that trickles is a stall: a byte every 100 ms never falls
// silent for the stall time-out of 1 s, but stays far below 1 KiB/s.
TEST_F(DownloadFileTest, TrickleIsAStallAndRetried)
{
    EngineSettings s = settings;
    s.dwStallTimeoutMs = 1000;
    s.nRetries = 1;
    engine->ApplySettings(s);
    server.AddFile(urlPath, RandomBytes(100000, 44), Behaviour().Trickle(1, 100ms));
    EXPECT_EQ(Download(), DOWNLOAD_INCOMPLETE);
    EXPECT_TRUE(Says(engine->LastFailure(), "slower than 1 KiB/s for 1 s")) << engine->LastFailure().Text();
    EXPECT_FALSE(engine->m_bDownloadNotOnServer);
    ASSERT_EQ(observer.Retries().size(), 1u) << "retried like a stall";
    EXPECT_NE(observer.Retries()[0].strCause.find("slower than"), std::string::npos);
    EXPECT_EQ(server.CountRequests(urlPath), 2);
    EXPECT_FALSE(Exists(LocalPath()));
}

class HostileServerTest : public EngineTest {};

TEST_F(HostileServerTest, TrickledPartAndCatalogueAreStalls)
{
    settings.dwStallTimeoutMs = 1000;
    settings.nRetries = 1;
    const std::string data = RandomBytes(30000, 45);
    Publish("qde.z", data, 10000);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    server.SetBehaviour(productPath + entries[1].szPartName, Behaviour().Trickle(1, 100ms));
    EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), TRANSFER_NO_CONNECTION);
    EXPECT_TRUE(Says(engine->LastFailure(), "slower than 1 KiB/s for 1 s")) << engine->LastFailure().Text();
    EXPECT_EQ(observer.Retries().size(), 1u);
    EXPECT_EQ(server.CountRequests(productPath + entries[1].szPartName), 2);

    // The catalogue itself, at the start.
    server.SetBehaviour(productPath + "netsetup.lib", Behaviour().Trickle(1, 100ms));
    EXPECT_NE(OpenEngine(), 0);
    EXPECT_TRUE(Says(engine->LastFailure(), "slower than 1 KiB/s for 1 s")) << engine->LastFailure().Text();
}

// Parts larger than what a part may hold in memory go through it in
// pieces, checked as they arrive: taken when right, refused when not, at
// any number of connections.
TEST_F(HostileServerTest, PartsLargerThanTheirMemoryAreCheckedAsTheyArrive)
{
    const size_t nPart = kMaxPartInMemory * 2 + 12345;
    const std::string data = RandomBytes(nPart * 2 + 1000, 46);
    const std::vector<FilePart> parts = Publish("qddata.z", data, nPart);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    for (const int nConnections : {1, 3}) {
        SCOPED_TRACE(nConnections);
        EngineSettings s = settings;
        s.nConnections = nConnections;
        engine->ApplySettings(s);
        std::remove((dir + "qddata.z").c_str());
        ASSERT_EQ(engine->TransferFile("qddata.z", dir.c_str()), TRANSFER_COMPLETE) << engine->LastFailure().Text();
        EXPECT_TRUE(ReadFile(dir + "qddata.z") == data);
    }
    // One byte wrong in the second piece of part 2: refused by its CRC-32.
    const std::string strPart2 = productPath + parts[1].entry.szPartName;
    std::string damaged = data.substr(parts[1].nOffset, parts[1].nLength);
    damaged[kMaxPartInMemory + 5] ^= 0x40;
    server.AddFile(strPart2, damaged);
    std::remove((dir + "qddata.z").c_str());
    EXPECT_EQ(engine->TransferFile("qddata.z", dir.c_str()), TRANSFER_DAMAGED);
    EXPECT_TRUE(Says(engine->LastFailure(), "bad checksum")) << engine->LastFailure().Text();
    // Longer than the catalogue gives: nothing beyond the part is written.
    server.AddFile(strPart2, data.substr(parts[1].nOffset, parts[1].nLength) + std::string(kMaxPartInMemory, 'x'));
    EXPECT_EQ(engine->TransferFile("qddata.z", dir.c_str()), TRANSFER_DAMAGED);
    EXPECT_TRUE(Says(engine->LastFailure(), "longer than")) << engine->LastFailure().Text();
    const std::string onDisk = ReadFile(dir + "qddata.z");
    EXPECT_LE(onDisk.size(), parts[1].nOffset + parts[1].nLength) << "nothing of the excess written";
    EXPECT_TRUE(onDisk.substr(0, parts[1].nOffset) == data.substr(0, parts[1].nOffset)) << "part 1 as it was";
}

// With a key, the signed size bounds a single file: an answer that
// announces or brings more is cut off at once.
class SignedSingleFileTest : public DownloadFileTest {
protected:
    void OpenSigned(const std::string& installer)
    {
        const std::vector<unsigned char> bytes = BuildCatalogue({MakeCatalogueEntry("x", "x", 1, 0, 0, 1)});
        const std::string catalogue(bytes.begin(), bytes.end());
        Manifest m = TestPublisher::Describe(catalogue, {std::string(1, '\0')});
        TestPublisher::AddFile(m, ManifestFolder::Drivers, "gbnd14.exe", installer);
        ServeCatalogue(bytes);
        server.AddFile(productPath + MANIFEST_FILE_NAME, publisher.Sign(m));
        int nResult = 12345;
        engine = std::make_unique<CDownloadEngine>(&nResult, &view, serverUrl.c_str(), &observer, settings,
                                                   &publisher.Key());
        ASSERT_EQ(nResult, 0);
        ASSERT_TRUE(engine->IsSigned());
    }
    TestPublisher publisher;
};

TEST_F(SignedSingleFileTest, SignedSizeBoundsTheAnswer)
{
    const std::string installer = RandomBytes(300000, 47);
    OpenSigned(installer);
    const int64_t nHuge = 3000000000;
    const struct Case {
        const char* what;
        Behaviour b;
        int64_t nServed;
        const char* cause;
        bool bEarlierKept;  // the earlier run's file is still there
    } cases[] = {
        {"announces 3 GB, sends 1 MiB", Behaviour().AnnounceLength(nHuge), 1 << 20, "bytes (Content-Length), signed 300000",
         true},
        {"brings more than signed", {}, 1 << 20, "bytes (Content-Length), signed 300000", true},
        // Found only while it arrives, under its temporary name: the earlier
        // file stays all the same.
        {"brings more, without a length", Behaviour().Chunked(), 1 << 20, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.AddRepeated(urlPath, c.nServed, installer, c.b);
        WriteFile(LocalPath(), "an earlier run's installer");
        EXPECT_NE(Download(), DOWNLOAD_COMPLETE);
        EXPECT_LE(engine->m_nDownloadBytesSeen, static_cast<int64_t>(installer.size())) << "cut off at once";
        if (*c.cause != '\0') {
            EXPECT_TRUE(Says(engine->LastFailure(), c.cause)) << engine->LastFailure().Text();
        }
        if (c.bEarlierKept)
            EXPECT_EQ(ReadFile(LocalPath()), "an earlier run's installer");
        else
            EXPECT_FALSE(Exists(LocalPath()));
    }
    server.AddFile(urlPath, installer);
    EXPECT_EQ(Download(), DOWNLOAD_COMPLETE);
    EXPECT_TRUE(ReadFile(LocalPath()) == installer);
}

}  // namespace
}  // namespace enginetest
