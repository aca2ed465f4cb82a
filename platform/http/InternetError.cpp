/*
 * Translates libcurl outcomes and HTTP statuses into what a failure report needs: an error number,
 * a cause in words for the user, and whether the same request is worth repeating. The number, the
 * words and the retry decision come from separate switches over the same CURLcode, so a newly
 * handled code has to be considered in each of them. The words draw on more than the code: the OS
 * errno, the certificate verify result, libcurl's error text, and the URL, from which host and
 * proxy are worked out. Nothing is kept between calls; the proxy variables are read from the
 * environment each time.
 */
#include "InternetError.h"

#include "CurlHandles.h"
#include "Internet.h"
#include "platform/system/Ascii.h"

#include <cerrno>
#include <cstdlib>

namespace dorevid_http {

// Many codes fold into one number here, and the finer distinction survives only in the text from
// CauseFromCurl. osErrno matters only for send and receive errors. Codes without a case, such as
// CURLE_TOO_MANY_REDIRECTS, become ERROR_INTERNET_INTERNAL_ERROR.
DWORD InternetErrorFromCurl(CURLcode code, long osErrno)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;

    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;

    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;

    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return ERROR_INTERNET_SECURE_FAILURE;

    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        // libcurl gives the same code for every broken send or receive, so only the errno tells a
        // reset by the peer from another break.
        return osErrno == ECONNRESET ? ERROR_INTERNET_CONNECTION_RESET : ERROR_INTERNET_CONNECTION_ABORTED;

    case CURLE_PARTIAL_FILE:  // the server closed before the whole body was in
        return ERROR_INTERNET_CONNECTION_ABORTED;

    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_UNSUPPORTED_PROTOCOL:  // also what a reply that is not HTTP at all gives
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;

    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;

    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;

    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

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

}  // namespace

// Chooses the user's wording by code first, then refines it with the other arguments. errorText
// may be null or empty; the cause then stands without a detail in parentheses.
std::string CauseFromCurl(CURLcode code, long osErrno, long sslVerifyResult, const char* errorText,
                          const std::string& url)
{
    const std::string host = UrlPart(url, CURLUPART_HOST);
    std::string connectCause;
    // Worked out before the switch on code because the connect case uses it both alone and after
    // the proxy's name. The three named errnos speak for themselves; for others libcurl's text is
    // appended.
    switch (osErrno) {
    case ECONNREFUSED: connectCause = "connection refused"; break;
    case ENETUNREACH: connectCause = "network unreachable"; break;
    case EHOSTUNREACH: connectCause = "host unreachable"; break;
    default: connectCause = WithDetail("cannot connect", errorText); break;
    }

    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "unknown host " + host;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "unknown proxy host (" + ProxyFor(url) + ")";
    case CURLE_COULDNT_CONNECT: {
        const std::string proxy = ProxyFor(url);
        if (!proxy.empty())
            return "cannot reach the proxy " + proxy + ": " + connectCause;
        return connectCause;
    }
#if LIBCURL_VERSION_NUM >= 0x074900  // CURLE_PROXY: 7.73.0
    case CURLE_PROXY:
        return WithDetail("the proxy refused the request", errorText);
#endif
    case CURLE_OPERATION_TIMEDOUT:
        return WithDetail("timed out", errorText);
    case CURLE_PEER_FAILED_VERIFICATION:
        // The verify result alone is not enough for a name mismatch: it can report a good chain
        // while libcurl rejects the name, so the text is consulted too. This comes before the date
        // checks, and whatever matches none of them is reported as not trusted.
        if (sslVerifyResult == kHostnameMismatch || sslVerifyResult == kIpAddressMismatch || SaysOtherHost(errorText))
            return WithDetail("certificate is not for " + host, errorText);
        if (sslVerifyResult == kCertExpired)
            return WithDetail("certificate expired", errorText);
        if (sslVerifyResult == kCertNotYetValid)
            return WithDetail("certificate not yet valid", errorText);
        return WithDetail("certificate not trusted", errorText);
    case CURLE_SSL_CACERT_BADFILE:
        return WithDetail("the trusted certificate authorities cannot be read", errorText);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return WithDetail("secure connection failed", errorText);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        if (osErrno == ECONNRESET)
            return "connection reset";
        return WithDetail("connection broken", errorText);
    case CURLE_PARTIAL_FILE:
        return WithDetail("connection closed before the end of the file", errorText);
    case CURLE_GOT_NOTHING:
        return "connection closed without an answer";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return WithDetail("not a proper HTTP answer", errorText);
    case CURLE_TOO_MANY_REDIRECTS:
        return "too many redirects";
    case CURLE_URL_MALFORMAT:
        return "not a valid URL";
    case CURLE_ABORTED_BY_CALLBACK:
        return "cancelled";
    default:
        // Prefers the text written for this transfer and falls back on libcurl's fixed description
        // of the code, so an unlisted code still gets a cause.
        return errorText != nullptr && errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);
    }
}

// True for connections that broke or fell silent once under way, and for time-outs. Failed name
// lookups, refused connections, certificate errors and cancels fall to the default, since
// repeating at once would likely end the same way.
bool IsRetryableCurl(CURLcode code)
{
    switch (code) {
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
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
