#include "SquidProxy.h"

#include "TestFiles.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr int kStartAttempts = 5;

}  // namespace

SquidProxy::SquidProxy()
{
    m_folder = testfiles::MakeTempDir("dorevid-squid-");
    if (m_folder.empty())
        throw std::runtime_error("SquidProxy: cannot make a temporary folder");
    // As root, squid works as an unprivileged user, who must be able to
    // write its logs.
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("proxy");
        if (user == nullptr)
            user = ::getpwnam("nobody");
        if (user == nullptr || ::chown(m_folder.c_str(), user->pw_uid, user->pw_gid) != 0 ||
            ::chmod(m_folder.c_str(), 0755) != 0)
            throw std::runtime_error("SquidProxy: cannot hand its folder to an unprivileged user");
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (TryStart())
            return;
    }
    const std::string log = testfiles::ReadFile(m_folder + "/cache.log") + testfiles::ReadFile(m_folder + "/squid.out");
    std::error_code ec;
    fs::remove_all(m_folder, ec);
    throw std::runtime_error("SquidProxy: squid did not start:\n" + log);
}

bool SquidProxy::TryStart()
{
    m_port = FreeLoopbackPort();
    const std::string& d = m_folder;
    std::ostringstream conf;
    conf << "http_port 127.0.0.1:" << m_port << "\n";
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("proxy");
        conf << "cache_effective_user " << (user != nullptr ? "proxy" : "nobody") << "\n";
    }
    conf << "pid_filename " << d << "/squid.pid\n"
         << "cache_log " << d << "/cache.log\n"
         << "access_log stdio:" << d << "/access.log squid\n"
         << "cache_store_log none\n"
         << "netdb_filename none\n"
         << "coredump_dir " << d << "\n"
         // A memory cache only (no cache_dir), with room for whole files.
         << "cache_mem 128 MB\n"
         << "maximum_object_size_in_memory 32 MB\n"
         << "maximum_object_size 32 MB\n"
         << "http_access allow localhost\n"
         << "http_access deny all\n"
         // Nothing leaves the machine: no ICMP pinger, no DNS server but
         // loopback (the tests use addresses, not names), no ICP or HTCP.
         << "pinger_enable off\n"
         << "dns_nameservers 127.0.0.1\n"
         << "icp_port 0\n"
         << "htcp_port 0\n"
         << "visible_hostname localhost\n"
         << "logfile_rotate 0\n"
         << "shutdown_lifetime 0 seconds\n";
    testfiles::WriteFile(d + "/squid.conf", conf.str());
    if (!m_process.Start({kSquid, "-N", "-f", d + "/squid.conf"}, d + "/squid.out"))
        return false;
    // squid takes a moment to read its configuration and open its port.
    const bool up = WaitUntil([this] { return !m_process.Running() || PortAnswers(m_port); });
    if (up && m_process.Running())
        return true;
    m_process.Stop();
    return false;
}

SquidProxy::~SquidProxy()
{
    m_process.Stop();
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

std::string SquidProxy::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> SquidProxy::AccessLog() const
{
    std::vector<std::string> lines;
    std::istringstream in(testfiles::ReadFile(m_folder + "/access.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace testsupport
