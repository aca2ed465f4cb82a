// Setting up a request: the URL checked, the extra request headers, and the
// easy handle's options (protocols, redirects, certificates, time-outs,
// receive buffer and rate, callbacks). The options the request's safety
// rests on are checked: a request that cannot have them is not made.

#include "Session.h"

#include "platform/system/Ascii.h"
#include "platform/system/System.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace dorevid_http;

namespace {

bool IsHttpUrl(std::string_view url)
{
    return AsciiStartsWithNoCase(url, "http://") || AsciiStartsWithNoCase(url, "https://");
}

// Fails the request when libcurl refused a setting its safety rests on.
void Require(SessionCore& session, const std::string& url, CURLcode code, const char* what)
{
    if (code != CURLE_OK)
        session.Raise(url, ERROR_INTERNET_INTERNAL_ERROR,
                      StrFormat("the HTTP library cannot %s (%s)", what, curl_easy_strerror(code)), false);
}

// The certificate authorities a request trusts: the system's, unless the
// user names a bundle the way curl (CURL_CA_BUNDLE) or OpenSSL programs
// (SSL_CERT_FILE, SSL_CERT_DIR) are told, for a company CA for example.
// libcurl itself reads none of these. Certificates are verified either way;
// a bundle that cannot be read makes the request fail.
void SetTrustedAuthorities(SessionCore& session, const std::string& url, CURL* easy)
{
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* file = std::getenv(name);
        if (file && *file) {
            Require(session, url, curl_easy_setopt(easy, CURLOPT_CAINFO, file),
                    "use the certificate authorities named");
            break;
        }
    }
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (dir && *dir)
        Require(session, url, curl_easy_setopt(easy, CURLOPT_CAPATH, dir),
                "use the certificate authorities named");
}

// The extra request headers, one per line, into the stream's list; notes a
// conditional request.
void AddHeaders(SessionCore& session, HttpStreamState& s, std::string_view all)
{
    while (!all.empty()) {
        size_t end = all.find_first_of("\r\n");
        std::string line(all.substr(0, end));
        all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
        if (line.empty())
            continue;
        if (AsciiStartsWithNoCase(line, "if-modified-since:"))
            s.conditional = true;
        curl_slist* grown = curl_slist_append(s.extraHeaders.get(), line.c_str());
        if (!grown)
            session.Raise(s.url, ERROR_INTERNET_INTERNAL_ERROR, "out of memory", false);
        s.extraHeaders.release();
        s.extraHeaders.reset(grown);
    }
}

// The easy handle's options for a request of the session.
void SetOptions(SessionCore& session, HttpStreamState& s, const char* pstrURL, bool bHeadOnly)
{
    CURL* easy = s.easy.get();
    const std::string& url = s.url;
    curl_easy_setopt(easy, CURLOPT_URL, pstrURL);
    if (bHeadOnly)
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &s);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    Require(session, url, curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
            "keep the request to http and https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    Require(session, url, curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects), "limit the redirects");
    // A request made over https is never redirected to plain http, where its
    // answer could be read or changed on the way.
    Require(session, url,
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                             AsciiStartsWithNoCase(pstrURL, "https://") ? "https" : "http,https"),
            "keep redirects to http and https");
    Require(session, url, curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L), "verify certificates");
    Require(session, url, curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L), "verify the certificate's host name");
    SetTrustedAuthorities(session, url, easy);
    // Through a proxy, https travels in a tunnel that the proxy opens with
    // its own answer to CONNECT ("200 Connection established"); that answer
    // is not the server's and must not be taken for its status line.
    Require(session, url, curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
            "keep a proxy's answer apart from the server's");
    // HTTP/2 where the server offers it over TLS (ALPN); plain http and
    // servers that do not offer it get HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session.connectMs));
    if (session.maxRecvRate > 0) {
        // The session's budget holds the body back piece by piece
        // (SessionCore::AdmitBytes); small socket reads keep those pieces
        // small and the pace even.
        const int64_t nBuffer = session.maxRecvRate / kReadsPerSecondWhenLimited;
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                         static_cast<long>(std::clamp<int64_t>(nBuffer, kMinReceiveBufferSize, kReceiveBufferSize)));
    } else {
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    }
    // A trickle is a stall: under the minimum rate for the stall time-out's
    // span the transfer ends as timed out (libcurl leaves a paused transfer,
    // one the reader or the session's budget holds back, out of this
    // count). The session's receive rate is shared by all its requests at
    // once: one that low lowers the minimum to a share of it.
    int64_t nMinRate = kMinReceiveRate;
    if (session.maxRecvRate > 0)
        nMinRate = std::clamp<int64_t>(session.maxRecvRate / kRateShares, 1, kMinReceiveRate);
    s.minRate = static_cast<long>(nMinRate);
    s.minRateSeconds = LowSpeedSeconds(session.stallMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, s.minRate);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, s.minRateSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!session.agent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent.c_str());
    if (s.extraHeaders)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.extraHeaders.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpStreamState::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpStreamState::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
}

}  // namespace

std::unique_ptr<CStdioFile> CInternetSession::OpenURL(const char* pstrURL, DWORD /*dwContext*/, DWORD /*dwFlags*/,
                                                      const char* pstrHeaders, DWORD dwHeadersLength)
{
    std::string strHeaders;
    if (pstrHeaders)
        strHeaders.assign(pstrHeaders, dwHeadersLength && dwHeadersLength != DWORD(-1) ? dwHeadersLength
                                                                                       : std::strlen(pstrHeaders));
    std::unique_ptr<CHttpFile> pFile = StartURL(pstrURL, pstrHeaders ? strHeaders.c_str() : nullptr, false);
    if (!pFile || !pFile->WaitForAnswer())
        return nullptr;
    return pFile;
}

std::unique_ptr<CHttpFile> CInternetSession::StartURL(const char* pstrURL, const char* pstrHeaders, bool bHeadOnly)
{
    Impl& impl = *m_pImpl;
    const std::string strUrl = pstrURL ? pstrURL : "";
    // Only http and https are handled; any other kind of URL has no stream.
    if (!IsHttpUrl(strUrl)) {
        impl.Record(strUrl, 0, "not an http or https URL", false);
        return nullptr;
    }
    {
        UrlPtr parsed(curl_url());
        if (!parsed)
            impl.Raise(strUrl, ERROR_INTERNET_INTERNAL_ERROR, "the HTTP library cannot be set up", false);
        if (curl_url_set(parsed.get(), CURLUPART_URL, pstrURL, 0) != CURLUE_OK)
            impl.Raise(strUrl, ERROR_INTERNET_INVALID_URL, "not a valid URL", false);
    }

    CURLM* multi = impl.Multi();
    auto s = std::make_unique<HttpStreamState>();
    s->url = strUrl;
    s->easy.reset(curl_easy_init());
    if (!s->easy)
        impl.Raise(strUrl, ERROR_INTERNET_INTERNAL_ERROR, "the HTTP library cannot be set up", false);
    if (pstrHeaders)
        AddHeaders(impl, *s, pstrHeaders);
    s->headOnly = bHeadOnly;
    SetOptions(impl, *s, pstrURL, bHeadOnly);

    s->server = ServerOf(pstrURL);
    s->startOrder = impl.startedRequests++;
    // With a cap on a server's connections the session hands the request
    // to libcurl itself when one is free, in the order they were started.
    s->waiting = impl.WaitsForConnection(*s);
    if (!s->waiting && curl_multi_add_handle(multi, s->easy.get()) != CURLM_OK)
        impl.Raise(strUrl, ERROR_INTERNET_INTERNAL_ERROR, "the HTTP library cannot start the request", false);
    s->session = &impl;
    impl.openStreams.insert(s.get());  // so Close can detach it; erased by Detach

    return std::unique_ptr<CHttpFile>(new CHttpFile(std::move(s)));
}
