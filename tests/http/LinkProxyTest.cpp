// The link model as a TCP proxy (tools/linkmodel/LinkProxy.h) in front of a
// loopback echo server and of the tests' HTTP server. Times are lower
// bounds only: the proxy holds bytes back, and a busy machine can only add
// to that.

#include "HttpTestHelpers.h"
#include "ServerProcess.h"
#include "tools/linkmodel/LinkProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <random>
#include <thread>

using namespace httptest;
using linkmodel::LinkProxy;
using linkmodel::ProxyLink;
using testsupport::TestServer;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

int ConnectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& data)
{
    size_t n = 0;
    while (n < data.size()) {
        const ssize_t sent = ::send(fd, data.data() + n, data.size() - n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        n += static_cast<size_t>(sent);
    }
    return true;
}

// Reads until nBytes have come or the other side ends.
std::string Receive(int fd, size_t nBytes = SIZE_MAX)
{
    std::string got;
    char buf[65536];
    while (got.size() < nBytes) {
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, nBytes - got.size()), 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

// Sends every byte back on the connection it came on, and ends its side of
// a connection when the client has ended its own.
class EchoServer {
public:
    EchoServer()
    {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listenFd, 16) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("EchoServer: cannot listen");
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_fds.push_back(fd);
                m_echoes.emplace_back([fd] {
                    char buf[65536];
                    ssize_t n;
                    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                        if (!SendAll(fd, std::string(buf, static_cast<size_t>(n))))
                            break;
                    ::shutdown(fd, SHUT_WR);
                });
            }
        });
    }
    ~EchoServer()
    {
        ::shutdown(m_listenFd, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_listenFd);
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread& t : m_echoes)
            t.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    int Port() const { return m_port; }

private:
    int m_listenFd = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::list<std::thread> m_echoes;
    std::vector<int> m_fds;
};

// Sends data through the proxy's port to the echo server on a thread of
// its own, ends the client's side and reads everything back.
std::string EchoThrough(int port, const std::string& data)
{
    const int fd = ConnectTo(port);
    if (fd < 0)
        return "no connection";
    std::thread sender([&] {
        SendAll(fd, data);
        ::shutdown(fd, SHUT_WR);
    });
    std::string back = Receive(fd);
    sender.join();
    ::close(fd);
    return back;
}

}  // namespace

// Bytes cross unchanged both ways, on several connections at once, at a rate
// and delay of the link; the client's end of sending reaches the server, and
// the server's end reaches the client.
TEST(LinkProxyTest, CarriesBytesUnchangedBothWaysAndPassesOnEachSidesEnd)
{
    EchoServer echo;
    LinkProxy proxy("127.0.0.1", echo.Port(),
                    {.delayEachWay = 5ms, .bytesPerSecondPerConnection = 32 << 20, .bytesPerSecondShared = 48 << 20});
    std::vector<std::thread> clients;
    std::vector<std::string> sent(3), back(3);
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = RandomBytes((3u << 20) + 12345 * i, static_cast<unsigned>(i + 1));
        clients.emplace_back([&, i] { back[i] = EchoThrough(proxy.Port(), sent[i]); });
    }
    for (std::thread& t : clients)
        t.join();
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(back[i] == sent[i]) << "connection " << i << ": " << back[i].size() << " of " << sent[i].size()
                                        << " bytes came back, or other bytes";
    EXPECT_EQ(proxy.ConnectionCount(), 3);
}

// A request and its answer cost a delay each way, and the first one on a
// connection the handshake's round trip before it.
TEST(LinkProxyTest, DelaysEachDirectionAndTheFirstBytesByTheHandshake)
{
    EchoServer echo;
    struct Case {
        ProxyLink link;
        Clock::duration firstAtLeast, nextAtLeast;
    } cases[] = {
        {{.delayEachWay = 100ms}, 390ms, 195ms},
        {{.delayEachWay = 100ms, .bConnectRoundTrip = false}, 195ms, 195ms},
    };
    for (const Case& c : cases) {
        LinkProxy proxy("127.0.0.1", echo.Port(), c.link);
        const auto tConnect = Clock::now();
        const int fd = ConnectTo(proxy.Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, "ping"));
        EXPECT_EQ(Receive(fd, 4), "ping");
        EXPECT_GE(Clock::now() - tConnect, c.firstAtLeast) << "handshake " << c.link.bConnectRoundTrip;
        EXPECT_GE(TimeOf([&] {
                      ASSERT_TRUE(SendAll(fd, "pong"));
                      EXPECT_EQ(Receive(fd, 4), "pong");
                  }),
                  c.nextAtLeast);
        ::close(fd);
    }
}

// A connection's bytes take their time at its rate; connections at once
// share the rate all of them share.
TEST(LinkProxyTest, HoldsEachConnectionAndAllTogetherToTheirRates)
{
    EchoServer echo;
    constexpr size_t kBytes = 1 << 20;
    const std::string data = RandomBytes(kBytes, 7);

    LinkProxy perConnection("127.0.0.1", echo.Port(), {.bytesPerSecondPerConnection = 2 << 20});
    EXPECT_GE(TimeOf([&] { EXPECT_TRUE(EchoThrough(perConnection.Port(), data) == data); }), 480ms);

    LinkProxy shared("127.0.0.1", echo.Port(), {.bytesPerSecondShared = 2 << 20});
    EXPECT_GE(TimeOf([&] {
                  std::thread other([&] { EXPECT_TRUE(EchoThrough(shared.Port(), data) == data); });
                  EXPECT_TRUE(EchoThrough(shared.Port(), data) == data);
                  other.join();
              }),
              960ms);
    EXPECT_EQ(shared.ConnectionCount(), 2);
}

// HTTP through the proxy: the answer as the server sent it, on one
// connection to the server for the session's requests.
TEST(LinkProxyTest, CarriesAnHttpSessionToTheServer)
{
    TestServer server;
    const std::string body = MakeBody(3 << 20);
    server.AddFile("/ftp/part.001", body);
    LinkProxy proxy("127.0.0.1", server.Port(), {.delayEachWay = 10ms, .bytesPerSecondPerConnection = 16 << 20});
    CInternetSession session(kAgent, 1, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(Fetch(session, "http://" + proxy.Address() + "/ftp/part.001").body == body);
    EXPECT_EQ(server.CountRequests("/ftp/part.001"), 2);
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(proxy.ConnectionCount(), 1);
}

// Stop ends the connections it carries: their clients see the end at once
// instead of waiting on the link, and the target that does not answer
// closes the client's connection.
TEST(LinkProxyTest, StopEndsOpenConnectionsAndAMissingTargetClosesTheClient)
{
    EchoServer echo;
    auto proxy = std::make_unique<LinkProxy>("127.0.0.1", echo.Port(), ProxyLink{.delayEachWay = 10ms});
    const int fd = ConnectTo(proxy->Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "held"));
    EXPECT_EQ(Receive(fd, 4), "held");
    proxy.reset();
    EXPECT_EQ(Receive(fd), "");
    ::close(fd);

    const int nFreePort = testsupport::FreeLoopbackPort();
    LinkProxy nowhere("127.0.0.1", nFreePort, {});
    const int lonely = ConnectTo(nowhere.Port());
    ASSERT_GE(lonely, 0);
    EXPECT_EQ(Receive(lonely), "");
    ::close(lonely);
    EXPECT_EQ(nowhere.ConnectionCount(), 1);
}
