// What the engine's sources share: block sizes, the flags of every request,
// URL encoding of names from the catalogue and local file handles.
#pragma once

#include "platform/system/StdFile.h"
#include "platform/system/WinTypes.h"

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace engineinternal {

constexpr UINT kNetBlock = 8192;      // network reads
constexpr size_t kDiskBlock = 32768;  // reading local files back
constexpr size_t kMaxLocalPath = 255;

// Every request: passive, not cached, binary.
extern const DWORD kOpenFlags;

// The catalogue and the manifest describe each other and every file: a cache
// on the way (a company's proxy, a CDN) must ask the server whether its copy
// is still current before handing it out, so that a publisher's update is
// seen at once and the two never come from different times.
constexpr const char* kRevalidateHeaders = "Cache-Control: max-age=0\r\n";
// A part or file that came through a cache and failed its check is asked
// once more past every cache (Pragma for HTTP/1.0 caches).
constexpr const char* kPastCacheHeaders = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";

// Percent-encodes every byte outside the unreserved set of URLs, so that a
// name from the catalogue can neither add path segments nor a query.
std::string EncodeUrlName(const char* psz);

// Text of a folder as the user sees it: without one closing separator.
std::string FolderForDisplay(const char* pszFolder);

// The time of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); -1 for
// anything else.
time_t ParseHttpDate(const std::string& s);

}  // namespace engineinternal
