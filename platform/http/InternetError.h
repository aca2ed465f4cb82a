// Translation of libcurl's result codes into the error numbers users of the
// original platform know from its dialogs and logs, and into words that say
// what happened. Private to platform/http.
#pragma once

#include "Internet.h"

#include <curl/curl.h>

#include <string>

namespace dorevid_http {

// A failed transfer as the session reports it.
struct CurlFailure {
    DWORD dwError = ERROR_INTERNET_INTERNAL_ERROR;  // the number users know
    // For a person: "connection refused", "unknown host example.invalid",
    // "certificate not trusted (...)".
    std::string strCause;
    // The transfer may well succeed when made again: the connection broke,
    // was reset or closed without an answer, or timed out.
    bool bRetryable = false;
};

// What a transfer that ended with code means. osErrno is CURLINFO_OS_ERRNO
// (0 when unknown; it tells a reset connection from one that was merely
// closed); sslVerifyResult CURLINFO_SSL_VERIFYRESULT; errorText libcurl's
// error buffer; url the request's (for its host and the proxy the
// environment names for it).
CurlFailure FailureFromCurl(CURLcode code, long osErrno, long sslVerifyResult, const char* errorText,
                            const std::string& url);

// "HTTP 404 Not Found"; "HTTP 404" when the server gave no reason phrase.
std::string StatusCause(int status, const std::string& reason);
// 408 Request Timeout, 429 Too Many Requests and every 5xx: the server may
// answer otherwise a moment later.
bool IsRetryableStatus(int status);

// The proxy the environment names for url, as libcurl chooses it
// (http_proxy for http, https_proxy or HTTPS_PROXY for https, then all_proxy
// or ALL_PROXY; none when no_proxy or NO_PROXY names the host or is "*"),
// or "" for a direct connection.
std::string ProxyFor(const std::string& url);

}  // namespace dorevid_http
