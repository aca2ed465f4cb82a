// The engine over HTTP/2 against nginx: a server that offers h2 over TLS
// gets the size queries as streams of one connection and the parts of the
// job's files checked and whole. nginx is the tests' own (NginxServer): a
// config in a temporary folder, free loopback ports, a CA made for it.

#include "EngineFixture.h"
#include "NginxServer.h"
#include "ShellRun.h"

#include <memory>
#include <set>

using namespace enginetest;

namespace {

class Http2Test : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (testfiles::RunShell("command -v nginx").status != 0)
            GTEST_SKIP() << "nginx is not installed";
        nginx = std::make_unique<testsupport::NginxServer>();
        setenv("CURL_CA_BUNDLE", nginx->CaFile().c_str(), 1);
        serverUrl = nginx->BaseUrl(testsupport::NginxServer::Listener::TlsHttp2);
    }
    void TearDown() override
    {
        nginx.reset();
        unsetenv("CURL_CA_BUNDLE");
        EngineTest::TearDown();
    }
    // Publishes on nginx what the fixture would serve.
    void PublishFile(const std::string& name, const std::string& data, uint64_t partSize)
    {
        for (const FilePart& p : SplitIntoParts(name, data.data(), data.size(), partSize)) {
            nginx->AddFile(productPath + p.entry.szPartName, data.substr(p.nOffset, p.nLength));
            entries.push_back(p.entry);
        }
    }
    std::unique_ptr<testsupport::NginxServer> nginx;
};

TEST_F(Http2Test, SizesOnOneConnectionAndTheJobsFilesWhole)
{
    const std::vector<std::string> names = {"qdcsam.z", "qdmsam.z", "qde.z"};
    std::vector<std::string> data;
    for (size_t i = 0; i < names.size(); ++i) {
        data.push_back(RandomBytes(5 * 40000 + 17 * i, static_cast<uint32_t>(90 + i)));
        PublishFile(names[i], data[i], 40000);
    }
    const std::vector<unsigned char> catalogue = BuildCatalogue(entries);
    nginx->AddFile(productPath + "netsetup.lib", std::string(catalogue.begin(), catalogue.end()));
    const char* drivers[] = {"gbnd2000.exe", "gbnd14.exe", "gbnd13.exe", "gbndlt.exe"};
    for (const char* name : drivers)
        nginx->AddFile(std::string("/ftp/GBND/") + name, RandomBytes(3000, 5));

    settings.nConnections = 4;
    ASSERT_EQ(OpenEngine(), 0) << engine->LastFailure().Text();
    const std::vector<int64_t> sizes = engine->GetItemSizes({ITEM_DRV_2000, ITEM_DRV_R14, ITEM_DRV_R13});
    EXPECT_EQ(sizes, (std::vector<int64_t>{3000, 3000, 3000}));

    engine->PlanTransfers(names, dir.c_str());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(engine->TransferFile(names[i].c_str(), dir.c_str()), TRANSFER_COMPLETE) << names[i];
    engine->PlanTransfers({}, nullptr);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(ReadFile(dir + names[i]) == data[i]) << names[i];
    EXPECT_TRUE(TransferErrors().empty());

    const std::vector<testsupport::NginxLogLine> log = nginx->AccessLog();
    ASSERT_FALSE(log.empty());
    std::set<std::string> sizeConnections;
    std::set<std::string> partConnections;
    std::map<std::string, int> partRequests;
    for (const testsupport::NginxLogLine& line : log) {
        EXPECT_EQ(line.protocol, "HTTP/2.0") << line.path;
        EXPECT_EQ(line.status, 200) << line.path;
        if (line.path.find("/GBND/") != std::string::npos)
            sizeConnections.insert(line.connection);
        else if (line.path.find(".z.") != std::string::npos)
            ++partRequests[line.path], partConnections.insert(line.connection);
    }
    // The catalogue's connection carries the size queries.
    EXPECT_EQ(sizeConnections.size(), 1u);
    EXPECT_EQ(sizeConnections.count(log[0].connection), 1u);
    // Every part once, on at most the four connections asked for.
    EXPECT_EQ(partRequests.size(), 17u);
    for (const auto& [uri, n] : partRequests)
        EXPECT_EQ(n, 1) << uri;
    EXPECT_LE(partConnections.size(), 4u);
}

}  // namespace
