// squid as a company runs it in front of its seats: a caching forward proxy
// on a free loopback port (plain requests for http_proxy, CONNECT tunnels
// for https_proxy), its cache in memory, large enough for whole files, and
// its configuration, pid and logs in a folder of its own, removed with it.
#pragma once

#include "ServerProcess.h"

#include <string>
#include <vector>

namespace testsupport {

class SquidProxy {
public:
    // Starts squid and waits until its port answers. Throws
    // std::runtime_error when it cannot be started.
    SquidProxy();
    ~SquidProxy();
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    // "http://127.0.0.1:PORT", for http_proxy and https_proxy.
    std::string Url() const;
    // The lines of its access log so far ("... TCP_MEM_HIT/200 ... GET URL ...").
    std::vector<std::string> AccessLog() const;

private:
    bool TryStart();

    std::string m_folder;
    int m_port = 0;
    ServerProcess m_process;
};

}  // namespace testsupport
