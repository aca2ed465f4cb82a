// The head of an HTTP response as libcurl hands it over, one line at a time:
// the status line, and the fields the session looks at (Location,
// Last-Modified, Retry-After, Content-Type, and Via and Age, which a cache
// on the way adds). Private to platform/http.
#pragma once

#include <string>
#include <string_view>

namespace dorevid_http {

// What the header lines of a request's responses have said so far. A
// status line starts a new response (after a 1xx or a followed redirect).
struct ResponseHead {
    int status = 0;              // of the latest status line
    std::string reason;          // its reason phrase
    int retryAfter = -1;         // the latest response's Retry-After in seconds; -1 without
    std::string lastModified;    // the latest response's Last-Modified, as sent
    std::string contentType;     // the latest response's Content-Type, as sent; empty without
    bool locationSeen = false;   // the latest response names a Location
    bool fromCache = false;      // the latest response names an intermediary (Via) or its age in a cache (Age)
    bool redirectPending = false;  // a 3xx with Location that libcurl is following
    bool headersDone = false;    // the final response's headers are complete

    // Takes one header line, with its line end.
    void TakeLine(std::string_view line);
    // A body means the headers before it were the final ones, also for a
    // 3xx that libcurl decided not to follow.
    void BodyBegins()
    {
        headersDone = true;
        redirectPending = false;
    }
};

// A field's value without the blanks after the colon and the line end.
std::string_view TrimFieldValue(std::string_view value);
// The reason phrase of a status line after its code ("Not Found"), in
// printable characters only, since it is shown to the user.
std::string ReasonPhrase(std::string_view rest);
// A Retry-After value in seconds from now: delay-seconds, or an HTTP date.
// -1 when it is neither.
int RetryAfterSeconds(std::string_view value);

}  // namespace dorevid_http
