// The start of every run, with windows or without: the settings the run
// was given, the engine made of them (connected, its catalogue read and,
// with the publisher's key, its signed manifest checked), and the languages
// the catalogue offers. The interactive program takes its settings from the
// environment; the command-line modes from their options, the environment
// filling in what they leave out.
#pragma once

#include "engine/DownloadEngine.h"
#include "job/ReleaseState.h"
#include "job/SigningKey.h"

#include <cstdint>
#include <memory>
#include <string>

struct CatalogueView;
class CEngineObserver;

struct StartSettings {
    std::string strServer;         // the server's base URL, without a closing '/'
    std::string strSigningKeyFile; // the publisher's key file; empty: the built-in key, if any
    std::string strDownloadFolder; // where the files go; empty: $XDG_CACHE_HOME/DOrevid
    // Where the releases accepted are remembered (job/ReleaseState.h):
    // $XDG_STATE_HOME/DOrevid, else ~/.local/state/DOrevid; empty: neither
    // is set, and a start with a key is refused.
    std::string strStateFolder;
    EngineSettings engine;         // retries, time-outs, receive rate, connections
};

// The settings of the environment: $DOREVID_SERVER (else string 1, the
// build's setting), $DOREVID_SIGNING_KEY, $DOREVID_TEMP,
// $DOREVID_CONNECTIONS (a value that is not 1 to 8 is told on standard
// error and one part at a time is fetched), the state folder of
// $XDG_STATE_HOME or $HOME, and $DOREVID_RETRY_DELAY_MS, a
// seam for tests, which cannot wait for seconds: the wait before the first
// retry in place of one second.
StartSettings StartSettingsFromEnvironment();

// A base URL as the engine takes it: without closing '/'.
std::string ServerBaseUrl(const std::string& strUrl);

// "1" to "8": the parts fetched at once of --connections and
// $DOREVID_CONNECTIONS. -1 for anything else.
int ParseConnections(const std::string& strConnections);

// The result of StartEngine besides the engine's own EngineStartResult: a
// key is named that cannot be used, and there is no engine.
constexpr int STARTUP_KEY_UNUSABLE = -5;
// With a key, the server's signed manifest against the releases accepted
// before with it (job/ReleaseState.h): a lower serial, an expired manifest,
// a format 1 manifest once a format 2 one was accepted, or a state file
// that cannot be read. The engine is there, and holds the catalogue.
constexpr int STARTUP_RELEASE_OLDER = -6;
constexpr int STARTUP_RELEASE_EXPIRED = -7;
constexpr int STARTUP_RELEASE_VERSION1 = -8;
constexpr int STARTUP_RELEASE_STATE_UNREADABLE = -9;

struct EngineStart {
    int nResult = ENGINE_STARTED;  // an EngineStartResult, an error number of the session, or STARTUP_KEY_UNUSABLE
    std::unique_ptr<CDownloadEngine> pEngine;  // also after a failure, for its LastFailure; none for an unusable key
    const CatalogueView* pCatalogue = nullptr;
    std::string strKeyProblem;  // STARTUP_KEY_UNUSABLE: "The publisher's key (FILE) cannot be used: WHY."
    ReleaseRefusal release;     // STARTUP_RELEASE_*: the serials, the expiry, the state file
};

// Makes the engine of the settings, telling pObserver what it does. With a
// key, the signed manifest must also be as new as the releases accepted
// with it before (settings.strStateFolder), and not expired.
EngineStart StartEngine(const StartSettings& settings, CEngineObserver* pObserver);

// Why a start failed, as both front ends tell it (each in its own words).
enum class StartupFailure {
    NotConnected,     // no connection, or the catalogue could not be read
    ServerStructure,  // the server's folders are not as expected (3, -847)
    NotSigned,        // the files are not signed with the publisher's key
    KeyUnusable,      // the key named cannot be used
    OlderRelease,     // the signed files are of a lower serial than a release accepted before
    ExpiredRelease,   // the signed manifest has expired
    Version1Release,  // a format 1 manifest, once a format 2 one was accepted with the key
    ReleaseStateUnreadable,  // the file of the releases accepted cannot be read
};
StartupFailure StartupFailureOf(int nResult);

// The languages on offer: the language setting (string 5) "ALL" (or empty)
// offers every language of the catalogue; a letter fixes the language.
struct LanguageOffer {
    uint32_t nMask = 0;     // LanguageMask of the languages offered
    unsigned nCount = 0;    // how many; a choice is asked for only from 2 on
    char chWorking = 'E';   // the language when there is no choice
    bool bFixed = false;    // the setting names the one language (chWorking)
};
LanguageOffer OfferedLanguages(const CatalogueView* pCatalogue);
