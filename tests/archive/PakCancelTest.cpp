// Stopping an extraction: the extractor asks before every block whether to
// stop, stops at the first yes, removes the member it was writing, and a
// later run unpacks everything again.
#include "ArchiveTestUtil.h"

#include "archive/PakExtractor.h"
#include "publish/PakWriter.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

struct CancelCase {
    const char* pszName;
    PakMode nMode;
};

void PrintTo(const CancelCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class PakCancelTest : public testing::TestWithParam<CancelCase> {
protected:
    void SetUp() override
    {
        // 8 MiB of text-like bytes: 2,048 blocks, coded or stored.
        std::string strBig(8 << 20, '\0');
        uint32_t n = 1;
        for (char& c : strBig) {
            n = n * 1103515245 + 12345;
            c = "etaoin shrdlu\n"[(n >> 16) % 14];
        }
        m_inputs = {{"first", "done before", PAK_MODE_STORE},
                    {"big", strBig, GetParam().nMode},
                    {"after", "never reached", PAK_MODE_STORE}};
        m_strArchive = m_archiveFolder.File("test.pak");
        ASSERT_TRUE(WriteFile(m_strArchive, BuildPakArchive(m_inputs)));
    }

    class CText : public CPakTextSink {
    public:
        void Write(const char* pszText) override { m_str += pszText; }
        std::string m_str;
    };

    std::set<std::string> Files() const { return m_out.Names(); }

    CScratchFolder m_archiveFolder;
    CScratchFolder m_out;
    std::vector<PakInput> m_inputs;
    std::string m_strArchive;
};

TEST_P(PakCancelTest, CancelStopsAtTheNextBlockAndLeavesNoPartialMember)
{
    // Without a cancel: asked at least once for every block of the big member.
    int nAsked = 0;
    CText text;
    EXPECT_EQ(ExtractPakArchive(m_strArchive.c_str(), m_out.Folder().c_str(), &text,
                                [&] {
                                    ++nAsked;
                                    return false;
                                }),
              PAK_OK);
    EXPECT_GE(nAsked, (8 << 20) / PAK_BLOCK_SIZE);
    for (const std::string& strName : Files())
        std::filesystem::remove(m_out.File(strName));

    // The flag is raised in the middle of the big member; the extractor
    // must not ask again, nor process another block, once it has seen it.
    const int nRaiseAt = 1000;
    int nAskedAfter = 0;
    nAsked = 0;
    CText cancelled;
    EXPECT_EQ(ExtractPakArchive(m_strArchive.c_str(), m_out.Folder().c_str(), &cancelled,
                                [&] {
                                    if (++nAsked > nRaiseAt)
                                        ++nAskedAfter;
                                    return nAsked >= nRaiseAt;
                                }),
              PAK_CANCELLED);
    EXPECT_EQ(nAsked, nRaiseAt);
    EXPECT_EQ(nAskedAfter, 0);
    EXPECT_EQ(cancelled.m_str, "Extracting file first ... done\nExtracting file big ... cancelled\n");
    EXPECT_EQ(Files(), std::set<std::string>{"first"});

    // The next run unpacks everything again.
    CText again;
    EXPECT_EQ(ExtractPakArchive(m_strArchive.c_str(), m_out.Folder().c_str(), &again), PAK_OK);
    for (const PakInput& input : m_inputs) {
        std::string strData;
        EXPECT_TRUE(ReadFile(m_out.File(input.strName), &strData)) << input.strName;
        EXPECT_TRUE(strData == input.strData) << input.strName;
    }
}

// A cancel already raised stops before the first member: nothing is created.
TEST_P(PakCancelTest, CancelBeforeTheFirstMemberCreatesNothing)
{
    CText text;
    EXPECT_EQ(ExtractPakArchive(m_strArchive.c_str(), m_out.Folder().c_str(), &text, [] { return true; }),
              PAK_CANCELLED);
    EXPECT_EQ(text.m_str, "");
    EXPECT_TRUE(Files().empty());
}

INSTANTIATE_TEST_SUITE_P(Members, PakCancelTest,
                         testing::Values(CancelCase{"Coded", PAK_MODE_CODE}, CancelCase{"Stored", PAK_MODE_STORE}),
                         [](const testing::TestParamInfo<CancelCase>& info) { return info.param.pszName; });

}  // namespace
