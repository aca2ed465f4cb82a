// The download job end to end: the real engine against the loopback server
// with a sample tree, the real status window (offscreen), the questions
// answered and the launches recorded through the test seams.
#include "AppTestSupport.h"

#include "job/DownloadJob.h"
#include "engine/DownloadEngine.h"
#include "publish/PakWriter.h"
#include "ui/StatusDlg.h"

#include <filesystem>

#include <sys/stat.h>

using namespace apptest;

namespace {

// The driver box and the product box both contain this sentence, so one BoxScript rule answers
// both.
const char kRunQuestion[] = "Do you want to run the installation?";
const char kManualQuestion[] =
    "The manual for ZOVEV does not exist in the selected language.\n"
    "Do you want to download the English manual instead?";

// Builds the form a path has in the job's command lines. Nothing inside the text is escaped, so it
// suits plain paths only.
std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// Serves the product in E and G but the manual in E only, so choosing G leads to the question
// about the English manual. Folders, environment and server content last through a whole test,
// also across Restart.
class JobTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_sample.AddStandardTree("EG");
    }

    // A new application object and engine, as a second run of the program.
    void Restart()
    {
        // The old application goes first because deleting it ends the engine and the worker, which
        // use the globals reset below. What lies in the download folder and on the server stays,
        // so a second run finds the files of the first. A test has to connect and set its items
        // again afterwards.
        delete m_pApp;
        ResetJobGlobals();
        ClearJobEvents();
        m_pApp = new TestApp();
    }

    // Boxes with a null caption are recorded under the application's name, which the expectations
    // take from here.
    std::string AppTitle() const { return m_pApp->m_pszAppName; }
};

TEST_F(JobTest, OnlyR14IsOneStepWithItsQuestionAndNoClosingActions)
{
    // Yes starts the installer at once; No leads to a second box that says where the file lies.
    for (int nAnswer : {IDYES, IDNO}) {
        SCOPED_TRACE(nAnswer == IDYES ? "answered Yes" : "answered No");
        Restart();
        Connect();
        g_nItems = ITEM_DRV_R14;
        BoxScript boxes;
        boxes.Answer(kRunQuestion, nAnswer);
        LaunchRecord launches;
        RunJob();

        const std::string strFolder = Temp() + "GBND14";
        // The status window is hidden before the question and once more before the end, although
        // nothing has shown it again in between.
        std::vector<std::string> expected = {"step 1/1", "top", "show", "hide", "ask GBND Setup"};
        if (nAnswer == IDYES)
            expected.push_back("run " + Quoted(strFolder + "/gbnd14.exe"));
        else
            expected.push_back("tell GBND Setup");
        expected.insert(expected.end(), {"hide", "end"});
        EXPECT_EQ(JobEvents(), expected);

        EXPECT_TRUE(SameBytes(ReadLocal("GBND14/gbnd14.exe"), m_sample.DriverData("gbnd14.exe")));
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), nAnswer == IDYES ? 1u : 2u);
        EXPECT_EQ(calls[0].text,
                  "The download of the installation files is complete.\n\nDo you want to run the installation?");
        EXPECT_EQ(calls[0].caption, "GBND Setup");
        EXPECT_EQ(calls[0].type, MB_ICONQUESTION | MB_YESNO);
        // The status window is already hidden when the question comes up, and it does not own the
        // box.
        EXPECT_EQ(calls[0].owner, nullptr);
        if (nAnswer == IDYES) {
            // The event holds the quoted command line, the launch record the arguments split from
            // it, without the quotes.
            EXPECT_EQ(launches.Launches(), std::vector<std::vector<std::string>>{{strFolder + "/gbnd14.exe"}});
        } else {
            EXPECT_EQ(calls[1].text, "The downloaded file reside in directory:\n" + strFolder +
                                         "\n\nYou can start the installation by executing GBND14.EXE");
            EXPECT_EQ(calls[1].caption, "GBND Setup");
            EXPECT_EQ(calls[1].type, MB_OK);
            EXPECT_TRUE(launches.Launches().empty());
        }
    }
}

// Product with the AutoCAD 2004 files, the manual and two drivers: ten
// steps, the package 1 to 7, the manual 8, the drivers 9 and 10.
TEST_F(JobTest, FullJobNumbersTenStepsAndEndsWithTheClosingActions)
{
    Connect();
    g_nItems = ITEM_PRODUCT_WIN | ITEM_MANUAL_WIN | ITEM_DRV_2000 | ITEM_DRV_R14;
    // Adds qddataC7.z to the package and with it a seventh step; without this flag the product
    // takes six.
    g_bAcad2004Files = 1;
    BoxScript boxes;
    boxes.Answer(kRunQuestion, IDYES);
    LaunchRecord launches;
    RunJob();

    const std::string strProduct = Temp() + "QD_WIN_E/";
    const std::string strManual = Temp() + "ManualWIN_E";
    // The package brings the window up once, at its first step, and leaves it up for the manual.
    // The manual and each driver bring it up and hide it themselves. A driver's question comes
    // right after its own step, while the product's question and the manual's message wait until
    // all steps are done.
    const std::vector<std::string> expected = {
        "step 1/10", "top", "show", "step 2/10", "step 3/10", "step 4/10", "step 5/10", "step 6/10", "step 7/10",
        "step 8/10", "top", "show", "hide",
        "step 9/10", "top", "show", "hide", "ask GBND Setup", "run " + Quoted(Temp() + "GBND2000/gbnd2000.exe"),
        "step 10/10", "top", "show", "hide", "ask GBND Setup", "run " + Quoted(Temp() + "GBND14/gbnd14.exe"),
        "hide", "ask " + AppTitle(), "run " + Quoted(strProduct + "setup.exe"),
        "tell " + AppTitle(), "run explorer.exe " + Quoted(strManual),
        "end",
    };
    EXPECT_EQ(JobEvents(), expected);

    for (const char* pszName : {"setupwE.pak", "qde.z", "qdcsam.z", "qdmsam.z", "qddata.z", "qddataC6.z", "qddataC7.z"})
        EXPECT_TRUE(SameBytes(ReadLocal(std::string("QD_WIN_E/") + pszName), m_sample.ProductData(pszName))) << pszName;
    EXPECT_TRUE(SameBytes(ReadLocal("QD_WIN_E/setup.exe"), m_sample.SetupExe('E')));
    EXPECT_TRUE(LocalExists("QD_WIN_E/readme.txt"));
    EXPECT_TRUE(LocalExists("QD_WIN_E/data1.cab"));
    EXPECT_TRUE(SameBytes(ReadLocal("ManualWIN_E/manual_E.pdf"), m_sample.Manual()));
    EXPECT_TRUE(SameBytes(ReadLocal("GBND2000/gbnd2000.exe"), m_sample.DriverData("gbnd2000.exe")));

    // The order is that of the run events above. explorer.exe gets the folder as an argument of
    // its own.
    const std::vector<std::vector<std::string>> expectedLaunches = {
        {Temp() + "GBND2000/gbnd2000.exe"},
        {Temp() + "GBND14/gbnd14.exe"},
        {strProduct + "setup.exe"},
        {"explorer.exe", strManual},
    };
    EXPECT_EQ(launches.Launches(), expectedLaunches);

    const auto calls = boxes.Calls();
    // Two driver questions, the product question and the place of the manual, in this order; the
    // indexes below rely on it.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].caption, AppTitle());
    EXPECT_EQ(calls[2].type, MB_ICONQUESTION | MB_YESNO);
    EXPECT_EQ(calls[3].text, "The downloaded manual resides in directory:\n" + strManual);
    EXPECT_EQ(calls[3].caption, AppTitle());
    EXPECT_EQ(calls[3].type, MB_OK);
    EXPECT_EQ(calls[3].owner, nullptr);
    EXPECT_EQ(boxes.Count("Transfer Error"), 0);
}

// Language G: its own folder, its archive and language file, nothing of E.
TEST_F(JobTest, ProductInGermanUsesItsOwnFolderAndFiles)
{
    // The order of the answers matters: the first pass downloads everything, and the second
    // expects those files on disk.
    for (int nAnswer : {IDYES, IDNO}) {
        SCOPED_TRACE(nAnswer == IDYES ? "answered Yes" : "answered No");
        Restart();
        // Without this the second pass would still count the requests of the first.
        m_server.ClearRequests();
        Connect();
        g_nItems = ITEM_PRODUCT_WIN;
        // Has to come after Restart, which resets the job's globals.
        g_chLanguage = 'G';
        BoxScript boxes;
        boxes.Answer(kRunQuestion, nAnswer);
        LaunchRecord launches;
        RunJob();

        const std::string strProduct = Temp() + "QD_WIN_G/";
        std::vector<std::string> expected = {"step 1/6", "top", "show", "step 2/6", "step 3/6",
                                             "step 4/6", "step 5/6", "step 6/6", "hide", "ask " + AppTitle()};
        if (nAnswer == IDYES)
            expected.push_back("run " + Quoted(strProduct + "setup.exe"));
        else
            expected.push_back("tell " + AppTitle());
        expected.push_back("end");
        EXPECT_EQ(JobEvents(), expected);

        if (nAnswer == IDYES) {
            // The first run fetches every part once.
            for (const std::string& strPath : m_sample.PartPaths("setupwG.pak"))
                EXPECT_EQ(m_server.CountRequests(strPath), 1) << strPath;
            for (const std::string& strPath : m_sample.PartPaths("qdg.z"))
                EXPECT_EQ(m_server.CountRequests(strPath), 1) << strPath;
            EXPECT_EQ(launches.Launches(), std::vector<std::vector<std::string>>{{strProduct + "setup.exe"}});
        } else {
            // The second run finds the files complete on disk and fetches nothing.
            for (const std::string& strPath : m_sample.PartPaths("setupwG.pak"))
                EXPECT_EQ(m_server.CountRequests(strPath), 0) << strPath;
            const auto calls = boxes.Calls();
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[1].text, "The downloaded files reside in directory:\n" + strProduct +
                                         "\n\nYou can start the installation by executing SETUP.EXE");
            EXPECT_TRUE(launches.Launches().empty());
        }
        // Holds for both passes: the package of the other language is on the server and in the
        // catalogue, yet none of its parts is asked for.
        for (const char* pszEnglish : {"setupwE.pak", "qde.z"}) {
            for (const std::string& strPath : m_sample.PartPaths(pszEnglish))
                EXPECT_EQ(m_server.CountRequests(strPath), 0) << strPath;
        }
        EXPECT_TRUE(SameBytes(ReadLocal("QD_WIN_G/setupwG.pak"), m_sample.ProductData("setupwG.pak")));
        EXPECT_TRUE(SameBytes(ReadLocal("QD_WIN_G/qdg.z"), m_sample.ProductData("qdg.z")));
        // The bytes of setup.exe depend on the language letter, so the member of the E archive
        // would not match here.
        EXPECT_TRUE(SameBytes(ReadLocal("QD_WIN_G/setup.exe"), m_sample.SetupExe('G')));
        EXPECT_FALSE(LocalExists("QD_WIN_E"));
    }
}

TEST_F(JobTest, MissingManualAnsweredYesFetchesTheEnglishOne)
{
    Connect();
    g_nItems = ITEM_MANUAL_WIN;
    g_chLanguage = 'G';
    BoxScript boxes;
    boxes.Answer("does not exist in the selected language", IDYES);
    bool bOwnedByStatus = false;
    // The owner has to be compared while the box is up, because the status window deletes itself
    // at the end of the job and RunJob then clears g_pStatusDlg. The caption picks the question
    // out of the two boxes.
    boxes.onBox = [&](const MessageBoxCall& call) {
        if (call.caption == "Select Language")
            bOwnedByStatus = g_pStatusDlg != nullptr && call.owner == g_pStatusDlg;
    };
    LaunchRecord launches;
    RunJob();

    const std::string strManual = Temp() + "ManualWIN_G";
    // Hidden after the manual's step and again before the closing actions.
    const std::vector<std::string> expected = {"step 1/1", "top", "show", "ask Select Language", "hide", "hide",
                                               "tell " + AppTitle(), "run explorer.exe " + Quoted(strManual), "end"};
    EXPECT_EQ(JobEvents(), expected);
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, kManualQuestion);
    EXPECT_EQ(calls[0].type, MB_YESNO);
    EXPECT_TRUE(bOwnedByStatus);
    EXPECT_EQ(calls[1].text, "The downloaded manual resides in directory:\n" + strManual);
    // The fall-back asks for the name with a small e and keeps that name on disk, but the folder
    // is still the one of language G.
    EXPECT_TRUE(SameBytes(ReadLocal("ManualWIN_G/manual_e.pdf"), m_sample.Manual()));
    // A file the server does not have is asked for once; no retries are spent on it.
    EXPECT_EQ(m_server.CountRequests("/ftp/Docu/manual_G.pdf"), 1);
    EXPECT_EQ(launches.Launches(), (std::vector<std::vector<std::string>>{{"explorer.exe", strManual}}));
}

// No to the English manual ends the job at once: the driver after it is not
// fetched and the unpacked product gets no question.
TEST_F(JobTest, MissingManualAnsweredNoEndsTheJob)
{
    Connect();
    // Six steps for the package, one for the manual and one for the driver make the eight in the
    // events below.
    g_nItems = ITEM_PRODUCT_WIN | ITEM_MANUAL_WIN | ITEM_DRV_R14;
    g_chLanguage = 'G';
    BoxScript boxes;
    boxes.Answer("does not exist in the selected language", IDNO);
    LaunchRecord launches;
    RunJob();

    // The question is followed directly by the end: after the No there is no hide, no product
    // question and no launch.
    const std::vector<std::string> expected = {"step 1/8", "top", "show", "step 2/8", "step 3/8", "step 4/8",
                                               "step 5/8", "step 6/8", "step 7/8", "top", "show",
                                               "ask Select Language", "end"};
    EXPECT_EQ(JobEvents(), expected);
    // The setup is there, so the product question was left out because of the No and not for want
    // of something to install.
    EXPECT_TRUE(LocalExists("QD_WIN_G/setup.exe"));
    EXPECT_EQ(m_server.CountRequests("/ftp/Docu/manual_e.pdf"), 0);
    EXPECT_EQ(m_server.CountRequests("/ftp/GBND/gbnd14.exe"), 0);
    EXPECT_EQ(boxes.Calls().size(), 1u);
    EXPECT_TRUE(launches.Launches().empty());
}

// The user cancels while the manual comes in: the manual is dropped and not
// announced, and the driver after it is fetched as usual.
TEST_F(JobTest, CancelDuringTheManualSkipsItAndGoesOn)
{
    testsupport::Behaviour stall;
    // The manual has 9 + 10000 + 7 = 10016 bytes, so the last 1016 are held back for three
    // seconds. That leaves time for the click and its confirmation while the transfer is still
    // running.
    stall.stallAfterBytes = 9000;
    stall.stallFor = std::chrono::milliseconds(3000);
    m_server.SetBehaviour("/ftp/Docu/manual_E.pdf", stall);
    Connect();
    g_nItems = ITEM_MANUAL_WIN | ITEM_DRV_R14;
    BoxScript boxes;
    boxes.Answer("Do you really want to abort the download?", IDYES);
    LaunchRecord launches;
    // The hook runs on the worker, but the button belongs to the window thread, so the click is
    // posted there. It reacts to step 1/2 alone, which leaves the driver's step undisturbed.
    SetJobEventHook([](const std::string& strEvent) {
        if (strEvent == "step 1/2")  // the user presses Cancel in the status window
            PostToWindowThread([] { g_pStatusDlg->ClickDlgItem(IDCANCEL); });
    });
    RunJob();
    SetJobEventHook(nullptr);

    // The cancelled manual still ends its step with a hide. No rule answers the driver's run
    // question, so BoxScript says No and the job tells where the file lies.
    const std::vector<std::string> expected = {"step 1/2", "top", "show", "hide", "step 2/2", "top", "show",
                                               "hide",     "ask GBND Setup", "tell GBND Setup", "hide", "end"};
    EXPECT_EQ(JobEvents(), expected);
    EXPECT_EQ(boxes.Count("Do you really want to abort the download?"), 1);
    EXPECT_EQ(boxes.Count("The downloaded manual resides"), 0);
    EXPECT_FALSE(LocalExists("ManualWIN_E/manual_E.pdf"));
    EXPECT_TRUE(SameBytes(ReadLocal("GBND14/gbnd14.exe"), m_sample.DriverData("gbnd14.exe")));
    EXPECT_TRUE(launches.Launches().empty());
}

// The second of two drivers is not on the server: the first one's question
// has been asked, and the job ends without any closing action, also for the
// manual fetched before.
TEST_F(JobTest, MissingSecondDriverEndsWithoutClosingActions)
{
    m_server.Remove("/ftp/GBND/gbnd14.exe");
    Connect();
    g_nItems = ITEM_MANUAL_WIN | ITEM_DRV_2000 | ITEM_DRV_R14;
    BoxScript boxes;
    LaunchRecord launches;
    RunJob();

    // The missing driver is told (the user is never left with a window that
    // simply closes), and nothing follows it.
    const std::string strApp = AfxGetAppName();
    const std::vector<std::string> expected = {"step 1/3", "top", "show", "hide",
                                               "step 2/3", "top", "show", "hide", "ask GBND Setup", "tell GBND Setup",
                                               "step 3/3", "top", "show", "tell " + strApp, "end"};
    EXPECT_EQ(JobEvents(), expected);
    EXPECT_TRUE(SameBytes(ReadLocal("ManualWIN_E/manual_E.pdf"), m_sample.Manual()));
    EXPECT_EQ(boxes.Count("The downloaded manual resides"), 0);
    ASSERT_EQ(boxes.Calls().size(), 3u);
    EXPECT_EQ(boxes.Calls()[2].text.rfind("The Gridbind driver for AutoCAD R14 (gbnd14.exe) is not on the download "
                                          "server.\n\nThe download ended here; what was downloaded before it is "
                                          "kept.\n\nhttp://",
                                          0),
              0u)
        << boxes.Calls()[2].text;
    EXPECT_NE(boxes.Calls()[2].text.find("gbnd14.exe: HTTP 404 Not Found"), std::string::npos) << boxes.Calls()[2].text;
    EXPECT_TRUE(launches.Launches().empty());
}

// A product download broken off in a part, then a second run: what lies
// valid on disk is verified, not fetched again.
TEST_F(JobTest, SecondRunResumesAnInterruptedProductDownload)
{
    const std::vector<std::string> dataParts = m_sample.PartPaths("qddata.z");
    // 40000 bytes in parts of 8192 make four full parts and one of 7232. Index 2, used below, is
    // the part that starts at byte 16384.
    ASSERT_EQ(dataParts.size(), 5u);
    testsupport::Behaviour broken;
    broken.dropAfterBytes = 1000;
    // The behaviour stays in force until it is replaced, so the retries break off as well and the
    // job gives up.
    m_server.SetBehaviour(dataParts[2], broken);
    Connect();
    g_nItems = ITEM_PRODUCT_WIN;
    {
        // This script lives in a block of its own: its destructor removes the message box
        // responder, and if it ran after the second script was made, it would take that one's
        // responder away.
        BoxScript boxes;
        RunJob();
        const std::vector<std::string> expected = {"step 1/6", "top",      "show",     "step 2/6",
                                                   "step 3/6", "step 4/6", "step 5/6", "end"};
        EXPECT_EQ(JobEvents(), expected);
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].caption, "Transfer Error");
        EXPECT_NE(boxes.Calls()[0].text.find("File: qddata.z"), std::string::npos);
    }
    // The archive itself arrived complete in the first run, but it is not unpacked before the
    // whole package is there.
    EXPECT_FALSE(LocalExists("QD_WIN_E/setup.exe"));

    m_server.SetBehaviour(dataParts[2], {});
    Restart();
    m_server.ClearRequests();
    Connect();
    g_nItems = ITEM_PRODUCT_WIN;
    BoxScript boxes;
    RunJob();
    // The catalogue is fetched anew. Parts 0 and 1 of qddata.z are whole on disk; part 2 broke off
    // after 1000 bytes and is asked for again. Parts 3 and 4 and the single part of qddataC6.z had
    // not been reached. The files before qddata.z pass the check without a request.
    const std::vector<std::string> expectedRequests = {
        "/ftp/freedownload_713/netsetup.lib", dataParts[2], dataParts[3], dataParts[4],
        m_sample.PartPaths("qddataC6.z")[0],
    };
    EXPECT_EQ(RequestPaths(), expectedRequests);
    EXPECT_TRUE(SameBytes(ReadLocal("QD_WIN_E/qddata.z"), m_sample.ProductData("qddata.z")));
    EXPECT_TRUE(SameBytes(ReadLocal("QD_WIN_E/setup.exe"), m_sample.SetupExe('E')));
    EXPECT_EQ(boxes.Count("Transfer Error"), 0);
}

// A download folder too deep for the paths of the job stops it before
// anything is fetched; one character less and it runs.
TEST_F(JobTest, DownloadFolderTooDeepForThePathsEndsTheJobWithAMessage)
{
    // The longest path of an R14 job is its quoted command line:
    // "<folder>GBND14/gbnd14.exe", 19 characters more than the folder.
    for (size_t nLength : {241u, 240u}) {
        // 241 + 19 is 260, one more than the 259 allowed; 240 + 19 is 259 and just fits.
        SCOPED_TRACE(nLength);
        std::string strDeep = Temp();
        // Adds pieces of 101 characters while more than that is missing, then one last piece takes
        // the exact rest. From a Temp() of 40 characters to 241, one round gives 141, and 99
        // letters with a slash do the rest. No single name gets longer than 100 characters, which
        // keeps clear of the usual limit for one file name.
        while (nLength - strDeep.size() > 101)
            strDeep += std::string(100, 'd') + "/";
        strDeep += std::string(nLength - strDeep.size() - 1, 'e') + "/";
        ASSERT_EQ(strDeep.size(), nLength);
        std::error_code ec;
        std::filesystem::create_directories(strDeep, ec);
        ASSERT_EQ(strDeep.back(), '/');
        // Set before Restart and Connect, so that the new application and its job work with this
        // folder. It lies inside Temp(), so TearDown removes it too.
        setenv("DOREVID_TEMP", strDeep.c_str(), 1);
        Restart();
        m_server.ClearRequests();
        Connect();
        g_nItems = ITEM_DRV_R14;
        BoxScript boxes;
        RunJob();
        if (nLength == 241u) {
            EXPECT_EQ(JobEvents(), (std::vector<std::string>{"tell " + AppTitle(), "end"}));
            ASSERT_EQ(boxes.Calls().size(), 1u);
            EXPECT_NE(boxes.Calls()[0].text.find("longer than 259 characters"), std::string::npos);
            EXPECT_EQ(boxes.Calls()[0].type, MB_OK | MB_ICONERROR);
            EXPECT_EQ(m_server.CountRequests("/ftp/GBND/gbnd14.exe"), 0);
        } else {
            // Only the start is compared here; the full sequence of an R14 job has its own test
            // above.
            EXPECT_EQ(JobEvents().front(), "step 1/1");
            EXPECT_EQ(m_server.CountRequests("/ftp/GBND/gbnd14.exe"), 1);
        }
    }
}

TEST_F(JobTest, UnusableDownloadFolderEndsTheJobWithAMessage)
{
    const std::string strOpen = Temp() + "open/";
    ASSERT_EQ(mkdir(strOpen.c_str(), 0777), 0);
    // The umask may take bits from the mode given to mkdir but does not apply to chmod, so this
    // call is what makes the folder writable for others.
    ASSERT_EQ(chmod(strOpen.c_str(), 0777), 0);  // writable by everyone: refused
    setenv("DOREVID_TEMP", strOpen.c_str(), 1);
    Connect();
    g_nItems = ITEM_DRV_R14;
    BoxScript boxes;
    RunJob();
    EXPECT_EQ(JobEvents(), (std::vector<std::string>{"tell " + AppTitle(), "end"}));
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_NE(boxes.Calls()[0].text.find("cannot use its download folder"), std::string::npos);
    EXPECT_EQ(m_server.CountRequests("/ftp/GBND/gbnd14.exe"), 0);
}

TEST(QuoteCommandArgument, KeepsBlanksQuotesAndBackslashesThroughTheSplit)
{
    for (const std::string strPath :
         {"/tmp/plain/setup.exe", "/tmp/with blank/setup.exe", "/tmp/quote\"d/x", "/tmp/back\\slash\\", "a\\\"b", ""}) {
        // Quoting and splitting must cancel out and leave exactly one argument. The hard cases are
        // a blank, which would split the path, a quote inside it, and a backslash at the end,
        // which would stand right before the closing quote and could escape it.
        const std::vector<std::string> argv = SplitCommandLine(QuoteCommandArgument(strPath));
        EXPECT_EQ(argv, std::vector<std::string>{strPath}) << strPath;
    }
}

}  // namespace

// Yes to "run the installation" on a computer without wine (and without a
// program to open folders): the job tells the user what could not be
// started, why, and where the files are, instead of saying nothing.
TEST_F(JobTest, ProgramsThatCannotBeStartedAreExplained)
{
    Connect();
    g_nItems = ITEM_PRODUCT_WIN | ITEM_MANUAL_WIN | ITEM_DRV_R14;
    const char* pszPath = std::getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string strOldPath = pszPath != nullptr ? pszPath : "";
    const std::string strEmpty = Temp() + "empty-path";
    ASSERT_TRUE(CreateDirectory(strEmpty.c_str(), nullptr));
    setenv("PATH", strEmpty.c_str(), 1);  // neither wine nor xdg-open
    // There is no LaunchRecord in this test: it would record the programs instead of starting
    // them, and the failed start is what is needed here.
    BoxScript boxes;
    boxes.Answer(kRunQuestion, IDYES);
    RunJob();
    // Put back before the checks, since an ASSERT that leaves the test early would otherwise keep
    // later tests on the empty folder.
    setenv("PATH", strOldPath.c_str(), 1);

    const std::string strDriverFolder = Temp() + "GBND14";
    const std::string strProductFolder = Temp() + "QD_WIN_E/";
    std::vector<MessageBoxCall> failures;
    // Searching backwards from position 0 can match only at the start, so this keeps the boxes
    // that begin with these words and drops the questions.
    for (const MessageBoxCall& call : boxes.Calls())
        if (call.text.rfind("DOrevid could not", 0) == 0)
            failures.push_back(call);
    // The driver comes first because it is started right after its own step; the product's setup
    // and the manual's folder follow at the end of the job.
    ASSERT_EQ(failures.size(), 3u);
    for (const MessageBoxCall& call : failures)
        EXPECT_EQ(call.type, MB_OK | MB_ICONERROR);
    EXPECT_EQ(failures[0].text, "DOrevid could not start\n" + strDriverFolder +
                                    "/gbnd14.exe\n\nIt is a Windows program, and running Windows programs needs "
                                    "wine, which is not installed on this computer. Install it (for example with: "
                                    "sudo apt install wine) and start the program again.\n\nThe downloaded files "
                                    "are in:\n" +
                                    strDriverFolder + "\n\nYou can start the program from there by hand.");
    EXPECT_NE(failures[1].text.find(strProductFolder + "setup.exe"), std::string::npos);
    EXPECT_NE(failures[1].text.find("sudo apt install wine"), std::string::npos);
    EXPECT_EQ(failures[2].text, "DOrevid could not open the folder\n" + Temp() +
                                    "ManualWIN_E\n\nNo program to open folders was found on this computer (xdg-open, "
                                    "of the package xdg-utils).\n\nThe downloaded files are in that folder.");
}

// An archive that does not unpack completely is no installation: the user is
// told (what went wrong, that a new run repairs it, where the files are), the
// setup is neither offered nor run, and the rest of the job goes on.
TEST_F(JobTest, PackageThatDoesNotUnpackOffersNoSetup)
{
    const std::string strGood = m_sample.ProductData("setupwE.pak");
    const std::string strTruncated = strGood.substr(0, strGood.size() - 100);
    // Parts and catalogue entries are made from the shortened archive, so the download itself
    // succeeds and only the unpacking meets the missing 100 bytes.
    m_sample.AddProductFile("setupwE.pak", strTruncated);
    // Until this call the server still offers the catalogue that describes the whole archive.
    m_sample.PublishCatalogue();
    Connect();
    g_nItems = ITEM_PRODUCT_WIN | ITEM_DRV_R14;
    BoxScript boxes;
    boxes.Answer(kRunQuestion, IDYES);
    LaunchRecord launches;
    RunJob();

    const std::vector<MessageBoxCall> calls = boxes.Calls();
    ASSERT_GE(calls.size(), 2u);
    const std::string strFolder = Temp() + "QD_WIN_E/";
    // The failure is reported before the driver's step begins, so its box is the first one.
    EXPECT_EQ(calls[0].text, "The product package could not be unpacked completely: the archive ends too early "
                             "(error -3).\n\nIts installation cannot be started. Run DOrevid again to repair it."
                             "\n\nThe files are in:\n" + strFolder);
    EXPECT_EQ(calls[0].type, MB_OK | MB_ICONERROR);
    // The driver still comes and is run; the product's setup is not offered.
    EXPECT_EQ(boxes.Count(kRunQuestion), 1);
    EXPECT_TRUE(SameBytes(ReadLocal("GBND14/gbnd14.exe"), m_sample.DriverData("gbnd14.exe")));
    EXPECT_EQ(launches.Launches(), (std::vector<std::vector<std::string>>{{Temp() + "GBND14/gbnd14.exe"}}));
}

// An archive that unpacks no setup.exe leaves nothing to install: the box
// says so, and the setup is neither offered nor run, though the folder
// holds a setup.exe of an earlier run.
TEST_F(JobTest, PackageWithoutSetupOffersNoSetup)
{
    {
        Connect();
        g_nItems = ITEM_PRODUCT_WIN;
        BoxScript boxes;
        RunJob();
        ASSERT_TRUE(std::filesystem::exists(Temp() + "QD_WIN_E/setup.exe"));
    }

    Restart();
    m_sample.AddProductFile("setupwE.pak", BuildPakArchive({{"readme.txt", "read me", PAK_MODE_STORE}}));
    m_sample.PublishCatalogue();
    Connect();
    g_nItems = ITEM_PRODUCT_WIN;
    BoxScript boxes;
    boxes.Answer(kRunQuestion, IDYES);
    LaunchRecord launches;
    RunJob();

    const std::vector<MessageBoxCall> calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "The product package could not be unpacked completely: the package holds no setup.exe "
                             "(error -6).\n\nIts installation cannot be started. Run DOrevid again to repair it."
                             "\n\nThe files are in:\n" + Temp() + "QD_WIN_E/");
    EXPECT_EQ(calls[0].type, MB_OK | MB_ICONERROR);
    EXPECT_EQ(boxes.Count(kRunQuestion), 0);
    EXPECT_TRUE(launches.Launches().empty());
}
