// CSetupApp: the application object. InitInstance is the interactive front
// of the program: it connects and loads the catalogue, works out the
// languages on offer, leads the user through the selection dialogs, turns the
// choice into the job description and starts the download job with the
// status window as the main window.
#pragma once

#include "app/WindowObserver.h"
#include "engine/DownloadEngine.h"
#include "items/Items.h"
#include "job/StartUp.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"

#include <cstdint>
#include <string>

class CSetupApp : public CWinApp {
public:
    CSetupApp();
    ~CSetupApp() override;

    BOOL InitInstance() override;

    // The LanguageMask of the language files in the catalogue (g_pCatalogue);
    // adds one to g_nLanguageCount for each language found.
    static uint32_t ScanLanguages();

    // The server's base URL: $DOREVID_SERVER when it is set (without closing
    // '/'), else string 1, the build's setting.
    static std::string ServerUrl();

    // Creates the engine into g_pEngine with the settings of the
    // environment (job/StartUp.h), which connects and reads the catalogue,
    // telling the windows of this program what it does, and with the
    // publisher's key checks the signed manifest. Returns the engine's start
    // result, or STARTUP_KEY_UNUSABLE (and no engine) when a key is named
    // that cannot be used.
    int ConnectToServer();
    static constexpr int STARTUP_KEY_UNUSABLE = ::STARTUP_KEY_UNUSABLE;

    // The language setting (string 5): every language of the catalogue into
    // g_nLanguageMask, or the one language it names as the working letter.
    void ApplyLanguageSetting();

    // Commands sent to the application object; TRUE when the message map has
    // an entry for nID (only ID_HELP, which goes to CWinApp::OnHelp).
    BOOL OnCmdMsg(UINT nID);

    // The working choices of the selection sequence, kept from one pass to
    // the next so that the selection dialog comes back as it was left: the
    // state of each item's check box (0 or 1, in the order of
    // g_downloadItems; the product ticked at start) and the product's radio.
    int m_bChosen[DOWNLOAD_ITEM_COUNT] = {};
    int m_bProductWin = 0;
    char m_chLanguage = 'E';
    int64_t m_nTotalSize = 0;  // of the chosen items, as the selection dialog last computed it

    // The working choice of an item's check box.
    int& Chosen(const DownloadItemInfo& item) { return m_bChosen[&item - g_downloadItems]; }
    // Sets the working choices to their values at start.
    void ResetChoices();

    // The text of the start-up message for a failed connection or
    // catalogue, for files not signed by the publisher, and for a key that
    // cannot be used (the last ConnectToServer's).
    static std::string StartupFailureText(int nResult);
    // The same with the failure's "URL: cause" on a line of its own after a
    // blank one: the message the program shows.
    static std::string StartupFailureText(int nResult, const EngineFailure& failure);

protected:
    // The start-up up to the download: connect, work out the languages, run
    // the selection sequence and make the job description. FALSE when the
    // program is to end (after the start-up message, or a cancel).
    BOOL StartAndSelect();
    // Passes of the selection dialogs until the choice is valid: TRUE with a
    // choice, FALSE when the user cancelled one of them.
    BOOL RunSelectionSequence();
    // The working choices into g_nItems and g_chLanguage.
    void MakeJobDescription();
    // The status window as the main window, and the worker thread running
    // pfnJob (the download job).
    void StartDownload(LPTHREAD_START_ROUTINE pfnJob);

private:
    // The engine's notices and transfer errors in the program's windows.
    CWindowEngineObserver m_engineObserver;

    struct CommandEntry {
        UINT nID;
        void (CWinApp::*pfn)();
    };
    static const CommandEntry s_commandMap[];
};
