// The HTTP session over libcurl's multi interface.
//
// Reads are pull-style: nothing moves on the network unless a caller waits in
// OpenURL or Read. While a Read waits, libcurl's write callback copies the
// arriving body straight into the caller's buffer; what does not fit goes to
// the stream's spill buffer, which is allocated once per stream. When the
// spill buffer is full the callback pauses the transfer, so a caller that
// reads slowly never makes the program hold more than one spill buffer of a
// body. The next Read drains the spill buffer first and touches libcurl only
// when it is empty.
//
// A caller that holds the whole body anyway can lend the stream that memory
// (LendBuffer). The callback then fills it in order, each socket read in one
// copy, and Reads in small blocks at the place where the bytes already lie
// only move a count on. The spill buffer takes what goes beyond the lent
// memory; the stream order is lent bytes, then spilled ones.
//
// One multi handle per session keeps the connection cache, so consecutive
// requests to the same server reuse one keep-alive connection. Every stream
// has its own easy handle; closing a stream before its body has been read
// drops that stream's connection.

#include "Internet.h"
#include "platform/system/Ascii.h"
#include "platform/system/System.h"

#include "CurlHandles.h"
#include "InternetError.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

using namespace dorevid_http;
using Clock = std::chrono::steady_clock;

namespace {

// libcurl reads up to this much from the socket at once. A read of 128 KiB
// serves sixteen 8 KiB Reads from one pass through libcurl. Larger is not
// faster: with 256 KiB reads on loopback the sending side spent half again
// to twice the CPU per byte (bench_http_read prints the server's CPU), and
// the body came slower than curl's.
constexpr long kReceiveBufferSize = 128 * 1024;
// Holds one whole socket read beyond what the caller asked for, so that a
// transfer served at full speed is normally never paused.
constexpr size_t kSpillCapacity = kReceiveBufferSize + CURL_MAX_WRITE_SIZE;
// The longest wait between two looks at the abort check.
constexpr long kPollSliceMs = 200;
constexpr long kMaxRedirects = 10;
constexpr long kKeptConnections = 16;
constexpr DWORD kDefaultConnectMs = 30000;
constexpr DWORD kDefaultStallMs = 60000;
// A rate-limited request reads about this share of a second's bytes from the
// socket at once, so that the pause libcurl then makes stays well under the
// stall time-out.
constexpr long kReadsPerSecondWhenLimited = 8;
constexpr long kMinReceiveBufferSize = 1024;  // libcurl's own minimum
// The longest reason phrase kept from a status line.
constexpr size_t kMaxReasonLength = 80;

void InitLibraryOnce()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "the HTTP library cannot be set up");
}

std::string SecondsOfMs(DWORD ms)
{
    return SecondsText(static_cast<double>(ms) / 1000.0);
}

// The reason phrase of a status line after its code ("Not Found"), in
// printable characters only, since it is shown to the user.
std::string ReasonPhrase(std::string_view rest)
{
    std::string reason;
    for (char c : rest) {
        if (c == '\r' || c == '\n' || reason.size() >= kMaxReasonLength)
            break;
        if (c >= 0x20 && c < 0x7F)
            reason += c;
    }
    while (!reason.empty() && reason.front() == ' ')
        reason.erase(0, 1);
    while (!reason.empty() && reason.back() == ' ')
        reason.pop_back();
    return reason;
}

// A Retry-After value in seconds from now: delay-seconds, or an HTTP date.
// -1 when it is neither.
int RetryAfterSeconds(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    if (value.empty())
        return -1;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long long n = 0;
        for (char c : value) {
            n = n * 10 + (c - '0');
            if (n > 86400)
                return 86400;  // a day is as good as for ever here
        }
        return static_cast<int>(n);
    }
    const std::string date(value);
    const time_t when = curl_getdate(date.c_str(), nullptr);
    if (when == -1)
        return -1;
    const long long left = static_cast<long long>(when) - static_cast<long long>(std::time(nullptr));
    return static_cast<int>(std::clamp<long long>(left, 0, 86400));
}

bool IsHttpUrl(std::string_view url)
{
    return AsciiStartsWithNoCase(url, "http://") || AsciiStartsWithNoCase(url, "https://");
}

// The certificate authorities a request trusts: the system's, unless the
// user names a bundle the way curl (CURL_CA_BUNDLE) or OpenSSL programs
// (SSL_CERT_FILE, SSL_CERT_DIR) are told, for a company CA for example.
// libcurl itself reads none of these. Certificates are verified either way;
// a bundle that cannot be read makes the request fail.
void SetTrustedAuthorities(CURL* easy)
{
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* file = std::getenv(name);
        if (file && *file) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, file);
            break;
        }
    }
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (dir && *dir)
        curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream state
// ---------------------------------------------------------------------------

namespace dorevid_http {
struct SessionCore;
}

struct HttpStreamState {
    SessionCore* session = nullptr;  // null once the stream is closed
    bool orphaned = false;  // closed because its session was closed, not by its reader
    EasyPtr easy;
    SlistPtr extraHeaders;
    char errorText[CURL_ERROR_SIZE] = {};
    std::string url;  // as it was asked for

    // The caller's buffer while a Read waits; null otherwise.
    char* dest = nullptr;
    size_t destFree = 0;

    // Body bytes that arrived beyond the caller's buffer: spillUsed bytes
    // from spillHead on, wrapping round at spillCapacity, so that bytes are
    // never moved inside the buffer to make room.
    std::unique_ptr<char[]> spill;
    size_t spillCapacity = 0;
    size_t spillHead = 0;
    size_t spillUsed = 0;
    bool paused = false;  // the write callback returned CURL_WRITEFUNC_PAUSE

    // Memory lent by the reader (LendBuffer): [0, lentRead) handed out,
    // [lentRead, lentFill) arrived and not yet handed out. Lent bytes come
    // before spilled ones; the callback spills only once the memory is full.
    char* lent = nullptr;
    size_t lentCapacity = 0;
    size_t lentFill = 0;
    size_t lentRead = 0;

    // The response as it comes in.
    int status = 0;              // of the latest status line
    std::string reason;          // its reason phrase
    int retryAfter = -1;         // the latest response's Retry-After in seconds; -1 without
    std::string lastModified;    // the latest response's Last-Modified, as sent
    bool conditional = false;    // the request asked If-Modified-Since: a 304 is an answer
    bool locationSeen = false;   // the latest response names a Location
    bool redirectPending = false;  // a 3xx with Location that libcurl is following
    bool headersDone = false;    // the final response's headers are complete
    bool headOnly = false;       // a HEAD: the answer has no body
    int answered = -1;           // WaitForAnswer's verdict: -1 not yet, 0 no body to read, 1 a body
    bool done = false;           // libcurl finished the transfer...
    CURLcode result = CURLE_OK;  // ...with this result
    Clock::time_point lastByte{};

    HttpStreamState();
    ~HttpStreamState();
    void Detach();

    // Hands over at most n spilled bytes.
    size_t TakeSpill(char* out, size_t n)
    {
        const size_t take = std::min(n, spillUsed);
        const size_t first = std::min(take, spillCapacity - spillHead);
        std::memcpy(out, spill.get() + spillHead, first);
        std::memcpy(out + first, spill.get(), take - first);
        spillHead += take;
        if (spillHead >= spillCapacity)
            spillHead -= spillCapacity;
        spillUsed -= take;
        // An empty buffer starts again at its beginning, so that the next
        // socket read lands there in one piece.
        if (spillUsed == 0)
            spillHead = 0;
        return take;
    }

    // Spills n bytes; the caller has made sure that they fit.
    void PutSpill(const char* data, size_t n)
    {
        size_t tail = spillHead + spillUsed;
        if (tail >= spillCapacity)
            tail -= spillCapacity;
        const size_t first = std::min(n, spillCapacity - tail);
        std::memcpy(spill.get() + tail, data, first);
        std::memcpy(spill.get(), data + first, n - first);
        spillUsed += n;
    }

    size_t LentRoom() const { return lentCapacity - lentFill; }
    size_t Unread() const { return (lentFill - lentRead) + spillUsed; }

    // Hands over what has arrived in the lent memory, at most n bytes: a
    // count moved on when out is where those bytes lie, a copy otherwise.
    size_t TakeLent(char* out, size_t n)
    {
        const size_t take = std::min(n, lentFill - lentRead);
        if (take && out != lent + lentRead)
            std::memmove(out, lent + lentRead, take);
        lentRead += take;
        return take;
    }

    static size_t OnBody(char* data, size_t size, size_t nmemb, void* user);
    static size_t OnHeader(char* data, size_t size, size_t nmemb, void* user);
};

// ---------------------------------------------------------------------------
// Session
// ---------------------------------------------------------------------------

struct dorevid_http::SessionCore {
    std::string agent;
    DWORD connectMs = kDefaultConnectMs;
    DWORD stallMs = kDefaultStallMs;
    int64_t maxRecvRate = 0;  // bytes a second; 0: no limit
    std::function<bool()> abortCheck;
    InternetFailure last;

    // Guards multi against Wake from another thread while Close replaces it.
    std::mutex multiMutex;
    MultiPtr multi;
    std::set<HttpStreamState*> openStreams;

    CURLM* Multi()
    {
        if (!multi) {
            std::lock_guard<std::mutex> lock(multiMutex);
            multi.reset(curl_multi_init());
            if (!multi)
                throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "the HTTP library cannot be set up");
            // Keeps the connections of requests that travelled together for
            // the requests that follow them.
            curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
        }
        return multi.get();
    }

    // Notes a failure of the request for url as the session's latest.
    void Record(const std::string& url, DWORD error, const std::string& cause, bool retryable, int status = 0,
                int retryAfter = -1)
    {
        last = InternetFailure{url, cause, error, status, retryable, retryAfter};
    }
    // Notes the failure and raises it.
    [[noreturn]] void Raise(const std::string& url, DWORD error, const std::string& cause, bool retryable)
    {
        Record(url, error, cause, retryable);
        throw CInternetException(error, cause);
    }

    void DetachAll()
    {
        while (!openStreams.empty()) {
            HttpStreamState* s = *openStreams.begin();
            // Unless its whole body has already been handed to the reader.
            s->orphaned = !(s->done && s->result == CURLE_OK && s->Unread() == 0);
            s->Detach();
        }
    }

    // Moves every transfer of the session along and records which finished.
    void Perform()
    {
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK)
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
    }

    // Drives the session until ready() holds or the stream's transfer ends.
    // Throws on a stall, on an abort, or when libcurl itself fails.
    template <class Ready>
    void WaitFor(HttpStreamState& s, Ready ready, DWORD noByteLimitMs)
    {
        const Clock::time_point waitStart = Clock::now();
        for (;;) {
            if (s.paused) {
                // May hand the held-back data to the callback right here.
                s.paused = false;
                curl_easy_pause(s.easy.get(), CURLPAUSE_CONT);
                if (ready())
                    return;
            }
            try {
                Perform();
            } catch (const CInternetException& e) {
                Raise(s.url, e.m_dwError, e.m_strCause, false);
            }
            if (s.done || ready())
                return;
            if (abortCheck && abortCheck())
                Raise(s.url, ERROR_INTERNET_OPERATION_CANCELLED, "cancelled", false);

            const Clock::time_point now = Clock::now();
            const auto quietMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - std::max(s.lastByte, waitStart)).count();
            if (quietMs >= static_cast<long long>(noByteLimitMs)) {
                // Before the headers nothing has answered at all; after them
                // the body has stopped coming.
                Raise(s.url, ERROR_INTERNET_TIMEOUT,
                      (s.headersDone ? "no data for " : "no answer within ") + SecondsOfMs(noByteLimitMs), true);
            }
            const long sliceMs = static_cast<long>(std::min<long long>(kPollSliceMs, noByteLimitMs - quietMs));
            if (const CURLMcode code =
                    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max(1L, sliceMs)), nullptr);
                code != CURLM_OK)
                Raise(s.url, ERROR_INTERNET_INTERNAL_ERROR,
                      std::string("the HTTP library failed (") + curl_multi_strerror(code) + ")", false);
        }
    }

    // The failure of a finished transfer as an exception.
    [[noreturn]] void ThrowFailure(const HttpStreamState& s)
    {
        long osErrno = 0;
        curl_easy_getinfo(s.easy.get(), CURLINFO_OS_ERRNO, &osErrno);
        long verifyResult = 0;
        curl_easy_getinfo(s.easy.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        // The connect time-out is the only one libcurl is given.
        const std::string cause = s.result == CURLE_OPERATION_TIMEDOUT
                                      ? "no connection within " + SecondsOfMs(connectMs)
                                      : CauseFromCurl(s.result, osErrno, verifyResult, s.errorText, s.url);
        Raise(s.url, InternetErrorFromCurl(s.result, osErrno), cause, IsRetryableCurl(s.result));
    }
};

struct CInternetSession::Impl : SessionCore {};

HttpStreamState::HttpStreamState()
    : spill(new char[kSpillCapacity]), spillCapacity(kSpillCapacity)
{
}

HttpStreamState::~HttpStreamState()
{
    Detach();
}

void HttpStreamState::Detach()
{
    if (session) {
        if (easy && session->multi)
            curl_multi_remove_handle(session->multi.get(), easy.get());
        session->openStreams.erase(this);
        session = nullptr;
    }
    easy.reset();
    dest = nullptr;
    destFree = 0;
    spillHead = spillUsed = 0;
    lent = nullptr;
    lentCapacity = lentFill = lentRead = 0;
}

size_t HttpStreamState::OnBody(char* data, size_t size, size_t nmemb, void* user)
{
    auto& s = *static_cast<HttpStreamState*>(user);
    size_t n = size * nmemb;
    s.lastByte = Clock::now();
    // A body means the headers before it were the final ones, also for a 3xx
    // that libcurl decided not to follow.
    s.headersDone = true;
    s.redirectPending = false;

    const size_t lentRoom = s.LentRoom();
    if (n > lentRoom + s.destFree + (s.spillCapacity - s.spillUsed)) {
        if (s.spillUsed != 0) {
            // No room now: libcurl keeps this piece and offers it again once
            // a Read has drained the spill buffer and resumed the transfer.
            s.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // An empty spill buffer that is still too small for one piece; libcurl
        // bounds its pieces, so this growth is bounded too.
        s.spill.reset(new char[n]);
        s.spillCapacity = n;
        s.spillHead = 0;
    }
    const size_t nAll = n;
    if (lentRoom) {
        // A Read waits on lent memory only with no buffer of its own, so
        // nothing goes to dest before the lent memory is full.
        const size_t toLent = std::min(n, lentRoom);
        std::memcpy(s.lent + s.lentFill, data, toLent);
        s.lentFill += toLent;
        data += toLent;
        n -= toLent;
    }
    size_t toDest = std::min(n, s.destFree);
    if (toDest) {
        std::memcpy(s.dest, data, toDest);
        s.dest += toDest;
        s.destFree -= toDest;
    }
    if (n > toDest)
        s.PutSpill(data + toDest, n - toDest);
    return nAll;
}

size_t HttpStreamState::OnHeader(char* data, size_t size, size_t nmemb, void* user)
{
    auto& s = *static_cast<HttpStreamState*>(user);
    const size_t n = size * nmemb;
    const std::string_view line(data, n);
    s.lastByte = Clock::now();

    if (AsciiStartsWithNoCase(line, "http/")) {
        // A new response begins (after a 1xx or a followed redirect).
        s.status = 0;
        s.reason.clear();
        s.retryAfter = -1;
        s.locationSeen = false;
        s.redirectPending = false;
        const size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            int code = 0;
            size_t i = space + 1;
            for (; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + (line[i] - '0');
            if (i == space + 4) {
                s.status = code;
                s.reason = ReasonPhrase(line.substr(i));
            }
        }
    } else if (AsciiStartsWithNoCase(line, "location:")) {
        s.locationSeen = true;
    } else if (AsciiStartsWithNoCase(line, "last-modified:")) {
        std::string_view value = line.substr(std::string_view("last-modified:").size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        s.lastModified = std::string(value);
    } else if (AsciiStartsWithNoCase(line, "retry-after:")) {
        s.retryAfter = RetryAfterSeconds(line.substr(std::string_view("retry-after:").size()));
    } else if (line == "\r\n" || line == "\n") {
        if (s.status >= 200) {
            // libcurl follows a 3xx that names a Location (except 304); its
            // body is skipped and the next response's headers follow.
            if (s.status >= 300 && s.status < 400 && s.status != 304 && s.locationSeen)
                s.redirectPending = true;
            else
                s.headersDone = true;
        }
    }
    return n;
}

// ---------------------------------------------------------------------------
// CStdioFile, CHttpFile
// ---------------------------------------------------------------------------

CStdioFile::CStdioFile(std::unique_ptr<HttpStreamState> state) : m_pState(std::move(state)) {}

CStdioFile::~CStdioFile()
{
    Close();
}

void CStdioFile::Close()
{
    if (m_pState) {
        m_pState->Detach();
        m_pState->orphaned = false;
    }
}

UINT CStdioFile::Read(void* lpBuf, UINT nCount)
{
    HttpStreamState* s = m_pState.get();
    if (!s || nCount == 0 || !lpBuf)
        return 0;
    char* out = static_cast<char*>(lpBuf);

    // Fast path: what has arrived (in the lent memory, then the spill buffer)
    // satisfies most reads of a body that arrives faster than it is read.
    size_t placed = s->TakeLent(out, nCount);
    placed += s->TakeSpill(out + placed, nCount - placed);
    // While lent memory has room the body goes there: wait for enough of it
    // (or for the callback to pause on a full spill buffer) and hand it over.
    while (placed < nCount && s->session && !s->done && s->LentRoom() != 0) {
        const size_t need = nCount - placed;
        SessionCore& session = *s->session;
        session.WaitFor(*s, [s, need] { return s->Unread() >= need || s->paused || s->LentRoom() == 0; },
                        session.stallMs);
        placed += s->TakeLent(out + placed, nCount - placed);
        placed += s->TakeSpill(out + placed, nCount - placed);
    }
    if (placed == nCount)
        return nCount;
    if (!s->session) {
        // A body cut off by closing the session must not pass for a complete one.
        if (s->orphaned)
            throw CInternetException(ERROR_INTERNET_OPERATION_CANCELLED, "the session was closed");
        return static_cast<UINT>(placed);
    }
    if (!s->done) {
        s->dest = out + placed;
        s->destFree = nCount - placed;
        struct ClearDest {
            HttpStreamState* s;
            ~ClearDest() { s->dest = nullptr, s->destFree = 0; }
        } clear{s};
        SessionCore& session = *s->session;
        session.WaitFor(*s, [s] { return s->destFree == 0; }, session.stallMs);
        placed = nCount - s->destFree;
    }
    if (placed < nCount && s->done && s->result != CURLE_OK)
        s->session->ThrowFailure(*s);
    return static_cast<UINT>(placed);
}

bool CStdioFile::LendBuffer(void* pBuffer, size_t nSize)
{
    HttpStreamState* s = m_pState.get();
    if (!s || !s->session || s->lent || !pBuffer || nSize == 0)
        return false;
    // What came with the headers goes first, so that the order holds. When
    // more came than the memory holds, the rest stays spilled: lent bytes
    // still come before spilled ones.
    s->lent = static_cast<char*>(pBuffer);
    s->lentCapacity = nSize;
    s->lentRead = 0;
    s->lentFill = s->TakeSpill(s->lent, nSize);
    return true;
}

BOOL CHttpFile::QueryInfo(DWORD dwInfoLevel, DWORD& dwResult) const
{
    if (dwInfoLevel != (HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER) || !m_pState || !m_pState->easy)
        return FALSE;
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_pState->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return FALSE;
    // A length that does not fit the 32-bit result is reported as unknown
    // rather than as a wrong number.
    if (length < 0 || length > static_cast<curl_off_t>(UINT32_MAX))
        return FALSE;
    dwResult = static_cast<DWORD>(length);
    return TRUE;
}

std::string CHttpFile::GetLastModified() const
{
    return m_pState ? m_pState->lastModified : std::string();
}

int CHttpFile::GetStatusCode() const
{
    return m_pState ? m_pState->status : 0;
}

// ---------------------------------------------------------------------------
// CInternetSession
// ---------------------------------------------------------------------------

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
    m_pImpl->maxRecvRate = std::max<int64_t>(nBytesPerSecond, 0);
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

CStdioFile* CInternetSession::OpenURL(const char* pstrURL, DWORD /*dwContext*/, DWORD /*dwFlags*/,
                                      const char* pstrHeaders, DWORD dwHeadersLength)
{
    std::string strHeaders;
    if (pstrHeaders)
        strHeaders.assign(pstrHeaders, dwHeadersLength && dwHeadersLength != DWORD(-1) ? dwHeadersLength
                                                                                       : std::strlen(pstrHeaders));
    std::unique_ptr<CHttpFile> pFile(StartURL(pstrURL, pstrHeaders ? strHeaders.c_str() : nullptr, false));
    if (!pFile || !pFile->WaitForAnswer())
        return nullptr;
    return pFile.release();
}

CHttpFile* CInternetSession::StartURL(const char* pstrURL, const char* pstrHeaders, bool bHeadOnly)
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
    CURL* easy = s->easy.get();
    if (!easy)
        impl.Raise(strUrl, ERROR_INTERNET_INTERNAL_ERROR, "the HTTP library cannot be set up", false);

    if (pstrHeaders) {
        // Extra request headers, one per line.
        std::string_view all(pstrHeaders);
        while (!all.empty()) {
            size_t end = all.find_first_of("\r\n");
            std::string line(all.substr(0, end));
            all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
            if (line.empty())
                continue;
            if (AsciiStartsWithNoCase(line, "if-modified-since:"))
                s->conditional = true;
            curl_slist* grown = curl_slist_append(s->extraHeaders.get(), line.c_str());
            if (!grown)
                impl.Raise(strUrl, ERROR_INTERNET_INTERNAL_ERROR, "out of memory", false);
            s->extraHeaders.release();
            s->extraHeaders.reset(grown);
        }
    }

    curl_easy_setopt(easy, CURLOPT_URL, pstrURL);
    s->headOnly = bHeadOnly;
    if (bHeadOnly)
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, s.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s->errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A request made over https is never redirected to plain http, where its
    // answer could be read or changed on the way.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     AsciiStartsWithNoCase(pstrURL, "https://") ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    SetTrustedAuthorities(easy);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl.connectMs));
    if (impl.maxRecvRate > 0) {
        curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(impl.maxRecvRate));
        // libcurl keeps to the rate by pausing after each socket read; small
        // reads keep those pauses short, far from the stall time-out.
        const int64_t nBuffer = impl.maxRecvRate / kReadsPerSecondWhenLimited;
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                         static_cast<long>(std::clamp<int64_t>(nBuffer, kMinReceiveBufferSize, kReceiveBufferSize)));
    } else {
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    }
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!impl.agent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, impl.agent.c_str());
    if (s->extraHeaders)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s->extraHeaders.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpStreamState::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, s.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpStreamState::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, s.get());

    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        impl.Raise(strUrl, ERROR_INTERNET_INTERNAL_ERROR, "the HTTP library cannot start the request", false);
    s->session = &impl;
    impl.openStreams.insert(s.get());  // so Close can detach it; erased by Detach

    return new CHttpFile(std::move(s));
}

bool CHttpFile::WaitForAnswer()
{
    if (!m_pState)
        return false;
    HttpStreamState* s = m_pState.get();
    if (s->answered >= 0)
        return s->answered == 1;
    if (!s->session)
        throw CInternetException(ERROR_INTERNET_OPERATION_CANCELLED, "the session was closed");
    SessionCore& impl = *s->session;
    const std::string& strUrl = s->url;
    s->answered = 0;
    // Until the first byte arrives, connecting may take its own time on top
    // of the usual wait for data.
    impl.WaitFor(*s, [s] { return s->headersDone; }, impl.connectMs + impl.stallMs);

    if (s->done && s->result != CURLE_OK) {
        // A redirect to something other than http or https, or a chain of
        // more than ten: the last answer was a redirect, not a file.
        if (s->redirectPending &&
            (s->result == CURLE_UNSUPPORTED_PROTOCOL || s->result == CURLE_TOO_MANY_REDIRECTS)) {
            impl.Record(strUrl, 0,
                        s->result == CURLE_TOO_MANY_REDIRECTS
                            ? StrFormat("more than %ld redirects", kMaxRedirects)
                            : StrFormat("redirected (HTTP %d) to a URL that is not http or https", s->status),
                        false, s->status);
            return false;
        }
        // The headers were complete and the body broke off before the first
        // read (the whole answer and the close can arrive in one go): the
        // stream is handed out, and its reads raise once what came is used
        // up, as for a break later on. Without complete headers there is no
        // answer at all.
        if (!s->headersDone || s->redirectPending)
            impl.ThrowFailure(*s);
    }
    // libcurl accepts a connection closed in the middle of the headers as a
    // complete, empty response; it is a broken one.
    if (!s->headersDone && !s->redirectPending)
        impl.Raise(strUrl, ERROR_HTTP_INVALID_SERVER_RESPONSE, "connection closed in the middle of the answer", true);
    long status = 0;
    curl_easy_getinfo(s->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    s->status = static_cast<int>(status);
    // An error page or a redirect that was not followed is not the file asked
    // for: hand out no stream, so that it is never saved or sized as one.
    // Not modified since the time the request gave: an answer without a
    // body, for a request that asked so.
    if (status == 304 && s->conditional) {
        s->answered = 1;
        return true;
    }
    if (status < 200 || status > 299) {
        std::string cause = StatusCause(s->status, s->reason);
        if (status >= 300 && status < 400)
            cause += s->locationSeen ? " (a redirect that was not followed)" : " (a redirect without a Location)";
        impl.Record(strUrl, 0, cause, IsRetryableStatus(s->status), s->status, s->retryAfter);
        return false;
    }
    s->answered = 1;
    return true;
}
