// A real HTTP server on 127.0.0.1 for the tests, serving in-memory files and
// folders, that can misbehave on request and logs every request.
#pragma once

#include "tools/linkmodel/LinkModel.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// How one path is answered.
struct Behaviour {
    int status = 200;                 // any status; non-2xx sends body as an error page
    bool omitContentLength = false;   // send chunked, without Content-Length
    int64_t dropAfterBytes = -1;      // close the connection after this many body bytes
    int64_t stallAfterBytes = -1;     // stop sending (but keep the connection) after this many bytes
    std::chrono::milliseconds stallFor{0};  // how long a stall lasts (then the connection is closed)
    std::string redirectTo;           // non-empty: answer 302 with this Location
    int64_t contentLengthOverride = -1;  // announce this Content-Length instead of the body's
    // More response headers (Retry-After). A Last-Modified makes a request
    // whose If-Modified-Since is that same date get 304 without a body.
    std::vector<std::pair<std::string, std::string>> headers;
    int headStatus = 0;              // non-zero: a HEAD is answered with this status and no body
    bool headWithoutLength = false;  // a HEAD is answered without Content-Length (a GET still has one)
    std::string contentType;         // the Content-Type sent; empty: application/octet-stream
    // A GET (not a HEAD) gets only the body's first getLength bytes, with a
    // Content-Length that says so, and status getStatus when non-zero (206
    // with a Content-Range of those bytes): a HEAD still gives the whole.
    int64_t getLength = -1;
    int getStatus = 0;
    // The body comes trickleBytes at a time, with trickleEvery between.
    int64_t trickleBytes = 0;
    std::chrono::milliseconds trickleEvery{0};

    // Chainable setters for one-line cases: Behaviour().Chunked().DropAfter(100).
    Behaviour& Status(int s) { status = s; return *this; }
    Behaviour& Chunked() { omitContentLength = true; return *this; }
    Behaviour& DropAfter(int64_t bytes) { dropAfterBytes = bytes; return *this; }
    Behaviour& StallAfter(int64_t bytes, std::chrono::milliseconds d) { stallAfterBytes = bytes; stallFor = d; return *this; }
    Behaviour& RedirectTo(std::string url) { redirectTo = std::move(url); return *this; }
    Behaviour& AnnounceLength(int64_t bytes) { contentLengthOverride = bytes; return *this; }
    Behaviour& Header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); return *this; }
    Behaviour& HeadStatus(int s) { headStatus = s; return *this; }
    Behaviour& HeadWithoutLength() { headWithoutLength = true; return *this; }
    Behaviour& ContentType(std::string type) { contentType = std::move(type); return *this; }
    Behaviour& ShortGet(int64_t bytes) { getLength = bytes; return *this; }
    Behaviour& UnaskedPartial(int64_t bytes) { getLength = bytes; getStatus = 206; return *this; }
    Behaviour& Trickle(int64_t bytes, std::chrono::milliseconds every) { trickleBytes = bytes; trickleEvery = every; return *this; }
};

// What the behaviour changes, in words ("chunked, drop after 100000"), for
// the names of test cases; "as is" when it changes nothing.
inline void PrintTo(const Behaviour& b, std::ostream* os)
{
    const char* separator = "";
    auto next = [&]() -> std::ostream& {
        *os << separator;
        separator = ", ";
        return *os;
    };
    if (b.status != 200)
        next() << "status " << b.status;
    if (b.omitContentLength)
        next() << "chunked";
    if (b.contentLengthOverride >= 0)
        next() << "announces " << b.contentLengthOverride;
    if (b.dropAfterBytes >= 0)
        next() << "drop after " << b.dropAfterBytes;
    if (b.stallAfterBytes >= 0)
        next() << "stall after " << b.stallAfterBytes << " for " << b.stallFor.count() << " ms";
    if (!b.redirectTo.empty())
        next() << "redirect to " << b.redirectTo;
    for (const auto& header : b.headers)
        next() << header.first << " " << header.second;
    if (b.headStatus != 0)
        next() << "HEAD answered " << b.headStatus;
    if (b.headWithoutLength)
        next() << "HEAD without length";
    if (!b.contentType.empty())
        next() << "type " << b.contentType;
    if (b.getLength >= 0)
        next() << "GET of " << b.getLength << " bytes";
    if (b.getStatus != 0)
        next() << "GET answered " << b.getStatus;
    if (b.trickleBytes > 0)
        next() << "trickle " << b.trickleBytes << " every " << b.trickleEvery.count() << " ms";
    if (*separator == '\0')
        *os << "as is";
}

// A real link between the server and its clients: a latency before each
// response, a rate per connection, a cap on the connections served at once
// (tools/linkmodel/LinkModel.h). Off by default.
using LinkModel = linkmodel::LinkModel;

struct RequestRecord {
    std::string path;            // as requested, percent-decoded
    std::string method;
    int remotePort = 0;          // distinct per connection
    std::chrono::steady_clock::time_point when;
    std::map<std::string, std::string> headers;  // request headers, names in lower case
};

class TestServer {
public:
    // Starts listening on 127.0.0.1 at a free port. When a proxy variable is
    // set, 127.0.0.1 is added to no_proxy so that clients reach this server.
    TestServer();
    // Stops, also while a response is stalled or a client holds an idle
    // keep-alive connection.
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const;
    // "http://127.0.0.1:PORT" (no trailing slash).
    std::string BaseUrl() const;

    // Serves body at the URL path ("/ftp/GBND/gbnd14.exe").
    void AddFile(const std::string& urlPath, std::string body, Behaviour b = {});
    // Serves a body generated on the fly: size bytes, byte i = generator(i).
    void AddGenerated(const std::string& urlPath, int64_t size, std::function<uint8_t(int64_t)> generator,
                      Behaviour b = {});
    // Serves size bytes repeating pattern (byte i = pattern[i % size]), at full
    // speed and without holding the body in memory: for large bodies.
    void AddRepeated(const std::string& urlPath, int64_t size, std::string pattern, Behaviour b = {});
    // Serves every file below dir at urlPrefix + relative path, read from disk
    // at each request. In-memory files of the same path take precedence;
    // SetBehaviour applies to folder files too.
    void AddFolder(const std::string& urlPrefix, const std::string& dir);
    // Sets how urlPath is answered; a path without a file then answers with
    // an empty body (useful for redirects and bare status codes).
    void SetBehaviour(const std::string& urlPath, Behaviour b);
    void Remove(const std::string& urlPath);
    // Called on the server's thread for every request after it is logged and
    // before it is answered; may call SetBehaviour, AddFile or Remove. Empty
    // function: none.
    void SetRequestHook(std::function<void(const RequestRecord&)> hook);

    std::vector<RequestRecord> Requests() const;
    // Requests whose path equals urlPath.
    int CountRequests(const std::string& urlPath) const;
    void ClearRequests();
    // Distinct client connections accepted so far.
    int ConnectionCount() const;

    // The link model from now on (the next request's latency, the next
    // piece's rate, the connections at the gate); LinkModel{} turns it off.
    // Every misbehaviour above holds on a modelled link too, and the
    // destructor still ends every wait at once.
    void SetLinkModel(const LinkModel& model);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace testsupport
