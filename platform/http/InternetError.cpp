#include "InternetError.h"

#include "CurlHandles.h"
#include "Internet.h"
#include "platform/system/Ascii.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace dorevid_http {

namespace {

// An unset variable and one set to nothing both come back as "", which lets ProxyFor test empty()
// alone before trying the next name.
std::string Getenv(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Lets libcurl's own URL parser pick out one component. Empty when the URL does not parse or lacks
// that part, so callers must cope with an empty host or scheme.
std::string UrlPart(const std::string& url, CURLUPart part)
{
    UrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, 0) != CURLUE_OK || value == nullptr)
        return {};
    std::string s = value;
    // The string belongs to the caller of curl_url_get and has to be released with curl_free,
    // hence the copy into s first.
    curl_free(value);
    return s;
}

// Whether the no_proxy list names host: "*", the host itself, or a domain it
// lies in ("example.com" and ".example.com" both cover www.example.com).
bool NoProxyNames(const std::string& list, const std::string& host)
{
    // Commas and spaces both separate, so "a.com, b.org" yields "a.com", an empty entry between
    // comma and space, which is skipped, and "b.org". For the last entry end is list.size(), which
    // puts start one past it and ends the loop. Entries are lowered here, but host must arrive in
    // lower case already.
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(", ", start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = AsciiLowerCopy(list.substr(start, end - start));
        start = end + 1;
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        if (entry[0] == '.')
            entry.erase(0, 1);
        if (host == entry ||
            (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
             host[host.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

// The error buffer's text in parentheses after a cause of our own, when
// libcurl said more than the code does.
std::string WithDetail(std::string cause, const char* errorText)
{
    if (errorText != nullptr && errorText[0] != '\0') {
        std::string detail = errorText;
        // Trailing line ends would otherwise land before the closing parenthesis; a text of
        // nothing but line ends adds no parentheses at all.
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.pop_back();
        if (!detail.empty())
            cause += " (" + detail + ")";
    }
    return cause;
}

// Values of CURLINFO_SSL_VERIFYRESULT (OpenSSL's X509_V_ERR_ numbers).
constexpr long kCertNotYetValid = 9;
constexpr long kCertExpired = 10;
constexpr long kHostnameMismatch = 62;
constexpr long kIpAddressMismatch = 64;

// Whether libcurl's text says the certificate names another host: libcurl
// checks the name itself after the chain checked out, and says so only in
// words ("no alternative certificate subject name matches target host
// name", "certificate subject name 'x' does not match target host name").
bool SaysOtherHost(const char* errorText)
{
    // Both fragments are required because their order and the words between them differ among the
    // messages. A null text counts as empty and gives false.
    const std::string text = errorText != nullptr ? errorText : "";
    return text.find("subject name") != std::string::npos && text.find("match") != std::string::npos;
}

// How the words of a failure are made from a row's words.
enum class Words {
    Plain,        // as they stand
    Detailed,     // followed by libcurl's error text
    Host,         // followed by the URL's host
    Proxy,        // about the proxy the environment names
    Connect,      // why the connection was not made, and through which proxy
    Certificate,  // what is wrong with the server's certificate
    Broken,       // a reset connection, or one broken otherwise
    Library,      // libcurl's own words
};

struct CurlOutcome {
    CURLcode code;
    DWORD dwError;
    const char* pszWords;
    Words words;
    bool bRetryable;
};

// Every libcurl result the session tells apart; any other is the library's
// own failure, in its own words.
constexpr CurlOutcome kCurlOutcomes[] = {
    {CURLE_COULDNT_RESOLVE_HOST, ERROR_INTERNET_NAME_NOT_RESOLVED, "unknown host ", Words::Host, false},
    {CURLE_COULDNT_RESOLVE_PROXY, ERROR_INTERNET_NAME_NOT_RESOLVED, "unknown proxy host", Words::Proxy, false},
    {CURLE_COULDNT_CONNECT, ERROR_INTERNET_CANNOT_CONNECT, "cannot connect", Words::Connect, false},
#if LIBCURL_VERSION_NUM >= 0x074900  // CURLE_PROXY: 7.73.0
    {CURLE_PROXY, ERROR_INTERNET_INTERNAL_ERROR, "the proxy refused the request", Words::Detailed, false},
#endif
    {CURLE_OPERATION_TIMEDOUT, ERROR_INTERNET_TIMEOUT, "timed out", Words::Detailed, true},
    {CURLE_PEER_FAILED_VERIFICATION, ERROR_INTERNET_SECURE_FAILURE, "certificate not trusted", Words::Certificate,
     false},
    {CURLE_SSL_CACERT_BADFILE, ERROR_INTERNET_SECURE_FAILURE, "the trusted certificate authorities cannot be read",
     Words::Detailed, false},
    {CURLE_SSL_CONNECT_ERROR, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_CERTPROBLEM, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_CIPHER, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_ENGINE_NOTFOUND, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_ENGINE_SETFAILED, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_ENGINE_INITFAILED, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_SHUTDOWN_FAILED, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_CRL_BADFILE, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_ISSUER_ERROR, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed,
     false},
    {CURLE_SSL_INVALIDCERTSTATUS, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_SSL_CLIENTCERT, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_USE_SSL_FAILED, ERROR_INTERNET_SECURE_FAILURE, "secure connection failed", Words::Detailed, false},
    {CURLE_RECV_ERROR, ERROR_INTERNET_CONNECTION_ABORTED, "connection broken", Words::Broken, true},
    {CURLE_SEND_ERROR, ERROR_INTERNET_CONNECTION_ABORTED, "connection broken", Words::Broken, true},
    // The server closed before the whole body was in.
    {CURLE_PARTIAL_FILE, ERROR_INTERNET_CONNECTION_ABORTED, "connection closed before the end of the file",
     Words::Detailed, true},
    {CURLE_GOT_NOTHING, ERROR_HTTP_INVALID_SERVER_RESPONSE, "connection closed without an answer", Words::Plain, true},
    {CURLE_WEIRD_SERVER_REPLY, ERROR_HTTP_INVALID_SERVER_RESPONSE, "not a proper HTTP answer", Words::Detailed, false},
    // Also what a reply that is not HTTP at all gives.
    {CURLE_UNSUPPORTED_PROTOCOL, ERROR_HTTP_INVALID_SERVER_RESPONSE, "not a proper HTTP answer", Words::Detailed,
     false},
    {CURLE_HTTP2, ERROR_HTTP_INVALID_SERVER_RESPONSE, "not a proper HTTP answer", Words::Detailed, false},
    {CURLE_HTTP2_STREAM, ERROR_HTTP_INVALID_SERVER_RESPONSE, "not a proper HTTP answer", Words::Detailed, true},
    {CURLE_BAD_CONTENT_ENCODING, ERROR_HTTP_INVALID_SERVER_RESPONSE, "not a proper HTTP answer", Words::Detailed,
     false},
    {CURLE_TOO_MANY_REDIRECTS, ERROR_INTERNET_INTERNAL_ERROR, "too many redirects", Words::Plain, false},
    {CURLE_URL_MALFORMAT, ERROR_INTERNET_INVALID_URL, "not a valid URL", Words::Plain, false},
    {CURLE_ABORTED_BY_CALLBACK, ERROR_INTERNET_OPERATION_CANCELLED, "cancelled", Words::Plain, false},
};
constexpr CurlOutcome kLibraryFailure = {CURLE_OK, ERROR_INTERNET_INTERNAL_ERROR, nullptr, Words::Library, false};

constexpr bool EachCodeOnce()
{
    for (size_t i = 0; i < std::size(kCurlOutcomes); ++i)
        for (size_t j = i + 1; j < std::size(kCurlOutcomes); ++j)
            if (kCurlOutcomes[i].code == kCurlOutcomes[j].code)
                return false;
    return true;
}
static_assert(EachCodeOnce(), "a libcurl code has one row");

const CurlOutcome& OutcomeOf(CURLcode code)
{
    for (const CurlOutcome& row : kCurlOutcomes)
        if (row.code == code)
            return row;
    return kLibraryFailure;
}

// Why a connection was not made, from the system's error number.
std::string ConnectCause(long osErrno, const char* errorText)
{
    switch (osErrno) {
    case ECONNREFUSED: return "connection refused";
    case ENETUNREACH: return "network unreachable";
    case EHOSTUNREACH: return "host unreachable";
    default: return WithDetail("cannot connect", errorText);
    }
}

std::string CertificateCause(long sslVerifyResult, const char* errorText, const std::string& host,
                             const char* pszUntrusted)
{
    if (sslVerifyResult == kHostnameMismatch || sslVerifyResult == kIpAddressMismatch || SaysOtherHost(errorText))
        return WithDetail("certificate is not for " + host, errorText);
    if (sslVerifyResult == kCertExpired)
        return WithDetail("certificate expired", errorText);
    if (sslVerifyResult == kCertNotYetValid)
        return WithDetail("certificate not yet valid", errorText);
    return WithDetail(pszUntrusted, errorText);
}

}  // namespace

CurlFailure FailureFromCurl(CURLcode code, long osErrno, long sslVerifyResult, const char* errorText,
                            const std::string& url)
{
    const CurlOutcome& row = OutcomeOf(code);
    CurlFailure failure{row.dwError, {}, row.bRetryable};
    switch (row.words) {
    case Words::Plain:
        failure.strCause = row.pszWords;
        break;
    case Words::Detailed:
        failure.strCause = WithDetail(row.pszWords, errorText);
        break;
    case Words::Host:
        failure.strCause = row.pszWords + UrlPart(url, CURLUPART_HOST);
        break;
    case Words::Proxy:
        failure.strCause = std::string(row.pszWords) + " (" + ProxyFor(url) + ")";
        break;
    case Words::Connect: {
        const std::string proxy = ProxyFor(url);
        failure.strCause = ConnectCause(osErrno, errorText);
        if (!proxy.empty())
            failure.strCause = "cannot reach the proxy " + proxy + ": " + failure.strCause;
        break;
    }
    case Words::Certificate:
        failure.strCause = CertificateCause(sslVerifyResult, errorText, UrlPart(url, CURLUPART_HOST), row.pszWords);
        break;
    case Words::Broken:
        if (osErrno == ECONNRESET) {
            failure.dwError = ERROR_INTERNET_CONNECTION_RESET;
            failure.strCause = "connection reset";
        } else {
            failure.strCause = WithDetail(row.pszWords, errorText);
        }
        break;
    case Words::Library:
        failure.strCause = errorText != nullptr && errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);
        break;
    }
    return failure;
}

// The reason may be empty, as HTTP/2 answers carry none; the result is then just "HTTP 404"
// instead of "HTTP 404 Not Found".
std::string StatusCause(int status, const std::string& reason)
{
    std::string s = "HTTP " + std::to_string(status);
    if (!reason.empty())
        s += " " + reason;
    return s;
}

bool IsRetryableStatus(int status)
{
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// Works out from the environment which proxy applies to url; empty means a direct connection. The
// first non-empty value wins: for https that is https_proxy, HTTPS_PROXY, all_proxy, then
// ALL_PROXY. CauseFromCurl relies on it to decide whether a connect failure concerns the proxy.
std::string ProxyFor(const std::string& url)
{
    const std::string scheme = AsciiLowerCopy(UrlPart(url, CURLUPART_SCHEME));
    const std::string host = AsciiLowerCopy(UrlPart(url, CURLUPART_HOST));
    std::string noProxy = Getenv("no_proxy");
    if (noProxy.empty())
        noProxy = Getenv("NO_PROXY");
    // A no_proxy match outranks every proxy variable, all_proxy included, so it is settled first.
    // Without a host there is nothing to compare, and even "*" has no effect.
    if (!host.empty() && NoProxyNames(noProxy, host))
        return {};
    // As libcurl: HTTP_PROXY in capitals is never read, since a CGI
    // program's environment gets it from a request's Proxy header.
    std::string proxy = Getenv((scheme + "_proxy").c_str());
    if (proxy.empty() && scheme != "http")
        proxy = Getenv((AsciiUpperCopy(scheme) + "_PROXY").c_str());
    if (proxy.empty())
        proxy = Getenv("all_proxy");
    if (proxy.empty())
        proxy = Getenv("ALL_PROXY");
    return proxy;
}

}  // namespace dorevid_http
