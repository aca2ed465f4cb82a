// Shared pieces of the application tests: a sample server tree on the
// loopback test server, a scripted user who answers the dialogs and message
// boxes, a record of the programs started, and an application object whose
// start-up steps can be run one by one.
#pragma once

#include "ui/Globals.h"
#include "app/SetupApp.h"
#include "app/WindowJobHost.h"
#include "publish/CatalogueWriter.h"
#include "platform/window/Window.h"
#include "SameBytes.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace apptest {

constexpr const char* kProductPath = "/ftp/freedownload_713/";
constexpr const char* kDriverPath = "/ftp/GBND/";
constexpr const char* kDocsPath = "/ftp/Docu/";

using testsupport::SameBytes;

// Deterministic pseudo-random bytes, different for every seed text.
std::string SampleBytes(const std::string& strSeed, size_t nSize);

// A copy of the maker's server on the test server: the product package split
// into parts and listed in netsetup.lib, the manuals and driver installers.
class SampleServer {
public:
    explicit SampleServer(testsupport::TestServer& server) : m_server(server) {}

    // A file of the product package, split into parts of nPartSize bytes
    // (replacing one of the same name).
    void AddProductFile(const std::string& strName, const std::string& strData, size_t nPartSize = 8192);
    // netsetup.lib of every product file added so far.
    void PublishCatalogue();
    void AddDriver(const std::string& strName, const std::string& strData);
    void AddDoc(const std::string& strName, const std::string& strData);

    // The product package in the given language letters (archive with
    // setup.exe, readme.txt and a data member; language file), the data files
    // and qddataC7.z, the English manual (under both spellings the program
    // uses) and every driver installer; then the catalogue.
    void AddStandardTree(const std::string& strLanguages = "EG");

    // URL paths of the parts of a product file, in part order.
    std::vector<std::string> PartPaths(const std::string& strName) const;
    // The catalogue's entries as PublishCatalogue lists them, and the bytes
    // of each entry's part, in the same order (what a manifest describes).
    const std::vector<CatalogueEntry>& Entries() const { return m_entries; }
    const std::vector<std::string>& EntryData() const { return m_entryData; }
    // The content of a product file or of a member of its archive.
    const std::string& ProductData(const std::string& strName) const { return m_product.at(strName); }
    const std::string& SetupExe(char chLanguage) const { return m_setupExe.at(chLanguage); }
    const std::string& DriverData(const std::string& strName) const { return m_drivers.at(strName); }
    const std::string& Manual() const { return m_manual; }

private:
    testsupport::TestServer& m_server;
    std::vector<CatalogueEntry> m_entries;
    std::vector<std::string> m_entryData;  // beside m_entries
    std::map<std::string, std::string> m_product;
    std::map<std::string, std::vector<std::string>> m_parts;
    std::map<char, std::string> m_setupExe;
    std::map<std::string, std::string> m_drivers;
    std::string m_manual;
};

// Answers the modal dialogs in the order a test expects them and records
// every dialog shown. A dialog that is not expected is cancelled and fails
// the test.
class DialogScript {
public:
    DialogScript();
    ~DialogScript();
    void Expect(int nTemplate, std::function<void(CDialog*)> answer);
    // Modal templates in the order they were shown.
    std::vector<int> Shown() const;
    bool AllAnswered() const { return m_pending.empty(); }

private:
    struct Step {
        int nTemplate;
        std::function<void(CDialog*)> answer;
    };
    std::vector<Step> m_pending;
    std::vector<int> m_shown;
};

// Answers message boxes: the first rule whose text occurs in the box's text
// gives the answer; otherwise IDOK for an OK box and IDNO for a question.
// Records every box; onBox, when set, runs first (on the window thread).
class BoxScript {
public:
    BoxScript();
    ~BoxScript();
    void Answer(const std::string& strTextPart, int nAnswer) { m_rules.push_back({strTextPart, nAnswer}); }
    std::vector<MessageBoxCall> Calls() const;
    // Boxes whose text contains strTextPart.
    int Count(const std::string& strTextPart) const;
    std::function<void(const MessageBoxCall&)> onBox;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, int>> m_rules;
    std::vector<MessageBoxCall> m_calls;
};

// Records the programs the job starts instead of starting them.
class LaunchRecord {
public:
    LaunchRecord();
    ~LaunchRecord();
    std::vector<std::vector<std::string>> Launches() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_launches;
};

// What the download job told its host, in order: "step N/M", "top", "show",
// "hide", "ask CAPTION", "tell CAPTION", "run CMDLINE", "end". The job runs
// with the interactive host (status window, message boxes, WinExec); the
// record is taken on the way.
std::vector<std::string> JobEvents();
void ClearJobEvents();
// Runs on the worker thread with each event before the interactive host acts
// on it.
void SetJobEventHook(std::function<void(const std::string&)> hook);
// The worker's thread function for these tests: the real job with a
// recording interactive host.
DWORD RecordingJobThread(void*);

// The application object with its start-up steps reachable one by one.
// When m_init is set, InitInstance runs it instead of the real start-up, so
// that a test can run the framework (AfxWinMain) around a part of it.
class TestApp : public CSetupApp {
public:
    using CSetupApp::MakeJobDescription;
    using CSetupApp::RunSelectionSequence;
    using CSetupApp::StartAndSelect;
    using CSetupApp::StartDownload;
    BOOL InitInstance() override { return m_init ? m_init() : CSetupApp::InitInstance(); }
    std::function<BOOL()> m_init;
};

// Common set-up: fresh globals, a fresh private download folder
// ($DOREVID_TEMP), an empty Wine prefix (no AutoCAD registered), English
// locale, the server URL pointing at the test server, string 5 as shipped,
// retries that wait milliseconds ($DOREVID_RETRY_DELAY_MS).
class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The download folder, ending with '/'.
    const std::string& Temp() const { return m_strTemp; }
    std::string ReadLocal(const std::string& strRelative) const;
    bool LocalExists(const std::string& strRelative) const;

    // Creates the engine against the test server into g_pEngine (owned by
    // app from then on); fails the test when it does not connect.
    void Connect();
    // Runs the framework as main does (AfxWinMain) with init as the
    // application's InitInstance: the message loop runs when it returns TRUE,
    // until the main window is gone. Returns the exit code.
    int RunProgram(std::function<BOOL()> init);
    // Starts the status window and the recording job for the globals as they
    // are, then runs the message loop until the window is gone. Checks that
    // the worker has ended.
    void RunJob(int nTotalSize = 0);

    // Request paths in the order the server saw them.
    std::vector<std::string> RequestPaths() const;

    testsupport::TestServer m_server;
    SampleServer m_sample{m_server};
    TestApp* m_pApp = nullptr;  // made in SetUp, deleted in TearDown

private:
    std::string m_strTemp;
    std::string m_strWinePrefix;
};

}  // namespace apptest
