// The interactive program with the publisher's key ($DOREVID_SIGNING_KEY):
// a server whose files are not signed ends the start with its own message
// box, and a single file that is not as signed fails with the "Transfer
// Error" box, is not kept and is never offered to run.
#include "AppTestSupport.h"

#include "job/SigningKey.h"
#include "job/StartUp.h"
#include "app/WindowObserver.h"
#include "engine/DownloadEngine.h"

#include "TestFiles.h"
#include "TestPublisher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

using namespace apptest;
using testsupport::TestPublisher;

namespace {

const char kNotSigned[] = "The download server's files are not signed by the publisher. Nothing was downloaded.";
const char kRunQuestion[] = "Do you want to run the installation?";

class SignedAppTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_sample.AddStandardTree("E");
        m_strKeyDir = testfiles::MakeTempDir("dorevid-app-key-");
        ASSERT_FALSE(m_strKeyDir.empty());
        m_strKeyFile = m_strKeyDir + "/publisher.pem";
        testfiles::WriteFile(m_strKeyFile, m_publisher.PublicPem());
        setenv("DOREVID_SIGNING_KEY", m_strKeyFile.c_str(), 1);
        // The releases seen are remembered here, not in the user's state.
        setenv("XDG_STATE_HOME", (m_strKeyDir + "/state").c_str(), 1);
        ServeManifest(m_publisher.Sign(Describe()));
    }
    void TearDown() override
    {
        unsetenv("DOREVID_SIGNING_KEY");
        unsetenv("XDG_STATE_HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_strKeyDir, ec);
        AppTest::TearDown();
    }

    // The sample tree's manifest: the catalogue, its parts, the English
    // manual and two driver installers.
    Manifest Describe() const
    {
        const std::vector<unsigned char> bytes = BuildCatalogue(m_sample.Entries());
        Manifest m = TestPublisher::Describe(std::string(bytes.begin(), bytes.end()), m_sample.EntryData());
        TestPublisher::AddFile(m, ManifestFolder::Docs, "manual_E.pdf", m_sample.Manual());
        for (const char* pszDriver : {"gbnd2000.exe", "gbnd14.exe"})
            TestPublisher::AddFile(m, ManifestFolder::Drivers, pszDriver, m_sample.DriverData(pszDriver));
        return m;
    }
    void ServeManifest(const std::string& text) { m_server.AddFile(std::string(kProductPath) + MANIFEST_FILE_NAME, text); }

    TestPublisher m_publisher;
    std::string m_strKeyDir;
    std::string m_strKeyFile;
};

TEST_F(SignedAppTest, FilesNotSignedByThePublisherEndTheStartWithTheirMessage)
{
    Manifest forOther = Describe();
    forOther.catalogueSha[0] ^= 0x01;
    const std::string published = m_publisher.Sign(Describe());
    const struct {
        const char* pszName;
        std::optional<std::string> manifest;  // nullopt: not on the server
        const char* pszCause;                 // on the message's last line
    } cases[] = {
        {"signed by another key", TestPublisher().Sign(Describe()), "not signed with the publisher's key"},
        {"for another catalogue", m_publisher.Sign(forOther), "signed for another catalogue"},
        {"truncated", published.substr(0, published.size() / 3), "not a manifest, or a damaged one"},
        {"missing", std::nullopt, "HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.manifest)
            ServeManifest(*c.manifest);
        else
            m_server.Remove(std::string(kProductPath) + MANIFEST_FILE_NAME);
        delete m_pApp;
        ResetJobGlobals();
        m_pApp = new TestApp();
        m_server.ClearRequests();
        DialogScript dialogs;
        BoxScript boxes;
        EXPECT_FALSE(m_pApp->InitInstance());
        ASSERT_EQ(boxes.Calls().size(), 1u);
        const MessageBoxCall call = boxes.Calls()[0];
        // The message, then what was asked for and why it is refused.
        EXPECT_EQ(call.text, std::string(kNotSigned) + "\n\n" + m_server.BaseUrl() + kProductPath + MANIFEST_FILE_NAME +
                                 ": " + c.pszCause);
        EXPECT_EQ(call.caption, m_pApp->m_pszAppName);
        EXPECT_EQ(call.type, MB_ICONWARNING);
        EXPECT_TRUE(dialogs.Shown().empty()) << "no selection: nothing of the server is offered";
        EXPECT_EQ(g_pStatusDlg, nullptr);
        EXPECT_TRUE(std::filesystem::is_empty(Temp()));
        EXPECT_EQ(RequestPaths(), (std::vector<std::string>{std::string(kProductPath) + "netsetup.lib",
                                                            std::string(kProductPath) + MANIFEST_FILE_NAME}));
    }
}

// The box a user sees: a real QMessageBox, offscreen.
TEST_F(SignedAppTest, UserSeesTheMessageInARealBox)
{
    m_server.Remove(std::string(kProductPath) + MANIFEST_FILE_NAME);
    QString strText, strTitle;
    QMessageBox::Icon nIcon = QMessageBox::NoIcon;
    std::function<void()> look = [&] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (pBox == nullptr) {
            QTimer::singleShot(10, look);  // not up yet
            return;
        }
        strText = pBox->text();
        strTitle = pBox->windowTitle();
        nIcon = pBox->icon();
        pBox->button(QMessageBox::Ok)->click();
    };
    QTimer::singleShot(10, look);
    DialogScript dialogs;
    EXPECT_FALSE(m_pApp->InitInstance());
    EXPECT_EQ(strText.toStdString(),
              std::string(kNotSigned) + "\n\n" + m_server.BaseUrl() + kProductPath + MANIFEST_FILE_NAME +
                  ": HTTP 404 Not Found");
    EXPECT_EQ(strTitle.toStdString(), m_pApp->m_pszAppName);
    EXPECT_EQ(nIcon, QMessageBox::Warning);
}

TEST_F(SignedAppTest, SignedServerStartsAndItsDriverRuns)
{
    Connect();
    EXPECT_TRUE(g_pEngine->IsSigned());
    g_nItems = ITEM_DRV_R14;
    BoxScript boxes;
    boxes.Answer(kRunQuestion, IDYES);
    LaunchRecord launches;
    RunJob();
    EXPECT_TRUE(SameBytes(ReadLocal("GBND14/gbnd14.exe"), m_sample.DriverData("gbnd14.exe")));
    EXPECT_EQ(launches.Launches(), std::vector<std::vector<std::string>>{{Temp() + "GBND14/gbnd14.exe"}});
}

TEST_F(SignedAppTest, SingleFileNotAsSignedGivesTheTransferErrorAndNothingRuns)
{
    const struct {
        const char* pszName;
        uint32_t nItem;
        const char* pszUrlPath;
        const char* pszFile;
        const char* pszLocal;
    } cases[] = {
        {"driver", ITEM_DRV_2000, "/ftp/GBND/gbnd2000.exe", "gbnd2000.exe", "GBND2000/gbnd2000.exe"},
        {"manual", ITEM_MANUAL_WIN, "/ftp/Docu/manual_E.pdf", "manual_E.pdf", "ManualWIN_E/manual_E.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        delete m_pApp;
        ResetJobGlobals();
        ClearJobEvents();
        m_pApp = new TestApp();
        m_server.AddFile(c.pszUrlPath, "MZ not what the publisher signed");
        Connect();
        g_nItems = c.nItem;
        g_chLanguage = 'E';
        BoxScript boxes;
        boxes.Answer(kRunQuestion, IDYES);  // were it asked, the user would say Yes
        LaunchRecord launches;
        RunJob();

        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].caption, "Transfer Error");
        // The box's text, and the cause on a line of its own below it.
        const std::string strText = boxes.Calls()[0].text;
        const std::string strBox = CWindowEngineObserver::TransferErrorText(TRANSFER_DAMAGED, c.pszFile);
        EXPECT_EQ(strText.substr(0, strBox.size()), strBox);
        EXPECT_NE(strText.find("not as the publisher signed it", strBox.size()), std::string::npos) << strText;
        EXPECT_FALSE(LocalExists(c.pszLocal));
        EXPECT_TRUE(launches.Launches().empty());
        // Neither the run question nor the English manual's: the job ends.
        for (const std::string& strEvent : JobEvents())
            EXPECT_EQ(strEvent.rfind("ask", 0), std::string::npos) << strEvent;
        EXPECT_EQ(JobEvents().back(), "end");
    }
}

TEST_F(SignedAppTest, OlderReleaseThanOneAcceptedEndsTheStartWithItsBox)
{
    auto Release = [&](uint64_t nSerial) {
        Manifest m = Describe();
        m.nVersion = MANIFEST_VERSION;
        m.nSerial = nSerial;
        m.nExpires = static_cast<int64_t>(std::time(nullptr)) + 86400;
        return m_publisher.Sign(m);
    };
    // Release 300: a driver fetched, the release remembered.
    ServeManifest(Release(300));
    Connect();
    g_nItems = ITEM_DRV_R14;
    {
        BoxScript boxes;
        boxes.Answer(kRunQuestion, IDNO);
        RunJob();
    }
    ASSERT_TRUE(LocalExists("GBND14/gbnd14.exe"));
    EXPECT_NE(testfiles::ReadFile(m_strKeyDir + "/state/DOrevid/releases").find(" 300 2\n"), std::string::npos);

    // Then a mirror serves release 299.
    ServeManifest(Release(299));
    delete m_pApp;
    ResetJobGlobals();
    m_pApp = new TestApp();
    m_server.ClearRequests();
    DialogScript dialogs;
    BoxScript boxes;
    EXPECT_FALSE(m_pApp->InitInstance());
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "The download server's files are older than the release already seen: serial "
                                     "299, seen 300. Nothing was downloaded.");
    EXPECT_EQ(boxes.Calls()[0].caption, m_pApp->m_pszAppName);
    EXPECT_EQ(boxes.Calls()[0].type, MB_ICONWARNING);
    EXPECT_TRUE(dialogs.Shown().empty()) << "no selection: nothing of the server is offered";
    EXPECT_EQ(g_pStatusDlg, nullptr);
    EXPECT_EQ(RequestPaths(), (std::vector<std::string>{std::string(kProductPath) + "netsetup.lib",
                                                        std::string(kProductPath) + MANIFEST_FILE_NAME}));
}

// Without a key (none built in, none named) the program is as it always
// was: the manifest is never asked for, whatever the server holds.
class UnsignedAppTest : public AppTest {};

TEST_F(UnsignedAppTest, WithoutAKeyTheManifestIsNeverAskedFor)
{
    if (BuiltInSigningKeyPem()[0] != '\0')
        GTEST_SKIP() << "this build has a publisher's key built in";
    unsetenv("DOREVID_SIGNING_KEY");
    m_sample.AddStandardTree("E");
    m_server.AddFile(std::string(kProductPath) + MANIFEST_FILE_NAME, "not a manifest");
    EXPECT_EQ(ResolveSigningKey(StartSettingsFromEnvironment().strSigningKeyFile).nSource, SigningKeySource::None);
    Connect();
    EXPECT_FALSE(g_pEngine->IsSigned());
    EXPECT_EQ(m_server.CountRequests(std::string(kProductPath) + MANIFEST_FILE_NAME), 0);
}

}  // namespace
