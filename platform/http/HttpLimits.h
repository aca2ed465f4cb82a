// The sizes and times the session works with. Private to platform/http.
#pragma once

#include "platform/system/WinTypes.h"

#include <curl/curl.h>

#include <cstddef>

namespace dorevid_http {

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
// Streams on one HTTP/2 connection when nobody set fewer: libcurl's own
// default, which servers commonly allow as well.
constexpr long kDefaultStreams = 100;
constexpr DWORD kDefaultConnectMs = 30000;
constexpr DWORD kDefaultStallMs = 60000;
// A rate-limited request reads about this share of a second's bytes from the
// socket at once, so that the pause libcurl then makes stays well under the
// stall time-out.
constexpr long kReadsPerSecondWhenLimited = 8;
constexpr long kMinReceiveBufferSize = 1024;  // libcurl's own minimum
// The session's receive budget holds at most this share of a second's
// bytes (and at least one of libcurl's pieces), so that a pause of the
// whole session is not made up for by a burst.
constexpr long kRateBurstDivisor = 8;
// A request of a rate-limited session is held to at least this share of
// the rate before it counts as stalled: the rate's half for each of up to
// sixteen requests at once.
constexpr long kRateShares = 32;

}  // namespace dorevid_http
