// What a stream holds of its request: the easy handle, the body on its way
// (StreamBuffer) and the response head (HeaderParser). Private to
// platform/http.
#pragma once

#include "CurlHandles.h"
#include "HeaderParser.h"
#include "StreamBuffer.h"

#include <chrono>
#include <string>

namespace dorevid_http {
struct SessionCore;
}

struct HttpStreamState {
    using Clock = std::chrono::steady_clock;

    dorevid_http::SessionCore* session = nullptr;  // null once the stream is closed
    bool orphaned = false;  // closed because its session was closed, not by its reader
    dorevid_http::EasyPtr easy;
    dorevid_http::SlistPtr extraHeaders;
    char errorText[CURL_ERROR_SIZE] = {};
    std::string url;  // as it was asked for

    dorevid_http::StreamBuffer body;
    bool paused = false;  // the write callback returned CURL_WRITEFUNC_PAUSE: no room
    bool rateHeld = false;  // ...or the session's receive budget was spent

    // The response as it comes in.
    dorevid_http::ResponseHead head;
    bool conditional = false;    // the request asked If-Modified-Since: a 304 is an answer
    bool headOnly = false;       // a HEAD: the answer has no body
    int answered = -1;           // WaitForAnswer's verdict: -1 not yet, 0 no body to read, 1 a body
    bool done = false;           // libcurl finished the transfer...
    CURLcode result = CURLE_OK;  // ...with this result
    Clock::time_point lastByte{};
    // To a server whose connections the session caps, a request is held by
    // the session, not yet handed to libcurl, until one of them is free
    // (SessionCore::StartWaiting).
    bool waiting = false;
    std::string server;       // ServerOf the URL the request is at, after redirects
    long redirects = 0;       // the redirects followed when server was last set
    uint64_t startOrder = 0;  // the order in which the session's requests were started
    // The minimum rate the request is held to: bytes a second over seconds.
    long minRate = 0;
    long minRateSeconds = 0;

    HttpStreamState();
    ~HttpStreamState();
    HttpStreamState(const HttpStreamState&) = delete;
    HttpStreamState& operator=(const HttpStreamState&) = delete;
    // Leaves the session: the transfer ends and no byte is left to read.
    void Detach();

    static size_t OnBody(char* data, size_t size, size_t nmemb, void* user);
    static size_t OnHeader(char* data, size_t size, size_t nmemb, void* user);
};
