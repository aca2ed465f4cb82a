#include "NginxServer.h"

#include "TestFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr int kStartAttempts = 5;
// The path of the requests the harness makes itself to know the log complete.
constexpr const char* kSettlePath = "/.dorevid-settle-";

// Sends a GET for path to 127.0.0.1:port and reads until the server closes.
void GetAndClose(int port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        }
    }
    ::close(fd);
}

std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep))
        fields.push_back(field);
    return fields;
}

}  // namespace

NginxServer::NginxServer(const std::string& extraServerConfig)
{
    m_folder = testfiles::MakeTempDir("dorevid-nginx-");
    if (m_folder.empty())
        throw std::runtime_error("NginxServer: cannot make a temporary folder");
    m_root = m_folder + "/www";
    fs::create_directories(m_root);
    fs::create_directories(m_folder + "/temp");
    m_certificates = WriteTestCertificates(m_folder);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // Another program may take a port between its choice and nginx's bind.
        if (TryStart(extraServerConfig))
            return;
    }
    const std::string log = testfiles::ReadFile(m_folder + "/error.log");
    std::error_code ec;
    fs::remove_all(m_folder, ec);
    throw std::runtime_error("NginxServer: nginx did not start:\n" + log);
}

bool NginxServer::TryStart(const std::string& extraServerConfig)
{
    for (int& port : m_ports)
        port = FreeLoopbackPort();
    const std::string& d = m_folder;
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process on;\nworker_processes 1;\n";
    // As root, nginx would hand its work to "nobody", who cannot read the
    // test's private folder.
    if (::geteuid() == 0)
        conf << "user root;\n";
    conf << "pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log info;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  keepalive_requests 100000;\n"
         << "  log_format dorevid '$connection|$server_protocol|$request_method|$uri|$status|$body_bytes_sent|"
            "$http_cache_control|$http_if_modified_since|$server_port';\n"
         << "  access_log " << d << "/access.log dorevid;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << temp << "_temp_path " << d << "/temp/" << temp << ";\n";
    conf << "  server {\n"
         << "    listen 127.0.0.1:" << m_ports[0] << ";\n"
         << "    listen 127.0.0.1:" << m_ports[1] << " ssl;\n"
         << "    listen 127.0.0.1:" << m_ports[2] << " ssl http2;\n"
         << "    ssl_certificate " << m_certificates.certFile << ";\n"
         << "    ssl_certificate_key " << m_certificates.keyFile << ";\n"
         // As publishers configure TLS today; nginx before 1.23.4 leaves
         // TLS 1.3 out unless told.
         << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
         << "    root " << m_root << ";\n"
         << extraServerConfig << "\n"
         << "  }\n"
         << "}\n";
    testfiles::WriteFile(d + "/nginx.conf", conf.str());
    if (!m_process.Start({kNginx, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, d + "/nginx.out"))
        return false;
    const bool up = WaitUntil([this] {
        if (!m_process.Running())
            return true;
        for (int port : m_ports)
            if (!PortAnswers(port))
                return false;
        return true;
    });
    if (up && m_process.Running())
        return true;
    m_process.Stop();
    return false;
}

NginxServer::~NginxServer()
{
    m_process.Stop();
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

int NginxServer::Port(Listener listener) const
{
    return m_ports[static_cast<int>(listener)];
}

std::string NginxServer::BaseUrl(Listener listener) const
{
    return std::string(listener == Listener::Plain ? "http" : "https") + "://127.0.0.1:" +
           std::to_string(Port(listener));
}

void NginxServer::AddFile(const std::string& urlPath, const std::string& data, time_t mtime)
{
    const fs::path path = m_root + urlPath;
    fs::create_directories(path.parent_path());
    testfiles::WriteFile(path.string(), data);
    if (mtime == 0)
        mtime = std::time(nullptr) - 24 * 3600;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void NginxServer::RemoveFile(const std::string& urlPath)
{
    std::error_code ec;
    fs::remove(m_root + urlPath, ec);
}

std::vector<NginxLogLine> NginxServer::AccessLog()
{
    const std::string settle = kSettlePath + std::to_string(++m_settles);
    GetAndClose(m_ports[0], settle);
    const std::string file = m_folder + "/access.log";
    WaitUntil([&] { return testfiles::ReadFile(file).find("|" + settle + "|") != std::string::npos; });

    std::vector<NginxLogLine> lines;
    std::istringstream in(testfiles::ReadFile(file));
    for (std::string text; std::getline(in, text);) {
        const std::vector<std::string> f = Split(text, '|');
        if (f.size() < 9 || f[3].rfind(kSettlePath, 0) == 0)
            continue;
        NginxLogLine line;
        line.connection = f[0];
        line.protocol = f[1];
        line.method = f[2];
        line.path = f[3];
        line.status = std::atoi(f[4].c_str());
        line.bytes = std::atoll(f[5].c_str());
        line.cacheControl = f[6];
        line.ifModifiedSince = f[7];
        line.port = std::atoi(f[8].c_str());
        lines.push_back(line);
    }
    return lines;
}

std::vector<NginxLogLine> RequestsFor(const std::vector<NginxLogLine>& log, const std::string& path,
                                      const std::string& method)
{
    std::vector<NginxLogLine> found;
    for (const NginxLogLine& line : log)
        if (line.path == path && (method.empty() || line.method == method))
            found.push_back(line);
    return found;
}

}  // namespace testsupport
