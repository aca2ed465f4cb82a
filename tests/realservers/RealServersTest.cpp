// DOrevid against real servers: a publisher's tree on nginx over HTTP/1.1,
// HTTP/1.1 over TLS and HTTP/2 over TLS, and a company's squid in front of
// it as a caching forward proxy (plain requests, and CONNECT tunnels for
// https). The real executable runs as a child process; the servers' access
// logs are the assertions.
#include "ChildProcess.h"

#include "NginxServer.h"
#include "SquidProxy.h"
#include "TestFiles.h"
#include "TestPublisher.h"
#include "publish/CatalogueWriter.h"
#include "publish/PakWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::NginxLogLine;
using testsupport::NginxServer;
using testsupport::RequestsFor;
using testsupport::SquidProxy;
using testsupport::TestPublisher;
using Listener = NginxServer::Listener;

constexpr const char* kProductPath = "/ftp/freedownload_713/";
constexpr const char* kDriverPath = "/ftp/GBND/";
constexpr const char* kDocsPath = "/ftp/Docu/";
constexpr const char* kCataloguePath = "/ftp/freedownload_713/netsetup.lib";
constexpr const char* kManifestPath = "/ftp/freedownload_713/netsetup.lib.sig";
constexpr size_t kPartSize = 32768;
const char* const kProductFiles[] = {"setupwE.pak", "qde.z", "qdcsam.z", "qdmsam.z", "qddata.z", "qddataC6.z"};

// The publisher's tree, English only, written into nginx's folder: the
// product package split into parts and listed in netsetup.lib, the manual,
// the AutoCAD 2000 driver installer, and with bSigned the manifest of it all.
class PublishedTree {
public:
    PublishedTree(NginxServer& nginx, bool bSigned) : m_nginx(nginx), m_bSigned(bSigned)
    {
        m_product["setupwE.pak"] = BuildPakArchive({{"setup.exe", "MZ" + testfiles::SeededBytes("setup", 3000), PAK_MODE_AUTO},
                                                    {"readme.txt", std::string(4000, 'r'), PAK_MODE_CODE}});
        m_product["qde.z"] = testfiles::SeededBytes("lang", 40000);
        m_product["qdcsam.z"] = testfiles::SeededBytes("csam", 2 * kPartSize);
        m_product["qdmsam.z"] = testfiles::SeededBytes("msam", 20000);
        m_product["qddata.z"] = testfiles::SeededBytes("data", 4 * kPartSize);  // four parts
        m_product["qddataC6.z"] = testfiles::SeededBytes("c6", 50000);
        m_manual = "%PDF" + testfiles::SeededBytes("manual", 70000);
        m_driver = "MZ" + testfiles::SeededBytes("driver", 90000);
        Publish();
    }

    // Writes every file, the catalogue and (signed) the manifest, as a
    // publisher's upload does.
    void Publish(time_t mtime = 0)
    {
        std::vector<CatalogueEntry> entries;
        std::vector<std::string> partData;
        m_parts.clear();
        for (const char* pszName : kProductFiles) {
            const std::string& data = m_product.at(pszName);
            for (const FilePart& part : SplitIntoParts(pszName, data.data(), data.size(), kPartSize)) {
                entries.push_back(part.entry);
                const std::string path = kProductPath + std::string(part.entry.szPartName);
                m_parts[pszName].push_back(path);
                partData.push_back(data.substr(part.nOffset, part.nLength));
                m_nginx.AddFile(path, partData.back(), mtime);
            }
        }
        const std::vector<unsigned char> bytes = BuildCatalogue(entries);
        const std::string catalogue(bytes.begin(), bytes.end());
        m_nginx.AddFile(kCataloguePath, catalogue, mtime);
        m_nginx.AddFile(std::string(kDocsPath) + "manual_E.pdf", m_manual, mtime);
        m_nginx.AddFile(std::string(kDriverPath) + "gbnd2000.exe", m_driver, mtime);
        if (m_bSigned) {
            Manifest manifest = TestPublisher::Describe(catalogue, partData);
            TestPublisher::AddFile(manifest, ManifestFolder::Docs, "manual_E.pdf", m_manual);
            TestPublisher::AddFile(manifest, ManifestFolder::Drivers, "gbnd2000.exe", m_driver);
            m_nginx.AddFile(kManifestPath, m_publisher.Sign(manifest), mtime);
        }
    }

    std::string WriteKey(const fs::path& dir) const
    {
        const std::string path = (dir / "publisher.pem").string();
        testfiles::WriteFile(path, m_publisher.PublicPem());
        return path;
    }

    // Every URL path of the product's parts.
    std::vector<std::string> AllParts() const
    {
        std::vector<std::string> all;
        for (const auto& [name, paths] : m_parts)
            all.insert(all.end(), paths.begin(), paths.end());
        return all;
    }

    // The downloaded files of a job in folder are the published ones.
    void ExpectDownloaded(const fs::path& temp) const
    {
        for (const char* pszName : kProductFiles) {
            if (std::string(pszName) != "setupwE.pak") {
                EXPECT_TRUE(testfiles::ReadFile((temp / "QD_WIN_E" / pszName).string()) == m_product.at(pszName))
                    << pszName << " differs";
            }
        }
        EXPECT_EQ(testfiles::ReadFile((temp / "QD_WIN_E/readme.txt").string()), std::string(4000, 'r'));
        EXPECT_TRUE(testfiles::ReadFile((temp / "ManualWIN_E/manual_E.pdf").string()) == m_manual);
        EXPECT_TRUE(testfiles::ReadFile((temp / "GBND2000/gbnd2000.exe").string()) == m_driver);
    }

    NginxServer& m_nginx;
    bool m_bSigned;
    TestPublisher m_publisher;
    std::map<std::string, std::string> m_product;
    std::map<std::string, std::vector<std::string>> m_parts;  // URL paths in part order
    std::string m_manual, m_driver;
};

// Sets environment variables for the child processes started while it
// lives, and puts back what was there.
class Environment {
public:
    void Set(const char* pszName, const std::optional<std::string>& value)
    {
        if (!m_saved.count(pszName)) {
            const char* pszOld = std::getenv(pszName);
            m_saved[pszName] = pszOld ? std::optional<std::string>(pszOld) : std::nullopt;
        }
        if (value)
            setenv(pszName, value->c_str(), 1);
        else
            unsetenv(pszName);
    }
    ~Environment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// The lines of log from index nFrom on.
std::vector<NginxLogLine> Since(const std::vector<NginxLogLine>& log, size_t nFrom)
{
    return std::vector<NginxLogLine>(log.begin() + static_cast<std::ptrdiff_t>(std::min(nFrom, log.size())), log.end());
}

int Count200(const std::vector<NginxLogLine>& log, const std::string& path)
{
    int n = 0;
    for (const NginxLogLine& line : RequestsFor(log, path, "GET"))
        n += line.status == 200;
    return n;
}

class RealServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch = testfiles::MakeTempDir("dorevid-realservers-");
        ASSERT_FALSE(m_scratch.empty());
        // Only what a test sets decides whether a proxy is used.
        for (const char* pszName : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                    "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR", "DOREVID_SIGNING_KEY"})
            m_env.Set(pszName, std::nullopt);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_scratch, ec);
    }

    // A download folder of its own for each client.
    fs::path Client(const std::string& strName)
    {
        const fs::path dir = m_scratch / strName;
        fs::create_directories(dir);
        return dir;
    }

    ChildResult Run(const std::vector<std::string>& args, const ChildOptions& options = {}) const
    {
        ChildResult r = RunChild(DOREVID_EXE, args, options);
        EXPECT_FALSE(r.bTimedOut) << "DOrevid did not end; output so far:\n" << r.strOut << r.strErr;
        return r;
    }

    static std::vector<std::string> Job(const std::string& strServer, const fs::path& temp,
                                        std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--unattended", "--items", "product,manual,drv2000", "--language", "E",
                                         "--server", strServer, "--temp", temp.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    fs::path m_scratch;
    Environment m_env;
};

// ---------------------------------------------------------------- nginx

class NginxJobTest : public RealServerTest, public ::testing::WithParamInterface<Listener> {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        m_env.Set("CURL_CA_BUNDLE", m_nginx.CaFile());
    }
    std::string Server() const { return m_nginx.BaseUrl(GetParam()); }

    // The part whose URL path ends with ".003" is sent slowly while the
    // file "slow" lies in the server's root.
    NginxServer m_nginx{"    location ~ \\.003$ { if (-f $document_root/slow) { set $limit_rate 8k; } }"};
    PublishedTree m_tree{m_nginx, false};
};

TEST_P(NginxJobTest, AJobFetchesEachFileOnceAndTheNextAsksOnlyWhetherTheSinglesChanged)
{
    const fs::path temp = Client("seat");
    ChildResult r = Run(Job(Server(), temp));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    m_tree.ExpectDownloaded(temp);

    const std::vector<NginxLogLine> first = m_nginx.AccessLog();
    ASSERT_FALSE(first.empty());
    std::set<std::string> connections, protocols;
    for (const NginxLogLine& line : first) {
        EXPECT_EQ(line.port, m_nginx.Port(GetParam())) << line.path;
        connections.insert(line.connection);
        protocols.insert(line.protocol);
    }
    // One protocol throughout, HTTP/1.1 where nothing else is offered.
    EXPECT_EQ(protocols.size(), 1u);
    if (GetParam() != Listener::TlsHttp2) {
        EXPECT_EQ(*protocols.begin(), "HTTP/1.1");
    }
    // Connections are kept and used again: a few for the start-up's size
    // queries, and the transfers on them.
    EXPECT_LE(connections.size(), 4u);
    for (const std::string& path : m_tree.AllParts())
        EXPECT_EQ(Count200(first, path), 1) << path;
    EXPECT_EQ(Count200(first, std::string(kDocsPath) + "manual_E.pdf"), 1);
    EXPECT_EQ(Count200(first, std::string(kDriverPath) + "gbnd2000.exe"), 1);
    // The catalogue is always revalidated by any cache on the way; nothing
    // else tells a cache to pass it by.
    for (const NginxLogLine& line : first)
        EXPECT_EQ(line.cacheControl, line.path == kCataloguePath ? "max-age=0" : "-") << line.path;

    // The same job again: every part is on disk and costs no request; the
    // manual and the driver are each asked once whether they changed (the
    // size the start-up asked is enough to know the files here are whole).
    r = Run(Job(Server(), temp));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    m_tree.ExpectDownloaded(temp);
    const std::vector<NginxLogLine> second = Since(m_nginx.AccessLog(), first.size());
    for (const std::string& path : m_tree.AllParts())
        EXPECT_TRUE(RequestsFor(second, path).empty()) << path;
    for (const std::string& path : {std::string(kDocsPath) + "manual_E.pdf", std::string(kDriverPath) + "gbnd2000.exe"}) {
        const std::vector<NginxLogLine> gets = RequestsFor(second, path, "GET");
        ASSERT_EQ(gets.size(), 1u) << path;
        EXPECT_EQ(gets[0].status, 304) << path;
        EXPECT_NE(gets[0].ifModifiedSince, "-") << path;
        EXPECT_EQ(RequestsFor(second, path, "HEAD").size(), 1u) << path << ": only the start-up's size query";
    }
}

TEST_P(NginxJobTest, AJobInterruptedInAPartResumesWithWhatIsMissing)
{
    const std::vector<std::string>& data = m_tree.m_parts.at("qddata.z");
    ASSERT_EQ(data.size(), 4u);
    m_nginx.AddFile("/slow", "");
    // Stopped while the third of qddata.z's four parts comes in (60 % of
    // the file is two parts and a half).
    const fs::path temp = Client("seat");
    std::atomic<bool> bSent{false};
    ChildOptions stop;
    stop.onError = [&bSent](const std::string& strErr, pid_t pid) {
        if (!bSent && strErr.find("  qddata.z 60 %") != std::string::npos) {
            bSent = true;
            kill(pid, SIGINT);
        }
    };
    ChildResult r = Run(Job(Server(), temp), stop);
    ASSERT_TRUE(bSent) << r.strErr;
    EXPECT_EQ(r.nSignal, SIGINT) << r.strErr;
    const std::vector<NginxLogLine> first = m_nginx.AccessLog();

    m_nginx.RemoveFile("/slow");
    r = Run(Job(Server(), temp));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    m_tree.ExpectDownloaded(temp);
    const std::vector<NginxLogLine> second = Since(m_nginx.AccessLog(), first.size());

    // What came whole before the stop is not asked again; the rest is asked once.
    std::set<std::string> before;
    for (const char* pszName : {"setupwE.pak", "qde.z", "qdcsam.z", "qdmsam.z"})
        before.insert(m_tree.m_parts.at(pszName).begin(), m_tree.m_parts.at(pszName).end());
    before.insert({data[0], data[1]});
    for (const std::string& path : m_tree.AllParts()) {
        if (before.count(path)) {
            EXPECT_EQ(Count200(first, path), 1) << path;
        }
        EXPECT_EQ(Count200(second, path), before.count(path) ? 0 : 1) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Listeners, NginxJobTest, ::testing::Values(Listener::Plain, Listener::Tls, Listener::TlsHttp2),
                         [](const ::testing::TestParamInfo<Listener>& info) {
                             return info.param == Listener::Plain ? "Http" : info.param == Listener::Tls ? "Https"
                                                                                                         : "HttpsWithHttp2";
                         });

// ---------------------------------------------------------------- squid

class SquidTest : public RealServerTest {
protected:
    NginxServer m_nginx;
    SquidProxy m_squid;
};

TEST_F(SquidTest, SeatsBehindTheProxyFetchEachFileFromTheServerOnceAndSeeThePublishersUpdate)
{
    PublishedTree tree(m_nginx, true);
    const std::string strKey = tree.WriteKey(m_scratch);
    m_env.Set("http_proxy", m_squid.Url());
    const std::string strServer = m_nginx.BaseUrl(Listener::Plain);

    for (const char* pszSeat : {"seat1", "seat2"}) {
        const fs::path temp = Client(pszSeat);
        const ChildResult r = Run(Job(strServer, temp, {"--signing-key", strKey}));
        ASSERT_EQ(r.nExitCode, 0) << pszSeat << ": " << r.strErr;
        tree.ExpectDownloaded(temp);
    }
    const std::vector<NginxLogLine> before = m_nginx.AccessLog();
    for (const std::string& path : tree.AllParts())
        EXPECT_EQ(Count200(before, path), 1) << path;
    EXPECT_EQ(Count200(before, std::string(kDocsPath) + "manual_E.pdf"), 1);
    EXPECT_EQ(Count200(before, std::string(kDriverPath) + "gbnd2000.exe"), 1);
    // The catalogue and the manifest reach the server on every start.
    EXPECT_EQ(RequestsFor(before, kCataloguePath).size(), 2u);
    EXPECT_EQ(RequestsFor(before, kManifestPath).size(), 2u);

    // The publisher changes one file of the product and the driver; the
    // proxy still holds the old ones under the same names.
    tree.m_product["qdcsam.z"] = testfiles::SeededBytes("csam, second edition", 2 * kPartSize);
    tree.m_driver = "MZ" + testfiles::SeededBytes("driver, second edition", 90000);
    tree.Publish(std::time(nullptr) - 60);
    const fs::path temp = Client("seat3");
    const ChildResult r = Run(Job(strServer, temp, {"--signing-key", strKey}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    tree.ExpectDownloaded(temp);

    const std::vector<NginxLogLine> after = Since(m_nginx.AccessLog(), before.size());
    EXPECT_EQ(Count200(after, kCataloguePath), 1);
    EXPECT_EQ(Count200(after, kManifestPath), 1);
    const std::string strDriver = std::string(kDriverPath) + "gbnd2000.exe";
    ASSERT_EQ(RequestsFor(after, strDriver).size(), 1u);
    EXPECT_EQ(RequestsFor(after, strDriver)[0].status, 200);
    EXPECT_EQ(RequestsFor(after, strDriver)[0].cacheControl, "no-cache");
    EXPECT_TRUE(RequestsFor(after, std::string(kDocsPath) + "manual_E.pdf").empty());
    for (const std::string& path : tree.AllParts()) {
        // The changed parts came from the proxy's store first, failed their
        // check, and were asked for once more past it.
        const bool bChanged = path.find("qdcsam.z") != std::string::npos;
        EXPECT_EQ(Count200(after, path), bChanged ? 1 : 0) << path;
        for (const NginxLogLine& line : RequestsFor(after, path))
            EXPECT_EQ(line.cacheControl, "no-cache") << path;
    }
}

class SquidTunnelTest : public SquidTest, public ::testing::WithParamInterface<Listener> {};

TEST_P(SquidTunnelTest, HttpsThroughTheProxyWorksForEveryRequest)
{
    PublishedTree tree(m_nginx, false);
    m_env.Set("https_proxy", m_squid.Url());
    m_env.Set("CURL_CA_BUNDLE", m_nginx.CaFile());
    const std::string strServer = m_nginx.BaseUrl(GetParam());

    ChildResult r = Run({"--list", "--server", strServer});
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_NE(r.strOut.find("product "), std::string::npos) << r.strOut;

    const fs::path temp = Client("seat");
    r = Run(Job(strServer, temp));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    tree.ExpectDownloaded(temp);
    const std::vector<NginxLogLine> log = m_nginx.AccessLog();
    for (const std::string& path : tree.AllParts())
        EXPECT_EQ(Count200(log, path), 1) << path;

    // Every request went through the proxy's tunnels.
    const std::string strTunnel = "CONNECT 127.0.0.1:" + std::to_string(m_nginx.Port(GetParam()));
    std::set<std::string> origins;
    for (const NginxLogLine& line : log)
        origins.insert(line.connection);
    testsupport::WaitUntil([&] {
        size_t n = 0;
        for (const std::string& line : m_squid.AccessLog())
            n += line.find(strTunnel) != std::string::npos;
        return n >= origins.size();
    });
    size_t nTunnels = 0;
    for (const std::string& line : m_squid.AccessLog())
        nTunnels += line.find(strTunnel) != std::string::npos;
    EXPECT_EQ(nTunnels, origins.size()) << "one tunnel for each connection the server saw";
}

INSTANTIATE_TEST_SUITE_P(Listeners, SquidTunnelTest, ::testing::Values(Listener::Tls, Listener::TlsHttp2),
                         [](const ::testing::TestParamInfo<Listener>& info) {
                             return info.param == Listener::Tls ? "Https" : "HttpsWithHttp2";
                         });

}  // namespace
