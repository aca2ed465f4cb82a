#include "job/StartUp.h"

#include "platform/system/Ascii.h"
#include "platform/system/System.h"
#include "res/Strings.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::string Environment(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr ? std::string(pszValue) : std::string();
}

}  // namespace

std::string ServerBaseUrl(const std::string& strUrl)
{
    // The names are added to it with a '/' of their own.
    std::string s = strUrl;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

int ParseConnections(const std::string& strConnections)
{
    if (strConnections.size() != 1 || strConnections[0] < '1' || strConnections[0] > '0' + kMaxConnections)
        return -1;
    return strConnections[0] - '0';
}

StartSettings StartSettingsFromEnvironment()
{
    StartSettings settings;
    // A test or a mirror points the program at another server without a rebuild.
    const std::string strServer = Environment("DOREVID_SERVER");
    settings.strServer = ServerBaseUrl(strServer.empty() ? LoadString(IDS_SERVER_URL) : strServer);
    settings.strSigningKeyFile = Environment("DOREVID_SIGNING_KEY");
    settings.strDownloadFolder = Environment("DOREVID_TEMP");
    settings.strStateFolder = ReleaseStateFolderFromEnvironment();

    const std::string strConnections = Environment("DOREVID_CONNECTIONS");
    if (!strConnections.empty()) {
        const int nConnections = ParseConnections(strConnections);
        if (nConnections > 0) {
            settings.engine.nConnections = nConnections;
        } else {
            std::fprintf(stderr,
                         "DOrevid: DOREVID_CONNECTIONS takes a number from 1 to %d, not '%s'; fetching one part at "
                         "a time\n",
                         kMaxConnections, strConnections.c_str());
        }
    }
    const std::string strDelay = Environment("DOREVID_RETRY_DELAY_MS");
    if (!strDelay.empty()) {
        char* pEnd = nullptr;
        const unsigned long nDelay = std::strtoul(strDelay.c_str(), &pEnd, 10);
        if (*pEnd == '\0' && nDelay <= kMaxRetryWaitMs)
            settings.engine.dwRetryDelayMs = static_cast<DWORD>(nDelay);
    }
    return settings;
}

namespace {

// The signed manifest of a started engine against the releases accepted
// with its key before: ENGINE_STARTED, or a STARTUP_RELEASE_* result with
// what its message tells in release.
int CheckReleaseOfStart(const StartSettings& settings, const PublisherKey& key, const Manifest& m, int64_t nNow,
                        ReleaseRefusal& release)
{
    release.strStateFile = settings.strStateFolder.empty() ? std::string("$XDG_STATE_HOME/DOrevid/") +
                                                                 RELEASE_STATE_FILE_NAME
                                                           : ReleaseStatePath(settings.strStateFolder);
    ReleaseSeen seen;
    if (!ReadReleaseSeen(settings.strStateFolder, ReleaseKeyId(key), seen, release.strProblem))
        return STARTUP_RELEASE_STATE_UNREADABLE;
    release.nSerial = m.nSerial;
    release.nSeenSerial = seen.nSerial;
    release.strExpires = ManifestTimeText(m.nExpires);
    switch (CheckRelease(m, seen, nNow)) {
    case ReleaseVerdict::Fresh: return ENGINE_STARTED;
    case ReleaseVerdict::Older: return STARTUP_RELEASE_OLDER;
    case ReleaseVerdict::Expired: return STARTUP_RELEASE_EXPIRED;
    case ReleaseVerdict::Version1AfterVersion2: return STARTUP_RELEASE_VERSION1;
    }
    return ENGINE_STARTED;
}

}  // namespace

EngineStart StartEngine(const StartSettings& settings, CEngineObserver* pObserver)
{
    EngineStart start;
    const SigningKeySetting key = ResolveSigningKey(settings.strSigningKeyFile);
    if (!key.strProblem.empty()) {
        start.nResult = STARTUP_KEY_UNUSABLE;
        start.strKeyProblem = StrFormat("The publisher's key (%s) cannot be used: %s.", key.strOrigin.c_str(),
                                        key.strProblem.c_str());
        return start;
    }
    int nResult = 0;
    start.pEngine = std::make_unique<CDownloadEngine>(&nResult, &start.pCatalogue, settings.strServer.c_str(),
                                                      pObserver, settings.engine, key.HasKey() ? &key.key : nullptr);
    start.nResult = nResult;
    if (nResult == ENGINE_STARTED && key.HasKey() && start.pEngine->SignedManifest() != nullptr)
        start.nResult = CheckReleaseOfStart(settings, key.key, *start.pEngine->SignedManifest(),
                                            static_cast<int64_t>(std::time(nullptr)),
                                            start.release);
    return start;
}

StartupFailure StartupFailureOf(int nResult)
{
    if (nResult == ENGINE_NOT_SIGNED)
        return StartupFailure::NotSigned;
    if (nResult == STARTUP_KEY_UNUSABLE)
        return StartupFailure::KeyUnusable;
    if (nResult == STARTUP_RELEASE_OLDER)
        return StartupFailure::OlderRelease;
    if (nResult == STARTUP_RELEASE_EXPIRED)
        return StartupFailure::ExpiredRelease;
    if (nResult == STARTUP_RELEASE_VERSION1)
        return StartupFailure::Version1Release;
    if (nResult == STARTUP_RELEASE_STATE_UNREADABLE)
        return StartupFailure::ReleaseStateUnreadable;
    if (nResult == 3 || nResult == ENGINE_EMPTY_CATALOGUE)
        return StartupFailure::ServerStructure;
    return StartupFailure::NotConnected;
}

LanguageOffer OfferedLanguages(const CatalogueView* pCatalogue)
{
    LanguageOffer offer;
    const std::string strLanguage = AsciiUpperCopy(LoadString(IDS_LANGUAGE));
    if (strLanguage.empty() || strLanguage == "ALL") {
        offer.nMask = ScanCatalogueLanguages(pCatalogue, &offer.nCount);
    } else {
        offer.chWorking = strLanguage[0];
        offer.nCount = 1;
        offer.bFixed = true;
    }
    return offer;
}
