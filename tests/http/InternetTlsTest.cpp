// Secure connections and servers that never answer.

#include "HttpTestHelpers.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace httptest;

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertDeleter {
    void operator()(X509* p) const { X509_free(p); }
};

// An HTTPS server on 127.0.0.1 whose certificate, made up on the spot for
// 127.0.0.1, no authority has signed.
class SelfSignedServer {
public:
    SelfSignedServer()
    {
        m_key.reset(EVP_EC_gen("P-256"));
        m_cert.reset(X509_new());
        X509* c = m_cert.get();
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
        X509_gmtime_adj(X509_getm_notBefore(c), -3600);
        X509_gmtime_adj(X509_getm_notAfter(c), 3600);
        X509_set_pubkey(c, m_key.get());
        X509_NAME* name = X509_get_subject_name(c);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(c, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(c, san, -1);
            X509_EXTENSION_free(san);
        }
        X509_sign(c, m_key.get(), EVP_sha256());

        m_server = std::make_unique<httplib::SSLServer>(m_cert.get(), m_key.get());
        m_server->Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running())
            std::this_thread::yield();
    }
    ~SelfSignedServer()
    {
        m_server->stop();
        m_thread.join();
    }
    bool Valid() const { return m_server->is_valid() && m_port > 0; }
    int Port() const { return m_port; }

private:
    std::unique_ptr<EVP_PKEY, KeyDeleter> m_key;
    std::unique_ptr<X509, CertDeleter> m_cert;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
};

// A certificate that does not check out ends the request: there is no
// setting under which it would be accepted.
TEST(HttpTls, UntrustedCertificateRaisesSecureFailure)
{
    SelfSignedServer server;
    ASSERT_TRUE(server.Valid());
    CInternetSession session(kAgent);
    Outcome got = Fetch(session, "https://127.0.0.1:" + std::to_string(server.Port()) + "/x");
    EXPECT_FALSE(got.opened);
    EXPECT_EQ(got.error, ERROR_INTERNET_SECURE_FAILURE);
    EXPECT_TRUE(got.body.empty());
}

// A server that accepts the connection but never answers: OpenURL gives up
// with a time-out instead of waiting for ever.
TEST(HttpSilentServer, OpenUrlTimesOut)
{
    // Listening but never accepting: the kernel completes the handshake and
    // takes the request, and no answer ever comes.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

    CInternetSession session(kAgent);
    session.SetTimeouts(300, 300);
    Outcome got = Fetch(session, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/netsetup.lib");
    EXPECT_TRUE(got.threwFromOpen);
    EXPECT_EQ(got.error, ERROR_INTERNET_TIMEOUT);
    ::close(fd);
}

}  // namespace
