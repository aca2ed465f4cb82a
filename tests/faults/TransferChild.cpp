// A process that runs one transfer of the engine, so that the fault suites
// can kill it at any moment or let it run out of file size:
//
//   faults_transfer_child transfer|download SERVER_URL FOLDER NAME [FSIZE_LIMIT]
//
// transfer: TransferFile(NAME, FOLDER) of the product folder's catalogue;
// download: DownloadFile from the driver folder into FOLDER.
// FSIZE_LIMIT: the largest file this process may write (RLIMIT_FSIZE), with
// SIGXFSZ ignored so that a write past it fails instead of ending the process.
// Prints each transfer error as the box the program would show,
// "box Transfer Error", and the result as "result N".
#include "engine/DownloadEngine.h"
#include "engine/EngineObserver.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each failed transfer, which the program shows in its "Transfer Error" box.
class CPrintingObserver : public CEngineObserver {
public:
    void TransferFailed(int, const char*, const EngineFailure&) override
    {
        std::printf("box Transfer Error\n");
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s transfer|download SERVER_URL FOLDER NAME [FSIZE_LIMIT]\n", argv[0]);
        return 2;
    }
    const std::string strMode = argv[1];
    CPrintingObserver observer;
    int nResult = 12345;
    const CatalogueView* pView = nullptr;
    // As many parts at once as the program is told to fetch.
    EngineSettings settings;
    if (const char* pszConnections = std::getenv("DOREVID_CONNECTIONS"))
        settings.nConnections = std::atoi(pszConnections);
    CDownloadEngine engine(&nResult, &pView, argv[2], &observer, settings);
    if (nResult != 0) {
        std::printf("engine %d\n", nResult);
        return 3;
    }

    if (argc > 5) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t nLimit = static_cast<rlim_t>(std::strtoull(argv[5], nullptr, 10));
        const rlimit lim{nLimit, nLimit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
            std::perror("setrlimit");
            return 4;
        }
    }

    if (strMode == "transfer")
        nResult = engine.TransferFile(argv[4], argv[3]);
    else
        nResult = engine.DownloadFile(engine.m_strDriverUrl, argv[4], argv[3]);
    std::printf("result %d\n", nResult);
    std::fflush(stdout);
    return 0;
}
