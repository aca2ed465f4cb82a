// The loopback HTTP server of the tests, on cpp-httplib.
//
// Every body is sent through a content provider, so that a body of any size
// streams in pieces (a generated or repeated body is never held in memory)
// and so that each misbehaviour (dropping, stalling, a wrong length) is a
// decision of the provider at a given byte offset. On a modelled link the
// provider also sends each piece when the connection's rate lets it.

#include "TestServer.h"

#include "tools/linkmodel/LinkShaper.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <set>
#include <thread>
#include <utility>

namespace testsupport {

namespace {

// Largest piece handed to the socket at once.
constexpr size_t kPieceSize = 256 * 1024;
// Plenty of workers: every idle keep-alive connection holds one, and so does
// every connection waiting at the link's connection cap.
constexpr size_t kWorkerThreads = 64;

// Writes bytes [offset, offset + n) of a body to the sink.
using RangeWriter = std::function<bool(int64_t offset, size_t n, httplib::DataSink& sink)>;

struct BodySource {
    int64_t size = 0;
    RangeWriter write;
};

BodySource FromString(std::shared_ptr<const std::string> body)
{
    BodySource src;
    src.size = static_cast<int64_t>(body->size());
    src.write = [body](int64_t offset, size_t n, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, n);
    };
    return src;
}

BodySource FromGenerator(int64_t size, std::shared_ptr<const std::function<uint8_t(int64_t)>> generator)
{
    BodySource src;
    src.size = size;
    src.write = [generator](int64_t offset, size_t n, httplib::DataSink& sink) {
        thread_local std::vector<char> buffer(kPieceSize);
        while (n > 0) {
            size_t piece = std::min(n, buffer.size());
            for (size_t i = 0; i < piece; ++i)
                buffer[i] = static_cast<char>((*generator)(offset + static_cast<int64_t>(i)));
            if (!sink.write(buffer.data(), piece))
                return false;
            offset += static_cast<int64_t>(piece);
            n -= piece;
        }
        return true;
    };
    return src;
}

BodySource FromPattern(int64_t size, const std::string& pattern)
{
    // The pattern repeated past kPieceSize, so that a piece starting at any
    // phase of the pattern is one contiguous run of this buffer.
    auto run = std::make_shared<std::string>();
    const std::string unit = pattern.empty() ? std::string(1, '\0') : pattern;
    while (run->size() < kPieceSize + unit.size())
        run->append(unit);
    const size_t period = unit.size();
    BodySource src;
    src.size = size;
    src.write = [run, period](int64_t offset, size_t n, httplib::DataSink& sink) {
        while (n > 0) {
            size_t phase = static_cast<size_t>(offset % static_cast<int64_t>(period));
            size_t piece = std::min(n, kPieceSize);
            if (!sink.write(run->data() + phase, piece))
                return false;
            offset += static_cast<int64_t>(piece);
            n -= piece;
        }
        return true;
    };
    return src;
}

// A file on disk, opened for the duration of one response.
bool FromFile(const std::string& path, BodySource& src)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    auto handle = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    src.size = st.st_size;
    src.write = [handle](int64_t offset, size_t n, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min(n, kPieceSize));
        while (n > 0) {
            ssize_t got = ::pread(*handle, buffer.data(), std::min(n, buffer.size()), offset);
            if (got <= 0)
                return false;  // the file shrank under the response: cut it off
            if (!sink.write(buffer.data(), static_cast<size_t>(got)))
                return false;
            offset += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    };
    return true;
}

// Lets clients in this process reach 127.0.0.1 directly even when the
// environment names a proxy.
void BypassProxyForLoopback()
{
    const char* proxies[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    bool anyProxy = false;
    for (const char* name : proxies)
        anyProxy = anyProxy || (std::getenv(name) && *std::getenv(name));
    if (!anyProxy)
        return;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        std::string list = std::getenv(name) ? std::getenv(name) : "";
        if (list.find("127.0.0.1") != std::string::npos)
            continue;
        list = list.empty() ? "127.0.0.1,localhost" : list + ",127.0.0.1,localhost";
        ::setenv(name, list.c_str(), 1);
    }
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Ends every connection this process accepted on port: the server's workers
// waiting on an idle keep-alive connection, or writing to a client that no
// longer reads, return at once instead of after their time-outs.
void ShutDownAcceptedSockets(int port)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || fd == ::dirfd(dir))
            continue;
        sockaddr_in local {}, peer {};
        socklen_t len = sizeof local;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port)
            continue;
        len = sizeof peer;
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0)
            continue;  // not a connection
        ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    ::closedir(dir);
}

}  // namespace

struct TestServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::map<std::string, BodySource> files;
    std::map<std::string, Behaviour> behaviours;
    std::vector<std::pair<std::string, std::string>> folders;  // (url prefix without trailing '/', dir)
    std::vector<RequestRecord> requests;
    std::set<std::pair<std::string, int>> connections;  // (remote address, remote port)
    std::function<void(const RequestRecord&)> hook;

    // The link model; its waits (and the stalls) end when the server stops.
    linkmodel::LinkShaper link;

    // The body for a path: an in-memory file, else a file of a served folder.
    bool FindBody(const std::string& path, BodySource& src) const
    {
        std::vector<std::pair<std::string, std::string>> candidates;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = files.find(path);
            if (it != files.end()) {
                src = it->second;
                return true;
            }
            candidates = folders;
        }
        // Longest prefix first.
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        for (const auto& [prefix, dir] : candidates) {
            if (path.compare(0, prefix.size(), prefix) != 0 || path.size() <= prefix.size() + 1 ||
                path[prefix.size()] != '/')
                continue;
            std::string rel = path.substr(prefix.size() + 1);
            // Only names below the folder: no "..", no empty or hidden steps.
            bool safe = rel.find('\\') == std::string::npos && rel.find('\0') == std::string::npos;
            size_t start = 0;
            while (safe && start <= rel.size()) {
                size_t slash = rel.find('/', start);
                std::string step = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                safe = !step.empty() && step != "." && step != "..";
                if (slash == std::string::npos)
                    break;
                start = slash + 1;
            }
            if (safe && FromFile(dir + "/" + rel, src))
                return true;
        }
        return false;
    }

    void Handle(const httplib::Request& req, httplib::Response& res)
    {
        RequestRecord record;
        record.path = req.path;
        record.method = req.method;
        record.remotePort = req.remote_port;
        record.when = std::chrono::steady_clock::now();
        for (const auto& [name, value] : req.headers)
            record.headers[Lower(name)] = value;
        std::function<void(const RequestRecord&)> hookCopy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(record);
            connections.insert({req.remote_addr, req.remote_port});
            hookCopy = hook;
        }
        if (hookCopy)
            hookCopy(record);
        // The request's round trip; once the server stops, nothing is answered.
        if (!link.WaitLatency()) {
            res.status = 503;
            return;
        }

        Behaviour b;
        bool hasBehaviour = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = behaviours.find(req.path);
            if (it != behaviours.end()) {
                b = it->second;
                hasBehaviour = true;
            }
        }
        BodySource src;
        const bool hasBody = FindBody(req.path, src);
        if (!hasBody && !hasBehaviour) {
            res.status = 404;
            res.set_content("<html><body><h1>404 Not Found</h1></body></html>\n", "text/html");
            return;
        }
        if (!hasBody)
            src = FromString(std::make_shared<const std::string>());
        // cpp-httplib answers a HEAD through the GET handler and sends no body.
        if (req.method == "HEAD") {
            if (b.headStatus != 0) {
                res.status = b.headStatus;
                return;
            }
            if (b.headWithoutLength)
                b.omitContentLength = true;
        }

        for (const auto& [name, value] : b.headers) {
            res.set_header(name, value);
            // A file given a Last-Modified answers a request for a copy of
            // that very time with 304 and no body.
            if (Lower(name) == "last-modified" && req.has_header("If-Modified-Since") &&
                req.get_header_value("If-Modified-Since") == value && b.status == 200) {
                res.status = 304;
                return;
            }
        }
        if (!b.redirectTo.empty()) {
            res.status = (b.status >= 300 && b.status < 400) ? b.status : 302;
            res.set_header("Location", b.redirectTo);
            return;
        }
        res.status = b.status;
        if (req.method != "HEAD" && b.getLength >= 0 && b.getLength < src.size) {
            if (b.getStatus == 206 && b.getLength > 0)
                res.set_header("Content-Range", "bytes 0-" + std::to_string(b.getLength - 1) + "/" +
                                                    std::to_string(src.size));
            src.size = b.getLength;
        }
        if (req.method != "HEAD" && b.getStatus != 0)
            res.status = b.getStatus;
        Respond(src, b, res);
    }

    void Respond(const BodySource& src, const Behaviour& b, httplib::Response& res)
    {
        constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
        const int64_t announced = b.contentLengthOverride >= 0 ? b.contentLengthOverride : src.size;
        // Bytes actually sent before the body ends, breaks off or stalls.
        const int64_t available = std::min(src.size, announced);
        const int64_t dropAt = b.dropAfterBytes >= 0 ? b.dropAfterBytes : kNever;
        const int64_t stallAt = b.stallAfterBytes >= 0 ? b.stallAfterBytes : kNever;
        const auto stallFor = b.stallFor;
        const std::string type = b.contentType.empty() ? "application/octet-stream" : b.contentType;
        const int64_t trickle = b.trickleBytes > 0 ? b.trickleBytes : kNever;
        const auto trickleEvery = b.trickleEvery;

        // Sends what is due from offset on; false closes the connection.
        auto step = [this, src, available, dropAt, stallAt, stallFor, trickle, trickleEvery](
                        int64_t offset, httplib::DataSink& sink, bool& finished) {
            finished = false;
            if (offset >= stallAt) {
                link.Wait(stallFor);
                return false;
            }
            if (offset >= dropAt)
                return false;
            if (offset >= available) {
                finished = true;
                return true;
            }
            // A trickle waits before each of its pieces but the first.
            if (trickle != kNever && offset > 0 && !link.Wait(trickleEvery))
                return false;
            const int64_t n = std::min({available - offset, dropAt - offset, stallAt - offset,
                                        static_cast<int64_t>(kPieceSize), trickle});
            // As much of it as the link lets through now; none once the server stops.
            const size_t nPaced = link.Pace(static_cast<size_t>(n));
            return nPaced > 0 && src.write(offset, nPaced, sink);
        };

        if (b.omitContentLength) {
            res.set_chunked_content_provider(type, [step](size_t offset, httplib::DataSink& sink) {
                bool finished = false;
                if (!step(static_cast<int64_t>(offset), sink, finished))
                    return false;
                if (finished)
                    sink.done();
                return true;
            });
        } else if (announced == 0) {
            res.set_content("", type);
        } else {
            res.set_content_provider(static_cast<size_t>(announced), type,
                                     [step](size_t offset, size_t, httplib::DataSink& sink) {
                                         bool finished = false;
                                         // A body shorter than announced ends by closing
                                         // the connection.
                                         return step(static_cast<int64_t>(offset), sink, finished) && !finished;
                                     });
        }
    }
};

TestServer::TestServer() : m_pImpl(std::make_unique<Impl>())
{
    // A client that goes away mid-response must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    BypassProxyForLoopback();

    Impl& impl = *m_pImpl;
    impl.server.new_task_queue = [&impl] { return impl.link.WrapTaskQueue(new httplib::ThreadPool(kWorkerThreads)); };
    impl.server.set_keep_alive_max_count(1000000);
    impl.server.set_keep_alive_timeout(60);
    impl.server.set_read_timeout(30, 0);
    impl.server.set_write_timeout(60, 0);
    impl.server.set_tcp_nodelay(true);
    impl.server.Get(".*", [&impl](const httplib::Request& req, httplib::Response& res) { impl.Handle(req, res); });

    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0)
        throw std::runtime_error("TestServer: cannot listen on 127.0.0.1");
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    // The library's stop() does nothing until the accept loop runs, so the
    // destructor could not end a server that had not got that far yet.
    while (!impl.server.is_running())
        std::this_thread::yield();
}

TestServer::~TestServer()
{
    Impl& impl = *m_pImpl;
    impl.link.Stop();
    impl.server.stop();
    ShutDownAcceptedSockets(impl.port);
    if (impl.thread.joinable())
        impl.thread.join();
}

int TestServer::Port() const
{
    return m_pImpl->port;
}

std::string TestServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_pImpl->port);
}

void TestServer::AddFile(const std::string& urlPath, std::string body, Behaviour b)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->files[urlPath] = FromString(std::make_shared<const std::string>(std::move(body)));
    m_pImpl->behaviours[urlPath] = std::move(b);
}

void TestServer::AddGenerated(const std::string& urlPath, int64_t size, std::function<uint8_t(int64_t)> generator,
                              Behaviour b)
{
    auto shared = std::make_shared<const std::function<uint8_t(int64_t)>>(std::move(generator));
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->files[urlPath] = FromGenerator(std::max<int64_t>(0, size), std::move(shared));
    m_pImpl->behaviours[urlPath] = std::move(b);
}

void TestServer::AddRepeated(const std::string& urlPath, int64_t size, std::string pattern, Behaviour b)
{
    BodySource src = FromPattern(std::max<int64_t>(0, size), pattern);
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->files[urlPath] = std::move(src);
    m_pImpl->behaviours[urlPath] = std::move(b);
}

void TestServer::AddFolder(const std::string& urlPrefix, const std::string& dir)
{
    std::string prefix = urlPrefix;
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    std::string folder = dir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->folders.emplace_back(prefix, folder);
}

void TestServer::SetBehaviour(const std::string& urlPath, Behaviour b)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->behaviours[urlPath] = std::move(b);
}

void TestServer::Remove(const std::string& urlPath)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->files.erase(urlPath);
    m_pImpl->behaviours.erase(urlPath);
}

void TestServer::SetRequestHook(std::function<void(const RequestRecord&)> hook)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->hook = std::move(hook);
}

std::vector<RequestRecord> TestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->requests;
}

int TestServer::CountRequests(const std::string& urlPath) const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return static_cast<int>(std::count_if(m_pImpl->requests.begin(), m_pImpl->requests.end(),
                                          [&](const RequestRecord& r) { return r.path == urlPath; }));
}

void TestServer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->requests.clear();
}

int TestServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return static_cast<int>(m_pImpl->connections.size());
}

void TestServer::SetLinkModel(const LinkModel& model)
{
    m_pImpl->link.SetModel(model);
}

}  // namespace testsupport
