// A bare TCP server on 127.0.0.1 that answers every connection with fixed
// bytes, for replies no HTTP server library would send: garbage status
// lines, broken headers, an empty reply.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class RawServer {
public:
    // reply: the bytes sent on every connection, after the request's header
    // block has been read (or after a short wait for it). Then the connection
    // is closed.
    explicit RawServer(std::string reply);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int Port() const { return m_nPort; }
    // "http://127.0.0.1:PORT" (no trailing slash).
    std::string BaseUrl() const;
    int ConnectionCount() const { return m_nConnections.load(); }

private:
    void Serve();

    std::string m_strReply;
    int m_nListen = -1;
    int m_nWakeRead = -1;
    int m_nWakeWrite = -1;
    int m_nPort = 0;
    std::atomic<int> m_nConnections{0};
    std::thread m_thread;
};

}  // namespace testsupport
