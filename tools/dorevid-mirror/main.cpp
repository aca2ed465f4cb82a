// dorevid-mirror --root DIR [--port N] [--latency MS] [--limit-rate BYTES]
//                [--max-connections N] [--quiet]
//
// Serves the files below DIR over HTTP on 127.0.0.1, so that DOrevid can be
// tried against a local copy of the maker's server:
//
//     dorevid-mirror --root sample --port 0
//     DOREVID_SERVER=http://127.0.0.1:PORT DOrevid
//
// Files are streamed with their Content-Length (the program judges manuals and
// driver installers by it); connections are kept alive. Port 0 picks a free
// port. Once listening, the first line on standard output is the base URL.
// A name that is not found as spelt is looked up ignoring ASCII letter case,
// as the maker's server does (the program asks for gbndLT.exe in one place and
// gbndlt.exe in another, manual_E.pdf and manual_e.pdf).
// Every request is logged as one line on standard output unless --quiet.
// --latency, --limit-rate and --max-connections model a real link
// (tools/linkmodel): a wait before each response (the request's round
// trip), a cap on each connection's bytes per second over all the
// responses it carries (suffix K or M for KiB or MiB), as a CDN caps one
// connection, and a cap on the connections served at once. A download on
// loopback then lasts long enough to watch the progress bars, and what a
// distant server costs can be tried here.
// A port already in use is refused: the socket is bound without SO_REUSEPORT,
// which would let two servers share it and split the requests between them.
// SIGINT and SIGTERM stop the server cleanly.
#include "platform/system/Ascii.h"
#include "platform/system/StdFile.h"
#include "tools/linkmodel/LinkShaper.h"

#include <httplib.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Workers for the connections: each one served, idle between keep-alive
// requests or waiting at --max-connections holds one.
constexpr size_t kWorkerThreads = 64;

void PrintUsage(FILE* out)
{
    std::fputs("usage: dorevid-mirror --root DIR [--port N] [--latency MS] [--limit-rate BYTES[K|M]]\n"
               "                      [--max-connections N] [--quiet]\n"
               "  Serves DIR over HTTP on 127.0.0.1. Port 0 (the default) picks a free\n"
               "  port; the base URL is printed on the first line of standard output.\n"
               "  A real link, each part off by default:\n"
               "  --latency MS          waits MS milliseconds before each response\n"
               "  --limit-rate RATE     at most RATE bytes a second on each connection,\n"
               "                        over all its responses (K and M suffixes: 512K, 8M)\n"
               "  --max-connections N   serves N connections at once; more wait until one closes\n"
               "  --quiet               logs no request (each one is a line on standard output\n"
               "                        otherwise)\n"
               "  A port that another program listens on is refused (exit status 1).\n",
               out);
}

// A whole number from min to max, or -1 when the text is not one.
long ParseCount(const char* text, long min, long max)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (!end || end == text || *end || errno != 0 || v < min || v > max)
        return -1;
    return v;
}

// The local file for a request path, or "" when the path must not be served:
// only plain names separated by '/', never "." or "..", never a NUL.
std::string MapRequestPath(const std::string& root, const std::string& urlPath)
{
    if (urlPath.empty() || urlPath[0] != '/')
        return "";
    std::string local = root;
    size_t pos = 1;
    while (pos <= urlPath.size()) {
        size_t end = urlPath.find('/', pos);
        if (end == std::string::npos)
            end = urlPath.size();
        std::string name = urlPath.substr(pos, end - pos);
        if (name == "." || name == ".." || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
            return "";
        if (!name.empty())
            local += "/" + name;
        pos = end + 1;
    }
    return local;
}

// "500000", "512K", "8M": bytes per second; 0 when the text is not a rate.
uint64_t ParseRate(const char* text)
{
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (!end || end == text)
        return 0;
    if (*end == 'K' || *end == 'k')
        v *= 1024, ++end;
    else if (*end == 'M' || *end == 'm')
        v *= 1024 * 1024, ++end;
    return *end ? 0 : v;
}

// The existing path that differs from local below root only in letter case,
// A time as HTTP writes it, "Sun, 06 Nov 1994 08:49:37 GMT", in English
// whatever the locale.
std::string HttpDate(time_t t)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tmUtc {};
    if (gmtime_r(&t, &tmUtc) == nullptr)
        return {};
    char sz[64];
    std::snprintf(sz, sizeof sz, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tmUtc.tm_wday], tmUtc.tm_mday,
                  kMonths[tmUtc.tm_mon], tmUtc.tm_year + 1900, tmUtc.tm_hour, tmUtc.tm_min, tmUtc.tm_sec);
    return sz;
}

// or local itself when there is none (or it exists as spelt).
std::string ResolveNoCase(const std::string& root, const std::string& local)
{
    std::error_code ec;
    if (fs::exists(local, ec))
        return local;
    std::string resolved = root;
    std::string rest = local.substr(root.size());
    size_t pos = 0;
    while (pos < rest.size()) {
        if (rest[pos] == '/') {
            ++pos;
            continue;
        }
        size_t end = rest.find('/', pos);
        if (end == std::string::npos)
            end = rest.size();
        const std::string name = rest.substr(pos, end - pos);
        std::string next = resolved + "/" + name;
        if (!fs::exists(next, ec)) {
            bool bFound = false;
            for (const auto& item : fs::directory_iterator(resolved, ec)) {
                const std::string candidate = item.path().filename().string();
                if (AsciiEqualNoCase(candidate, name)) {
                    next = resolved + "/" + candidate;
                    bFound = true;
                    break;
                }
            }
            if (!bFound)
                return local;
        }
        resolved = next;
        pos = end;
    }
    return resolved;
}

// The listening socket's options: SO_REUSEADDR, so that a restarted mirror
// can take its port back from connections still in TIME_WAIT, and no
// SO_REUSEPORT (which cpp-httplib sets by default), so that binding a port
// another socket listens on fails.
void ExclusiveSocketOptions(socket_t sock)
{
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why 127.0.0.1:port cannot be bound, as errno says it; 0 when it can be now.
int BindError(int nPort)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return errno;
    ExclusiveSocketOptions(sock);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int nError = 0;
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, 1) != 0)
        nError = errno;
    ::close(sock);
    return nError;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root;
    int nPort = 0;
    bool bQuiet = false;
    linkmodel::LinkModel link;  // nothing of a real link unless asked for
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (!end || *end || v < 0 || v > 65535) {
                std::fprintf(stderr, "dorevid-mirror: bad port '%s'\n", argv[i]);
                return 2;
            }
            nPort = static_cast<int>(v);
        } else if (arg == "--limit-rate" && i + 1 < argc) {
            const uint64_t nRate = ParseRate(argv[++i]);
            if (nRate == 0 || nRate > static_cast<uint64_t>(INT64_MAX)) {
                std::fprintf(stderr, "dorevid-mirror: bad rate '%s'\n", argv[i]);
                return 2;
            }
            link.bytesPerSecondPerConnection = static_cast<int64_t>(nRate);
        } else if (arg == "--latency" && i + 1 < argc) {
            const long nMs = ParseCount(argv[++i], 0, 3600L * 1000);
            if (nMs < 0) {
                std::fprintf(stderr, "dorevid-mirror: bad latency '%s' (milliseconds)\n", argv[i]);
                return 2;
            }
            link.latency = std::chrono::milliseconds(nMs);
        } else if (arg == "--max-connections" && i + 1 < argc) {
            const long n = ParseCount(argv[++i], 1, 1000000);
            if (n < 0) {
                std::fprintf(stderr, "dorevid-mirror: bad connection count '%s'\n", argv[i]);
                return 2;
            }
            link.maxConnections = static_cast<int>(n);
        } else if (arg == "--quiet") {
            bQuiet = true;
        } else if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "dorevid-mirror: unknown argument '%s'\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        }
    }
    if (root.empty()) {
        PrintUsage(stderr);
        return 2;
    }
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        std::fprintf(stderr, "dorevid-mirror: '%s' is not a folder\n", root.c_str());
        return 1;
    }
    root = fs::absolute(root, ec).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();

    // Stop on SIGINT/SIGTERM from a thread of our own, not from a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    linkmodel::LinkShaper shaper;
    shaper.SetModel(link);
    httplib::Server server;
    server.set_socket_options(ExclusiveSocketOptions);
    server.new_task_queue = [&shaper] { return shaper.WrapTaskQueue(new httplib::ThreadPool(kWorkerThreads)); };
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(30);

    std::mutex logMutex;
    if (!bQuiet) {
        server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
            std::lock_guard<std::mutex> lock(logMutex);
            std::printf("%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
            std::fflush(stdout);
        });
    }

    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        // The request's round trip, before any answer (HEAD takes this way too).
        if (!shaper.WaitLatency()) {
            res.status = 503;
            return;
        }
        std::string local = MapRequestPath(root, req.path);
        if (!local.empty())
            local = ResolveNoCase(root, local);
        struct stat st {};
        if (local.empty() || ::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            res.status = 404;
            res.set_content("Not Found\n", "text/plain");
            return;
        }
        // The file's time as Last-Modified; a request for a copy of that
        // very time gets 304 without a body, as web servers answer.
        const std::string strModified = HttpDate(st.st_mtime);
        res.set_header("Last-Modified", strModified);
        if (req.has_header("If-Modified-Since") && req.get_header_value("If-Modified-Since") == strModified) {
            res.status = 304;
            return;
        }
        // Shared with the content provider, which outlives this handler.
        auto file = std::make_shared<FilePtr>(std::fopen(local.c_str(), "rb"));
        if (!*file) {
            res.status = 403;
            res.set_content("Forbidden\n", "text/plain");
            return;
        }
        const char* type = "application/octet-stream";
        if (local.size() > 4 && local.compare(local.size() - 4, 4, ".pdf") == 0)
            type = "application/pdf";
        const size_t nSize = static_cast<size_t>(st.st_size);
        res.set_content_provider(nSize, type, [file, &shaper](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[16384];
            // As much as the connection's rate lets through now; none once stopping.
            const size_t nAllowed = shaper.Pace(std::min(length, sizeof buffer));
            if (nAllowed == 0)
                return false;
            if (std::fseek(file->get(), static_cast<long>(offset), SEEK_SET) != 0)
                return false;
            size_t n = std::fread(buffer, 1, nAllowed, file->get());
            if (n == 0)
                return false;
            return sink.write(buffer, n);
        });
    });

    int nBound = -1;
    if (nPort == 0) {
        nBound = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", nPort)) {
        nBound = nPort;
    }
    if (nBound <= 0) {
        const int nError = nPort == 0 ? 0 : BindError(nPort);
        if (nError == EADDRINUSE)
            std::fprintf(stderr,
                         "dorevid-mirror: port %d on 127.0.0.1 is in use by another program; "
                         "stop it, or choose another port (--port 0 picks a free one)\n",
                         nPort);
        else if (nError != 0)
            std::fprintf(stderr, "dorevid-mirror: cannot listen on 127.0.0.1:%d: %s\n", nPort, std::strerror(nError));
        else
            std::fprintf(stderr, "dorevid-mirror: cannot listen on 127.0.0.1:%d\n", nPort);
        return 1;
    }
    std::printf("http://127.0.0.1:%d\n", nBound);
    std::fflush(stdout);

    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        shaper.Stop();
        server.stop();
    });

    bool bOk = server.listen_after_bind();
    // A server that ended by itself still has its stopper waiting: the
    // stopper goes before the server and the link it would touch.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return bOk ? 0 : 1;
}
