#include "cli/CommandResult.h"

#include "cli/Json.h"
#include "job/StartUp.h"
#include "platform/system/System.h"

#include <atomic>
#include <csignal>

namespace {

std::string g_strFailure;
std::string g_strMessage;
std::atomic<bool> g_bJsonWritten{false};
std::atomic<bool> g_bCancelArmed{false};

// Written by a signal handler: made before any signal can come.
const char kCancelledByInterrupt[] =
    "{\"result\": \"cancelled\", \"exit\": 130, \"failure\": \"cancelled\", \"message\": \"Cancelled.\"}\n";
const char kCancelledByTerminate[] =
    "{\"result\": \"cancelled\", \"exit\": 143, \"failure\": \"cancelled\", \"message\": \"Cancelled.\"}\n";

}  // namespace

void NoteCommandFailure(const char* pszFailure, const std::string& strMessage)
{
    if (!g_strFailure.empty())
        return;
    g_strFailure = pszFailure;
    g_strMessage = strMessage;
}

void NoteJsonWritten()
{
    g_bJsonWritten.store(true);
}

bool JsonWritten()
{
    return g_bJsonWritten.load();
}

std::string FailureDocument(int nExit)
{
    NoteJsonWritten();
    return StrFormat("{\"result\": \"failed\", \"exit\": %d, \"failure\": %s, \"message\": %s}\n", nExit,
                     JsonString(g_strFailure.empty() ? "failed" : g_strFailure).c_str(),
                     JsonString(g_strMessage).c_str());
}

const char* StartupFailureName(int nResult)
{
    switch (StartupFailureOf(nResult)) {
    case StartupFailure::NotConnected: return "not-connected";
    case StartupFailure::ServerStructure: return "server-structure";
    case StartupFailure::NotSigned: return "not-signed";
    case StartupFailure::KeyUnusable: return "key-unusable";
    case StartupFailure::OlderRelease: return "older-release";
    case StartupFailure::ExpiredRelease: return "expired-release";
    case StartupFailure::Version1Release: return "unversioned-release";
    case StartupFailure::ReleaseStateUnreadable: return "release-state-unreadable";
    }
    return "not-connected";
}

void ArmCancelledDocument()
{
    g_bCancelArmed.store(true);
}

const char* CancelledDocument(int nSignal)
{
    if (!g_bCancelArmed.load() || g_bJsonWritten.exchange(true))
        return nullptr;
    return nSignal == SIGTERM ? kCancelledByTerminate : kCancelledByInterrupt;
}
