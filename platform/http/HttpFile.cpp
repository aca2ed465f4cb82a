// The streams: a response body read pull-style, and its answer.
//
// While a Read waits, libcurl's write callback copies the arriving body
// straight into the caller's buffer; what does not fit goes to the stream's
// spill buffer, which is allocated once per stream. When the spill buffer is
// full the callback pauses the transfer, so a caller that reads slowly never
// makes the program hold more than one spill buffer of a body. The next Read
// drains the spill buffer first and touches libcurl only when it is empty.
//
// A caller that holds the whole body anyway can lend the stream that memory
// (LendBuffer). The callback then fills it in order, each socket read in one
// copy, and Reads in small blocks at the place where the bytes already lie
// only move a count on. The spill buffer takes what goes beyond the lent
// memory; the stream order is lent bytes, then spilled ones.
//
// Every stream has its own easy handle; closing a stream before its body has
// been read drops that stream's connection.

#include "Session.h"

#include "InternetError.h"
#include "platform/system/System.h"

#include <string_view>

using namespace dorevid_http;

// ---------------------------------------------------------------------------
// Stream state
// ---------------------------------------------------------------------------

HttpStreamState::HttpStreamState() : body(kSpillCapacity) {}

HttpStreamState::~HttpStreamState()
{
    Detach();
}

void HttpStreamState::Detach()
{
    if (session) {
        if (easy && session->multi && !waiting)
            curl_multi_remove_handle(session->multi.get(), easy.get());
        waiting = false;
        session->openStreams.erase(this);
        session = nullptr;
    }
    easy.reset();
    body.Clear();
}

size_t HttpStreamState::OnBody(char* data, size_t size, size_t nmemb, void* user)
{
    auto& s = *static_cast<HttpStreamState*>(user);
    const size_t n = size * nmemb;
    s.lastByte = Clock::now();
    if (s.session)
        s.session->servers[s.server].lastByte = s.lastByte;
    s.head.BodyBegins();
    // The session's budget decides first; a piece held back for it is
    // offered again once the budget has bytes (ResumeRateHeld).
    if (s.session && s.session->maxRecvRate > 0 && !s.session->AdmitBytes(0)) {
        s.rateHeld = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!s.body.Place(data, n)) {
        // libcurl keeps this piece and offers it again once a Read has
        // drained the spill buffer and resumed the transfer.
        s.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (s.session && s.session->maxRecvRate > 0)
        s.session->AdmitBytes(n);
    return n;
}

size_t HttpStreamState::OnHeader(char* data, size_t size, size_t nmemb, void* user)
{
    auto& s = *static_cast<HttpStreamState*>(user);
    const size_t n = size * nmemb;
    s.lastByte = Clock::now();
    if (s.session)
        s.session->servers[s.server].lastByte = s.lastByte;
    s.head.TakeLine(std::string_view(data, n));
    return n;
}

// ---------------------------------------------------------------------------
// CStdioFile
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
    StreamBuffer& body = s->body;

    // Fast path: what has arrived (in the lent memory, then the spill buffer)
    // satisfies most reads of a body that arrives faster than it is read.
    size_t placed = body.TakeLent(out, nCount);
    placed += body.TakeSpill(out + placed, nCount - placed);
    // While lent memory has room the body goes there: wait for enough of it
    // (or for the callback to pause on a full spill buffer) and hand it over.
    while (placed < nCount && s->session && !s->done && body.LentRoom() != 0) {
        const size_t need = nCount - placed;
        SessionCore& session = *s->session;
        session.WaitFor(*s, [s, need] { return s->body.Unread() >= need || s->paused || s->body.LentRoom() == 0; },
                        session.stallMs);
        placed += body.TakeLent(out + placed, nCount - placed);
        placed += body.TakeSpill(out + placed, nCount - placed);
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
        body.dest = out + placed;
        body.destFree = nCount - placed;
        struct ClearDest {
            StreamBuffer& body;
            ~ClearDest() { body.dest = nullptr, body.destFree = 0; }
        } clear{body};
        SessionCore& session = *s->session;
        session.WaitFor(*s, [&body] { return body.destFree == 0; }, session.stallMs);
        placed = nCount - body.destFree;
    }
    if (placed < nCount && s->done && s->result != CURLE_OK)
        s->session->ThrowFailure(*s);
    return static_cast<UINT>(placed);
}

bool CStdioFile::LendBuffer(void* pBuffer, size_t nSize)
{
    HttpStreamState* s = m_pState.get();
    if (!s || !s->session || !pBuffer || nSize == 0)
        return false;
    // Memory lent before is the stream's until all of it was handed out.
    if (s->body.lent && s->body.lentRead < s->body.lentCapacity)
        return false;
    // What came with the headers goes first, so that the order holds. When
    // more came than the memory holds, the rest stays spilled: lent bytes
    // still come before spilled ones.
    s->body.Lend(static_cast<char*>(pBuffer), nSize);
    return true;
}

// ---------------------------------------------------------------------------
// CHttpFile
// ---------------------------------------------------------------------------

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
    return m_pState ? m_pState->head.lastModified : std::string();
}

std::string CHttpFile::GetContentType() const
{
    return m_pState ? m_pState->head.contentType : std::string();
}

bool CHttpFile::CameThroughCache() const
{
    return m_pState && m_pState->head.fromCache;
}

int CHttpFile::GetStatusCode() const
{
    return m_pState ? m_pState->head.status : 0;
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
    ResponseHead& head = s->head;
    const std::string& strUrl = s->url;
    s->answered = 0;
    // Until the first byte arrives, connecting may take its own time on top
    // of the usual wait for data.
    impl.WaitFor(*s, [&head] { return head.headersDone; }, impl.connectMs + impl.stallMs);

    if (s->done && s->result != CURLE_OK) {
        // A redirect to something other than http or https, or a chain of
        // more than ten: the last answer was a redirect, not a file.
        if (head.redirectPending &&
            (s->result == CURLE_UNSUPPORTED_PROTOCOL || s->result == CURLE_TOO_MANY_REDIRECTS)) {
            impl.Record(strUrl, 0,
                        s->result == CURLE_TOO_MANY_REDIRECTS
                            ? StrFormat("more than %ld redirects", kMaxRedirects)
                            : StrFormat("redirected (HTTP %d) to a URL that is not http or https", head.status),
                        false, head.status);
            return false;
        }
        // The headers were complete and the body broke off before the first
        // read (the whole answer and the close can arrive in one go): the
        // stream is handed out, and its reads raise once what came is used
        // up, as for a break later on. Without complete headers there is no
        // answer at all.
        if (!head.headersDone || head.redirectPending)
            impl.ThrowFailure(*s);
    }
    // libcurl accepts a connection closed in the middle of the headers as a
    // complete, empty response; it is a broken one.
    if (!head.headersDone && !head.redirectPending)
        impl.Raise(strUrl, ERROR_HTTP_INVALID_SERVER_RESPONSE, "connection closed in the middle of the answer", true);
    long status = 0;
    curl_easy_getinfo(s->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    long version = 0;
    if (curl_easy_getinfo(s->easy.get(), CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
        if (version == CURL_HTTP_VERSION_2_0)
            impl.multiplexes = impl.servers[s->server].http2 = true;
        else if (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1)
            impl.servers[s->server].http1 = true;
    }
    head.status = static_cast<int>(status);
    // An error page or a redirect that was not followed is not the file asked
    // for: hand out no stream, so that it is never saved or sized as one.
    // Not modified since the time the request gave: an answer without a
    // body, for a request that asked so.
    if (status == 304 && s->conditional) {
        s->answered = 1;
        return true;
    }
    if (status < 200 || status > 299) {
        std::string cause = StatusCause(head.status, head.reason);
        if (status >= 300 && status < 400)
            cause += head.locationSeen ? " (a redirect that was not followed)" : " (a redirect without a Location)";
        impl.Record(strUrl, 0, cause, IsRetryableStatus(head.status), head.status, head.retryAfter);
        return false;
    }
    s->answered = 1;
    return true;
}
