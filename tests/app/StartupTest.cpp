// Start-up and the selection sequence, driven through the real dialogs
// (offscreen) against the loopback server.
#include "AppTestSupport.h"

#include "app/WindowObserver.h"
#include "engine/DownloadEngine.h"
#include "ui/LanguageDlg.h"
#include "ui/StatusDlg.h"

#include <algorithm>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace apptest;

namespace {

// A click toggles a check box. The selection opens with IDC_PRODUCT ticked, so clicking that one
// clears it, while a first click on IDC_MANUAL or IDC_DRV_R14 ticks it.
constexpr int IDC_PRODUCT = 1022;
constexpr int IDC_MANUAL = 1023;
constexpr int IDC_DRV_R14 = 1031;
constexpr int IDC_ACAD_DOWNLOAD = 1040;
constexpr int IDC_RADIO_ENG = 1001;
constexpr int IDC_RADIO_GER = 1002;

// Both texts are written out here instead of being loaded from the program, so that a change of
// wording there fails the tests. StrFormat puts the result code in place of %d.
const char kDirectoryText[] =
    "Error %d: The directory structure on the FTP server is not correct.\nPlease try again later and inform Harvane.";
const char kNotConnectedText[] =
    "Error %d: Your computer is not connected to the Internet.\n"
    "Please establish a connection and execute \"DOrevid.exe\" once again.";

// Makes a dialog handler that clicks the given controls in the order of the list. A button that
// ends the dialog, such as IDOK or IDC_BACK, therefore has to come last.
auto Click(std::initializer_list<int> ids)
{
    // The handler runs later, when its dialog opens, and by then the array behind the initializer
    // list is gone. The ids are copied into a vector that the lambda holds by value.
    std::vector<int> list(ids);
    return [list](CDialog* pDlg) {
        for (int nID : list)
            pDlg->ClickDlgItem(nID);
    };
}

// Adds nothing to AppTest. The tests use its m_pApp, m_server and m_sample, and loops that need a
// fresh start per case replace m_pApp themselves.
class StartupTest : public AppTest {};

// ---------------------------------------------------------------- Failed start

TEST_F(StartupTest, FailureTextNamesTheServerOnlyForThreeAndMinus847)
{
    // The value 4, right beside 3, and the large 12029 show that the directory text belongs to two
    // exact codes and not to a range or to all positive results.
    const struct {
        int nResult;
        const char* pszFormat;
    } cases[] = {
        {3, kDirectoryText},      {-847, kDirectoryText},   {-1, kNotConnectedText}, {-2, kNotConnectedText},
        {-3, kNotConnectedText},  {12029, kNotConnectedText}, {4, kNotConnectedText},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSetupApp::StartupFailureText(c.nResult), StrFormat(c.pszFormat, c.nResult)) << c.nResult;
}

// Each failed start shows one warning without owner, captioned with the
// application title, shows no dialog and keeps the engine for the destructor.
TEST_F(StartupTest, FailedStartShowsOneWarningAndEndsTheProgram)
{
    struct Case {
        const char* pszName;
        std::function<void(testsupport::TestServer&)> prepare;
        int nExpected;
        const char* pszCause;  // the line the message adds, after the catalogue's URL
    };
    // The cases differ in what the server holds when the program asks for netsetup.lib; prepare
    // puts it there, and nExpected is the number the message must carry.
    const std::vector<Case> cases = {
        {"empty catalogue",
         [](testsupport::TestServer& server) {
             // A well-formed catalogue without entries gets past the checksum, so the start fails
             // on the count with -847 and not with -2.
             const auto bytes = BuildCatalogue({});
             server.AddFile("/ftp/freedownload_713/netsetup.lib", std::string(bytes.begin(), bytes.end()));
         },
         -847, "the catalogue lists no files"},
        {"catalogue fails its checksum",
         [](testsupport::TestServer& server) {
             auto bytes = BuildCatalogue({MakeCatalogueEntry("qde.z", "qde.z", 10, 0, 0, 1)});
             // One bit is flipped after the catalogue was built, so its contents no longer agree
             // with the checksum made for them.
             bytes[10] ^= 0x01;
             server.AddFile("/ftp/freedownload_713/netsetup.lib", std::string(bytes.begin(), bytes.end()));
         },
         -2, "not a catalogue (bad checksum)"},
        {"an HTML page instead of the catalogue",
         [](testsupport::TestServer& server) {
             server.AddFile("/ftp/freedownload_713/netsetup.lib",
                            "<!DOCTYPE html>\n<html><body>Please log in to use this network.</body></html>\n");
         },
         -2, "not a catalogue (bad checksum): an HTML page"},
        {"no catalogue on the server", [](testsupport::TestServer&) {}, -1, "HTTP 404 Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        testsupport::TestServer server;
        c.prepare(server);
        SetStringOverride(IDS_SERVER_URL, server.BaseUrl().c_str());
        // The old application goes first, because its destructor still uses the engine that the
        // globals point to. Only then are the globals reset and a new application made, so no case
        // sees the state of the one before.
        delete m_pApp;
        ResetJobGlobals();
        m_pApp = new TestApp();
        DialogScript dialogs;
        BoxScript boxes;
        EXPECT_FALSE(m_pApp->InitInstance());
        // This one is an ASSERT because the next line reads the first call, which would not exist
        // if no box had been shown.
        ASSERT_EQ(boxes.Calls().size(), 1u);
        const MessageBoxCall call = boxes.Calls()[0];
        // The message of old, and what went wrong where on a line of its own.
        EXPECT_EQ(call.text, CSetupApp::StartupFailureText(c.nExpected) + "\n\n" + server.BaseUrl() +
                                 "/ftp/freedownload_713/netsetup.lib: " + c.pszCause);
        EXPECT_EQ(call.type, MB_ICONWARNING);
        EXPECT_EQ(call.owner, nullptr);
        EXPECT_EQ(call.caption, m_pApp->m_pszAppName);
        EXPECT_TRUE(dialogs.Shown().empty());
        EXPECT_NE(g_pEngine, nullptr);
        EXPECT_EQ(g_pStatusDlg, nullptr);
        EXPECT_EQ(g_hWorker, nullptr);
    }
}

TEST_F(StartupTest, ServerThatIsDownGivesTheNotConnectedMessage)
{
    // A port of 127.0.0.1 on which nothing listens.
    const int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(nSocket, 0);
    // The braces leave sin_port at zero, which makes bind pick a free port by itself.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    ASSERT_EQ(bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Overwrites address with what the socket was really bound to, so that sin_port now holds the
    // chosen port in network byte order.
    ASSERT_EQ(getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength), 0);
    // The socket was bound but never listened, and closing it gives the port up again. A
    // connection to that port is then refused at once instead of timing out.
    close(nSocket);
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    SetStringOverride(IDS_SERVER_URL, strUrl.c_str());
    DialogScript dialogs;
    BoxScript boxes;
    EXPECT_FALSE(m_pApp->InitInstance());
    ASSERT_EQ(boxes.Calls().size(), 1u);
    // A refused connection is reported as -3, whereas a server that answers with 404 gives -1.
    // Both lead to the same text with a different number and cause.
    EXPECT_EQ(boxes.Calls()[0].text, StrFormat(kNotConnectedText, -3) + "\n\n" + strUrl +
                                         "/ftp/freedownload_713/netsetup.lib: connection refused");
    EXPECT_EQ(boxes.Calls()[0].type, MB_ICONWARNING);
    EXPECT_TRUE(dialogs.Shown().empty());
}

// ---------------------------------------------------------------- Language scan

TEST_F(StartupTest, ScanCountsEachLanguageFileOnce)
{
    // Each row lists catalogue names with the mask ScanLanguages must return and the number it
    // must add to g_nLanguageCount. A language counts once however many entries name it: three
    // times qdg.z still gives one bit and one language.
    const struct {
        std::vector<const char*> names;
        uint32_t nMask;
        unsigned nCount;
    } cases[] = {
        {{"qde.z", "qddata.z"}, 0x0001, 1},
        {{"qdg.z"}, 0x0002, 1},
        {{"QDE.Z", "qde.z"}, 0x0001, 1},                       // one language in two spellings
        {{"qdcsam.z", "setupwe.pak", "qde", "qde.zz"}, 0, 0},  // no language file
        {{"qdt.z", "qdb.z", "qdw.z"}, 0x1000 | 0x0080 | 0x0800, 3},  // T is Taiwan's bit, never 0x0040
        {{"qdg.z", "qdg.z", "qdg.z", "qdi.z", "qdE.z"}, 0x0002 | 0x0008 | 0x0001, 3},  // parts of split files
        {{"qdf.z", "qdp.z", "qds.z", "qdc.z", "qdj.z", "qdk.z"}, 0x0004 | 0x0010 | 0x0020 | 0x0100 | 0x0200 | 0x0400, 6},
    };
    for (const auto& c : cases) {
        std::vector<CatalogueEntry> entries;
        // The first name gets ".001" appended and so does not end in ".z". The scan can find a
        // language only if it goes by the second name.
        for (const char* pszName : c.names)
            entries.push_back(MakeCatalogueEntry(std::string(pszName) + ".001", pszName, 1, 0, 0, 1));
        CatalogueView view;
        view.nCount = static_cast<int32_t>(entries.size());
        view.pEntries = entries.data();
        // The global borrows a view and entries that live in this loop pass, so it is set back to
        // null before they go out of scope.
        g_pCatalogue = &view;
        g_nLanguageCount = 5;  // the scan only adds to the count
        EXPECT_EQ(CSetupApp::ScanLanguages(), c.nMask) << c.names[0];
        // For the row with qdt.z, qdb.z and qdw.z the mask is 0x1880 and the count goes from 5 to
        // 8.
        EXPECT_EQ(g_nLanguageCount, 5 + c.nCount) << c.names[0];
        g_pCatalogue = nullptr;
    }

    // The view has no entries behind it. A count of -4 must be taken as none, giving an empty mask
    // and leaving the count at 0.
    CatalogueView negative;
    negative.nCount = -4;
    g_pCatalogue = &negative;
    g_nLanguageCount = 0;
    EXPECT_EQ(CSetupApp::ScanLanguages(), 0u);
    EXPECT_EQ(g_nLanguageCount, 0u);
    g_pCatalogue = nullptr;
}

// ---------------------------------------------------------------- Language setting

// The product chosen as it stands, the AutoCAD 2004 dialog answered OK, and
// the language dialog (when it comes) finished as it opens.
TEST_F(StartupTest, LanguageSettingDecidesTheLanguagePage)
{
    // A setting that names one language fixes the letter, sets the count to 1 and leaves the mask
    // at 0, even with two languages on the server. With "all" the mask and count come from the
    // scan, and the page appears only for more than one language. With "G" alone on the server the
    // mask is 0x0002, yet the letter stays 'E'.
    const struct {
        const char* pszSetting;  // nullptr: as shipped ("ALL")
        const char* pszLanguages;
        bool bLanguagePage;
        char chLetter;
        unsigned nCount;
        uint32_t nMask;
        const char* pszNextButton;
    } cases[] = {
        {nullptr, "EG", true, 'E', 2, 0x0003, "Next >"},
        {"all", "EG", true, 'E', 2, 0x0003, "Next >"},
        {"", "EGF", true, 'E', 3, 0x0007, "Next >"},
        {"g", "EG", false, 'G', 1, 0, "&Finish"},
        {"German", "EG", false, 'G', 1, 0, "&Finish"},
        {nullptr, "E", false, 'E', 1, 0x0001, "&Finish"},
        {nullptr, "G", false, 'E', 1, 0x0002, "&Finish"},  // the scan never picks the letter
        {nullptr, "", false, 'E', 0, 0, "Next >"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("setting ") + (c.pszSetting ? c.pszSetting : "(shipped)") + ", languages " +
                     c.pszLanguages);
        testsupport::TestServer server;
        SampleServer sample(server);
        sample.AddStandardTree(c.pszLanguages);
        SetStringOverride(IDS_SERVER_URL, server.BaseUrl().c_str());
        // A null setting takes the override away, so the program's own value applies again.
        SetStringOverride(IDS_LANGUAGE, c.pszSetting);
        delete m_pApp;
        ResetJobGlobals();
        m_pApp = new TestApp();

        DialogScript dialogs;
        std::string strNextButton;
        // The button text has to be read before the click, since the click ends the dialog. Its
        // wording shows whether the selection expects a language page, except in the last row,
        // where no language was found.
        dialogs.Expect(IDD_SELECTION, [&](CDialog* pDlg) {
            strNextButton = pDlg->GetDlgItemText(IDOK);
            pDlg->ClickDlgItem(IDOK);
        });
        dialogs.Expect(IDD_ACADFILES, Click({IDOK}));
        // The page is put in the script only where the table wants it. AllAnswered below then
        // fails if an expected page never came.
        if (c.bLanguagePage) {
            dialogs.Expect(IDD_LANGUAGE, [&](CDialog* pDlg) {
                // The dialog must be given the mask the scan found, because it can offer only the
                // languages it is told about.
                EXPECT_EQ(static_cast<CLanguageDlg*>(pDlg)->m_nLanguageMask, static_cast<int>(c.nMask));
                pDlg->ClickDlgItem(IDOK);
            });
        }
        BoxScript boxes;
        ASSERT_TRUE(m_pApp->StartAndSelect());
        EXPECT_TRUE(dialogs.AllAnswered());
        EXPECT_EQ(strNextButton, c.pszNextButton);
        EXPECT_EQ(g_chLanguage, c.chLetter);
        EXPECT_EQ(g_nLanguageCount, c.nCount);
        EXPECT_EQ(g_nLanguageMask, c.nMask);
        EXPECT_EQ(g_nItems, ITEM_PRODUCT_WIN);
        EXPECT_TRUE(boxes.Calls().empty());
    }
}

// ---------------------------------------------------------------- Selection sequence

TEST_F(StartupTest, OnlyDriversSkipBothFollowingDialogs)
{
    m_sample.AddStandardTree("EG");
    DialogScript dialogs;
    // The first click clears the product and the second ticks one driver, so neither the AutoCAD
    // 2004 question nor the language matters, although two languages are on the server.
    dialogs.Expect(IDD_SELECTION, Click({IDC_PRODUCT, IDC_DRV_R14, IDOK}));
    ASSERT_TRUE(m_pApp->StartAndSelect());
    EXPECT_EQ(dialogs.Shown(), std::vector<int>{IDD_SELECTION});
    EXPECT_EQ(g_nItems, ITEM_DRV_R14);
    EXPECT_EQ(g_chLanguage, 'E');
    EXPECT_EQ(g_bAcad2004Files, 0);
    // With the product cleared, the total is the size of gbnd14.exe alone.
    EXPECT_EQ(m_pApp->m_nTotalSize, static_cast<int>(m_sample.DriverData("gbnd14.exe").size()));
}

// Nothing ticked: the message, then the same dialog again with every size
// asked anew.
TEST_F(StartupTest, NothingChosenShowsTheMessageAndAsksAllSizesAgain)
{
    m_sample.AddStandardTree("EG");
    // Each size's answer takes a moment, as on a real link: on loopback an
    // answer can come before the next request starts, which then takes the
    // connection just freed.
    m_server.SetRequestHook([](const testsupport::RequestRecord& r) {
        if (r.method == "HEAD")
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
    });
    DialogScript dialogs;
    BoxScript boxes;
    // Clearing the product leaves nothing ticked, so OK leads to the message and to a second
    // selection dialog, which the next handler answers.
    dialogs.Expect(IDD_SELECTION, Click({IDC_PRODUCT, IDOK}));
    dialogs.Expect(IDD_SELECTION, [](CDialog* pDlg) {
        EXPECT_EQ(pDlg->IsDlgButtonChecked(IDC_PRODUCT), BST_UNCHECKED);
        EXPECT_EQ(pDlg->IsDlgButtonChecked(IDC_MANUAL), BST_UNCHECKED);
        EXPECT_EQ(pDlg->GetDlgItemText(1047), "0.00 MB");
        // Cancel ends the sequence, which is why StartAndSelect returns FALSE here, and not
        // because nothing was chosen the first time.
        pDlg->ClickDlgItem(IDCANCEL);
    });
    EXPECT_FALSE(m_pApp->StartAndSelect());
    EXPECT_TRUE(dialogs.AllAnswered());

    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "You must select at least one item to proceed!");
    EXPECT_EQ(boxes.Calls()[0].caption, "");
    EXPECT_EQ(boxes.Calls()[0].type, MB_ICONERROR);
    EXPECT_EQ(boxes.Calls()[0].owner, nullptr);

    // The list is in sorted order, because the paths of each pass are sorted before they are
    // compared with it.
    const std::vector<std::string> pass = {
        "/ftp/Docu/manual_E.pdf",   "/ftp/GBND/gbnd13.exe",      "/ftp/GBND/gbnd14.exe",
        "/ftp/GBND/gbnd2000.exe",   "/ftp/GBND/gbnd2004.exe",    "/ftp/GBND/gbndlt.exe",
        "/ftp/GBND/gbndlt2000.exe", "/ftp/GBND/gbndlt2002.exe",  "/ftp/GBND/gbndlt2004.exe",
    };
    // The catalogue, then the nine remote sizes of each pass, each once and
    // with HEAD. They travel together, so they may reach the server in
    // another order than they were sent in.
    const std::vector<std::string> paths = RequestPaths();
    // One request for the catalogue and two passes of nine sizes make 19. The slices below rely on
    // this number, so a wrong one stops the test here.
    ASSERT_EQ(paths.size(), 1 + 2 * pass.size());
    EXPECT_EQ(paths[0], "/ftp/freedownload_713/netsetup.lib");
    for (size_t n = 0; n < 2; ++n) {
        // Pass n starts at index 1 + 9n: the first covers requests 1 to 9, the second 10 to 18,
        // and index 0 is the catalogue.
        std::vector<std::string> asked(paths.begin() + 1 + n * pass.size(), paths.begin() + 1 + (n + 1) * pass.size());
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, pass) << "pass " << n + 1;
        // Requests on the same connection share the client's port, so the number of different
        // ports is the number of connections used. More than one proves that sizes were asked in
        // parallel, and three is the upper limit.
        std::set<int> connections;
        for (size_t i = 1 + n * pass.size(); i < 1 + (n + 1) * pass.size(); ++i)
            connections.insert(m_server.Requests()[i].remotePort);
        EXPECT_GT(connections.size(), 1u) << "pass " << n + 1 << " asked one size after the other";
        EXPECT_LE(connections.size(), 3u) << "pass " << n + 1;
    }
    for (const testsupport::RequestRecord& r : m_server.Requests())
        EXPECT_EQ(r.method, r.path == paths[0] ? "GET" : "HEAD") << r.path;
    EXPECT_EQ(g_pStatusDlg, nullptr);
}

// "< Back" returns to the selection as it was left; the AutoCAD 2004 dialog
// asks again and only its new answer counts.
TEST_F(StartupTest, BackKeepsTheChoicesAndAsksTheAutoCadQuestionAgain)
{
    m_sample.AddStandardTree("EG");
    DialogScript dialogs;
    // The product stays ticked and the manual joins it. The return after Back must show both
    // ticked.
    dialogs.Expect(IDD_SELECTION, Click({IDC_MANUAL, IDOK}));
    dialogs.Expect(IDD_ACADFILES, [](CDialog* pDlg) {
        EXPECT_EQ(pDlg->IsDlgButtonChecked(IDC_ACAD_DOWNLOAD), BST_UNCHECKED);  // nothing registered
        pDlg->ClickDlgItem(IDC_ACAD_DOWNLOAD);
        pDlg->ClickDlgItem(IDOK);
    });
    dialogs.Expect(IDD_LANGUAGE, Click({IDC_BACK}));
    dialogs.Expect(IDD_SELECTION, [](CDialog* pDlg) {
        EXPECT_EQ(pDlg->IsDlgButtonChecked(IDC_PRODUCT), BST_CHECKED);
        EXPECT_EQ(pDlg->IsDlgButtonChecked(IDC_MANUAL), BST_CHECKED);
        EXPECT_EQ(pDlg->IsDlgButtonChecked(IDC_DRV_R14), BST_UNCHECKED);
        pDlg->ClickDlgItem(IDOK);
    });
    dialogs.Expect(IDD_ACADFILES, [](CDialog* pDlg) {
        // A new dialog, preset from the registry again, not from the last answer.
        EXPECT_EQ(pDlg->IsDlgButtonChecked(IDC_ACAD_DOWNLOAD), BST_UNCHECKED);
        pDlg->ClickDlgItem(IDOK);
    });
    // Switching to German on the second visit proves that the language comes from the dialog that
    // was answered with OK.
    dialogs.Expect(IDD_LANGUAGE, Click({IDC_RADIO_GER, IDOK}));
    ASSERT_TRUE(m_pApp->StartAndSelect());
    EXPECT_TRUE(dialogs.AllAnswered());
    // The first pass had ticked the download and the second left it unticked, so a 1 here would be
    // the stale answer.
    EXPECT_EQ(g_bAcad2004Files, 0);
    EXPECT_EQ(g_nItems, ITEM_PRODUCT_WIN | ITEM_MANUAL_WIN);
    EXPECT_EQ(g_chLanguage, 'G');
}

// The AutoCAD 2004 files asked for, then Back, the product cleared and the
// manual chosen: no AutoCAD 2004 share anywhere, neither in the byte total
// nor in the job's steps.
TEST_F(StartupTest, AutoCadAnswerOfAnEarlierPassLeavesNoShare)
{
    m_sample.AddStandardTree("EG");
    DialogScript dialogs;
    dialogs.Expect(IDD_SELECTION, Click({IDOK}));
    dialogs.Expect(IDD_ACADFILES, Click({IDC_ACAD_DOWNLOAD, IDOK}));
    dialogs.Expect(IDD_LANGUAGE, [](CDialog* pDlg) {
        // The answer is already stored when the language page opens, so going back leaves a 1
        // behind that the next pass has to clear.
        EXPECT_EQ(g_bAcad2004Files, 1);
        pDlg->ClickDlgItem(IDC_BACK);
    });
    // Both clicks turn the earlier state round: the product goes off and the manual on. Without
    // the product no AutoCAD 2004 dialog comes, so no new answer can replace the old one.
    dialogs.Expect(IDD_SELECTION, Click({IDC_PRODUCT, IDC_MANUAL, IDOK}));
    dialogs.Expect(IDD_LANGUAGE, Click({IDC_RADIO_ENG, IDOK}));
    ASSERT_TRUE(m_pApp->StartAndSelect());
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(g_bAcad2004Files, 0);
    EXPECT_EQ(g_nItems, ITEM_MANUAL_WIN);
    const int nManual = static_cast<int>(m_sample.Manual().size());
    EXPECT_EQ(m_pApp->m_nTotalSize, nManual);

    // The job: one step, the byte total that of the manual alone.
    BoxScript boxes;
    LaunchRecord launches;
    // Stays at -1 if no box comes up while the status window exists, which the comparison with the
    // manual's size then reports.
    int64_t nTotalBytes = -1;
    // The total is taken while a box is open, since the status window is still there at that
    // moment and cannot be asked after the run.
    boxes.onBox = [&](const MessageBoxCall&) {
        if (g_pStatusDlg)
            nTotalBytes = g_pStatusDlg->m_nTotalBytes;
    };
    RunProgram([this] {
        m_pApp->StartDownload(RecordingJobThread);
        return TRUE;
    });
    g_pStatusDlg = nullptr;
    EXPECT_EQ(nTotalBytes, nManual);
    const auto events = JobEvents();
    ASSERT_FALSE(events.empty());
    // A share left over from the first pass would raise the number after the slash.
    EXPECT_EQ(events[0], "step 1/1");
}

// A thread that cannot be started: the message, and the status window stays
// until the user closes it, which it then does at once.
TEST_F(StartupTest, FailedThreadStartLeavesAnIdleStatusWindow)
{
    // With one language on the server and the product cleared, the selection is the only dialog to
    // script.
    m_sample.AddStandardTree("E");
    DialogScript dialogs;
    dialogs.Expect(IDD_SELECTION, Click({IDC_PRODUCT, IDC_DRV_R14, IDOK}));
    BoxScript boxes;
    ASSERT_TRUE(m_pApp->StartAndSelect());
    RunProgram([this, &boxes] {
        // The failure is switched on just around StartDownload, so nothing else in the run is kept
        // from starting a thread.
        SetCreateThreadFailure(true);
        m_pApp->StartDownload(RecordingJobThread);
        SetCreateThreadFailure(false);
        EXPECT_EQ(g_hWorker, nullptr);
        // The box is modal, so by the time StartDownload returns it has been shown and answered.
        EXPECT_EQ(boxes.Calls().size(), 1u);
        EXPECT_NE(g_pStatusDlg, nullptr);
        EXPECT_EQ(m_pApp->m_pMainWnd, g_pStatusDlg);
        EXPECT_TRUE(g_pStatusDlg->IsWindowVisible());
        // Posting only queues the message. It is handled once the message loop runs, after this
        // function has returned, so the checks above still see an open window.
        g_pStatusDlg->PostMessage(WM_CLOSE);  // the user closes the idle window
        return TRUE;
    });
    g_pStatusDlg = nullptr;
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "CreateThread error\n");
    EXPECT_EQ(boxes.Calls()[0].type, MB_OK);
    EXPECT_EQ(boxes.Calls()[0].caption, m_pApp->m_pszAppName);
    EXPECT_TRUE(JobEvents().empty());
    // The count covers all methods, so a download after the failed thread start would make it 2.
    EXPECT_EQ(m_server.CountRequests("/ftp/GBND/gbnd14.exe"), 1);  // the size query only
}

}  // namespace

// ---------------------------------------------------------------- The server and the engine's windows

TEST_F(StartupTest, ServerComesFromTheEnvironmentBeforeTheBuildSetting)
{
    // Takes away the override of the server address, so that built holds the value the program was
    // built with.
    SetStringOverride(IDS_SERVER_URL, nullptr);
    const std::string built = FindStringResource(IDS_SERVER_URL);
    // An unset and an empty variable both fall back to the built value. Trailing slashes are cut,
    // however many: "/mirror//" becomes "/mirror". A lone "/" stays as it is.
    const struct {
        const char* pszEnvironment;  // nullptr: not set
        std::string expected;
    } cases[] = {
        {nullptr, built},
        {"", built},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/mirror//", "http://127.0.0.1:8080/mirror"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszEnvironment ? c.pszEnvironment : "(unset)");
        if (c.pszEnvironment)
            setenv("DOREVID_SERVER", c.pszEnvironment, 1);
        else
            unsetenv("DOREVID_SERVER");
        EXPECT_EQ(CSetupApp::ServerUrl(), c.expected);
    }
    // The environment belongs to the whole process, so a value left behind would send later tests
    // to the wrong server.
    unsetenv("DOREVID_SERVER");

    // The engine is made for that server.
    m_sample.AddStandardTree("E");
    // The added slash must be trimmed before the product folder is appended, or the engine's
    // address would contain two slashes in a row.
    setenv("DOREVID_SERVER", (m_server.BaseUrl() + "/").c_str(), 1);
    ASSERT_EQ(m_pApp->ConnectToServer(), 0);
    EXPECT_EQ(g_pEngine->m_strProductUrl, m_server.BaseUrl() + "/" + LoadString(IDS_PRODUCT_FOLDER));
    unsetenv("DOREVID_SERVER");
}

TEST_F(StartupTest, ConnectingNoticeIsShownWhileTheCatalogueIsRead)
{
    m_sample.AddStandardTree("E");
    std::vector<std::pair<int, bool>> shown;
    // The notice is gone once ConnectToServer returns, so the hook notes its template and
    // visibility at the moment it is shown.
    CDialog::SetShowHook([&](CDialog* dlg) { shown.emplace_back(dlg->GetTemplateID(), dlg->IsWindowVisible()); });
    const int nResult = m_pApp->ConnectToServer();
    // The hook refers to the local list, so it is removed before the checks, where a failed ASSERT
    // would leave the function early.
    CDialog::SetShowHook(nullptr);
    EXPECT_EQ(nResult, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, IDD_CONNECTING);
    EXPECT_TRUE(shown[0].second);
}

TEST_F(StartupTest, EngineNewsReachTheStatusWindowAndTheErrorBox)
{
    constexpr int IDC_CURRENT_FILE = 1042;
    constexpr int IDC_DESTINATION = 1045;
    CWindowEngineObserver observer;
    // Made on the heap because the window deletes itself when it is destroyed.
    auto* pStatus = new CStatusDlg;
    pStatus->Create(IDD_STATUS);
    observer.SetStatusWindow(pStatus);

    observer.FileStarted("qde.z", "/home/user/QD_WIN_E");
    EXPECT_EQ(pStatus->GetDlgItemText(IDC_CURRENT_FILE), "qde.z");
    EXPECT_EQ(pStatus->GetDlgItemText(IDC_DESTINATION), "/home/user/QD_WIN_E");

    EXPECT_FALSE(observer.IsCancelled());
    // Sets the flag in the window directly. The observer keeps no copy of its own: IsCancelled
    // reads this one and ClearCancel resets it.
    pStatus->m_bCancel = 1;
    EXPECT_TRUE(observer.IsCancelled());
    observer.ClearCancel();
    EXPECT_EQ(pStatus->m_bCancel, 0);

    BoxScript boxes;
    const EngineFailure failure{"http://server.example/ftp/freedownload_713/setupwe.pak", "HTTP 404 Not Found"};
    observer.TransferFailed(-2, "setupwe.pak", failure);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    const MessageBoxCall box = boxes.Calls()[0];
    EXPECT_EQ(box.caption, "Transfer Error");
    EXPECT_EQ(box.type, MB_OK);
    EXPECT_EQ(box.owner, nullptr);
    // The text of string 11, and the cause on a line of its own.
    EXPECT_EQ(box.text, StrFormat(LoadString(IDS_TRANSFER_ERROR).c_str(), -2, "setupwe.pak") +
                            "\n\nhttp://server.example/ftp/freedownload_713/setupwe.pak: HTTP 404 Not Found");
    // The comparison above takes its format from the same string resource as the program. These
    // two checks show that the code and the file name really appear in the text.
    EXPECT_NE(box.text.find("Error: -2"), std::string::npos);
    EXPECT_NE(box.text.find("File: setupwe.pak"), std::string::npos);
    pStatus->DestroyWindow();  // deletes it
}
