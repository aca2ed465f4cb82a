// A logical file above 2 GiB: 2.5 GiB in 160 parts of 16 MiB. Offsets,
// totals and byte counts are 64-bit inside the engine and the status window,
// while every catalogue field keeps its 32 bits.
//
// Parts 1 to 150 are zeros, so a sparse local file holds them valid without
// writing 2.3 GiB; parts 151 to 160 (all beyond 2 GiB) each repeat a pattern
// of their own, so a part written at a wrong offset cannot pass unseen. The
// server generates every body on the fly.
#include "FaultFixture.h"
#include "ui/SelectionDlg.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>

namespace faulttest {
namespace {

constexpr int kLargeParts = 160;
constexpr int kZeroParts = 150;
constexpr int64_t kLargePartSize = 16 << 20;
constexpr int64_t kLargeTotal = kLargeParts * kLargePartSize;  // 2.5 GiB
constexpr const char* kLargeName = "qddataC6.z";

// The status window, noting the percentages the engine passes.
class PercentStatusDlg : public CStatusDlg {
public:
    int ReportProgress(int nBytes, double dPercent) override
    {
        if (dPercent < m_dLastPercent || dPercent < 0.0 || dPercent > 100.0 || std::isnan(dPercent))
            ++m_nBadPercents;
        m_dLastPercent = dPercent;
        return CStatusDlg::ReportProgress(nBytes, dPercent);
    }
    double m_dLastPercent = 0.0;
    int m_nBadPercents = 0;  // out of range, or going backwards within one file
};

class LargeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStringOverride(IDS_SERVER_URL, server.BaseUrl().c_str());
        SetMessageBoxResponder([this](const MessageBoxCall&) {
            ++m_nBoxes;
            return IDOK;
        });
        dir = testfiles::MakeTempDir("dorevid-large-");
        ASSERT_FALSE(dir.empty());
        dir += "/";
        localPath = dir + kLargeName;
        const std::string productPath = "/" + LoadString(IDS_PRODUCT_FOLDER) + "/";

        const std::string zeros(static_cast<size_t>(kLargePartSize), '\0');
        const uint32_t dwZeroCrc = Crc32Update(zeros.size(), zeros.data(), 0);
        std::vector<CatalogueEntry> entries;
        for (int k = 1; k <= kLargeParts; ++k) {
            const std::string strPart = MakePartName(kLargeName, k, kLargeParts);
            uint32_t dwCrc = dwZeroCrc;
            if (k <= kZeroParts) {
                server.AddRepeated(productPath + strPart, kLargePartSize, std::string(1, '\0'));
            } else {
                const std::string body = PartBody(k);
                dwCrc = Crc32Update(body.size(), body.data(), 0);
                server.AddRepeated(productPath + strPart, kLargePartSize, Pattern(k));
            }
            entries.push_back(MakeCatalogueEntry(strPart, kLargeName, static_cast<int32_t>(kLargePartSize), dwCrc,
                                                 kLargeParts, k));
        }
        const std::vector<unsigned char> cat = BuildCatalogue(entries);
        server.AddFile(productPath + "netsetup.lib", std::string(cat.begin(), cat.end()));

        int nResult = 12345;
        const CatalogueView* pView = nullptr;
        engine = std::make_unique<CDownloadEngine>(&nResult, &pView, LoadString(IDS_SERVER_URL).c_str(), &observer);
        ASSERT_EQ(nResult, 0);
        status = new PercentStatusDlg;
        status->Create(IDD_STATUS);
        status->SetRange(0, 65000);
        status->SetTotalBytes(kLargeTotal);
        observer.SetStatusWindow(status);
    }

    void TearDown() override
    {
        engine.reset();
        if (status)
            status->DestroyWindow();
        SetMessageBoxResponder(nullptr);
        SetStringOverride(IDS_SERVER_URL, nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // 4093 bytes (not a divisor of the part size) of their own per part.
    static std::string Pattern(int k)
    {
        std::mt19937 rng(static_cast<uint32_t>(k));
        std::string s(4093, '\0');
        for (char& c : s)
            c = static_cast<char>(rng() & 0xFF);
        return s;
    }
    static std::string PartBody(int k)
    {
        if (k <= kZeroParts)
            return std::string(static_cast<size_t>(kLargePartSize), '\0');
        const std::string pattern = Pattern(k);
        std::string body(static_cast<size_t>(kLargePartSize), '\0');
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = pattern[i % pattern.size()];
        return body;
    }
    static int64_t Offset(int k) { return (k - 1) * kLargePartSize; }

    // Part k as it lies in the local file.
    std::string LocalPart(int k) const
    {
        std::string out(static_cast<size_t>(kLargePartSize), '\0');
        const int fd = open(localPath.c_str(), O_RDONLY);
        if (fd < 0)
            return std::string();
        const ssize_t n = pread(fd, out.data(), out.size(), static_cast<off_t>(Offset(k)));
        close(fd);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }

    std::vector<int> RequestedParts() const
    {
        std::vector<int> out;
        for (const testsupport::RequestRecord& r : server.Requests())
            for (int k = 1; k <= kLargeParts; ++k)
                if (r.path.size() > 4 && r.path.ends_with("/" + MakePartName(kLargeName, k, kLargeParts)))
                    out.push_back(k);
        return out;
    }

    void ExpectDoneAndShownAtOneHundred()
    {
        EXPECT_EQ(engine->m_nFileTotal, kLargeTotal);
        EXPECT_EQ(engine->m_nFileBytesDone, kLargeTotal);
        EXPECT_EQ(status->m_nBadPercents, 0);
        EXPECT_DOUBLE_EQ(status->m_dLastPercent, 100.0);
        PumpWindowEvents(0);
        EXPECT_EQ(status->GetDlgItemText(1044), "100.0 %");
        EXPECT_EQ(status->GetDlgItemText(1048), "100.0 %");
        EXPECT_EQ(status->m_ctlOverallProgress.GetPos(), 65000);
    }

    testsupport::TestServer server;
    std::string dir;
    std::string localPath;
    CWindowEngineObserver observer;  // declared first: it outlives the engine
    std::unique_ptr<CDownloadEngine> engine;
    PercentStatusDlg* status = nullptr;
    int m_nBoxes = 0;
};

TEST_F(LargeFileTest, ResumesBeyondTwoGibibytesAndVerifiesTheWholeFile)
{
    // A sparse file holding parts 1 to 150 (zeros) and nothing after them.
    // (A damaged part read back is counted again when it is fetched, so a
    // file cut inside part 151 would end above 100 %: see the engine.)
    {
        const int fd = open(localPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(Offset(kZeroParts + 1))), 0);
        close(fd);
    }

    EXPECT_EQ(engine->TransferFile(kLargeName, dir.c_str()), 0);
    EXPECT_EQ(m_nBoxes, 0);
    std::vector<int> expected;
    for (int k = kZeroParts + 1; k <= kLargeParts; ++k)
        expected.push_back(k);
    EXPECT_EQ(RequestedParts(), expected);
    EXPECT_EQ(std::filesystem::file_size(localPath), static_cast<uintmax_t>(kLargeTotal));
    for (int k = kZeroParts; k <= kLargeParts; ++k)
        EXPECT_TRUE(LocalPart(k) == PartBody(k)) << "part " << k << " is not at offset " << Offset(k);
    ExpectDoneAndShownAtOneHundred();
    EXPECT_EQ(status->m_nBytesDone, kLargeTotal);

    // A second run verifies all 2.5 GiB and fetches nothing.
    server.ClearRequests();
    status->m_dLastPercent = 0.0;
    EXPECT_EQ(engine->TransferFile(kLargeName, dir.c_str()), 0);
    EXPECT_TRUE(RequestedParts().empty());
    EXPECT_EQ(status->m_nBadPercents, 0);
    EXPECT_EQ(engine->m_nFileBytesDone, kLargeTotal);
}

TEST_F(LargeFileTest, CatalogueSizeOfTheWholeFilePassesTwoGibibytes)
{
    // Each part's size is a 32-bit field; the file's total does not fit one
    // and is still given whole, so the selection and the status window show
    // the real size.
    EXPECT_EQ(engine->GetCatalogueSize(kLargeName), kLargeTotal);
}

// The whole file from nothing: 2.5 GiB written. In the campaign only.
using CampaignLarge = LargeFileTest;
TEST_F(CampaignLarge, LargeFileFromNothing)
{
    struct statvfs st{};
    ASSERT_EQ(statvfs(dir.c_str(), &st), 0);
    if (static_cast<uint64_t>(st.f_bavail) * st.f_frsize < static_cast<uint64_t>(kLargeTotal) * 6 / 5)
        GTEST_SKIP() << "not enough free space for a file of 2.5 GiB";

    EXPECT_EQ(engine->TransferFile(kLargeName, dir.c_str()), 0);
    EXPECT_EQ(m_nBoxes, 0);
    EXPECT_EQ(RequestedParts().size(), static_cast<size_t>(kLargeParts));
    EXPECT_EQ(std::filesystem::file_size(localPath), static_cast<uintmax_t>(kLargeTotal));
    for (int k : {1, 128, 129, 150, 151, 160})  // around 2 GiB and the ends
        EXPECT_TRUE(LocalPart(k) == PartBody(k)) << "part " << k;
    ExpectDoneAndShownAtOneHundred();
}

}  // namespace
}  // namespace faulttest

namespace faulttest {
namespace {

// Item sizes are 32-bit counts; a selection of several that passes 2 GiB is
// shown as it is, not wrapped round to a negative size.
TEST(LargeSelection, TotalAboveTwoGibibytesStaysRight)
{
    CSelectionDlg dlg;
    dlg.m_bProduct = 1;
    dlg.m_nSizeProductWin = 2000000000;
    dlg.m_bManualWin = 1;
    dlg.m_nSizeManualWin = 500000000;
    dlg.m_bDrvR13 = 1;
    dlg.m_nSizeDrvR13 = 100000000;
    dlg.m_bDrvR14 = 1;
    dlg.m_nSizeDrvR14 = -128;  // a failed size query still lowers it
    ASSERT_TRUE(dlg.Create(IDD_SELECTION));
    EXPECT_EQ(dlg.GetTotalSize(), int64_t{2600000000} - 128);
    EXPECT_EQ(dlg.GetDlgItemText(1047), "2479.55 MB");
    dlg.DestroyWindow();
}

}  // namespace
}  // namespace faulttest
