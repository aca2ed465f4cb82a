// The loopback server's own promises, which the engine and application
// suites build on: folders, the request hook, and stopping while clients
// still hold connections.

#include "HttpTestHelpers.h"
#include "TestFiles.h"

#include <filesystem>
#include <fstream>

using namespace httptest;
using testsupport::Behaviour;
using testsupport::TestServer;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

class ServedFolder : public HttpTest {
protected:
    void SetUp() override
    {
        m_root = testfiles::MakeTempDir("dorevid-served-");
        ASSERT_FALSE(m_root.empty());
        fs::create_directories(m_root / "tree" / "GBND");
        Write(m_root / "tree" / "GBND" / "gbnd14.exe", "driver installer");
        Write(m_root / "tree" / "top file.txt", "spaced name");
        Write(m_root / "outside.txt", "not served");
        server.AddFolder("/ftp/", (m_root / "tree").string());
    }
    void TearDown() override { fs::remove_all(m_root); }
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path m_root;
};

TEST_F(ServedFolder, ServesFilesBelowTheFolderOnly)
{
    EXPECT_EQ(Get("/ftp/GBND/gbnd14.exe").body, "driver installer");
    EXPECT_EQ(Get("/ftp/top%20file.txt").body, "spaced name");
    for (const char* path : {"/ftp/../outside.txt", "/ftp/%2E%2E/outside.txt", "/ftp/GBND", "/ftp/missing.exe", "/ftp"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Get(path).opened);
    }
    // Behaviours apply to folder files too, and a file changed on disk is
    // served as it is now.
    server.SetBehaviour("/ftp/GBND/gbnd14.exe", Behaviour().Chunked());
    Write(m_root / "tree" / "GBND" / "gbnd14.exe", "new installer");
    auto file = Open("/ftp/GBND/gbnd14.exe");
    ASSERT_NE(file, nullptr);
    DWORD length = 0;
    EXPECT_FALSE(dynamic_cast<CHttpFile&>(*file).QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, length));
    char buf[64];
    EXPECT_EQ(std::string(buf, file->Read(buf, sizeof buf)), "new installer");
}

// The hook sees each request before it is answered and may change the answer.
TEST_F(HttpTest, RequestHookCanChangeTheAnswer)
{
    server.AddFile("/part", "first answer");
    int seen = 0;
    server.SetRequestHook([&](const testsupport::RequestRecord& r) {
        if (r.path == "/part" && ++seen == 2)
            server.AddFile("/part", "second answer", Behaviour().DropAfter(3));
    });
    EXPECT_EQ(Get("/part").body, "first answer");
    Outcome second = Get("/part");
    EXPECT_EQ(second.error, ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_EQ(seen, 2);
}

// Destroying the server while one client waits on a stalled body and another
// holds an idle keep-alive connection returns at once and breaks the
// waiting client's transfer.
TEST(TestServerStop, StopsWhileClientsHoldConnections)
{
    auto server = std::make_unique<TestServer>();
    server->AddFile("/small", "done");
    server->AddGenerated("/slow", 1 << 20, BodyByte, Behaviour().StallAfter(0, 60s));

    CInternetSession idle(kAgent);
    EXPECT_EQ(Fetch(idle, server->BaseUrl() + "/small").body, "done");

    CInternetSession waiting(kAgent);
    std::unique_ptr<CStdioFile> file(waiting.OpenURL((server->BaseUrl() + "/slow").c_str()));
    ASSERT_NE(file, nullptr);

    server.reset();

    char buf[8192];
    try {
        file->Read(buf, sizeof buf);
        ADD_FAILURE() << "the read after the server stopped did not raise";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, ERROR_INTERNET_CONNECTION_ABORTED);
    }
}

}  // namespace
