// An HTTPS server on 127.0.0.1 for the tests, with a certificate authority
// of its own made when the server starts. Its certificate is trusted by no
// system: a client trusts it only when given CaFile().
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class TlsTestServer {
public:
    // Makes a fresh CA and a server certificate it signs for the given
    // subject alternative names ("IP:127.0.0.1", "DNS:localhost"), writes the
    // CA's certificate into a private temporary folder and starts listening
    // on 127.0.0.1 at a free port.
    explicit TlsTestServer(std::vector<std::string> altNames = {"IP:127.0.0.1", "DNS:localhost"});
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    int Port() const;
    // "https://127.0.0.1:PORT" (no trailing slash).
    std::string BaseUrl() const;
    // PEM file holding the certificate of the CA that signed the server's.
    const std::string& CaFile() const;
    // The folder CaFile lies in (removed with the server).
    const std::string& Folder() const;

    // Serves body at the URL path.
    void AddFile(const std::string& urlPath, std::string body);
    // Answers urlPath with status (a 3xx) and this Location.
    void AddRedirect(const std::string& urlPath, std::string location, int status = 302);

    // Requests whose path equals urlPath.
    int CountRequests(const std::string& urlPath) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// A throwaway certificate authority and a server certificate it signs, as
// PEM files in a folder, for a server the test starts itself (nginx).
struct TestCertificates {
    std::string caFile;    // the CA's certificate: what a client is told to trust
    std::string certFile;  // the server's certificate
    std::string keyFile;   // the server's private key
};
// Makes both in memory (valid from an hour ago for two days) and writes
// folder/test-ca.pem, folder/server.pem and folder/server-key.pem. Throws
// std::runtime_error when they cannot be made or written.
TestCertificates WriteTestCertificates(const std::string& folder,
                                       const std::vector<std::string>& altNames = {"IP:127.0.0.1", "DNS:localhost"});

// Writes a CA certificate nobody else has to a PEM file at path: a client
// given it trusts this CA only, not the one of any TlsTestServer.
bool WriteUnrelatedCaFile(const std::string& path);

}  // namespace testsupport
