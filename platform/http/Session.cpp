// The session: one multi handle per session keeps the connection cache, so
// consecutive requests to the same server reuse one keep-alive connection,
// and requests started together travel together. Nothing moves on the
// network unless a caller waits (WaitFor) in OpenURL, WaitForAnswer or Read.

#include "Session.h"

#include "InternetError.h"
#include "platform/system/Ascii.h"
#include "platform/system/System.h"

#include <cstring>
#include <tuple>
#include <vector>

namespace dorevid_http {

namespace {

void InitLibraryOnce()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "the HTTP library cannot be set up");
}

}  // namespace

std::string SecondsOfMs(DWORD ms)
{
    return SecondsText(static_cast<double>(ms) / 1000.0);
}

CURLM* SessionCore::Multi()
{
    if (!multi) {
        std::lock_guard<std::mutex> lock(multiMutex);
        multi.reset(curl_multi_init());
        if (!multi)
            throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "the HTTP library cannot be set up");
        // Keeps the connections of requests that travelled together for
        // the requests that follow them.
        curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
        // Requests to a server that speaks HTTP/2 share its connections as
        // streams.
        curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(maxHostConnections));
        curl_multi_setopt(multi.get(), CURLMOPT_MAX_CONCURRENT_STREAMS,
                          streamsPerConnection > 0 ? static_cast<long>(streamsPerConnection) : kDefaultStreams);
    }
    return multi.get();
}

void SessionCore::RefillRate(Clock::time_point now)
{
    const double burst = std::max(static_cast<double>(maxRecvRate) / kRateBurstDivisor,
                                  static_cast<double>(CURL_MAX_WRITE_SIZE));
    const double seconds = std::chrono::duration<double>(now - rateRefilled).count();
    rateRefilled = now;
    if (seconds > 0)
        rateTokens = std::min(burst, rateTokens + seconds * static_cast<double>(maxRecvRate));
}

bool SessionCore::AdmitBytes(size_t n)
{
    RefillRate(Clock::now());
    if (rateTokens <= 0)
        return false;
    // A piece is taken whole; what it takes beyond the budget is owed and
    // paid by the time that follows.
    rateTokens -= static_cast<double>(n);
    return true;
}

long SessionCore::RateWaitMs()
{
    if (maxRecvRate <= 0)
        return 0;
    const bool bHeld = std::any_of(openStreams.begin(), openStreams.end(),
                                   [](const HttpStreamState* p) { return p->rateHeld; });
    if (!bHeld)
        return 0;
    RefillRate(Clock::now());
    if (rateTokens > 0)
        return 0;
    return static_cast<long>(-rateTokens * 1000.0 / static_cast<double>(maxRecvRate)) + 1;
}

void SessionCore::ResumeRateHeld(HttpStreamState& s)
{
    std::vector<HttpStreamState*> held;
    for (HttpStreamState* p : openStreams)
        if (p->rateHeld && p->easy)
            held.push_back(p);
    if (s.rateHeld && s.easy && !openStreams.count(&s))
        held.push_back(&s);
    if (held.empty())
        return;
    if (maxRecvRate > 0) {
        RefillRate(Clock::now());
        if (rateTokens <= 0)
            return;
    }
    // Each round begins with another stream, so that every request gets its
    // share of the budget, not only the one the reader waits on.
    const size_t start = rateTurn++ % held.size();
    for (size_t k = 0; k < held.size(); ++k) {
        HttpStreamState* p = held[(start + k) % held.size()];
        p->rateHeld = false;
        // May hand the held-back piece to the callback right here, which
        // holds it back again once the budget is spent.
        curl_easy_pause(p->easy.get(), CURLPAUSE_CONT);
    }
}

std::string ServerOf(const char* pszUrl)
{
    UrlPtr parsed(curl_url());
    if (!parsed || !pszUrl || curl_url_set(parsed.get(), CURLUPART_URL, pszUrl, 0) != CURLUE_OK)
        return {};
    std::string strServer;
    for (const auto& [part, flags, pszAfter] : {std::tuple{CURLUPART_SCHEME, 0u, "://"},
                                                std::tuple{CURLUPART_HOST, 0u, ":"},
                                                std::tuple{CURLUPART_PORT, unsigned(CURLU_DEFAULT_PORT), ""}}) {
        char* pszPart = nullptr;
        if (curl_url_get(parsed.get(), part, &pszPart, flags) == CURLUE_OK && pszPart)
            strServer += AsciiLowerCopy(pszPart);
        curl_free(pszPart);
        strServer += pszAfter;
    }
    return strServer;
}

bool SessionCore::WaitsForConnection(const HttpStreamState& s) const
{
    if (maxHostConnections <= 0)
        return false;
    const auto seen = servers.find(s.server);
    if (seen != servers.end() && seen->second.http2)
        return streamsPerConnection > 0;
    // Over https the first answers tell whether the server speaks HTTP/2,
    // whose requests share connections as streams: until then libcurl
    // queues them itself.
    return s.server.rfind("http://", 0) == 0 || (seen != servers.end() && seen->second.http1);
}

bool SessionCore::MustWait(const HttpStreamState& s) const
{
    if (!WaitsForConnection(s))
        return false;
    const auto underWay = std::count_if(openStreams.begin(), openStreams.end(), [&s](const HttpStreamState* p) {
        return p != &s && !p->waiting && !p->done && p->easy && p->server == s.server;
    });
    const auto seen = servers.find(s.server);
    const bool bStreams = seen != servers.end() && seen->second.http2;
    return underWay >= maxHostConnections * (bStreams ? std::max(streamsPerConnection, 1) : 1);
}

bool SessionCore::StartWaiting(const HttpStreamState* waited)
{
    bool started = false;
    for (;;) {
        // Of the requests whose server has room, the one waited on, or else
        // the one started first.
        HttpStreamState* next = nullptr;
        for (HttpStreamState* p : openStreams) {
            if (!p->waiting || MustWait(*p))
                continue;
            if (p == waited) {
                next = p;
                break;
            }
            if (!next || p->startOrder < next->startOrder)
                next = p;
        }
        if (!next)
            return started;
        next->waiting = false;
        // Its wait for an answer begins now.
        next->lastByte = Clock::now();
        if (curl_multi_add_handle(multi.get(), next->easy.get()) != CURLM_OK) {
            next->done = true;
            next->result = CURLE_FAILED_INIT;
        }
        started = true;
    }
}

void SessionCore::DetachAll()
{
    while (!openStreams.empty()) {
        HttpStreamState* s = *openStreams.begin();
        // Unless its whole body has already been handed to the reader.
        s->orphaned = !(s->done && s->result == CURLE_OK && s->body.Unread() == 0);
        s->Detach();
    }
}

void SessionCore::Perform(const HttpStreamState* waited)
{
    int running = 0;
    CURLMcode code = curl_multi_perform(multi.get(), &running);
    if (code != CURLM_OK)
        throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                                 std::string("the HTTP library failed (") + curl_multi_strerror(code) + ")");
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        HttpStreamState* s = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&s));
        if (s) {
            s->done = true;
            s->result = msg->data.result;
        }
    }
    // A request that followed a redirect uses a connection to the server it
    // was sent to, not to the one it was asked of.
    for (HttpStreamState* p : openStreams) {
        long nRedirects = 0;
        if (p->waiting || !p->easy ||
            curl_easy_getinfo(p->easy.get(), CURLINFO_REDIRECT_COUNT, &nRedirects) != CURLE_OK ||
            nRedirects == p->redirects)
            continue;
        p->redirects = nRedirects;
        char* pszNow = nullptr;
        if (curl_easy_getinfo(p->easy.get(), CURLINFO_EFFECTIVE_URL, &pszNow) == CURLE_OK && pszNow)
            p->server = ServerOf(pszNow);
    }
    // A connection a finished request freed goes to a waiting one at once.
    if (StartWaiting(waited) && (code = curl_multi_perform(multi.get(), &running)) != CURLM_OK)
        throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                                 std::string("the HTTP library failed (") + curl_multi_strerror(code) + ")");
}

void SessionCore::ThrowFailure(const HttpStreamState& s)
{
    long osErrno = 0;
    curl_easy_getinfo(s.easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    long verifyResult = 0;
    curl_easy_getinfo(s.easy.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    CurlFailure failure = FailureFromCurl(s.result, osErrno, verifyResult, s.errorText, s.url);
    // libcurl times out on connecting and on the minimum rate; once the
    // answer has begun, only the rate can be at fault.
    if (s.result == CURLE_OPERATION_TIMEDOUT) {
        if (s.head.status != 0 || std::strncmp(s.errorText, "Operation too slow", 18) == 0) {
            const std::string rate = s.minRate % 1024 == 0 ? StrFormat("%ld KiB/s", s.minRate / 1024)
                                                             : StrFormat("%ld bytes/s", s.minRate);
            failure.strCause = "slower than " + rate + " for " + SecondsText(static_cast<double>(s.minRateSeconds));
            failure.bRetryable = true;
        } else {
            failure.strCause = "no connection within " + SecondsOfMs(connectMs);
        }
    }
    Raise(s.url, failure.dwError, failure.strCause, failure.bRetryable);
}

}  // namespace dorevid_http

using namespace dorevid_http;

CInternetSession::CInternetSession(const char* pstrAgent, DWORD /*dwContext*/, DWORD /*dwAccessType*/,
                                   const char* /*pstrProxyName*/, const char* /*pstrProxyBypass*/,
                                   DWORD /*dwFlags*/)
    : m_pImpl(std::make_unique<Impl>())
{
    // Access type and proxy arguments are not consulted: the session goes
    // direct unless the user's http_proxy / https_proxy / no_proxy say
    // otherwise, which libcurl reads by itself.
    InitLibraryOnce();
    if (pstrAgent)
        m_pImpl->agent = pstrAgent;
    m_pImpl->Multi();
}

CInternetSession::~CInternetSession()
{
    Close();
}

void CInternetSession::Close()
{
    m_pImpl->DetachAll();
    std::lock_guard<std::mutex> lock(m_pImpl->multiMutex);
    m_pImpl->multi.reset();
}

void CInternetSession::SetTimeouts(DWORD dwConnectMs, DWORD dwStallMs)
{
    m_pImpl->connectMs = dwConnectMs ? dwConnectMs : kDefaultConnectMs;
    m_pImpl->stallMs = dwStallMs ? dwStallMs : kDefaultStallMs;
}

void CInternetSession::SetMaxReceiveRate(int64_t nBytesPerSecond)
{
    Impl& impl = *m_pImpl;
    impl.maxRecvRate = std::max<int64_t>(nBytesPerSecond, 0);
    // A new budget starts with one burst's worth.
    impl.rateRefilled = Impl::Clock::now() - std::chrono::seconds(1);
    impl.rateTokens = 0;
    if (impl.maxRecvRate > 0)
        impl.RefillRate(Impl::Clock::now());
}

void CInternetSession::SetMaxConnectionsPerServer(int nConnections)
{
    Impl& impl = *m_pImpl;
    impl.maxHostConnections = std::max(nConnections, 0);
    if (impl.multi)
        curl_multi_setopt(impl.multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(impl.maxHostConnections));
}

void CInternetSession::SetStreamsPerConnection(int nStreams)
{
    Impl& impl = *m_pImpl;
    impl.streamsPerConnection = std::max(nStreams, 0);
    if (impl.multi)
        curl_multi_setopt(impl.multi.get(), CURLMOPT_MAX_CONCURRENT_STREAMS,
                          impl.streamsPerConnection > 0 ? static_cast<long>(impl.streamsPerConnection)
                                                        : kDefaultStreams);
}

bool CInternetSession::Multiplexes() const
{
    return m_pImpl->multiplexes;
}

const InternetFailure& CInternetSession::LastFailure() const
{
    return m_pImpl->last;
}

void CInternetSession::SetAbortCheck(std::function<bool()> check)
{
    m_pImpl->abortCheck = std::move(check);
}

void CInternetSession::Wake()
{
    std::lock_guard<std::mutex> lock(m_pImpl->multiMutex);
    if (m_pImpl->multi)
        curl_multi_wakeup(m_pImpl->multi.get());
}
