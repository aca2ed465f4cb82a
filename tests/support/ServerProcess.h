// A server program run as a child of the test (nginx, squid): started in
// the foreground with its own process group, stopped when the object goes
// (also when a test fails), and killed by the kernel should the test
// process die first. Free loopback ports and waiting for conditions, for
// the harnesses that start such servers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts argv[0] (a path) with the arguments, its standard output and
    // error appended to outputFile. False when it cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::string& outputFile);
    // Whether it still runs (reaps it once it has ended).
    bool Running();
    // SIGTERM, waits for the end (at most 20 s), then SIGKILL to its whole
    // process group. Nothing when it does not run.
    void Stop();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A loopback port nobody listens on at the moment (the kernel's choice).
int FreeLoopbackPort();
// Whether a TCP connection to 127.0.0.1:port is accepted.
bool PortAnswers(int port);
// Checks condition every poll until it holds or the deadline
// passes; returns the last result.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(60),
               std::chrono::milliseconds poll = std::chrono::milliseconds(5));

}  // namespace testsupport
