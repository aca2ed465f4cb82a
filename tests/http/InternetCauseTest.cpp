// Why a request failed, in words: every failure the session sees (OpenURL
// raising or giving no stream, a Read raising) is noted with its URL, a cause
// a person can act on, and whether trying again may help. The failures are
// real ones against loopback servers; the causes are compared as they would
// be shown, up to libcurl's own detail in parentheses.
#include "HttpTestHelpers.h"
#include "Ports.h"
#include "RawServer.h"
#include "TlsTestServer.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

using namespace httptest;
using testsupport::Behaviour;
using namespace std::chrono_literals;

namespace {

// Sets or unsets environment variables for a scope, then puts them back.
class ScopedEnvironment {
public:
    void Set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                       "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
const char* const kCaVariables[] = {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"};

// The servers a case may need, made when it asks for them. Public, for the
// cases of the table.
class CauseTest : public HttpTest {
public:
    using HttpTest::server;
    using HttpTest::session;

    void SetUp() override
    {
        // Each case decides about proxies and trusted authorities itself.
        for (const char* name : kProxyVariables)
            env.Set(name, nullptr);
        for (const char* name : kCaVariables)
            env.Set(name, nullptr);
        session.SetTimeouts(5000, 2000);
    }

    testsupport::RawServer& Raw(std::string reply)
    {
        raw = std::make_unique<testsupport::RawServer>(std::move(reply));
        return *raw;
    }
    testsupport::TlsTestServer& Tls(std::vector<std::string> altNames = {"IP:127.0.0.1"})
    {
        tls = std::make_unique<testsupport::TlsTestServer>(std::move(altNames));
        tls->AddFile("/x", "secret");
        return *tls;
    }

    // Runs the request to its end: the exception's cause, if one came.
    std::optional<std::string> Fail(const std::string& url)
    {
        std::unique_ptr<CStdioFile> file;
        try {
            file = session.OpenURL(url.c_str(), 1, kEngineFlags);
            if (file) {
                std::vector<char> buf(8192);
                while (file->Read(buf.data(), 8192) == 8192) {
                }
            }
        } catch (const CInternetException& e) {
            return e.m_strCause;
        }
        return std::nullopt;
    }

    ScopedEnvironment env;
    testsupport::UnusedPort unused;
    testsupport::SilentPort silent;
    std::unique_ptr<testsupport::RawServer> raw;
    std::unique_ptr<testsupport::TlsTestServer> tls;
};

struct CauseCase {
    const char* name;
    std::function<std::string(CauseTest&)> prepare;  // sets the case up; the URL to ask for
    std::string cause;     // what LastFailure says, up to libcurl's detail in parentheses
    DWORD error;           // raised; 0: no stream handed out, nothing raised
    bool retryable;
};

void PrintTo(const CauseCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailureCause : public CauseTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(FailureCause, IsNotedWithItsUrlInWords)
{
    const CauseCase& c = GetParam();
    const std::string url = c.prepare(*this);
    const std::optional<std::string> thrown = Fail(url);
    const InternetFailure& f = session.LastFailure();

    EXPECT_EQ(f.strUrl, url);
    EXPECT_EQ(f.strCause.substr(0, c.cause.size()), c.cause) << f.strCause;
    // Whatever follows is libcurl's own detail, in parentheses.
    if (f.strCause.size() > c.cause.size()) {
        EXPECT_EQ(f.strCause.substr(c.cause.size(), 2), " (") << f.strCause;
        EXPECT_EQ(f.strCause.back(), ')') << f.strCause;
    }
    EXPECT_EQ(f.dwError, c.error);
    EXPECT_EQ(f.bRetryable, c.retryable);
    if (c.error != 0) {
        ASSERT_TRUE(thrown) << "nothing raised";
        EXPECT_EQ(*thrown, f.strCause) << "the exception says what the session noted";
    } else {
        EXPECT_FALSE(thrown) << *thrown;
    }
}

const CauseCase kCauseCases[] = {
    {"Refused", [](CauseTest& t) { return t.unused.BaseUrl() + "/netsetup.lib"; }, "connection refused",
     ERROR_INTERNET_CANNOT_CONNECT, false},
    {"UnknownHost", [](CauseTest&) { return std::string("http://no-such-host.invalid/netsetup.lib"); },
     "unknown host no-such-host.invalid", ERROR_INTERNET_NAME_NOT_RESOLVED, false},
    {"NeverAnswers",
     [](CauseTest& t) {
         t.session.SetTimeouts(300, 300);
         return t.silent.BaseUrl() + "/netsetup.lib";
     },
     "no answer within 0.6 s", ERROR_INTERNET_TIMEOUT, true},
    {"StallsInTheBody",
     [](CauseTest& t) {
         t.session.SetTimeouts(5000, 300);
         t.server.AddGenerated("/part", 1 << 20, BodyByte, Behaviour().StallAfter(50000, 30s));
         return t.server.BaseUrl() + "/part";
     },
     "no data for 0.3 s", ERROR_INTERNET_TIMEOUT, true},
    {"DroppedInTheBody",
     [](CauseTest& t) {
         t.server.AddGenerated("/part", 1 << 20, BodyByte, Behaviour().DropAfter(100000));
         return t.server.BaseUrl() + "/part";
     },
     "connection closed before the end of the file", ERROR_INTERNET_CONNECTION_ABORTED, true},
    {"ClosedWithoutAnswer", [](CauseTest& t) { return t.Raw("").BaseUrl() + "/netsetup.lib"; },
     "connection closed without an answer", ERROR_HTTP_INVALID_SERVER_RESPONSE, true},
    {"NotHttp", [](CauseTest& t) { return t.Raw("garbage garbage\r\n\r\n").BaseUrl() + "/netsetup.lib"; },
     "not a proper HTTP answer", ERROR_HTTP_INVALID_SERVER_RESPONSE, false},
    {"NotFound", [](CauseTest& t) { return t.server.BaseUrl() + "/netsetup.lib"; }, "HTTP 404 Not Found", 0, false},
    {"ReasonPhraseOfTheServer",
     [](CauseTest& t) {
         return t.Raw("HTTP/1.1 503 Down for maintenance\r\nContent-Length: 0\r\n\r\n").BaseUrl() + "/x";
     },
     "HTTP 503 Down for maintenance", 0, true},
    {"NoReasonPhrase",
     [](CauseTest& t) { return t.Raw("HTTP/1.1 403\r\nContent-Length: 0\r\n\r\n").BaseUrl() + "/x"; }, "HTTP 403",
     0, false},
    {"RedirectToFtp",
     [](CauseTest& t) {
         t.server.SetBehaviour("/moved", Behaviour().RedirectTo("ftp://127.0.0.1/netsetup.lib"));
         return t.server.BaseUrl() + "/moved";
     },
     "redirected (HTTP 302) to a URL that is not http or https", 0, false},
    {"NotAWebUrl", [](CauseTest&) { return std::string("ftp://127.0.0.1/netsetup.lib"); },
     "not an http or https URL", 0, false},
    {"MalformedUrl", [](CauseTest&) { return std::string("http://exa mple/x"); }, "not a valid URL",
     ERROR_INTERNET_INVALID_URL, false},
    {"UntrustedCertificate", [](CauseTest& t) { return t.Tls().BaseUrl() + "/x"; }, "certificate not trusted",
     ERROR_INTERNET_SECURE_FAILURE, false},
    {"CertificateForAnotherHost",
     [](CauseTest& t) {
         testsupport::TlsTestServer& server = t.Tls({"DNS:elsewhere.example"});
         t.env.Set("CURL_CA_BUNDLE", server.CaFile().c_str());
         return server.BaseUrl() + "/x";
     },
     "certificate is not for 127.0.0.1", ERROR_INTERNET_SECURE_FAILURE, false},
    {"PlainServerSpokenToInTls",
     [](CauseTest& t) {
         t.server.AddFile("/x", "plain");
         return "https://127.0.0.1:" + std::to_string(t.server.Port()) + "/x";
     },
     "secure connection failed", ERROR_INTERNET_SECURE_FAILURE, false},
};

INSTANTIATE_TEST_SUITE_P(Failures, FailureCause, ::testing::ValuesIn(kCauseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A dead proxy is named as such: the address refused is the proxy's, not the
// server's, which the user would otherwise look for in vain.
TEST_F(CauseTest, DeadProxyIsNamed)
{
    const std::string proxy = unused.BaseUrl();
    env.Set("http_proxy", proxy.c_str());
    const std::string url = server.BaseUrl() + "/netsetup.lib";
    EXPECT_TRUE(Fail(url));
    EXPECT_EQ(session.LastFailure().strCause, "cannot reach the proxy " + proxy + ": connection refused");
    EXPECT_EQ(server.Requests().size(), 0u);

    // A host that no_proxy names goes direct, and its failure names no proxy.
    env.Set("no_proxy", "localhost, 127.0.0.1");
    EXPECT_FALSE(Fail(url));
    EXPECT_EQ(session.LastFailure().strCause, "HTTP 404 Not Found");
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Which statuses may be asked again: the server's own words for a time-out,
// too many requests and its own troubles, not for a missing or forbidden file.
TEST_F(CauseTest, StatusesThatMayChangeAreRetryable)
{
    const struct {
        int status;
        const char* reason;
        bool retryable;
    } cases[] = {
        {404, "Not Found", false},      {403, "Forbidden", false},           {410, "Gone", false},
        {408, "Request Timeout", true}, {429, "Too Many Requests", true},   {500, "Internal Server Error", true},
        {502, "Bad Gateway", true},     {503, "Service Unavailable", true}, {504, "Gateway Timeout", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.SetBehaviour("/part", Behaviour().Status(c.status));
        EXPECT_FALSE(Fail(Url("/part")));
        const InternetFailure& f = session.LastFailure();
        EXPECT_EQ(f.strCause, "HTTP " + std::to_string(c.status) + " " + c.reason);
        EXPECT_EQ(f.nStatus, c.status);
        EXPECT_EQ(f.bRetryable, c.retryable);
        EXPECT_EQ(f.nRetryAfterSeconds, -1);
    }
}

// Retry-After in either of its forms, seconds or a date; anything else, and
// an answer without it, is -1.
TEST_F(CauseTest, RetryAfterIsReadInSeconds)
{
    char szDate[64];
    const std::time_t inTwoMinutes = std::time(nullptr) + 120;
    std::tm gmt{};
    gmtime_r(&inTwoMinutes, &gmt);
    std::strftime(szDate, sizeof szDate, "%a, %d %b %Y %H:%M:%S GMT", &gmt);

    const struct {
        const char* value;
        int min, max;
    } cases[] = {
        {"7", 7, 7}, {"0", 0, 0}, {szDate, 110, 120}, {"Wed, 21 Oct 2015 07:28:00 GMT", 0, 0},
        {"soon", -1, -1}, {"99999999999", 86400, 86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        server.SetBehaviour("/part", Behaviour().Status(503).Header("Retry-After", c.value));
        EXPECT_FALSE(Fail(Url("/part")));
        EXPECT_GE(session.LastFailure().nRetryAfterSeconds, c.min);
        EXPECT_LE(session.LastFailure().nRetryAfterSeconds, c.max);
    }
}

}  // namespace
