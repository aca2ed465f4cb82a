// The engine over HTTP/2 against nginx: a server that offers h2 over TLS
// gets the size queries as streams of one connection and the parts of the
// job's files checked and whole. nginx runs from a config in a temporary
// folder, on a free loopback port, with a certificate made for the test.

#include "EngineFixture.h"
#include "Ports.h"
#include "ShellRun.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <sstream>

extern char** environ;

using namespace enginetest;

namespace {

// Whether something accepts connections on the loopback port.
bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool bConnected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bConnected;
}

class Http2Test : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (testfiles::RunShell("command -v nginx").status != 0)
            GTEST_SKIP() << "nginx is not installed";
        root = dir + "nginx/";
        // nginx's worker, when started as root, serves as another user.
        std::filesystem::permissions(dir, std::filesystem::perms(0755));
        std::filesystem::create_directories(root + "www" + productPath);
        std::filesystem::create_directories(root + "logs");
        // A CA of the test's own and a certificate for 127.0.0.1 it signs.
        const testfiles::ShellRun certs = testfiles::RunShell(
            "cd '" + root + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj /CN=test-ca 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
            "-subj /CN=127.0.0.1 2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && openssl x509 -req "
            "-in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf");
        ASSERT_EQ(certs.status, 0) << certs.output;
        setenv("CURL_CA_BUNDLE", (root + "ca.pem").c_str(), 1);
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        unsetenv("CURL_CA_BUNDLE");
        EngineTest::TearDown();
    }
    // Writes the config and starts nginx in the foreground; waits until it
    // accepts connections.
    void StartNginx()
    {
        port = testsupport::UnusedPort().Port();
        std::ofstream conf(root + "nginx.conf");
        conf << "daemon off;\nworker_processes 1;\npid " << root << "nginx.pid;\nerror_log " << root
             << "logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
             << "  access_log " << root << "logs/access.log line;\n"
             << "  log_format line '$connection $server_protocol $request_method $uri $status';\n"
             << "  client_body_temp_path " << root << "tmp_body;\n  proxy_temp_path " << root << "tmp_proxy;\n"
             << "  fastcgi_temp_path " << root << "tmp_fcgi;\n  uwsgi_temp_path " << root << "tmp_uwsgi;\n"
             << "  scgi_temp_path " << root << "tmp_scgi;\n"
             << "  server {\n    listen 127.0.0.1:" << port << " ssl http2;\n"
             << "    ssl_certificate " << root << "server.pem;\n    ssl_certificate_key " << root << "server.key;\n"
             << "    root " << root << "www;\n  }\n}\n";
        conf.close();
        // The log format must come before its use.
        testfiles::RunShell("cd '" + root +
                            "' && awk '/access_log/ {a=$0; next} {print} /log_format/ {print a}' nginx.conf > n && "
                            "mv n nginx.conf");
        const std::string conf_path = root + "nginx.conf";
        const std::string prefix = root;
        std::vector<char*> argv{const_cast<char*>("nginx"), const_cast<char*>("-p"), const_cast<char*>(prefix.c_str()),
                                const_cast<char*>("-c"), const_cast<char*>(conf_path.c_str()), nullptr};
        ASSERT_EQ(posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Accepts(port)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadFile(root + "logs/error.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        serverUrl = "https://127.0.0.1:" + std::to_string(port);
    }
    // Publishes into nginx's folder what the fixture would serve.
    void PublishFile(const std::string& name, const std::string& data, uint64_t partSize)
    {
        for (const FilePart& p : SplitIntoParts(name, data.data(), data.size(), partSize)) {
            WriteFile(root + "www" + productPath + p.entry.szPartName, data.substr(p.nOffset, p.nLength));
            entries.push_back(p.entry);
        }
    }
    // The access log: one line per request, "connection protocol method uri status".
    std::vector<std::vector<std::string>> Log()
    {
        std::vector<std::vector<std::string>> lines;
        std::istringstream in(ReadFile(root + "logs/access.log"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string w; words >> w;)
                fields.push_back(w);
            lines.push_back(fields);
        }
        return lines;
    }
    std::string root;
    int port = 0;
    pid_t pid = -1;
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
    WriteFile(root + "www" + productPath + "netsetup.lib", std::string(catalogue.begin(), catalogue.end()));
    std::filesystem::create_directories(root + "www/ftp/GBND");
    const char* drivers[] = {"gbnd2000.exe", "gbnd14.exe", "gbnd13.exe", "gbndlt.exe"};
    for (const char* name : drivers)
        WriteFile(root + "www/ftp/GBND/" + name, RandomBytes(3000, 5));
    StartNginx();

    settings.nConnections = 4;
    ASSERT_EQ(OpenEngine(), 0) << engine->LastFailure().Text() << ReadFile(root + "logs/access.log")
                               << ReadFile(root + "logs/error.log");
    const size_t nAfterCatalogue = Log().size();
    const std::vector<int64_t> sizes = engine->GetItemSizes({ITEM_DRV_2000, ITEM_DRV_R14, ITEM_DRV_R13});
    EXPECT_EQ(sizes, (std::vector<int64_t>{3000, 3000, 3000}));

    engine->PlanTransfers(names, dir.c_str());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(engine->TransferFile(names[i].c_str(), dir.c_str()), TRANSFER_COMPLETE) << names[i];
    engine->PlanTransfers({}, nullptr);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(ReadFile(dir + names[i]) == data[i]) << names[i];
    EXPECT_TRUE(TransferErrors().empty());

    const auto log = Log();
    ASSERT_GT(log.size(), nAfterCatalogue);
    std::set<std::string> sizeConnections;
    std::set<std::string> partConnections;
    std::map<std::string, int> partRequests;
    for (size_t i = 0; i < log.size(); ++i) {
        ASSERT_EQ(log[i].size(), 5u);
        EXPECT_EQ(log[i][1], "HTTP/2.0") << log[i][3];
        EXPECT_EQ(log[i][4], "200") << log[i][3];
        if (log[i][3].find("/GBND/") != std::string::npos)
            sizeConnections.insert(log[i][0]);
        else if (log[i][3].find(".z.") != std::string::npos)
            ++partRequests[log[i][3]], partConnections.insert(log[i][0]);
    }
    // The catalogue's connection carries the size queries.
    EXPECT_EQ(sizeConnections.size(), 1u);
    EXPECT_EQ(sizeConnections.count(log[0][0]), 1u);
    // Every part once, on at most the four connections asked for.
    EXPECT_EQ(partRequests.size(), 17u);
    for (const auto& [uri, n] : partRequests)
        EXPECT_EQ(n, 1) << uri;
    EXPECT_LE(partConnections.size(), 4u);
}

}  // namespace
