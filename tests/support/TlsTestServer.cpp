// The HTTPS test server: a CA and a server certificate made with OpenSSL in
// memory when the server starts (valid from an hour ago for two days), and
// cpp-httplib's SSLServer answering from a table of files and redirects.
#include "TlsTestServer.h"
#include "TestFiles.h"

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// The deleters let unique_ptr own OpenSSL objects, so a throw halfway through MakeCertificate or
// the server's constructor still frees the keys and certificates made so far.
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("TlsTestServer: cannot make a key");
    return key;
}

// Adds one extension from OpenSSL's configuration text, with nid choosing how value is parsed.
// cert needs its public key before the call, because the value "hash" is computed from that key.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // No configuration database is attached, so value has to be complete in itself and cannot
    // refer to a named section.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error(std::string("TlsTestServer: bad extension ") + value);
    // X509_add_ext stores a copy (-1 appends it at the end), so ext is freed here whether or not
    // the call succeeded.
    const int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (ok != 1)
        throw std::runtime_error("TlsTestServer: cannot add an extension");
}

// A certificate for key, named commonName, signed by issuerKey. A null
// issuer makes a self-signed CA certificate.
X509Ptr MakeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                        const std::string& altNames)
{
    // The order below matters: key and subject name come before the extensions and the issuer name
    // that draw on them, and the signature comes last because it covers all the rest.
    X509Ptr cert(X509_new());
    if (!cert)
        throw std::runtime_error("TlsTestServer: X509_new");
    X509* c = cert.get();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial fits eight bytes in DER without a leading zero byte: a
    // first byte of 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // Both offsets are seconds from now, the second being 172800. Because of the early start, a
    // client whose clock is up to an hour behind still finds the certificate valid.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 2L * 24 * 3600);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("DOrevid tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // A self-signed certificate is its own signer, so its issuer name is copied from the subject
    // name filled in just above.
    X509* signer = issuer ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));

    // The CA needs this identifier too: "keyid:always" below copies it from the issuer and fails
    // if the issuer has none.
    AddExtension(c, signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
        AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(c, signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(c, signer, NID_ext_key_usage, "serverAuth");
        if (!altNames.empty())
            AddExtension(c, signer, NID_subject_alt_name, altNames.c_str());
    }
    // X509_sign returns the signature's size, so 0 is the failure value. Without an issuerKey the
    // certificate is signed with its own key.
    if (X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        throw std::runtime_error("TlsTestServer: cannot sign");
    return cert;
}

bool WritePem(const std::string& path, X509* cert)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = PEM_write_X509(f, cert) == 1;
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // Its result counts because buffered data may only reach the disk, or fail to, at that point.
    return std::fclose(f) == 0 && ok;
}

// Appends eight random hex digits, as in "DOrevid test CA 0a1b2c3d", so that two CAs do not share
// a subject name, by which clients look up an issuer.
std::string UniqueName(const char* prefix)
{
    unsigned char r[4];
    RAND_bytes(r, sizeof r);
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
    return std::string(prefix) + " " + text;
}

std::string JoinAltNames(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ",") + n;
    return out;
}

}  // namespace

// The mutex guards answers and requests, which the test's thread and the server's threads both
// use. The other fields are set by the constructor and read without a lock. Members are destroyed
// in reverse order, so the server goes before the certificate and key it was given.
struct TlsTestServer::Impl {
    std::string folder;
    std::string caFile;
    KeyPtr caKey;
    X509Ptr caCert;
    KeyPtr serverKey;
    X509Ptr serverCert;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    struct Answer {
        int status = 200;
        std::string body;
        std::string location;
    };
    mutable std::mutex mutex;
    std::map<std::string, Answer> answers;
    std::map<std::string, int> requests;

    // Runs on the server's own threads. The request is counted before the lookup, so paths
    // answered with 404 are counted as well; req.path leaves out the query string.
    void Handle(const httplib::Request& req, httplib::Response& res)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++requests[req.path];
        const auto it = answers.find(req.path);
        if (it == answers.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        // An empty location marks a plain file. For a redirect the body is the empty one.
        res.status = it->second.status;
        if (!it->second.location.empty())
            res.set_header("Location", it->second.location);
        res.set_content(it->second.body, "application/octet-stream");
    }
};

// Returns only when the accept loop is running, so a test can connect at once. Failures are
// reported by throwing.
TlsTestServer::TlsTestServer(std::vector<std::string> altNames) : m_pImpl(std::make_unique<Impl>())
{
    // Writing to a connection the client has closed then gives an error instead of ending the
    // process. The setting is process-wide and outlasts the server.
    std::signal(SIGPIPE, SIG_IGN);
    Impl& impl = *m_pImpl;

    impl.folder = testfiles::MakeTempDir("dorevid-tls-");
    if (impl.folder.empty())
        throw std::runtime_error("TlsTestServer: cannot make a temporary folder");
    impl.caFile = impl.folder + "/test-ca.pem";

    impl.caKey = NewKey();
    impl.caCert = MakeCertificate(impl.caKey.get(), UniqueName("DOrevid test CA"), nullptr, nullptr, "");
    impl.serverKey = NewKey();
    impl.serverCert =
        MakeCertificate(impl.serverKey.get(), "127.0.0.1", impl.caCert.get(), impl.caKey.get(), JoinAltNames(altNames));
    if (!WritePem(impl.caFile, impl.caCert.get()))
        throw std::runtime_error("TlsTestServer: cannot write " + impl.caFile);

    impl.server = std::make_unique<httplib::SSLServer>(impl.serverCert.get(), impl.serverKey.get());
    if (!impl.server->is_valid())
        throw std::runtime_error("TlsTestServer: the TLS context cannot be set up");
    // An idle kept-alive connection is dropped after a second, so it cannot hold up the join in
    // the destructor for long.
    impl.server->set_keep_alive_timeout(1);
    // One pattern takes every GET path and Handle does the lookup, so answers can be added while
    // the server runs. The capture refers to the Impl on the heap and stays valid after the
    // constructor returns.
    impl.server->Get(".*", [&impl](const httplib::Request& req, httplib::Response& res) { impl.Handle(req, res); });
    // Binding here rather than in the thread makes the port known, and a failure reportable,
    // before the thread starts.
    impl.port = impl.server->bind_to_any_port("127.0.0.1");
    if (impl.port <= 0)
        throw std::runtime_error("TlsTestServer: cannot listen on 127.0.0.1");
    impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
    // stop() does nothing until the accept loop runs: wait for it, so that a
    // server destroyed at once still ends.
    while (!impl.server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() makes listen_after_bind return, and after the join no handler can touch impl any more.
// Only then may the folder and the Impl go.
TlsTestServer::~TlsTestServer()
{
    Impl& impl = *m_pImpl;
    impl.server->stop();
    if (impl.thread.joinable())
        impl.thread.join();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(impl.folder, ec);
}

int TlsTestServer::Port() const
{
    return m_pImpl->port;
}

std::string TlsTestServer::BaseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(m_pImpl->port);
}

const std::string& TlsTestServer::CaFile() const
{
    return m_pImpl->caFile;
}

const std::string& TlsTestServer::Folder() const
{
    return m_pImpl->folder;
}

void TlsTestServer::AddFile(const std::string& urlPath, std::string body)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    // Replaces any earlier answer for the path, so a file added after a redirect drops the
    // redirect.
    m_pImpl->answers[urlPath] = Impl::Answer{200, std::move(body), {}};
}

void TlsTestServer::AddRedirect(const std::string& urlPath, std::string location, int status)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->answers[urlPath] = Impl::Answer{status, {}, std::move(location)};
}

int TlsTestServer::CountRequests(const std::string& urlPath) const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    const auto it = m_pImpl->requests.find(urlPath);
    return it == m_pImpl->requests.end() ? 0 : it->second;
}

TestCertificates WriteTestCertificates(const std::string& folder, const std::vector<std::string>& altNames)
{
    TestCertificates files{folder + "/test-ca.pem", folder + "/server.pem", folder + "/server-key.pem"};
    KeyPtr caKey = NewKey();
    X509Ptr caCert = MakeCertificate(caKey.get(), UniqueName("DOrevid test CA"), nullptr, nullptr, "");
    KeyPtr serverKey = NewKey();
    X509Ptr serverCert =
        MakeCertificate(serverKey.get(), "127.0.0.1", caCert.get(), caKey.get(), JoinAltNames(altNames));
    bool ok = WritePem(files.caFile, caCert.get()) && WritePem(files.certFile, serverCert.get());
    if (FILE* f = std::fopen(files.keyFile.c_str(), "wb")) {
        ok = PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 && ok;
        ok = std::fclose(f) == 0 && ok;
    } else {
        ok = false;
    }
    if (!ok)
        throw std::runtime_error("WriteTestCertificates: cannot write into " + folder);
    return files;
}

// The CA's key is dropped on return, so nothing can be signed with it later. The result is false
// when the file cannot be written, while key or certificate failures throw.
bool WriteUnrelatedCaFile(const std::string& path)
{
    KeyPtr key = NewKey();
    X509Ptr cert = MakeCertificate(key.get(), UniqueName("DOrevid unrelated CA"), nullptr, nullptr, "");
    return WritePem(path, cert.get());
}

}  // namespace testsupport
