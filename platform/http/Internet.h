// The HTTP client the download engine talks through: a session, streams
// opened by URL, body reads and the Content-Length header. Built on libcurl;
// no libcurl type appears here.
#pragma once

#include "../system/WinTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_FLAG_TRANSFER_ASCII = 0x00000001;
constexpr DWORD INTERNET_FLAG_TRANSFER_BINARY = 0x00000002;
constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Error numbers a user of the original platform would recognise.
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_SECURE_FAILURE = 12175;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;

// Thrown (by value; catch by reference) when a request cannot be made or a
// transfer breaks. m_dwError is one of the numbers above, or another positive
// number; m_strCause says what happened in words ("connection refused", "no
// data for 60 s"), empty when nobody said.
class CInternetException {
public:
    explicit CInternetException(DWORD dwError, std::string strCause = {})
        : m_dwError(dwError), m_strCause(std::move(strCause))
    {
    }
    DWORD m_dwError;
    std::string m_strCause;
};

// A request that failed: OpenURL raised or gave no stream, or a Read raised.
struct InternetFailure {
    std::string strUrl;    // as it was asked for
    // In words for the user: "connection refused", "unknown host example.invalid",
    // "HTTP 404 Not Found", "certificate not trusted (...)", "no answer within 30 s".
    std::string strCause;
    DWORD dwError = 0;     // the error number raised; 0 for an answer without a stream
    int nStatus = 0;       // the HTTP status of an answer that was not 2xx; 0 otherwise
    // The same request may well succeed a moment later: the connection broke
    // or was reset, nothing came within the time-out, or the server answered
    // 408, 429 or 5xx. Not for a refused connection, an unknown host, a
    // certificate, any other status or a cancel.
    bool bRetryable = false;
    int nRetryAfterSeconds = -1;  // the answer's Retry-After, in seconds; -1 without one
};

// Below this many body bytes a second, over the stall time-out, a request
// has stalled (or below a 32nd of the receive rate the session is held to, when
// that is lower).
constexpr int64_t kMinReceiveRate = 1024;

class CInternetSession;
struct HttpStreamState;  // libcurl handles and buffers of one response

// A readable response body.
class CStdioFile {
public:
    virtual ~CStdioFile();
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // Places up to nCount bytes; returns nCount until the end of the body,
    // then fewer (0 at the end). Throws CInternetException when the transfer
    // breaks, stalls longer than the session's stall time-out, or is aborted
    // through the session's abort check.
    virtual UINT Read(void* lpBuf, UINT nCount);
    // Lends the stream nSize bytes at pBuffer for the body that follows: the
    // arriving bytes are placed there in order, up to nSize, as they come
    // (what came before is moved there first), and only what does not fit
    // takes the usual way. A Read into the lent memory at the place where
    // its bytes already lie (pBuffer, then right after what the previous
    // reads returned) only hands them over, without a copy; reads elsewhere
    // get copies. Reads return the same bytes either way. The memory belongs
    // to the stream until Close (or the destructor) and must not be read
    // into anywhere else. False when nothing was lent: a buffer is lent
    // already or the stream is closed. What came before and does not fit
    // is handed out after the lent bytes. Once every lent byte has been
    // handed out, memory may be lent again (the same or other): a body
    // larger than the reader holds at once goes through it piece by piece.
    bool LendBuffer(void* pBuffer, size_t nSize);
    // Ends the request; later reads return 0. Called by the destructor too.
    virtual void Close();

protected:
    explicit CStdioFile(std::unique_ptr<HttpStreamState> state);
    std::unique_ptr<HttpStreamState> m_pState;
    friend class CInternetSession;
};

class CHttpFile : public CStdioFile {
public:
    // HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER: TRUE with the length
    // when the response carries the header, FALSE when not (chunked bodies).
    BOOL QueryInfo(DWORD dwInfoLevel, DWORD& dwResult) const;
    // The HTTP status of the response: 2xx for a stream handed out, or 304
    // for a request that carried If-Modified-Since.
    int GetStatusCode() const;
    // The response's Last-Modified as the server wrote it; empty without.
    std::string GetLastModified() const;
    // The response's Content-Type as the server wrote it ("text/html;
    // charset=utf-8"); empty without.
    std::string GetContentType() const;
    // The response passed a proxy or cache that says so (Via or Age): its
    // body may be a stored copy rather than what the server holds now.
    bool CameThroughCache() const;
    // For a stream from StartURL: waits until the answer's headers are in.
    // True when the body can be read (2xx, or 304 for a request that carried
    // If-Modified-Since); false for any other answer, which is then the
    // session's LastFailure. Throws CInternetException as OpenURL does.
    // Once answered, further calls return the same at once.
    bool WaitForAnswer();

private:
    using CStdioFile::CStdioFile;
    friend class CInternetSession;
};

class CInternetSession {
public:
    // Connects directly, except that the usual proxy variables (http_proxy,
    // https_proxy, no_proxy) are honoured. The agent name is sent as the
    // User-Agent. Throws CInternetException when the client library cannot
    // be set up.
    explicit CInternetSession(const char* pstrAgent = nullptr, DWORD dwContext = 1,
                              DWORD dwAccessType = INTERNET_OPEN_TYPE_DIRECT, const char* pstrProxyName = nullptr,
                              const char* pstrProxyBypass = nullptr, DWORD dwFlags = 0);
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Performs a GET until the response headers are in. Returns a stream
    // the caller owns (a CHttpFile for http and https), or nullptr for a URL
    // of another scheme or a response whose status is not 2xx. Throws
    // CInternetException when the request cannot be made. Redirects are
    // followed only to http and https, at most 10.
    std::unique_ptr<CStdioFile> OpenURL(const char* pstrURL, DWORD dwContext = 1,
                                        DWORD dwFlags = INTERNET_FLAG_TRANSFER_ASCII, const char* pstrHeaders = nullptr,
                                        DWORD dwHeadersLength = 0);
    void Close();

    // Begins a GET (or, with bHeadOnly, a HEAD) and returns at once: the
    // request goes out and its answer comes in whenever any call of this
    // session waits, so several requests started one after the other travel
    // together, each on a connection of its own unless one is free. The
    // caller owns the stream and waits for its answer with WaitForAnswer.
    // nullptr for a URL of another scheme (the session's LastFailure says
    // so); throws CInternetException for a URL that is not valid.
    std::unique_ptr<CHttpFile> StartURL(const char* pstrURL, const char* pstrHeaders = nullptr, bool bHeadOnly = false);

    // Time-outs: connecting (default 30 s) and no byte received (default
    // 60 s). A body that comes slower than kMinReceiveRate bytes a second
    // for the whole stall time-out (its seconds, at least 1) has stalled as
    // well: a server that trickles is not waited on for ever.
    void SetTimeouts(DWORD dwConnectMs, DWORD dwStallMs);
    // At most this many body bytes a second for the whole session: every
    // request and connection draws on one budget, from now on; 0 (the
    // default) sets no limit.
    void SetMaxReceiveRate(int64_t nBytesPerSecond);
    // At most this many connections to one server; requests beyond them
    // wait for one of them (HTTP/1.1) or travel on them as further streams
    // (HTTP/2). Waiting requests go in the order they were started, but the
    // one a caller waits on (WaitForAnswer, Read) goes first. 0 (the
    // default): no cap.
    void SetMaxConnectionsPerServer(int nConnections);
    // Over HTTP/2, at most this many requests at once on one connection
    // before another connection is opened (within the cap above); those
    // beyond wait for a stream to end, in the order above. 0: as many as
    // the server allows.
    void SetStreamsPerConnection(int nStreams);
    // Whether an answer of this session came over HTTP/2, so that requests
    // to its server travel as streams of a connection.
    bool Multiplexes() const;
    // The latest failure of a request of this session, whatever came after
    // it; an empty strCause before the first.
    const InternetFailure& LastFailure() const;
    // Called often while a request waits for data (at least every 200 ms);
    // when it returns true, the waiting call throws CInternetException with
    // ERROR_INTERNET_OPERATION_CANCELLED. Used for a prompt Cancel.
    void SetAbortCheck(std::function<bool()> check);
    // Wakes a call blocked in OpenURL or Read from any thread, so that it
    // consults the abort check at once.
    void Wake();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    friend class CStdioFile;
};
