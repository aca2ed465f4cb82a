// nginx as a publisher runs it, started by the test: a static tree on three
// loopback ports (HTTP/1.1, HTTP/1.1 over TLS, HTTP/2 over TLS with a CA
// made for it), with its configuration, pid, logs and temporary files in a
// folder of its own, removed with it. Its access log, one line per request
// with the connection's serial number and the protocol, is what the tests
// assert on.
#pragma once

#include "ServerProcess.h"
#include "TlsTestServer.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace testsupport {

// One request as nginx logged it.
struct NginxLogLine {
    std::string connection;      // nginx's serial number of the connection
    std::string protocol;        // "HTTP/1.1", "HTTP/2.0"
    std::string method;          // "GET", "HEAD"
    std::string path;            // "/ftp/GBND/gbnd2000.exe"
    int status = 0;
    int64_t bytes = 0;           // of the body sent
    std::string cacheControl;    // the request's Cache-Control; "-" without
    std::string ifModifiedSince; // the request's If-Modified-Since; "-" without
    int port = 0;                // the port the request came to
};

class NginxServer {
public:
    enum class Listener { Plain, Tls, TlsHttp2 };

    // Starts nginx on free ports; extraServerConfig goes into its server
    // block ("location ~ \\.003$ { limit_rate 16k; }"). Throws
    // std::runtime_error when it cannot be started.
    explicit NginxServer(const std::string& extraServerConfig = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (no trailing slash).
    std::string BaseUrl(Listener listener = Listener::Plain) const;
    int Port(Listener listener) const;
    // The CA that signed the TLS listeners' certificate.
    const std::string& CaFile() const { return m_certificates.caFile; }
    // Writes a file to serve at urlPath, its time set to mtime (a day before
    // now by default, as a published file is: a cache may then keep it).
    void AddFile(const std::string& urlPath, const std::string& data, time_t mtime = 0);
    void RemoveFile(const std::string& urlPath);

    // Every request logged so far, oldest first. Waits until every request
    // answered before the call is in the log (nginx writes a request's line
    // just after its answer has gone out).
    std::vector<NginxLogLine> AccessLog();
    // The folder of configuration and logs (removed with the server).
    const std::string& Folder() const { return m_folder; }

private:
    bool TryStart(const std::string& extraServerConfig);

    std::string m_folder;
    std::string m_root;
    TestCertificates m_certificates;
    int m_ports[3] = {};
    int m_settles = 0;
    ServerProcess m_process;
};

// The requests of log whose path is path (and whose method is method, when given).
std::vector<NginxLogLine> RequestsFor(const std::vector<NginxLogLine>& log, const std::string& path,
                                      const std::string& method = {});

}  // namespace testsupport
