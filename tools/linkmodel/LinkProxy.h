// The link model as a TCP proxy: a loopback port in front of any server
// (nginx, the tests' server, a TLS listener) that carries each connection's
// bytes both ways untouched, late and slow as a wide-area link carries them.
// TLS and HTTP/2 pass through as they are, so any client and any server
// can be measured on the same link.
//
//     linkmodel::LinkProxy proxy("127.0.0.1", nginxPort,
//                                {.delayEachWay = 25ms, .bytesPerSecondPerConnection = 8 << 20});
//     ... clients connect to 127.0.0.1:proxy.Port() ...
//     proxy.Stop();   // or its destructor
//
// Each direction of a connection is a line of its own: bytes leave the
// sending side no faster than the rates allow (the connection's own, and
// the rate shared by all connections in that direction: the user's line),
// and arrive delayEachWay after they left. A request and its answer thus
// cost 2 x delayEachWay more than on loopback, and a connection's first
// bytes from the client leave one round trip after its connect, as they do
// after a TCP handshake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace linkmodel {

struct ProxyLink {
    // Added to every byte's way, in each direction.
    std::chrono::milliseconds delayEachWay{0};
    // Bytes a second each connection carries in each direction; 0: no cap.
    int64_t bytesPerSecondPerConnection = 0;
    // Bytes a second all connections together carry in each direction;
    // 0: no cap.
    int64_t bytesPerSecondShared = 0;
    // The TCP handshake's round trip before a connection's first bytes
    // from the client leave.
    bool bConnectRoundTrip = true;
};

class LinkProxy {
public:
    // Listens on 127.0.0.1:nListenPort (0: a free port of the kernel's
    // choice) and carries every connection to targetHost:nTargetPort, opened
    // when the client's connection is accepted. Throws std::runtime_error
    // when it cannot listen or the target's name does not resolve.
    LinkProxy(const std::string& targetHost, int nTargetPort, const ProxyLink& link, int nListenPort = 0);
    ~LinkProxy();
    LinkProxy(const LinkProxy&) = delete;
    LinkProxy& operator=(const LinkProxy&) = delete;

    int Port() const { return m_nPort; }
    // "127.0.0.1:PORT"
    std::string Address() const;
    // Connections accepted so far.
    int ConnectionCount() const { return m_nAccepted.load(); }
    const ProxyLink& Link() const { return m_link; }

    // Stops listening, ends every connection (both sides see their socket
    // shut) and joins every thread. Also done by the destructor.
    void Stop();

    class Pacer;
    class Connection;

private:
    void AcceptLoop();
    // Joins and frees the connections whose both directions have ended.
    void ReapFinished();

    const ProxyLink m_link;
    std::string m_targetHost;
    int m_nTargetPort = 0;
    int m_listenFd = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStopping{false};
    std::atomic<int> m_nAccepted{0};
    // The shared rate of each direction: towards the server, towards the client.
    std::unique_ptr<Pacer> m_pSharedUp, m_pSharedDown;
    std::mutex m_mutex;  // guards m_connections
    std::list<std::unique_ptr<Connection>> m_connections;
    std::thread m_acceptor;
};

}  // namespace linkmodel
