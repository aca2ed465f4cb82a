// The interactive program's messages say why: the Transfer Error box adds
// the cause of the last attempt after the program's retries, a break that a
// retry gets over shows nothing, and a download folder that cannot be used
// is named with the reason.
#include "AppTestSupport.h"

#include <sys/stat.h>

using namespace apptest;

namespace {

class FailureMessageTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_sample.AddStandardTree("E");
    }
};

TEST_F(FailureMessageTest, TransferErrorComesAfterTheRetriesWithTheLastCause)
{
    const std::string strPart = m_sample.PartPaths("qddata.z")[1];
    m_server.SetBehaviour(strPart, testsupport::Behaviour().Status(503));
    Connect();
    g_nItems = ITEM_PRODUCT_WIN;
    BoxScript boxes;
    RunJob();

    ASSERT_EQ(boxes.Count("An error occurred during file transfer"), 1);
    const MessageBoxCall box = boxes.Calls()[0];
    EXPECT_EQ(box.caption, "Transfer Error");
    EXPECT_EQ(box.text, StrFormat(LoadString(IDS_TRANSFER_ERROR).c_str(), -3, "qddata.z") + "\n\n" +
                            m_server.BaseUrl() + strPart + ": HTTP 503 Service Unavailable");
    EXPECT_EQ(m_server.CountRequests(strPart), 4) << "the first attempt and three retries";
}

TEST_F(FailureMessageTest, BreakThatARetryGetsOverShowsNothing)
{
    const std::string strPart = m_sample.PartPaths("qddata.z")[1];
    m_server.SetBehaviour(strPart, testsupport::Behaviour().DropAfter(1000));
    m_server.SetRequestHook([this, strPart](const testsupport::RequestRecord& r) {
        if (r.path == strPart && m_server.CountRequests(strPart) == 2)
            m_server.SetBehaviour(strPart, {});
    });
    Connect();
    g_nItems = ITEM_PRODUCT_WIN;
    BoxScript boxes;
    RunJob();
    m_server.SetRequestHook(nullptr);

    EXPECT_EQ(boxes.Count("An error occurred during file transfer"), 0);
    EXPECT_EQ(m_server.CountRequests(strPart), 2);
    EXPECT_TRUE(SameBytes(ReadLocal("QD_WIN_E/qddata.z"), m_sample.ProductData("qddata.z")));
    EXPECT_TRUE(SameBytes(ReadLocal("QD_WIN_E/setup.exe"), m_sample.SetupExe('E')));
}

// The message of old for the interactive program (which names DOREVID_TEMP),
// then the folder and what is wrong with it.
TEST_F(FailureMessageTest, UnusableDownloadFolderIsNamedWithTheReason)
{
    const std::string strOpen = Temp() + "open";
    ASSERT_EQ(mkdir(strOpen.c_str(), 0700), 0);
    ASSERT_EQ(chmod(strOpen.c_str(), 0777), 0);
    setenv("DOREVID_TEMP", (strOpen + "/").c_str(), 1);
    Connect();
    g_nItems = ITEM_DRV_R14;
    BoxScript boxes;
    RunJob();
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              "DOrevid cannot use its download folder.\n\n"
              "The folder must belong to you and must not be writable by other users. "
              "Set DOREVID_TEMP to choose another folder.\n\n" +
                  strOpen + ": writable by other users");
}

}  // namespace
