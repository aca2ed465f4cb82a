#include "HeaderParser.h"

#include "platform/system/Ascii.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>

namespace dorevid_http {

namespace {

// The longest reason phrase kept from a status line.
constexpr size_t kMaxReasonLength = 80;
// A day is as good as for ever for a Retry-After.
constexpr long long kMaxRetryAfterSeconds = 86400;

}  // namespace

std::string_view TrimFieldValue(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return value;
}

std::string ReasonPhrase(std::string_view rest)
{
    std::string reason;
    for (char c : rest) {
        if (c == '\r' || c == '\n' || reason.size() >= kMaxReasonLength)
            break;
        if (c >= 0x20 && c < 0x7F)
            reason += c;
    }
    // Only printable characters are left, so the trim takes spaces alone.
    return std::string(TrimFieldValue(reason));
}

int RetryAfterSeconds(std::string_view value)
{
    value = TrimFieldValue(value);
    if (value.empty())
        return -1;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long long n = 0;
        for (char c : value) {
            n = n * 10 + (c - '0');
            if (n > kMaxRetryAfterSeconds)
                return static_cast<int>(kMaxRetryAfterSeconds);
        }
        return static_cast<int>(n);
    }
    const std::string date(value);
    const time_t when = curl_getdate(date.c_str(), nullptr);
    if (when == -1)
        return -1;
    const long long left = static_cast<long long>(when) - static_cast<long long>(std::time(nullptr));
    return static_cast<int>(std::clamp<long long>(left, 0, kMaxRetryAfterSeconds));
}

void ResponseHead::TakeLine(std::string_view line)
{
    constexpr std::string_view kLastModified = "last-modified:";
    constexpr std::string_view kRetryAfter = "retry-after:";
    constexpr std::string_view kContentType = "content-type:";
    if (AsciiStartsWithNoCase(line, "http/")) {
        // A new response begins (after a 1xx or a followed redirect).
        status = 0;
        reason.clear();
        retryAfter = -1;
        contentType.clear();
        locationSeen = false;
        fromCache = false;
        redirectPending = false;
        const size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            int code = 0;
            size_t i = space + 1;
            for (; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + (line[i] - '0');
            if (i == space + 4) {
                status = code;
                reason = ReasonPhrase(line.substr(i));
            }
        }
    } else if (AsciiStartsWithNoCase(line, "location:")) {
        locationSeen = true;
    } else if (AsciiStartsWithNoCase(line, "via:") || AsciiStartsWithNoCase(line, "age:")) {
        fromCache = true;
    } else if (AsciiStartsWithNoCase(line, kLastModified)) {
        lastModified = std::string(TrimFieldValue(line.substr(kLastModified.size())));
    } else if (AsciiStartsWithNoCase(line, kContentType)) {
        contentType = std::string(TrimFieldValue(line.substr(kContentType.size())));
    } else if (AsciiStartsWithNoCase(line, kRetryAfter)) {
        retryAfter = RetryAfterSeconds(line.substr(kRetryAfter.size()));
    } else if (line == "\r\n" || line == "\n") {
        if (status >= 200) {
            // libcurl follows a 3xx that names a Location (except 304); its
            // body is skipped and the next response's headers follow.
            if (status >= 300 && status < 400 && status != 304 && locationSeen)
                redirectPending = true;
            else
                headersDone = true;
        }
    }
}

}  // namespace dorevid_http
