// Loopback ports that misbehave below HTTP: one on which nothing listens
// (a connection is refused) and one that listens but never accepts (the
// kernel takes the connection and the request, and no answer ever comes).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// A loopback port on which nothing listens. The socket stays bound (without
// listening) while the object lives, so the port cannot meanwhile become the
// client's own source port, which would connect the client to itself.
class UnusedPort {
public:
    explicit UnusedPort(bool bListen = false) : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (bListen)
            ::listen(m_fd, 16);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~UnusedPort() { ::close(m_fd); }
    UnusedPort(const UnusedPort&) = delete;
    UnusedPort& operator=(const UnusedPort&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT" (no trailing slash).
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd;
    int m_port = 0;
};

// Listens and never accepts: a server that never answers.
class SilentPort : public UnusedPort {
public:
    SilentPort() : UnusedPort(true) {}
};

}  // namespace testsupport
