// https as the program uses it: a server whose certificate the system does
// not trust yields no stream (and at start-up the "not connected" message),
// a CA named by SSL_CERT_FILE or CURL_CA_BUNDLE is trusted, the name in the
// certificate is checked, and redirects never leave https for http nor the
// web for another kind of URL.
#include "TestServer.h"
#include "TlsTestServer.h"

#include "app/SetupApp.h"
#include "publish/CatalogueWriter.h"
#include "engine/DownloadEngine.h"
#include "platform/http/Internet.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

using testsupport::TlsTestServer;

namespace {

const char* const kCaVariables[] = {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"};

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Whatever the test's environment trusts, each case decides here.
        for (const char* name : kCaVariables) {
            const char* value = std::getenv(name);
            m_saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        server.AddFile("/file.bin", kBody);
    }

    void TearDown() override
    {
        for (size_t i = 0; i < m_saved.size(); ++i) {
            if (m_saved[i])
                setenv(kCaVariables[i], m_saved[i]->c_str(), 1);
            else
                unsetenv(kCaVariables[i]);
        }
    }

    // Opens url with a fresh session: the body read whole, or the error
    // number of the exception; a missing stream gives neither.
    struct Outcome {
        bool bStream = false;
        std::string body;
        DWORD dwError = 0;
    };
    static Outcome Open(const std::string& url)
    {
        Outcome out;
        CInternetSession session("DOrevid TLS test");
        session.SetTimeouts(5000, 5000);
        try {
            std::unique_ptr<CStdioFile> pFile(session.OpenURL(url.c_str()));
            if (pFile) {
                out.bStream = true;
                char buf[4096];
                UINT n;
                while ((n = pFile->Read(buf, sizeof buf)) > 0)
                    out.body.append(buf, n);
            }
        } catch (const CInternetException& e) {
            out.dwError = e.m_dwError;
        }
        return out;
    }

    static constexpr const char* kBody = "the bytes of a file served over https";
    TlsTestServer server;

private:
    std::vector<std::optional<std::string>> m_saved;
};

// ---------------------------------------------------------------- Certificates

TEST_F(TlsTest, CertificateNotTrustedGivesNoStream)
{
    const std::string strUnrelated = server.Folder() + "/unrelated-ca.pem";
    ASSERT_TRUE(testsupport::WriteUnrelatedCaFile(strUnrelated));
    // Nothing given (the system's authorities only), or another CA given.
    const struct {
        const char* pszVariable;
        const char* pszValue;
    } cases[] = {
        {nullptr, nullptr},
        {"SSL_CERT_FILE", strUnrelated.c_str()},
        {"CURL_CA_BUNDLE", strUnrelated.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszVariable ? c.pszVariable : "system authorities");
        for (const char* name : kCaVariables)
            unsetenv(name);
        if (c.pszVariable)
            setenv(c.pszVariable, c.pszValue, 1);
        const Outcome out = Open(server.BaseUrl() + "/file.bin");
        EXPECT_FALSE(out.bStream);
        EXPECT_EQ(out.dwError, ERROR_INTERNET_SECURE_FAILURE);
    }
    // The handshake failed before any request was made.
    EXPECT_EQ(server.CountRequests("/file.bin"), 0);
}

TEST_F(TlsTest, TestCaGivenThroughEitherVariableIsTrusted)
{
    for (const char* variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
        SCOPED_TRACE(variable);
        for (const char* name : kCaVariables)
            unsetenv(name);
        setenv(variable, server.CaFile().c_str(), 1);
        const Outcome out = Open(server.BaseUrl() + "/file.bin");
        ASSERT_TRUE(out.bStream) << "error " << out.dwError;
        EXPECT_EQ(out.body, kBody);
    }
    EXPECT_EQ(server.CountRequests("/file.bin"), 2);
}

TEST_F(TlsTest, TrustedCaDoesNotExcuseACertificateForAnotherName)
{
    TlsTestServer other({"DNS:downloads.harvane.example"});
    other.AddFile("/file.bin", kBody);
    setenv("SSL_CERT_FILE", other.CaFile().c_str(), 1);
    const Outcome out = Open(other.BaseUrl() + "/file.bin");
    EXPECT_FALSE(out.bStream);
    EXPECT_EQ(out.dwError, ERROR_INTERNET_SECURE_FAILURE);
    EXPECT_EQ(other.CountRequests("/file.bin"), 0);
}

// A CA bundle that cannot be read is a failure, never a reason to stop
// checking.
TEST_F(TlsTest, MissingCaFileFailsInsteadOfSkippingTheCheck)
{
    setenv("CURL_CA_BUNDLE", (server.Folder() + "/no-such-file.pem").c_str(), 1);
    const Outcome out = Open(server.BaseUrl() + "/file.bin");
    EXPECT_FALSE(out.bStream);
    EXPECT_EQ(out.dwError, ERROR_INTERNET_SECURE_FAILURE);
}

// ---------------------------------------------------------------- Start-up

// The engine's construction against an https server whose certificate is
// not trusted ends in the "not connected" start-up message; once the CA is
// trusted the same server's catalogue is read.
TEST_F(TlsTest, StartupAgainstAnUntrustedServerIsNotConnected)
{
    const std::string strFolder = "/" + LoadString(IDS_PRODUCT_FOLDER) + "/";
    const std::vector<unsigned char> catalogue =
        BuildCatalogue({MakeCatalogueEntry("qde.z", "qde.z", 10, 0x1234, 0, 1)});
    server.AddFile(strFolder + "netsetup.lib", std::string(catalogue.begin(), catalogue.end()));
    SetStringOverride(IDS_SERVER_URL, server.BaseUrl().c_str());
    struct Restore {
        ~Restore() { SetStringOverride(IDS_SERVER_URL, nullptr); }
    } restore;

    int nResult = 12345;
    const CatalogueView* pView = nullptr;
    auto pEngine = std::make_unique<CDownloadEngine>(&nResult, &pView, LoadString(IDS_SERVER_URL).c_str());
    EXPECT_NE(nResult, 0);
    EXPECT_NE(nResult, -847);
    EXPECT_NE(nResult, 3);
    EXPECT_EQ(CSetupApp::StartupFailureText(nResult),
              StrFormat("Error %d: Your computer is not connected to the Internet.\n"
                        "Please establish a connection and execute \"DOrevid.exe\" once again.",
                        nResult));
    EXPECT_EQ(pEngine->GetCatalogueSize("qde.z"), -2);
    EXPECT_EQ(server.CountRequests(strFolder + "netsetup.lib"), 0);
    pEngine.reset();

    setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
    pEngine = std::make_unique<CDownloadEngine>(&nResult, &pView, LoadString(IDS_SERVER_URL).c_str());
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(pEngine->GetCatalogueSize("qde.z"), 10);
    EXPECT_EQ(server.CountRequests(strFolder + "netsetup.lib"), 1);
}

// ---------------------------------------------------------------- Redirects

TEST_F(TlsTest, RedirectsStayOnTheWebAndNeverLeaveHttps)
{
    setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
    testsupport::TestServer plain;
    plain.AddFile("/file.bin", kBody);
    plain.SetBehaviour("/to-https", testsupport::Behaviour().RedirectTo(server.BaseUrl() + "/file.bin"));
    plain.SetBehaviour("/to-file", testsupport::Behaviour().RedirectTo("file:///etc/passwd"));
    plain.SetBehaviour("/to-ftp", testsupport::Behaviour().RedirectTo("ftp://127.0.0.1/file.bin"));

    server.AddRedirect("/to-http", plain.BaseUrl() + "/file.bin");
    server.AddRedirect("/to-http-301", plain.BaseUrl() + "/file.bin", 301);
    server.AddRedirect("/to-https", server.BaseUrl() + "/file.bin", 307);
    server.AddRedirect("/to-file", "file:///etc/passwd");
    server.AddRedirect("/to-ftp", "ftp://127.0.0.1/file.bin");
    server.AddRedirect("/to-scp", "scp://127.0.0.1/file.bin");

    const struct {
        std::string url;
        bool bFollowed;
    } cases[] = {
        // Upwards or within https: followed.
        {server.BaseUrl() + "/to-https", true},
        {plain.BaseUrl() + "/to-https", true},
        // From https down to http: refused.
        {server.BaseUrl() + "/to-http", false},
        {server.BaseUrl() + "/to-http-301", false},
        // To another scheme, from https or http: refused.
        {server.BaseUrl() + "/to-file", false},
        {server.BaseUrl() + "/to-ftp", false},
        {server.BaseUrl() + "/to-scp", false},
        {plain.BaseUrl() + "/to-file", false},
        {plain.BaseUrl() + "/to-ftp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Outcome out = Open(c.url);
        EXPECT_EQ(out.bStream, c.bFollowed) << "error " << out.dwError;
        EXPECT_EQ(out.dwError, 0u);
        EXPECT_EQ(out.body, c.bFollowed ? kBody : "");
    }
    // The plain server's file was never fetched through a downgrade.
    EXPECT_EQ(plain.CountRequests("/file.bin"), 0);
}

// Asked for directly, a URL of another scheme has no stream and costs no
// request anywhere.
TEST_F(TlsTest, OtherSchemesAreNotOpened)
{
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/file.bin", "scp://127.0.0.1/x", "ldap://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        const Outcome out = Open(url);
        EXPECT_FALSE(out.bStream);
        EXPECT_EQ(out.dwError, 0u);
    }
}

}  // namespace
