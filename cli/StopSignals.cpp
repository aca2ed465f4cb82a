#include "cli/StopSignals.h"

#include "cli/CommandLine.h"
#include "cli/CommandResult.h"

#include <cstring>

#include <csignal>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_bStopRequested = 0;
volatile sig_atomic_t g_nStopSignal = 0;
std::atomic<std::atomic<int>*> g_pCancelFlag{nullptr};

// Ends the process by the signal that stopped it (async-signal-safe).
[[noreturn]] void EndBySignal(int nSignal)
{
    signal(nSignal, SIG_DFL);
    raise(nSignal);
    _exit(EXIT_CANCELLED);  // only if the signal did not end the process
}

void OnStopSignal(int nSignal)
{
    g_bStopRequested = 1;
    g_nStopSignal = nSignal;
    std::atomic<int>* pFlag = g_pCancelFlag.load();
    if (pFlag == nullptr) {
        static const char kText[] = "Cancelled.\n";
        [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
        if (const char* pszDocument = CancelledDocument(nSignal))
            n = write(STDOUT_FILENO, pszDocument, strlen(pszDocument));
        EndBySignal(nSignal);
    }
    pFlag->store(1);
}

}  // namespace

void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested()
{
    return g_bStopRequested != 0;
}

void SetJobCancelFlag(std::atomic<int>* pCancelFlag)
{
    g_pCancelFlag.store(pCancelFlag);
}

void EndByStopSignal()
{
    if (g_bStopRequested != 0 && g_nStopSignal != 0)
        EndBySignal(g_nStopSignal);
}
