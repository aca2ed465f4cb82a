// DOrevid with the publisher's key on a real desktop, against a server whose
// files are not signed (the sample site has no manifest): the start ends
// with its own message box, which a person reads and closes, and nothing is
// offered or downloaded.
#include "DesktopFixture.h"

#include "TestFiles.h"
#include "TestPublisher.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

TEST_F(DesktopTest, FilesNotSignedByThePublisherEndTheStartWithTheirMessageBox)
{
    const testsupport::TestPublisher publisher;
    const fs::path key = m_scratch / "publisher-public.pem";
    testfiles::WriteFile(key.string(), publisher.PublicPem());
    StartDesktop();
    StartProgram({"DOREVID_SIGNING_KEY=" + key.string()});

    // The box, captioned with the program's title, is the first window.
    Answer("DOrevid", {"Return"}, "files are not signed by the publisher", "not-signed");
    const std::optional<ExitStatus> status = WaitForExit();
    ASSERT_TRUE(status) << "DOrevid did not end after the message\n" << DescribeWindows();
    EXPECT_EQ(m_pSite->ProductPartRequests(), 0);
    EXPECT_TRUE(fs::is_empty(Downloads()));
    EXPECT_EQ(m_server.CountRequests(std::string(kProductPath) + "netsetup.lib.sig"), 1);
}

}  // namespace
}  // namespace desktop
