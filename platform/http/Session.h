// The session's core: one multi handle whose connection cache every request
// of the session shares, the loop that moves the transfers along while a
// caller waits, and the session's latest failure. Private to platform/http.
#pragma once

#include "Internet.h"

#include "CurlHandles.h"
#include "HttpStreamState.h"
#include "HttpLimits.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace dorevid_http {

// "60 s", for the words of a time-out.
std::string SecondsOfMs(DWORD ms);

// The server a URL goes to, as libcurl tells connections apart:
// "scheme://host:port", the host in small letters and the port given even
// when it is the scheme's own. Empty for a URL that cannot be read.
std::string ServerOf(const char* pszUrl);

// The span of the minimum rate: the stall time-out in whole seconds, at
// least 1 (libcurl counts it in seconds).
inline long LowSpeedSeconds(DWORD stallMs)
{
    return std::max(1L, static_cast<long>((stallMs + 500) / 1000));
}

struct SessionCore {
    using Clock = std::chrono::steady_clock;

    std::string agent;
    DWORD connectMs = kDefaultConnectMs;
    DWORD stallMs = kDefaultStallMs;
    int64_t maxRecvRate = 0;  // bytes a second; 0: no limit
    bool multiplexes = false;  // an answer came over HTTP/2
    int maxHostConnections = 0;    // 0: no cap
    int streamsPerConnection = 0;  // 0: as the server allows
    // The receive budget every request of the session draws on while
    // maxRecvRate is set: bytes that may arrive now, below 0 when a piece
    // took more than there was. Refilled at the rate, up to a burst of
    // kRateBurstDivisor-th of a second.
    double rateTokens = 0;
    Clock::time_point rateRefilled{};
    unsigned rateTurn = 0;  // where the next round of resumed streams begins

    // Adds what the rate earned since the last refill.
    void RefillRate(Clock::time_point now);
    // Whether a piece may arrive now; takes n from the budget when it may.
    bool AdmitBytes(size_t n);
    // Resumes the streams the budget held back, taking turns, once the
    // budget has bytes again.
    void ResumeRateHeld(HttpStreamState& s);
    // The milliseconds until the budget has bytes again for a stream it
    // holds back; 0 when none is held back or it has.
    long RateWaitMs();
    std::function<bool()> abortCheck;
    InternetFailure last;

    // Guards multi against Wake from another thread while Close replaces it.
    std::mutex multiMutex;
    MultiPtr multi;
    std::set<HttpStreamState*> openStreams;
    uint64_t startedRequests = 0;
    // What the session has seen of each server (ServerOf): how it answered,
    // and when a byte of it last arrived (a request waiting for one of its
    // connections has not stalled while the requests on them move).
    struct ServerSeen {
        bool http1 = false;
        bool http2 = false;
        Clock::time_point lastByte{};
    };
    std::map<std::string, ServerSeen> servers;

    // The multi handle, made on first use.
    CURLM* Multi();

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

    // Whether requests to s.server go out through StartWaiting: when the
    // session caps the connections to a server, over HTTP/1.1, and over
    // HTTP/2 when it caps the streams on each connection too. They are held
    // from StartURL to the next wait, which hands them out.
    bool WaitsForConnection(const HttpStreamState& s) const;
    // Whether a request held for s.server must go on waiting: as many of
    // the server's requests as the caps allow are under way.
    bool MustWait(const HttpStreamState& s) const;
    // Hands waiting requests to libcurl while their servers have a free
    // connection (or stream): waited first when it waits, the others in the
    // order they were started. True when it started any. libcurl's own
    // queue does not keep that order: a part asked for early could go out
    // after the ones asked with it and end a job alone.
    bool StartWaiting(const HttpStreamState* waited = nullptr);

    // Closes every open stream; one whose body was not all read is orphaned.
    void DetachAll();

    // Moves every transfer of the session along and records which finished.
    void Perform(const HttpStreamState* waited = nullptr);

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
            ResumeRateHeld(s);
            if (ready())
                return;
            try {
                StartWaiting(&s);
                Perform(&s);
            } catch (const CInternetException& e) {
                Raise(s.url, e.m_dwError, e.m_strCause, false);
            }
            if (s.done || ready())
                return;
            if (abortCheck && abortCheck())
                Raise(s.url, ERROR_INTERNET_OPERATION_CANCELLED, "cancelled", false);

            const Clock::time_point now = Clock::now();
            const Clock::time_point lastHeard = s.waiting ? std::max(servers[s.server].lastByte, waitStart)
                                                          : std::max(s.lastByte, waitStart);
            const auto quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastHeard).count();
            if (quietMs >= static_cast<long long>(noByteLimitMs)) {
                // Before the headers nothing has answered at all; after them
                // the body has stopped coming.
                Raise(s.url, ERROR_INTERNET_TIMEOUT,
                      (s.head.headersDone ? "no data for " : "no answer within ") + SecondsOfMs(noByteLimitMs), true);
            }
            long sliceMs = static_cast<long>(std::min<long long>(kPollSliceMs, noByteLimitMs - quietMs));
            if (const long rateWaitMs = RateWaitMs(); rateWaitMs > 0)
                sliceMs = std::min(sliceMs, rateWaitMs);
            if (const CURLMcode code =
                    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max(1L, sliceMs)), nullptr);
                code != CURLM_OK)
                Raise(s.url, ERROR_INTERNET_INTERNAL_ERROR,
                      std::string("the HTTP library failed (") + curl_multi_strerror(code) + ")", false);
        }
    }

    // The failure of a finished transfer as an exception.
    [[noreturn]] void ThrowFailure(const HttpStreamState& s);
};

}  // namespace dorevid_http

struct CInternetSession::Impl : dorevid_http::SessionCore {};
