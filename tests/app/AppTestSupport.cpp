#include "AppTestSupport.h"

#include "app/WindowJobTexts.h"
#include "job/DownloadJob.h"
#include "publish/PakWriter.h"
#include "engine/DownloadEngine.h"
#include "platform/system/System.h"
#include "ui/StatusDlg.h"

#include "TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace apptest {

// The seed text goes through std::seed_seq into std::mt19937, whose output the standard fixes, so
// the same text and size give the same bytes on every run. The low byte of each number is kept.
std::string SampleBytes(const std::string& strSeed, size_t nSize)
{
    std::seed_seq seq(strSeed.begin(), strSeed.end());
    std::mt19937 rng(seq);
    std::string out(nSize, '\0');
    for (char& ch : out)
        ch = static_cast<char>(rng() & 0xFF);
    return out;
}

// ---------------------------------------------------------------- SampleServer

void SampleServer::AddProductFile(const std::string& strName, const std::string& strData, size_t nPartSize)
{
    m_product[strName] = strData;
    std::vector<std::string>& paths = m_parts[strName];
    paths.clear();
    // A file added again replaces the earlier one in the catalogue.
    for (size_t i = m_entries.size(); i-- > 0;) {
        // The walk goes from the back, so an erase moves only entries already visited. Both
        // vectors lose the same index, which keeps the bytes of a part beside its entry.
        if (strName == m_entries[i].szFileName) {
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            m_entryData.erase(m_entryData.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // With the default part size, 20000 bytes become parts of 8192, 8192 and 3616 bytes. New parts
    // go to the end of the catalogue order, also those of a replaced file.
    for (const FilePart& part : SplitIntoParts(strName, strData.data(), strData.size(), nPartSize)) {
        m_entries.push_back(part.entry);
        m_entryData.push_back(strData.substr(part.nOffset, part.nLength));
        const std::string strPath = std::string(kProductPath) + part.entry.szPartName;
        paths.push_back(strPath);
        m_server.AddFile(strPath, strData.substr(part.nOffset, part.nLength));
    }
}

// Must follow the last AddProductFile: the server keeps the catalogue of the previous call until
// this one builds a new one from m_entries.
void SampleServer::PublishCatalogue()
{
    const std::vector<unsigned char> bytes = BuildCatalogue(m_entries);
    m_server.AddFile(std::string(kProductPath) + "netsetup.lib", std::string(bytes.begin(), bytes.end()));
}

void SampleServer::AddDriver(const std::string& strName, const std::string& strData)
{
    m_drivers[strName] = strData;
    m_server.AddFile(std::string(kDriverPath) + strName, strData);
}

void SampleServer::AddDoc(const std::string& strName, const std::string& strData)
{
    m_server.AddFile(std::string(kDocsPath) + strName, strData);
}

void SampleServer::AddStandardTree(const std::string& strLanguages)
{
    for (char chLanguage : strLanguages) {
        const std::string strLetter(1, chLanguage);
        std::string strSetup = "MZ" + SampleBytes("setup.exe " + strLetter, 5000);
        m_setupExe[chLanguage] = strSetup;
        std::string strReadme;
        for (int i = 0; i < 300; ++i)
            strReadme += "QD Duoplan, language " + strLetter + ": line " + std::to_string(i) + "\n";
        const std::string strArchive = BuildPakArchive({
            {"setup.exe", strSetup, PAK_MODE_STORE},
            {"readme.txt", strReadme, PAK_MODE_CODE},
            {"data1.cab", SampleBytes("cab " + strLetter, 20000), PAK_MODE_AUTO},
        });
        EXPECT_FALSE(strArchive.empty());
        AddProductFile("setupw" + strLetter + ".pak", strArchive);
        // Language files are listed in lower case, as the maker lists them.
        std::string strLanguageFile = "qd" + strLetter + ".z";
        for (char& ch : strLanguageFile)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The letter sets the length: E gives 12000 + 4 * 1000 = 16000 bytes in two parts, G gives
        // 18000 in three.
        AddProductFile(strLanguageFile, SampleBytes(strLanguageFile, 12000 + 1000 * (chLanguage - 'A')));
    }
    AddProductFile("qdcsam.z", SampleBytes("qdcsam", 9000));
    // Exactly two full parts, the case without a shorter last one.
    AddProductFile("qdmsam.z", SampleBytes("qdmsam", 8192 * 2));
    AddProductFile("qddata.z", SampleBytes("qddata", 40000));
    AddProductFile("qddataC6.z", SampleBytes("qddataC6", 7000));
    AddProductFile("qddataC7.z", SampleBytes("qddataC7", 21000));
    PublishCatalogue();

    // The manual as the size query and the download ask for it, and as the
    // English fall-back asks for it.
    m_manual = "%PDF-1.4\n" + SampleBytes("manual", 10000) + "\n%%EOF\n";
    AddDoc("manual_E.pdf", m_manual);
    AddDoc("manual_e.pdf", m_manual);

    // Installers under the names the downloads use and, for the LT ones,
    // the lower-case names the size queries use.
    const char* kInstallers[][2] = {
        {"gbnd2000.exe", nullptr},         {"gbnd2004.exe", nullptr},
        {"gbnd14.exe", nullptr},           {"gbnd13.exe", nullptr},
        {"gbndLT.exe", "gbndlt.exe"},      {"gbndLT2000.exe", "gbndlt2000.exe"},
        {"gbndLT2002.exe", "gbndlt2002.exe"}, {"gbndLT2004.exe", "gbndlt2004.exe"},
    };
    size_t nSize = 9000;
    for (const auto& names : kInstallers) {
        const std::string strData = "MZ" + SampleBytes(names[0], nSize);
        nSize += 1500;
        // Both spellings get the same bytes, while the installers differ in length from one
        // another: 9002 bytes with the two leading letters, then 10502 and so on.
        AddDriver(names[0], strData);
        if (names[1])
            AddDriver(names[1], strData);
    }
}

std::vector<std::string> SampleServer::PartPaths(const std::string& strName) const
{
    auto it = m_parts.find(strName);
    // An unknown name gives an empty list, where ProductData would throw from map::at.
    return it == m_parts.end() ? std::vector<std::string>{} : it->second;
}

// ---------------------------------------------------------------- DialogScript

DialogScript::DialogScript()
{
    CDialog::SetShowHook([this](CDialog* pDlg) {
        if (!pDlg->IsModal())
            return;  // the connecting notice and the status window
        m_shown.push_back(pDlg->GetTemplateID());
        // Only the front step is compared: a dialog expected later counts as unexpected now, and
        // the queue stays as it is.
        if (m_pending.empty() || m_pending.front().nTemplate != pDlg->GetTemplateID()) {
            ADD_FAILURE() << "dialog " << pDlg->GetTemplateID() << " was not expected here";
            pDlg->EndDialog(IDCANCEL);
            return;
        }
        // The step leaves the queue before its answer runs, since the answer may bring up a
        // further modal dialog and so enter this hook again.
        Step step = std::move(m_pending.front());
        m_pending.erase(m_pending.begin());
        step.answer(pDlg);
    });
}

DialogScript::~DialogScript()
{
    CDialog::SetShowHook(nullptr);
}

void DialogScript::Expect(int nTemplate, std::function<void(CDialog*)> answer)
{
    m_pending.push_back({nTemplate, std::move(answer)});
}

std::vector<int> DialogScript::Shown() const
{
    return m_shown;
}

// ---------------------------------------------------------------- BoxScript

BoxScript::BoxScript()
{
    SetMessageBoxResponder([this](const MessageBoxCall& call) {
        // Called before the lock is taken, so onBox may use Calls or Count although the mutex is
        // not recursive. The box is not yet in m_calls then.
        if (onBox)
            onBox(call);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        for (const auto& rule : m_rules) {
            if (call.text.find(rule.first) != std::string::npos)
                return rule.second;
        }
        // The low four bits name the button set and the icon bits lie above them: MB_ICONQUESTION
        // | MB_YESNO is 0x24, which leaves 4, MB_YESNO.
        return (call.type & 0xF) == MB_YESNO ? IDNO : IDOK;
    });
}

BoxScript::~BoxScript()
{
    SetMessageBoxResponder(nullptr);
}

std::vector<MessageBoxCall> BoxScript::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

int BoxScript::Count(const std::string& strTextPart) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const MessageBoxCall& call : m_calls)
        n += call.text.find(strTextPart) != std::string::npos;
    return n;
}

// ---------------------------------------------------------------- LaunchRecord

LaunchRecord::LaunchRecord()
{
    SetLaunchRecorder([this](const std::vector<std::string>& argv) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_launches.push_back(argv);
    });
}

LaunchRecord::~LaunchRecord()
{
    SetLaunchRecorder(nullptr);
}

std::vector<std::vector<std::string>> LaunchRecord::Launches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_launches;
}

// ---------------------------------------------------------------- Job events

namespace {

// Guards g_events and g_eventHook, which the worker uses through Record while the test's own
// thread reads or sets them.
std::mutex g_eventMutex;
std::vector<std::string> g_events;
std::function<void(const std::string&)> g_eventHook;

void Record(const std::string& strEvent)
{
    // The hook is copied under the lock and called after it, so it may itself call JobEvents or
    // SetJobEventHook without a deadlock. The event is already in the list by then.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_eventMutex);
        g_events.push_back(strEvent);
        hook = g_eventHook;
    }
    if (hook)
        hook(strEvent);
}

class CRecordingHost : public CWindowJobHost {
public:
    using CWindowJobHost::CWindowJobHost;
    void SetStep(int nStep, int nSteps) override
    {
        Record("step " + std::to_string(nStep) + "/" + std::to_string(nSteps));
        CWindowJobHost::SetStep(nStep, nSteps);
    }
    void BringStatusToTop() override
    {
        Record("top");
        CWindowJobHost::BringStatusToTop();
    }
    void ShowStatus(int nCmdShow) override
    {
        Record(nCmdShow == SW_HIDE ? "hide" : "show");
        CWindowJobHost::ShowStatus(nCmdShow);
    }
    bool Ask(JobQuestion nQuestion, const JobMessage& message) override
    {
        const char* pszCaption = WindowQuestionBox(nQuestion, message).pszCaption;
        Record(std::string("ask ") + (pszCaption ? pszCaption : AfxGetAppName()));
        return CWindowJobHost::Ask(nQuestion, message);
    }
    void Tell(JobNote nNote, const JobMessage& message) override
    {
        const char* pszCaption = WindowNoteBox(nNote, message).pszCaption;
        Record(std::string("tell ") + (pszCaption ? pszCaption : AfxGetAppName()));
        CWindowJobHost::Tell(nNote, message);
    }
    UINT Run(const char* lpszCmdLine) override
    {
        Record(std::string("run ") + lpszCmdLine);
        return CWindowJobHost::Run(lpszCmdLine);
    }
    void EndJob() override
    {
        Record("end");
        CWindowJobHost::EndJob();
    }
};

}  // namespace

std::vector<std::string> JobEvents()
{
    std::lock_guard<std::mutex> lock(g_eventMutex);
    return g_events;
}

void ClearJobEvents()
{
    std::lock_guard<std::mutex> lock(g_eventMutex);
    g_events.clear();
}

void SetJobEventHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(g_eventMutex);
    g_eventHook = std::move(hook);
}

DWORD RecordingJobThread(void*)
{
    CRecordingHost host(g_pStatusDlg);
    RunDownloadJobOfGlobals(host);
    return 0;
}

// ---------------------------------------------------------------- AppTest

void AppTest::SetUp()
{
    ResetJobGlobals();
    ClearJobEvents();
    SetJobEventHook(nullptr);

    m_strTemp = testfiles::MakeTempDir("dorevid-app-test.");
    ASSERT_FALSE(m_strTemp.empty());
    // ReadLocal and LocalExists append to this text directly, so the slash must be there.
    m_strTemp += "/";
    m_strWinePrefix = testfiles::MakeTempDir("dorevid-app-wine.");
    ASSERT_FALSE(m_strWinePrefix.empty());
    setenv("DOREVID_TEMP", m_strTemp.c_str(), 1);
    setenv("WINEPREFIX", m_strWinePrefix.c_str(), 1);
    setenv("LANG", "C", 1);
    // LC_ALL and LC_MESSAGES outrank LANG and would bring back the language of whoever runs the
    // tests.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("DOREVID_SERVER");
    // The program's retries, with waits of milliseconds instead of seconds.
    setenv("DOREVID_RETRY_DELAY_MS", "10", 1);
    SetStringOverride(IDS_SERVER_URL, m_server.BaseUrl().c_str());
    SetStringOverride(IDS_LANGUAGE, nullptr);
    m_pApp = new TestApp();
}

void AppTest::TearDown()
{
    // Comes first, because the worker must have ended before the globals are reset and the folders
    // go. After a SetUp that failed early the pointer is null and the delete does nothing.
    delete m_pApp;  // deletes the engine and joins the worker
    m_pApp = nullptr;
    ResetJobGlobals();
    SetJobEventHook(nullptr);
    SetStringOverride(IDS_SERVER_URL, nullptr);
    SetStringOverride(IDS_LANGUAGE, nullptr);
    SetCreateThreadFailure(false);
    std::error_code ec;
    fs::remove_all(m_strTemp, ec);
    fs::remove_all(m_strWinePrefix, ec);
}

std::string AppTest::ReadLocal(const std::string& strRelative) const
{
    // A file that cannot be opened yields an empty string, the same as an empty file; LocalExists
    // tells the two apart.
    std::ifstream in(m_strTemp + strRelative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool AppTest::LocalExists(const std::string& strRelative) const
{
    std::error_code ec;
    return fs::exists(m_strTemp + strRelative, ec);
}

void AppTest::Connect()
{
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(m_pApp->ConnectToServer(), 0) << "the engine did not connect to the test server";
}

int AppTest::RunProgram(std::function<BOOL()> init)
{
    static char szName[] = "app_tests";
    static char* argv[] = {szName, nullptr};
    m_pApp->m_init = std::move(init);
    const int nExit = AfxWinMain(1, argv);
    // Cleared so that a later InitInstance does not call a lambda whose captured variables may be
    // gone.
    m_pApp->m_init = nullptr;
    return nExit;
}

void AppTest::RunJob(int nTotalSize)
{
    m_pApp->m_nTotalSize = nTotalSize;
    RunProgram([this] {
        m_pApp->StartDownload(RecordingJobThread);
        return TRUE;
    });
    ASSERT_NE(g_hWorker, nullptr);
    // The window is gone only after the worker ended.
    DWORD dwExitCode = STILL_ACTIVE;
    // The start value is not 0, so a call that leaves it unset cannot pass for a normal exit.
    EXPECT_TRUE(GetExitCodeThread(g_hWorker, &dwExitCode));
    EXPECT_EQ(dwExitCode, 0u);
    g_pStatusDlg = nullptr;  // it deleted itself
}

std::vector<std::string> AppTest::RequestPaths() const
{
    std::vector<std::string> paths;
    for (const testsupport::RequestRecord& r : m_server.Requests())
        paths.push_back(r.path);
    return paths;
}

}  // namespace apptest
