// Multi-part transfer against curl: a file split into parts (by default
// 1 GiB in 64 parts of 16 MiB and in 4,096 parts of 256 KiB), fetched from
// scratch by CDownloadEngine::TransferFile and by one curl invocation for all
// part URLs. Each client runs as a child process, so its wall time, CPU time
// and peak memory are its own; the server runs in a process of its own too.
//
//   bench_transfer [--size MiB] [--parts N,N,...] [--rounds N] [--idle S] [--server support|nginx]
//   bench_transfer --serve [--size MiB] [--parts N] [--server support|nginx]
//
// (--runs N, the older name, is taken for --rounds N.)
//
// Two ways of ours are measured: TransferFile alone on the process's only
// thread, as `DOrevid --unattended` runs it (no window, no event loop), and
// TransferFile on a worker while the window thread shows the status window
// and serves its calls, as the dialog program runs it.
//
// Making the figures steady. A run writes 1 GiB into the page cache, and a
// busy machine shares its cores and its disk with the bench, so single runs
// of one client have differed by a factor of three. Therefore:
// - the clients take turns round by round (5 rounds by default),
//   each round running every client once, the order rotating, so that load
//   from elsewhere falls on all of them alike; each client's minimum and
//   median are printed, and the ratios of both;
// - every run writes into a new, empty folder, which is removed as soon as
//   its files are checked: a removed file's pages leave the page cache
//   without being written to disk, so no writeback of one run lands on a
//   later one, and the engine never finds an earlier run's file to verify;
// - before each run the file system is synced (syncfs, not timed), so that
//   dirty pages left by anything else are not written back during the run
//   and do not push it over the kernel's writeback threshold. The runs
//   themselves are not synced: the time measured is the time until the
//   client is done, with its data in the page cache, as a user waits for it;
// - then each run waits a fixed time (--idle, 5 s by default, not timed)
//   with memory left alone. Most of the spread came from here, not from
//   writeback: on a virtual machine that hands free memory back to its host
//   (this one does), page-cache memory taken by writes of 1 MiB and more at
//   once costs about 0.3 s a GiB when that much was freed a moment before
//   and 2-3.5 s a GiB once it has lain free for 4 s or more, while writes of
//   256 KiB or less cost 0.3 s a GiB either way. TransferFile writes a part
//   in one piece and curl in pieces of 16 KiB at most, so with large parts
//   our time hung on how long the runs before it had taken. After the wait
//   every run finds memory as a download usually does, after the machine
//   has done something else for a while. --idle 0 measures back to back;
// - every run's files are checked: our logical files and curl's parts
//   against the CRC-32 of the file served.
//
// --server support (the default) is the loopback test server, nginx a local
// nginx started on a free port with its configuration in a temporary folder.
// --serve only starts the server and prints the commands of both clients,
// for profiling them by hand; it stops when its input ends.
//
// A catalogue holds at most 1,560 entries, so more than 1,024 parts are
// served as several logical files of at most 1,024 parts, each with its
// catalogue in a folder of its own (/b1, /b2, ...). Our client reads the
// next catalogue over the same session before each file; curl fetches the
// same part URLs.
//
// Peak memory is compared with an idle child (Qt, the engine and its first
// catalogue, no transfer).
#include "publish/CatalogueWriter.h"
#include "app/WindowObserver.h"
#include "engine/DownloadEngine.h"
#include "platform/window/Window.h"
#include "platform/system/StdFile.h"
#include "ui/StatusDlg.h"

#include "TestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kMaxPartsPerFile = 1024;

std::string LogicalName(int nBatch)
{
    return "data" + std::to_string(nBatch) + ".z";
}

std::string BatchPrefix(int nBatch)
{
    return "/b" + std::to_string(nBatch);
}

std::string ProductPath(int nBatch)
{
    return BatchPrefix(nBatch) + "/" + LoadString(IDS_PRODUCT_FOLDER) + "/";
}

// How the file is cut: nBatches logical files of nPartsPerFile parts each.
struct Layout {
    size_t nSize = 0;
    int nParts = 0;
    int nBatches = 1;
    int nPartsPerFile = 0;
    size_t nPartSize = 0;
    size_t FileSize() const { return nPartSize * static_cast<size_t>(nPartsPerFile); }
};

bool MakeLayout(size_t nSize, int nParts, Layout& l)
{
    if (nParts <= 0 || nSize % static_cast<size_t>(nParts) != 0 || (nSize / nParts) % 8 != 0)
        return false;
    l.nSize = nSize;
    l.nParts = nParts;
    l.nBatches = (nParts + kMaxPartsPerFile - 1) / kMaxPartsPerFile;
    if (nParts % l.nBatches != 0)
        return false;
    l.nPartsPerFile = nParts / l.nBatches;
    l.nPartSize = nSize / nParts;
    return l.nPartSize <= INT32_MAX;
}

// The bytes of the file, generated in order in pieces of any multiple of 8.
class DataStream {
public:
    void Next(char* p, size_t n)
    {
        for (size_t i = 0; i + 8 <= n; i += 8) {
            m_x ^= m_x << 13;
            m_x ^= m_x >> 7;
            m_x ^= m_x << 17;
            std::memcpy(p + i, &m_x, 8);
        }
    }

private:
    uint64_t m_x = 0x9E3779B97F4A7C15ull;
};

// ---------------------------------------------------------------- Child: our client

// --client MODE BASEURL FOLDER TOTAL BATCHES; MODE is idle, plain,
// idle-status or status. plain is the transfer alone on this thread, as the
// command-line mode runs it; status is the transfer on a worker with the
// status window on this thread, as the dialog program runs it.
int ClientMain(int argc, char** argv)
{
    if (argc < 7)
        return 2;
    const std::string mode = argv[2];
    const std::string baseUrl = argv[3];
    const std::string folder = argv[4];
    const long long total = std::atoll(argv[5]);
    const int nBatches = std::max(1, std::atoi(argv[6]));
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt warns on every start without a runtime folder (a root shell, a
    // container); a private one keeps the table free of it.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const std::string strRuntime = "/tmp/bench-transfer-runtime-" + std::to_string(getuid());
        struct stat st {};
        if ((mkdir(strRuntime.c_str(), 0700) == 0 || errno == EEXIST) && lstat(strRuntime.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0)
            setenv("XDG_RUNTIME_DIR", strRuntime.c_str(), 1);
    }
    int qtArgc = 1;
    AfxEnsureApplication(qtArgc, argv);

    int nResult = 0;
    const CatalogueView* pView = nullptr;
    CWindowEngineObserver observer;
    CDownloadEngine engine(&nResult, &pView, (baseUrl + BatchPrefix(1)).c_str(), &observer);
    if (nResult != 0)
        return 10;

    const bool bStatus = mode == "status" || mode == "idle-status";
    CStatusDlg* pStatus = nullptr;
    if (bStatus) {
        pStatus = new CStatusDlg;
        pStatus->Create(IDD_STATUS);
        pStatus->SetRange(0, 65000);
        pStatus->SetTotalBytes(total);
        pStatus->ShowWindow(SW_SHOWNORMAL);
        observer.SetStatusWindow(pStatus);
    }
    auto transferAll = [&]() {
        for (int b = 1; b <= nBatches; ++b) {
            if (b > 1) {
                // The next file's catalogue, over the same session.
                engine.m_strProductUrl = baseUrl + BatchPrefix(b) + "/" + LoadString(IDS_PRODUCT_FOLDER);
                if (engine.ReadCatalogue() != 0)
                    return 11;
                engine.m_nEntries = engine.m_view.nCount;
                engine.m_pEntries = engine.m_view.pEntries;
            }
            const int n = engine.TransferFile(LogicalName(b).c_str(), folder.c_str());
            if (n != 0)
                return 1;
        }
        return 0;
    };
    int nTransfer = 0;
    if (mode == "plain") {
        nTransfer = transferAll();
    } else if (mode == "status") {
        // As in the program: the transfer on a worker, the window thread
        // serving its calls.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            nTransfer = transferAll();
            done = true;
        });
        while (!done)
            PumpWindowEvents(10);
        worker.join();
    }
    if (pStatus)
        pStatus->DestroyWindow();
    return nTransfer;
}

// ---------------------------------------------------------------- Measuring children

struct Run {
    double dWall = 0;   // seconds
    double dCpu = 0;    // user + system seconds
    long nPeakKiB = 0;  // maximum resident set
    int nStatus = -1;
};

// Writes back what earlier runs left in the page cache, so that no run pays
// for the one before it.
void SettleDisk(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// Runs a client; with settleDir, syncs that file system first and then
// leaves the machine alone for idleMs before the clock starts.
Run RunChild(const std::vector<std::string>& args, const std::string& settleDir = "", int idleMs = 0)
{
    if (!settleDir.empty()) {
        SettleDisk(settleDir);
        std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    run.dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.dCpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    run.nPeakKiB = ru.ru_maxrss;
    run.nStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The wall times' minimum, median and maximum, the median CPU time and the
// highest peak of all runs of one client.
struct Summary {
    double dMinWall = 0;
    double dMedianWall = 0;
    double dMaxWall = 0;
    double dMedianCpu = 0;
    long nPeakKiB = 0;
    int nFailed = 0;
};

Summary Summarise(const std::vector<Run>& runs)
{
    Summary s;
    std::vector<double> walls, cpus;
    for (const Run& r : runs) {
        walls.push_back(r.dWall);
        cpus.push_back(r.dCpu);
        s.nPeakKiB = std::max(s.nPeakKiB, r.nPeakKiB);
        s.nFailed += r.nStatus != 0;
    }
    s.dMinWall = *std::min_element(walls.begin(), walls.end());
    s.dMaxWall = *std::max_element(walls.begin(), walls.end());
    s.dMedianWall = Median(walls);
    s.dMedianCpu = Median(cpus);
    return s;
}

// ---------------------------------------------------------------- Servers

// A server in a process of its own, so that the file it holds or writes
// does not count in the peak memory of the clients, which are started from
// the small parent.
struct ServerProcess {
    pid_t pid = -1;
    int fdControl = -1;  // support server: stops when this closes
    bool bNginx = false;
    int nPort = 0;
    std::vector<uint32_t> crcs;  // of each logical file
};

// The catalogue of one logical file.
std::string CatalogueOf(const std::vector<CatalogueEntry>& entries)
{
    const std::vector<unsigned char> cat = BuildCatalogue(entries);
    return std::string(cat.begin(), cat.end());
}

CatalogueEntry EntryOf(const Layout& l, int nBatch, int nPartNo, const char* pData)
{
    CatalogueEntry e{};
    const std::string strFile = LogicalName(nBatch);
    const std::string strPart = MakePartName(strFile, nPartNo, l.nPartsPerFile);
    std::snprintf(e.szPartName, sizeof e.szPartName, "%s", strPart.c_str());
    std::snprintf(e.szFileName, sizeof e.szFileName, "%s", strFile.c_str());
    e.nSize = static_cast<int32_t>(l.nPartSize);
    e.dwCrc32 = Crc32Update(l.nPartSize, pData, 0);
    e.nPartCount = l.nPartsPerFile;
    e.nPartNo = nPartNo;
    return e;
}

// Generates the file part by part and hands each to sink(batch, part number,
// bytes); the catalogue of each logical file to catalogue(batch, bytes).
// Returns the CRC-32 of each logical file.
template <class PartSink, class CatalogueSink>
std::vector<uint32_t> GenerateParts(const Layout& l, PartSink sink, CatalogueSink catalogue)
{
    DataStream data;
    std::string part(l.nPartSize, '\0');
    std::vector<uint32_t> crcs;
    for (int b = 1; b <= l.nBatches; ++b) {
        std::vector<CatalogueEntry> entries;
        uint32_t crc = 0;
        for (int k = 1; k <= l.nPartsPerFile; ++k) {
            data.Next(part.data(), part.size());
            entries.push_back(EntryOf(l, b, k, part.data()));
            crc = Crc32Update(part.size(), part.data(), crc);
            sink(b, entries.back().szPartName, part);
        }
        catalogue(b, CatalogueOf(entries));
        crcs.push_back(crc);
    }
    return crcs;
}

void WriteLine(int fd, const std::string& line)
{
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(1);
}

std::string CrcLine(int nPort, const std::vector<uint32_t>& crcs)
{
    std::string line = std::to_string(nPort);
    for (uint32_t c : crcs)
        line += " " + std::to_string(c);
    return line + "\n";
}

// The loopback test server with the parts in memory, until the control
// pipe closes. Writes "PORT CRC..." to fdOut once it listens.
[[noreturn]] void SupportServerMain(const Layout& l, int fdOut, int fdControl)
{
    testsupport::TestServer server;
    const std::vector<uint32_t> crcs = GenerateParts(
        l, [&](int b, const char* pszPart, const std::string& bytes) { server.AddFile(ProductPath(b) + pszPart, bytes); },
        [&](int b, std::string cat) { server.AddFile(ProductPath(b) + "netsetup.lib", std::move(cat)); });
    WriteLine(fdOut, CrcLine(server.Port(), crcs));
    close(fdOut);
    char c;
    while (read(fdControl, &c, 1) > 0) {
    }
    _exit(0);
}

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int nPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        nPort = ntohs(a.sin_port);
    close(fd);
    return nPort;
}

bool CanConnect(int nPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(nPort));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string FindNginx()
{
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

// Writes the parts below prefix/www, then becomes a single nginx process
// (no master, no daemon) serving them on nPort with sendfile. Writes
// "PORT CRC..." to fdOut before it starts nginx.
[[noreturn]] void NginxMain(const Layout& l, const std::string& prefix, int nPort, int fdOut)
{
    const std::string www = prefix + "/www";
    auto writeFile = [](const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        FilePtr f(std::fopen(path.c_str(), "wb"));
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fclose(f.release()) != 0)
            _exit(1);
    };
    const std::vector<uint32_t> crcs = GenerateParts(
        l, [&](int b, const char* pszPart, const std::string& bytes) { writeFile(www + ProductPath(b) + pszPart, bytes); },
        [&](int b, const std::string& cat) { writeFile(www + ProductPath(b) + "netsetup.lib", cat); });
    fs::create_directories(prefix + "/tmp");
    {
        std::ofstream conf(prefix + "/nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << prefix << "/nginx.pid;\nerror_log " << prefix << "/error.log warn;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n"
             << "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
             << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n"
             << "  default_type application/octet-stream;\n  types { }\n"
             << "  client_body_temp_path " << prefix << "/tmp/body;\n"
             << "  proxy_temp_path " << prefix << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << prefix << "/tmp/fastcgi;\n"
             << "  uwsgi_temp_path " << prefix << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << prefix << "/tmp/scgi;\n"
             << "  server {\n    listen 127.0.0.1:" << nPort << ";\n    root " << www << ";\n  }\n"
             << "}\n";
    }
    WriteLine(fdOut, CrcLine(nPort, crcs));
    close(fdOut);
    const std::string nginx = FindNginx();
    const std::string conf = prefix + "/nginx.conf";
    execl(nginx.c_str(), nginx.c_str(), "-p", prefix.c_str(), "-e", (prefix + "/error.log").c_str(), "-c",
          conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

ServerProcess StartServer(const Layout& l, bool bNginx, const std::string& work)
{
    int out[2], control[2];
    ServerProcess sp;
    sp.bNginx = bNginx;
    if (pipe(out) != 0 || pipe(control) != 0)
        return sp;
    const int nPort = bNginx ? FreePort() : 0;
    const std::string prefix = work + "/nginx";
    sp.pid = fork();
    if (sp.pid == 0) {
        close(out[0]);
        close(control[1]);
        if (bNginx)
            NginxMain(l, prefix, nPort, out[1]);
        SupportServerMain(l, out[1], control[0]);
    }
    close(out[1]);
    close(control[0]);
    sp.fdControl = control[1];
    std::string text;
    char buf[256];
    ssize_t got;
    while ((got = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(got));
    close(out[0]);
    std::istringstream in(text);
    unsigned long crc = 0;
    if (!(in >> sp.nPort))
        sp.nPort = 0;
    while (in >> crc)
        sp.crcs.push_back(static_cast<uint32_t>(crc));
    if (bNginx && sp.nPort != 0) {
        // nginx listens once it has read its configuration.
        bool bUp = false;
        for (int i = 0; i < 500 && !bUp; ++i) {
            bUp = CanConnect(sp.nPort);
            if (!bUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!bUp)
            sp.nPort = 0;
    }
    if (static_cast<int>(sp.crcs.size()) != l.nBatches)
        sp.nPort = 0;
    return sp;
}

void StopServer(ServerProcess& sp)
{
    if (sp.fdControl >= 0)
        close(sp.fdControl);
    if (sp.bNginx && sp.pid > 0)
        kill(sp.pid, SIGTERM);
    int st = 0;
    if (sp.pid > 0)
        waitpid(sp.pid, &st, 0);
    sp.pid = -1;
}

// Size of a file and the CRC-32 of its bytes following crc, read in small
// blocks (this process stays small).
std::pair<uint64_t, uint32_t> CrcOfFile(const std::string& path, uint32_t crc = 0)
{
    std::vector<char> block(1 << 20);
    uint64_t n = 0;
    if (const FilePtr f{std::fopen(path.c_str(), "rb")}) {
        size_t got;
        while ((got = std::fread(block.data(), 1, block.size(), f.get())) > 0) {
            crc = Crc32Update(got, block.data(), crc);
            n += got;
        }
    }
    return {n, crc};
}

long OwnPeakKiB()
{
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

std::vector<std::string> PartNames(const Layout& l)
{
    std::vector<std::string> names;  // below the base URL
    for (int b = 1; b <= l.nBatches; ++b)
        for (int k = 1; k <= l.nPartsPerFile; ++k)
            names.push_back(ProductPath(b) + MakePartName(LogicalName(b), k, l.nPartsPerFile));
    return names;
}

void WriteCurlConfig(const std::string& config, const std::string& baseUrl, const std::vector<std::string>& parts,
                     const std::string& outDir)
{
    std::ofstream cfg(config);
    for (const std::string& part : parts)
        cfg << "url = \"" << baseUrl << part << "\"\n"
            << "output = \"" << outDir << fs::path(part).filename().string() << "\"\n";
}

std::vector<int> ParseList(const char* psz)
{
    std::vector<int> v;
    std::stringstream in(psz);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            v.push_back(std::atoi(item.c_str()));
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--client") == 0)
        return ClientMain(argc, argv);

    size_t nMiB = 1024;
    int nRounds = 5;
    double dIdle = 5;
    std::vector<int> partCounts{64, 4096};
    bool bNginx = false;
    bool bServe = false;
    for (int i = 1; i < argc; ++i) {
        const bool bHasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--serve") == 0)
            bServe = true;
        else if (std::strcmp(argv[i], "--size") == 0 && bHasValue)
            nMiB = static_cast<size_t>(std::atol(argv[++i]));
        else if ((std::strcmp(argv[i], "--rounds") == 0 || std::strcmp(argv[i], "--runs") == 0) && bHasValue)
            nRounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--idle") == 0 && bHasValue)
            dIdle = std::max(0.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--parts") == 0 && bHasValue)
            partCounts = ParseList(argv[++i]);
        else if (std::strcmp(argv[i], "--server") == 0 && bHasValue)
            bNginx = std::strcmp(argv[++i], "nginx") == 0;
        else {
            std::fprintf(stderr,
                         "usage: %s [--serve] [--size MiB] [--parts N,N] [--rounds N] [--idle S] [--server support|nginx]\n",
                         argv[0]);
            return 2;
        }
    }
    if (bNginx && FindNginx().empty()) {
        std::printf("nginx is not installed\n");
        return 1;
    }
    const size_t nSize = nMiB << 20;
    const std::string self = fs::canonical("/proc/self/exe").string();

    char tmpl[] = "/tmp/dorevid-bench-transfer-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string work = tmpl;
    const char* pszServer = bNginx ? "a local nginx" : "the loopback test server";

    if (bServe) {
        const std::string ours = work + "/ours/";
        const std::string theirs = work + "/curl/";
        fs::create_directories(ours);
        fs::create_directories(theirs);
        Layout l;
        if (partCounts.empty() || !MakeLayout(nSize, partCounts.front(), l)) {
            std::printf("%zu MiB cannot be cut into that many parts\n", nMiB);
            return 1;
        }
        ServerProcess sp = StartServer(l, bNginx, work);
        if (sp.nPort == 0) {
            std::printf("the server did not start\n");
            return 1;
        }
        const std::string baseUrl = "http://127.0.0.1:" + std::to_string(sp.nPort);
        WriteCurlConfig(work + "/curl.cfg", baseUrl, PartNames(l), theirs);
        std::printf("%s serves %zu MiB in %d parts at %s\n", pszServer, nMiB, l.nParts, baseUrl.c_str());
        std::printf("ours: %s --client plain %s %s %zu %d\n", self.c_str(), baseUrl.c_str(), ours.c_str(), nSize,
                    l.nBatches);
        std::printf("curl: curl -s --fail -K %s/curl.cfg\n", work.c_str());
        std::printf("(end the input to stop)\n");
        std::fflush(stdout);
        char c;
        while (read(0, &c, 1) > 0) {
        }
        StopServer(sp);
        fs::remove_all(work);
        return 0;
    }

    std::printf("transfer of a %zu MiB file from %s, %d rounds, each running every client once in turn\n", nMiB,
                pszServer, nRounds);
    std::printf("each run in a new folder, after a sync and %.1f s left idle\n", dIdle);
    const int idleMs = static_cast<int>(dIdle * 1000);
    std::printf("(wall: minimum, median and maximum; cpu: median; peak: highest of all rounds)\n");
    std::printf("every peak includes the launching process's own %.1f MiB\n\n", OwnPeakKiB() / 1024.0);
    std::printf("%-6s %-44s %8s %8s %8s %8s %9s %11s\n", "parts", "client", "min s", "median s", "max s", "cpu s",
                "peak MiB", "above idle");

    bool bAllRight = true;
    for (const int nParts : partCounts) {
        Layout l;
        if (!MakeLayout(nSize, nParts, l)) {
            std::printf("%-6d %zu MiB cannot be cut into that many parts\n", nParts, nMiB);
            bAllRight = false;
            continue;
        }
        ServerProcess sp = StartServer(l, bNginx, work);
        if (sp.nPort == 0) {
            std::printf("the server did not start\n");
            StopServer(sp);
            return 1;
        }
        const std::string baseUrl = "http://127.0.0.1:" + std::to_string(sp.nPort);
        const std::vector<std::string> parts = PartNames(l);
        const std::string total = std::to_string(nSize);
        const std::string batches = std::to_string(l.nBatches);
        const std::string runs = work + "/runs/";
        fs::create_directories(runs);

        // A new, empty folder for every run that writes.
        int nFolder = 0;
        auto newFolder = [&] {
            const std::string dir = runs + std::to_string(++nFolder) + "/";
            fs::create_directories(dir);
            return dir;
        };
        auto client = [&](const char* mode, const std::string& folder) {
            return std::vector<std::string>{self, "--client", mode, baseUrl, folder, total, batches};
        };
        // Our logical files, each against the CRC-32 served.
        auto checkOurs = [&](const std::string& folder, const char* what) {
            for (int b = 1; b <= l.nBatches; ++b) {
                const auto [n, crc] = CrcOfFile(folder + LogicalName(b));
                if (n != l.FileSize() || crc != sp.crcs[static_cast<size_t>(b - 1)]) {
                    std::printf("%s: %s is not right\n", what, LogicalName(b).c_str());
                    bAllRight = false;
                }
            }
        };
        // curl's parts, in the catalogue's order, make up the same files.
        auto checkCurl = [&](const std::string& folder) {
            uint64_t nGot = 0;
            for (int b = 1; b <= l.nBatches; ++b) {
                uint32_t crc = 0;
                for (int k = 1; k <= l.nPartsPerFile; ++k) {
                    const auto [n, c] = CrcOfFile(folder + MakePartName(LogicalName(b), k, l.nPartsPerFile), crc);
                    nGot += n;
                    crc = c;
                }
                if (crc != sp.crcs[static_cast<size_t>(b - 1)]) {
                    std::printf("curl: the parts of %s are not right\n", LogicalName(b).c_str());
                    bAllRight = false;
                }
            }
            if (nGot != nSize) {
                std::printf("curl: %llu bytes instead of %zu\n", static_cast<unsigned long long>(nGot), nSize);
                bAllRight = false;
            }
        };

        enum { PLAIN, STATUS, CURL, CLIENTS };
        std::vector<Run> idle, idleStatus, measured[CLIENTS];
        for (int r = 0; r < nRounds; ++r) {
            // The memory baselines write nothing.
            idle.push_back(RunChild(client("idle", runs)));
            idleStatus.push_back(RunChild(client("idle-status", runs)));
            for (int i = 0; i < CLIENTS; ++i) {
                const int c = (r + i) % CLIENTS;
                const std::string folder = newFolder();
                if (c == CURL) {
                    const std::string config = folder + "curl.cfg";
                    WriteCurlConfig(config, baseUrl, parts, folder);
                    measured[c].push_back(RunChild({"curl", "-q", "-s", "--fail", "-K", config}, work, idleMs));
                    checkCurl(folder);
                } else {
                    measured[c].push_back(RunChild(client(c == PLAIN ? "plain" : "status", folder), work, idleMs));
                    checkOurs(folder, c == PLAIN ? "ours" : "ours with window");
                }
                fs::remove_all(folder);
            }
        }
        StopServer(sp);
        fs::remove_all(work + "/nginx");

        const Summary sIdle = Summarise(idle), sIdleStatus = Summarise(idleStatus),
                      sPlain = Summarise(measured[PLAIN]), sStatus = Summarise(measured[STATUS]),
                      sCurl = Summarise(measured[CURL]);
        for (const Summary* s : {&sPlain, &sStatus, &sCurl})
            if (s->nFailed != 0) {
                std::printf("%d runs of a client failed\n", s->nFailed);
                bAllRight = false;
            }
        auto row = [&](const char* what, const Summary& s, const Summary* base) {
            std::printf("%-6d %-44s %8.3f %8.3f %8.3f %8.3f %9.1f", nParts, what, s.dMinWall, s.dMedianWall,
                        s.dMaxWall, s.dMedianCpu, s.nPeakKiB / 1024.0);
            if (base)
                std::printf(" %11.1f", (s.nPeakKiB - base->nPeakKiB) / 1024.0);
            std::printf("\n");
        };
        row("idle (engine + Qt)", sIdle, nullptr);
        row("TransferFile alone, no window (--unattended)", sPlain, &sIdle);
        row("TransferFile on a worker + status window", sStatus, &sIdleStatus);
        row("curl", sCurl, nullptr);
        // Large parts must beat curl by a tenth; small ones at least match it.
        // Judged by the medians; the minimums are printed beside them.
        const double dWallTarget = l.nPartSize >= (1u << 20) ? 0.9 : 1.0;
        const double dRatio = sPlain.dMedianWall / sCurl.dMedianWall;
        const double dRatioStatus = sStatus.dMedianWall / sCurl.dMedianWall;
        std::printf("%-6d part %zu KiB: wall ours/curl median %.2f, with window %.2f (target <= %.1f)%s\n", nParts,
                    l.nPartSize / 1024, dRatio, dRatioStatus, dWallTarget,
                    std::max(dRatio, dRatioStatus) <= dWallTarget ? "" : " MISSED");
        std::printf("%-6d part %zu KiB: wall ours/curl minimum %.2f, with window %.2f; cpu ours/curl median %.2f, "
                    "with window %.2f\n",
                    nParts, l.nPartSize / 1024, sPlain.dMinWall / sCurl.dMinWall, sStatus.dMinWall / sCurl.dMinWall,
                    sPlain.dMedianCpu / sCurl.dMedianCpu, sStatus.dMedianCpu / sCurl.dMedianCpu);
        const double dTargetMiB = l.nPartSize / 1048576.0 + 16.0;
        const double dAbove = (sPlain.nPeakKiB - sIdle.nPeakKiB) / 1024.0;
        const double dAboveStatus = (sStatus.nPeakKiB - sIdleStatus.nPeakKiB) / 1024.0;
        std::printf("%-6d peak above idle %.1f MiB, with window %.1f (target <= one part + 16 = %.1f MiB)%s\n\n", nParts,
                    dAbove, dAboveStatus, dTargetMiB, std::max(dAbove, dAboveStatus) <= dTargetMiB ? "" : " MISSED");
    }
    fs::remove_all(work);
    return bAllRight ? 0 : 1;
}
