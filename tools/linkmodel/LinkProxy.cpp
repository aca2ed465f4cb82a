// The link model as a TCP proxy: two pumps a connection, one a direction.
//
// A pump's reader takes a piece from its source socket, waits until the
// piece has left at the rates (bytes sent by time t never exceed rate * t,
// counted from the piece before, as LinkShaper paces a response), and
// queues it to arrive the delay later; the pump's writer hands each piece
// to the other socket when it arrives. The rates hold back the source
// through TCP's own flow control, as a slow line does: the reader takes no
// more from its socket than the line lets through, and the queue holds at
// most what is on the way plus a bounded reserve, so a side that does not
// read holds back the other side rather than the proxy's memory growing.

#include "tools/linkmodel/LinkProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

namespace linkmodel {

namespace {

using Clock = std::chrono::steady_clock;

// The largest piece a reader takes at once, and the smallest slice of a
// rate it paces by: at most 1/64 s of the rate, so that the pace is smooth.
constexpr size_t kMaxPiece = 64 * 1024;
constexpr int64_t kPiecesPerSecond = 64;
// Bytes queued beyond what is on the way at the rate.
constexpr size_t kQueueReserve = 1 << 20;

Clock::duration TimeFor(size_t nBytes, int64_t nRate)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(nBytes) / static_cast<double>(nRate)));
}

void SetNoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The proxy's receive buffer on each socket. Loopback's own buffers of
// several MiB would queue a server's bytes ahead of the line, where a real
// link holds about a round trip's worth on the way: an answer cut short (a
// stream reset, a connection closed after its headers) would still cross
// the line whole.
constexpr int kReceiveBuffer = 256 * 1024;

void LimitReceiveBuffer(int fd)
{
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
}

// A connected socket to host:port, or -1.
int ConnectTo(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &pList) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* p = pList; p && fd < 0; p = p->ai_next) {
        fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
        if (fd >= 0)
            LimitReceiveBuffer(fd);
        if (fd >= 0 && ::connect(fd, p->ai_addr, p->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(pList);
    if (fd >= 0)
        SetNoDelay(fd);
    return fd;
}

}  // namespace

// A rate: the time the bytes reserved so far have all left.
class LinkProxy::Pacer {
public:
    explicit Pacer(int64_t nRate) : m_nRate(nRate) {}
    // When n bytes that are ready to leave at tReady have left, after
    // every byte reserved before them.
    Clock::time_point Reserve(size_t n, Clock::time_point tReady)
    {
        if (m_nRate <= 0)
            return tReady;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next = std::max(m_next, tReady) + TimeFor(n, m_nRate);
        return m_next;
    }
    int64_t Rate() const { return m_nRate; }

private:
    const int64_t m_nRate;
    std::mutex m_mutex;
    Clock::time_point m_next{};
};

class LinkProxy::Connection {
public:
    Connection(LinkProxy& proxy, int clientFd, int serverFd)
        : m_clientFd(clientFd),
          m_serverFd(serverFd),
          m_up(proxy, clientFd, serverFd, *proxy.m_pSharedUp),
          m_down(proxy, serverFd, clientFd, *proxy.m_pSharedDown)
    {
        const Clock::time_point now = Clock::now();
        // The client's first bytes leave once the handshake's answer is back.
        if (proxy.m_link.bConnectRoundTrip)
            m_up.SetFirstDeparture(now + 2 * proxy.m_link.delayEachWay);
        m_up.Start();
        m_down.Start();
    }
    ~Connection()
    {
        Shut();
        m_up.Join();
        m_down.Join();
        ::close(m_clientFd);
        ::close(m_serverFd);
    }
    bool Finished() const { return m_up.Finished() && m_down.Finished(); }
    // Ends both directions at once: every wait and every socket call returns.
    void Shut()
    {
        ::shutdown(m_clientFd, SHUT_RDWR);
        ::shutdown(m_serverFd, SHUT_RDWR);
        m_up.Wake();
        m_down.Wake();
    }

private:
    // One direction: from one socket to the other.
    class Pump {
    public:
        Pump(LinkProxy& proxy, int fromFd, int toFd, Pacer& shared)
            : m_proxy(proxy), m_fromFd(fromFd), m_toFd(toFd), m_shared(shared), m_own(proxy.m_link.bytesPerSecondPerConnection)
        {
            const int64_t nRate = std::max(m_own.Rate(), m_shared.Rate());
            const auto delay = std::chrono::duration<double>(m_proxy.m_link.delayEachWay).count();
            m_nQueueCap = kQueueReserve + static_cast<size_t>(static_cast<double>(nRate) * delay);
            m_nPiece = kMaxPiece;
            const int64_t nSlowest = m_own.Rate() > 0 && m_shared.Rate() > 0 ? std::min(m_own.Rate(), m_shared.Rate())
                                                                              : nRate;
            if (nSlowest > 0)
                m_nPiece = static_cast<size_t>(std::clamp<int64_t>(nSlowest / kPiecesPerSecond, 1024, kMaxPiece));
        }
        void SetFirstDeparture(Clock::time_point t) { m_tNotBefore = t; }
        void Start()
        {
            m_reader = std::thread([this] { ReadLoop(); });
            m_writer = std::thread([this] { WriteLoop(); });
        }
        void Join()
        {
            if (m_reader.joinable())
                m_reader.join();
            if (m_writer.joinable())
                m_writer.join();
        }
        bool Finished() const { return m_nEnded.load() == 2; }
        void Wake()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cv.notify_all();
        }

    private:
        struct Piece {
            std::vector<char> bytes;  // empty: the source's end
            Clock::time_point tArrival;
        };

        bool Stopping() const { return m_proxy.m_bStopping.load(); }

        // Waits until t; false when the proxy stops or the writer gave up meanwhile.
        bool WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point t)
        {
            m_cv.wait_until(lock, t, [this] { return Stopping() || m_bWriterGone; });
            return !Stopping() && !m_bWriterGone;
        }

        void ReadLoop()
        {
            std::vector<char> buf(m_nPiece);
            Clock::time_point tDeparture = m_tNotBefore;
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_cv.wait(lock, [this] { return Stopping() || m_bWriterGone || m_nQueued < m_nQueueCap; });
                    if (Stopping() || m_bWriterGone)
                        break;
                }
                const ssize_t n = ::recv(m_fromFd, buf.data(), buf.size(), 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    Queue({{}, Clock::now()}, n == 0);
                    break;
                }
                const size_t nBytes = static_cast<size_t>(n);
                const Clock::time_point tReady = std::max(Clock::now(), tDeparture);
                tDeparture = std::max(m_own.Reserve(nBytes, tReady), m_shared.Reserve(nBytes, tReady));
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    if (!WaitUntil(lock, tDeparture))
                        break;
                }
                Queue({std::vector<char>(buf.begin(), buf.begin() + n), tDeparture + m_proxy.m_link.delayEachWay},
                      true);
            }
            m_nEnded.fetch_add(1);
        }

        // bClean: the source ended in order (its end is passed on as an
        // end); otherwise the other side is cut off as well.
        void Queue(Piece piece, bool bClean)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (piece.bytes.empty())
                m_bSourceBroken = !bClean;
            m_nQueued += piece.bytes.size();
            m_queue.push_back(std::move(piece));
            m_cv.notify_all();
        }

        void WriteLoop()
        {
            for (;;) {
                Piece piece;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    for (;;) {
                        if (Stopping())
                            break;
                        if (!m_queue.empty() && m_queue.front().tArrival <= Clock::now())
                            break;
                        if (m_queue.empty())
                            m_cv.wait(lock);
                        else
                            m_cv.wait_until(lock, m_queue.front().tArrival);
                    }
                    if (Stopping())
                        break;
                    piece = std::move(m_queue.front());
                    m_queue.pop_front();
                    m_nQueued -= piece.bytes.size();
                    m_cv.notify_all();
                }
                if (piece.bytes.empty()) {
                    bool bBroken = false;
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        bBroken = m_bSourceBroken;
                    }
                    ::shutdown(m_toFd, bBroken ? SHUT_RDWR : SHUT_WR);
                    break;
                }
                if (!SendAll(piece.bytes)) {
                    // The other side is gone: nothing more can reach it,
                    // and its source is told so.
                    ::shutdown(m_fromFd, SHUT_RDWR);
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_bWriterGone = true;
                    m_cv.notify_all();
                    break;
                }
            }
            m_nEnded.fetch_add(1);
        }

        bool SendAll(const std::vector<char>& bytes)
        {
            size_t nSent = 0;
            while (nSent < bytes.size()) {
                const ssize_t n = ::send(m_toFd, bytes.data() + nSent, bytes.size() - nSent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || Stopping())
                    return false;
                nSent += static_cast<size_t>(n);
            }
            return true;
        }

        LinkProxy& m_proxy;
        const int m_fromFd, m_toFd;
        Pacer& m_shared;
        Pacer m_own;
        size_t m_nQueueCap = kQueueReserve;
        size_t m_nPiece = kMaxPiece;
        Clock::time_point m_tNotBefore{};

        std::mutex m_mutex;  // guards what follows
        std::condition_variable m_cv;
        std::deque<Piece> m_queue;
        size_t m_nQueued = 0;
        bool m_bSourceBroken = false;
        bool m_bWriterGone = false;

        std::atomic<int> m_nEnded{0};  // of the two threads
        std::thread m_reader, m_writer;
    };

    const int m_clientFd, m_serverFd;
    Pump m_up, m_down;
};

LinkProxy::LinkProxy(const std::string& targetHost, int nTargetPort, const ProxyLink& link, int nListenPort)
    : m_link(link),
      m_targetHost(targetHost),
      m_nTargetPort(nTargetPort),
      m_pSharedUp(std::make_unique<Pacer>(link.bytesPerSecondShared)),
      m_pSharedDown(std::make_unique<Pacer>(link.bytesPerSecondShared))
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("LinkProxy: no socket");
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    LimitReceiveBuffer(m_listenFd);  // inherited by the accepted sockets
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nListenPort));
    socklen_t nLen = sizeof addr;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 128) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        const std::string why = std::strerror(errno);
        ::close(m_listenFd);
        throw std::runtime_error("LinkProxy: cannot listen on port " + std::to_string(nListenPort) + ": " + why);
    }
    m_nPort = ntohs(addr.sin_port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    if (::getaddrinfo(targetHost.c_str(), nullptr, &hints, &pList) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("LinkProxy: cannot resolve " + targetHost);
    }
    ::freeaddrinfo(pList);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

LinkProxy::~LinkProxy()
{
    Stop();
}

std::string LinkProxy::Address() const
{
    return "127.0.0.1:" + std::to_string(m_nPort);
}

void LinkProxy::AcceptLoop()
{
    while (!m_bStopping.load()) {
        const int clientFd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (clientFd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            break;  // the listening socket was shut: Stop
        }
        ++m_nAccepted;
        SetNoDelay(clientFd);
        const int serverFd = ConnectTo(m_targetHost, m_nTargetPort);
        if (serverFd < 0) {
            ::close(clientFd);
            continue;
        }
        ReapFinished();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping.load()) {
            ::close(clientFd);
            ::close(serverFd);
            break;
        }
        m_connections.push_back(std::make_unique<Connection>(*this, clientFd, serverFd));
    }
}

void LinkProxy::ReapFinished()
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->Finished())
                finished.splice(finished.end(), m_connections, it++);
            else
                ++it;
        }
    }
    // Destroyed outside the lock: their threads are joined.
}

void LinkProxy::Stop()
{
    if (m_bStopping.exchange(true))
        return;
    ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    ::close(m_listenFd);
    std::list<std::unique_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        all.swap(m_connections);
    }
    for (auto& pConnection : all)
        pConnection->Shut();
    all.clear();
}

}  // namespace linkmodel
