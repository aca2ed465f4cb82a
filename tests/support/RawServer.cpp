/*
 * Answers connections on a loopback port with the same fixed bytes, whatever was asked. One thread
 * serves them in turn: it accepts, waits for the request head, sends the reply and closes. Its
 * polls also watch a pipe, through which the destructor ends them.
 */
#include "RawServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

// Reads until the blank line that ends the request's headers, the peer
// closes, or wakeFd (the server stopping) or a second of silence ends the wait.
void ReadRequestHead(int fd, int wakeFd)
{
    std::string head;
    char buf[4096];
    // The whole head is searched each time because the blank line may arrive split over two reads.
    // The size is checked before a read, so head can reach 65535 + 4096 = 69631 bytes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, 1000) <= 0 || (fds[1].revents & POLLIN))
            return;
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0)
            return;
        head.append(buf, static_cast<size_t>(got));
    }
}

}  // namespace

RawServer::RawServer(std::string reply) : m_strReply(std::move(reply))
{
    std::signal(SIGPIPE, SIG_IGN);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("RawServer: pipe");
    m_nWakeRead = pipeFds[0];
    m_nWakeWrite = pipeFds[1];

    m_nListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_nListen < 0 || ::bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_nListen, 16) != 0 || ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("RawServer: cannot listen on 127.0.0.1");
    m_nPort = ntohs(addr.sin_port);
    // Started last, since Serve() uses the descriptors set above.
    m_thread = std::thread([this] { Serve(); });
}

RawServer::~RawServer()
{
    // Nobody reads this byte, so the pipe stays readable and ends both the wait in
    // ReadRequestHead() and the next one in Serve().
    char c = 'x';
    (void)!::write(m_nWakeWrite, &c, 1);
    // Joined before the closes, as the thread still polls these descriptors.
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_nListen);
    ::close(m_nWakeRead);
    ::close(m_nWakeWrite);
}

std::string RawServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort);
}

void RawServer::Serve()
{
    for (;;) {
        pollfd fds[2] = {{m_nListen, POLLIN, 0}, {m_nWakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        int fd = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_nConnections;
        ReadRequestHead(fd, m_nWakeRead);
        size_t sent = 0;
        // send() may take only part of the reply; an empty reply skips the loop, and the client
        // just sees the connection close.
        while (sent < m_strReply.size()) {
            ssize_t n = ::send(fd, m_strReply.data() + sent, m_strReply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

}  // namespace testsupport
