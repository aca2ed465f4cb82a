// The whole program in-process, as main runs it: InitInstance, then the
// message loop until the status window is gone, then exit. The typical run:
// the product ticked, the manual and the AutoCAD 2000 driver added, the
// AutoCAD 2004 files dialog answered OK, English finished.
#include "AppTestSupport.h"

#include "engine/DownloadEngine.h"
#include "ui/StatusDlg.h"

using namespace apptest;

namespace {

class ProgramTest : public AppTest {};

TEST_F(ProgramTest, TypicalRunFromStartToExit)
{
    m_sample.AddStandardTree("EG");
    DialogScript dialogs;
    dialogs.Expect(IDD_SELECTION, [](CDialog* pDlg) {
        pDlg->ClickDlgItem(1023);  // Manual for:
        pDlg->ClickDlgItem(1030);  // AutoCAD 2000(i)/2002
        pDlg->ClickDlgItem(IDOK);
    });
    dialogs.Expect(IDD_ACADFILES, [](CDialog* pDlg) { pDlg->ClickDlgItem(IDOK); });
    dialogs.Expect(IDD_LANGUAGE, [](CDialog* pDlg) { pDlg->ClickDlgItem(IDOK); });

    BoxScript boxes;
    boxes.Answer("Do you want to run the installation?", IDYES);
    std::vector<std::string> steps;  // the step line at each question of the job
    boxes.onBox = [&](const MessageBoxCall&) {
        if (g_pStatusDlg)
            steps.push_back(g_pStatusDlg->GetDlgItemText(1046));
    };
    LaunchRecord launches;

    const int64_t nExpectedTotal = static_cast<int64_t>(m_sample.ProductData("setupwE.pak").size()) +
                                   m_sample.ProductData("qde.z").size() + m_sample.ProductData("qdcsam.z").size() +
                                   m_sample.ProductData("qdmsam.z").size() + m_sample.ProductData("qddata.z").size() +
                                   m_sample.ProductData("qddataC6.z").size() + m_sample.Manual().size() +
                                   m_sample.DriverData("gbnd2000.exe").size();
    int64_t nTotalBytes = -1;
    const int nExit = RunProgram([&] {
        const BOOL bStarted = m_pApp->CSetupApp::InitInstance();
        EXPECT_TRUE(bStarted);
        if (bStarted) {
            EXPECT_EQ(m_pApp->m_pMainWnd, static_cast<CWnd*>(g_pStatusDlg));
            nTotalBytes = g_pStatusDlg->m_nTotalBytes;
        }
        return bStarted;
    });
    EXPECT_EQ(nExit, 0);
    g_pStatusDlg = nullptr;
    EXPECT_EQ(nTotalBytes, nExpectedTotal);

    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(dialogs.Shown(), (std::vector<int>{IDD_SELECTION, IDD_ACADFILES, IDD_LANGUAGE}));
    EXPECT_EQ(g_nItems, ITEM_PRODUCT_WIN | ITEM_MANUAL_WIN | ITEM_DRV_2000);
    DWORD dwExitCode = STILL_ACTIVE;
    ASSERT_NE(g_hWorker, nullptr);
    EXPECT_TRUE(GetExitCodeThread(g_hWorker, &dwExitCode));
    EXPECT_EQ(dwExitCode, 0u);

    // Eight steps were announced: the driver's question comes at step 8 of 8
    // (no AutoCAD 2004 files), the closing actions after it.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], "Downloading file 8 of 8 :");

    const std::vector<std::vector<std::string>> expectedLaunches = {
        {Temp() + "GBND2000/gbnd2000.exe"},
        {Temp() + "QD_WIN_E/setup.exe"},
        {"explorer.exe", Temp() + "ManualWIN_E"},
    };
    EXPECT_EQ(launches.Launches(), expectedLaunches);
    EXPECT_TRUE(SameBytes(ReadLocal("QD_WIN_E/setup.exe"), m_sample.SetupExe('E')));
    EXPECT_TRUE(SameBytes(ReadLocal("ManualWIN_E/manual_E.pdf"), m_sample.Manual()));
    EXPECT_TRUE(SameBytes(ReadLocal("GBND2000/gbnd2000.exe"), m_sample.DriverData("gbnd2000.exe")));
    EXPECT_EQ(boxes.Count("Transfer Error"), 0);

    // Exit: the application object deletes the engine.
    delete m_pApp;
    m_pApp = nullptr;
    EXPECT_EQ(g_pEngine, nullptr);
}

}  // namespace
