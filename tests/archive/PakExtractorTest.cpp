// ExtractPakArchive on archives laid out by hand and by the writer: the
// progress lines, the files it leaves, its result, and where it reads the
// next record after each kind of member.
#include "ArchiveTestUtil.h"

#include "archive/PakExtractor.h"
#include "publish/PakWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

// The two-bit example stream decoding to C A F E (fill bits as given).
std::string CafeStream(int nLastByte = 0x40)
{
    std::string s;
    AppendInt32(&s, 1);  // header word
    AppendInt32(&s, 6);  // entry count
    struct {
        int32_t nSymbol, nLength;
        uint64_t qwTop;
    } entries[] = {{'D', 4, 0xF0}, {'C', 4, 0xE0}, {'B', 3, 0xC0}, {'A', 2, 0x80}, {'E', 2, 0x40}, {'F', 2, 0x00}};
    for (auto& e : entries) {
        AppendInt32(&s, e.nSymbol);
        AppendInt32(&s, e.nLength);
        AppendUInt64(&s, e.qwTop << 56);
    }
    return s + Bytes({0xE8, nLastByte});  // 1110 10 00 01 + fill
}

// The one-bit example decoding to A B C A; 1 01 00 1 + one fill bit.
std::string AbcaStream(int nByte = 0xA4)
{
    std::string s;
    AppendInt32(&s, 1);
    AppendInt32(&s, 3);
    AppendInt32(&s, 'A'), AppendInt32(&s, 1), AppendUInt64(&s, 0x80ull << 56);
    AppendInt32(&s, 'B'), AppendInt32(&s, 2), AppendUInt64(&s, 0x40ull << 56);
    AppendInt32(&s, 'C'), AppendInt32(&s, 2), AppendUInt64(&s, 0x00ull << 56);
    return s + Bytes({nByte});
}

std::string StoredMember(const std::string& strName, const std::string& strData)
{
    std::string s;
    AppendPakRecord(&s, strName, 0, 0, int32_t(strData.size()));
    return s + strData;
}

class PakExtractorTest : public testing::Test {
protected:
    // Writes the archive bytes, extracts them into the folder, and keeps
    // what was printed.
    int Extract(const std::string& strArchive)
    {
        m_strArchive = m_archiveFolder.File("test.pak");
        EXPECT_TRUE(WriteFile(m_strArchive, strArchive));
        return ExtractFile(m_strArchive);
    }

    int ExtractFile(const std::string& strPath, const std::string& strFolder = "")
    {
        testing::internal::CaptureStdout();
        int nResult = ExtractPakArchive(strPath.c_str(), strFolder.empty() ? m_out.Folder().c_str() : strFolder.c_str());
        m_strOutput = testing::internal::GetCapturedStdout();
        return nResult;
    }

    std::string Content(const std::string& strName) const
    {
        std::string str;
        EXPECT_TRUE(ReadFile(m_out.File(strName), &str)) << strName;
        return str;
    }

    std::set<std::string> Files() const { return m_out.Names(); }

    CScratchFolder m_archiveFolder;
    CScratchFolder m_out;
    std::string m_strArchive;
    std::string m_strOutput;
};

TEST_F(PakExtractorTest, NoMembersForCountZeroOrNegative)
{
    for (int32_t nCount : {0, -1, INT32_MIN}) {
        std::string s;
        AppendPakHeader(&s, nCount);
        s += StoredMember("never", "read");  // a record the count does not cover
        EXPECT_EQ(Extract(s), PAK_OK) << nCount;
        EXPECT_EQ(m_strOutput, "");
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(PakExtractorTest, StoredMembersOfZeroAndTwoBlocks)
{
    std::string strTwoBlocks(8192, '\0');
    std::mt19937 rng(5);
    for (char& c : strTwoBlocks)
        c = char(rng());
    std::string s;
    AppendPakHeader(&s, 3);
    s += StoredMember("empty.txt", "");
    s += StoredMember("two.bin", strTwoBlocks);
    s += StoredMember("last.txt", "the end");  // read right after the others' data
    EXPECT_EQ(Extract(s), PAK_OK);
    EXPECT_EQ(m_strOutput,
              "Extracting file empty.txt ... done\n"
              "Extracting file two.bin ... done\n"
              "Extracting file last.txt ... done\n");
    EXPECT_EQ(Content("empty.txt"), "");
    EXPECT_EQ(Content("two.bin"), strTwoBlocks);
    EXPECT_EQ(Content("last.txt"), "the end");
}

TEST_F(PakExtractorTest, CodedMembersAroundTheBlockSize)
{
    std::mt19937 rng(7);
    std::vector<PakInput> inputs;
    for (size_t nSize : {size_t(0), size_t(4096), size_t(4097), size_t(12288), size_t(1)}) {
        PakInput input;
        input.strName = "coded" + std::to_string(nSize);
        input.strData.resize(nSize);
        for (char& c : input.strData)
            c = "aaaabbc\n"[rng() % 8];
        input.nMode = PAK_MODE_CODE;
        inputs.push_back(input);
    }
    inputs.push_back(PakInput{"after", "stored after the coded ones", PAK_MODE_STORE});
    EXPECT_EQ(Extract(BuildPakArchive(inputs)), PAK_OK);
    for (const PakInput& input : inputs)
        EXPECT_EQ(Content(input.strName), input.strData) << input.strName;
}

TEST_F(PakExtractorTest, CodedMemberOfZeroBytesWithoutTable)
{
    std::string s;
    AppendPakHeader(&s, 2);
    AppendPakRecord(&s, "nothing", 1, 0, 0);
    AppendInt32(&s, 0);  // header word 0: no table, no coded bits
    s += StoredMember("next", "found");
    EXPECT_EQ(Extract(s), PAK_OK);
    EXPECT_EQ(Content("nothing"), "");
    EXPECT_EQ(Content("next"), "found");
}

TEST_F(PakExtractorTest, ConsecutiveCodedMembersWithDifferentFillBits)
{
    // The next record begins on the byte after the last coded bit, whether
    // the fill bits are zeros or ones.
    struct Case {
        int nCafeLast, nAbca;
    } cases[] = {{0x40, 0xA4}, {0x7F, 0xA5}, {0x40, 0xA5}, {0x7F, 0xA4}};
    for (const Case& c : cases) {
        std::string s;
        AppendPakHeader(&s, 3);
        AppendPakRecord(&s, "cafe", 1, 4, 0);
        s += CafeStream(c.nCafeLast);
        AppendPakRecord(&s, "abca", 1, 4, 0);
        s += AbcaStream(c.nAbca);
        s += StoredMember("tail", "xyz");
        EXPECT_EQ(Extract(s), PAK_OK);
        EXPECT_EQ(Content("cafe"), "CAFE");
        EXPECT_EQ(Content("abca"), "ABCA");
        EXPECT_EQ(Content("tail"), "xyz");
    }
}

TEST_F(PakExtractorTest, MagicDifferingInOneBitIsNotPak)
{
    std::string strGood;
    AppendPakHeader(&strGood, 1);
    strGood += StoredMember("a", "b");
    for (int nBit = 0; nBit < 64; ++nBit) {
        std::string s = strGood;
        s[nBit / 8] = char(s[nBit / 8] ^ (1 << (nBit % 8)));
        EXPECT_EQ(Extract(s), PAK_NOT_PAK) << "bit " << nBit;
        EXPECT_EQ(m_strOutput, "Not a Pak File!\n");
    }
    EXPECT_EQ(Extract(strGood.substr(0, 7)), PAK_NOT_PAK);  // shorter than the magic
    EXPECT_EQ(m_strOutput, "Not a Pak File!\n");
    EXPECT_TRUE(Files().empty());
}

TEST_F(PakExtractorTest, MissingArchiveCannotBeOpened)
{
    std::string strPath = m_archiveFolder.File("absent.pak");
    EXPECT_EQ(ExtractFile(strPath), PAK_CANNOT_OPEN);
    EXPECT_EQ(m_strOutput, "Cannot open file " + strPath + "!\n");
}

TEST_F(PakExtractorTest, MemberReplacesExistingFile)
{
    ASSERT_TRUE(WriteFile(m_out.File("setup.exe"), std::string(10000, 'o')));
    std::string s;
    AppendPakHeader(&s, 1);
    s += StoredMember("setup.exe", "new");
    EXPECT_EQ(Extract(s), PAK_OK);
    EXPECT_EQ(Content("setup.exe"), "new");
}

// Names that could leave the folder are not written; the member's data is
// consumed either way, stored or coded, so the next one is found.
TEST_F(PakExtractorTest, UnsafeNamesAreSkipped)
{
    std::string strUnterminated(32, 'n');
    struct Case {
        std::string strName;
        const char* pszLine;
    } cases[] = {
        {"", "Extracting file  ... skipped (empty name)\n"},
        {".", "Extracting file . ... skipped (name . or ..)\n"},
        {"..", "Extracting file .. ... skipped (name . or ..)\n"},
        {"../escaped", "Extracting file ../escaped ... skipped (name contains a path separator)\n"},
        {"/tmp/abs", "Extracting file /tmp/abs ... skipped (name contains a path separator)\n"},
        {"..\\escaped", "Extracting file ..\\escaped ... skipped (name contains a path separator)\n"},
        {strUnterminated, nullptr},
    };
    for (const Case& c : cases) {
        for (bool bCoded : {false, true}) {
            SCOPED_TRACE(c.strName + (bCoded ? " coded" : " stored"));
            std::string s;
            AppendPakHeader(&s, 2);
            if (bCoded) {
                AppendPakRecord(&s, c.strName, 1, 4, 0);
                s += CafeStream();
            } else {
                s += StoredMember(c.strName, "payload");
            }
            s += StoredMember("good", "kept");
            EXPECT_EQ(Extract(s), PAK_NOT_WRITTEN);
            std::string strLine = c.pszLine ? c.pszLine
                                            : "Extracting file " + strUnterminated + " ... skipped (name not terminated)\n";
            EXPECT_EQ(m_strOutput, strLine + "Extracting file good ... done\n");
            EXPECT_EQ(Files(), std::set<std::string>{"good"});
            EXPECT_FALSE(std::filesystem::exists(m_out.Path().parent_path() / "escaped"));
            std::filesystem::remove(m_out.File("good"));
        }
    }
}

TEST_F(PakExtractorTest, MemberNamedLikeTheArchiveDoesNotOverwriteIt)
{
    std::string s;
    AppendPakHeader(&s, 2);
    s += StoredMember("test.pak", "would truncate the archive");
    s += StoredMember("good", "kept");
    m_strArchive = m_out.File("test.pak");
    ASSERT_TRUE(WriteFile(m_strArchive, s));
    EXPECT_EQ(ExtractFile(m_strArchive), PAK_NOT_WRITTEN);
    EXPECT_EQ(m_strOutput,
              "Extracting file test.pak ... skipped (it would replace the archive)\n"
              "Extracting file good ... done\n");
    EXPECT_EQ(Content("test.pak"), s);
    EXPECT_EQ(Content("good"), "kept");
}

TEST_F(PakExtractorTest, TruncatedArchivesEndTheExtraction)
{
    std::string strHead;
    AppendPakHeader(&strHead, 3);
    strHead += StoredMember("first", "complete");
    std::string strSecond = StoredMember("second", std::string(5000, 's'));

    struct Case {
        const char* pszWhat;
        std::string strArchive;
        const char* pszLastLine;
    } cases[] = {
        {"inside a record", strHead + strSecond.substr(0, 20), "Archive truncated!\n"},
        {"inside stored data", strHead + strSecond.substr(0, 44 + 4500),
         "Extracting file second ... archive truncated!\n"},
        {"at a record", strHead, "Archive truncated!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(Extract(c.strArchive), PAK_TRUNCATED);
        EXPECT_EQ(m_strOutput, std::string("Extracting file first ... done\n") + c.pszLastLine);
        EXPECT_EQ(Files(), std::set<std::string>{"first"});  // the short member is removed
    }

    // Only the magic: no member count.
    std::string strMagic;
    AppendPakHeader(&strMagic, 0);
    EXPECT_EQ(Extract(strMagic.substr(0, 8)), PAK_TRUNCATED);
    EXPECT_EQ(m_strOutput, "Archive truncated!\n");

    // A huge count over a single member stops at the end of the archive.
    std::string strHuge;
    AppendPakHeader(&strHuge, INT32_MAX);
    strHuge += StoredMember("only", "one");
    EXPECT_EQ(Extract(strHuge), PAK_TRUNCATED);
    EXPECT_EQ(m_strOutput, "Extracting file only ... done\nArchive truncated!\n");
}

TEST_F(PakExtractorTest, UndecodableMembersAreWrittenAndReported)
{
    // Coded bits that end early: C A F, then the archive ends. The member
    // is cut short: truncated, and not left behind.
    std::string strCut = CafeStream().substr(0, CafeStream().size() - 1);
    std::string s;
    AppendPakHeader(&s, 1);
    AppendPakRecord(&s, "cut", 1, 4, 0);
    s += strCut;
    EXPECT_EQ(Extract(s), PAK_TRUNCATED);
    EXPECT_EQ(m_strOutput, "Extracting file cut ... archive truncated!\n");
    EXPECT_TRUE(Files().empty());

    // No table at all, and more bytes wanted than a block: nothing can
    // decode, so the member is damaged and not written; the record after
    // it is read where the stream stands (after the header word).
    std::string t;
    AppendPakHeader(&t, 2);
    AppendPakRecord(&t, "blank", 1, 5000, 0);
    AppendInt32(&t, 0);
    t += StoredMember("next", "ok");
    EXPECT_EQ(Extract(t), PAK_DAMAGED);
    EXPECT_EQ(Files(), std::set<std::string>{"next"});
    EXPECT_EQ(Content("next"), "ok");

    // A bit string that matches no code: the example's table without B
    // (110) and E (01). 10 is A; 11000 matches nothing up to the longest
    // length 4 and one bit more; 00 is F; then seven fill bits.
    std::string u;
    AppendPakHeader(&u, 2);
    AppendPakRecord(&u, "nomatch", 1, 3, 0);
    AppendInt32(&u, 1);
    AppendInt32(&u, 4);
    AppendInt32(&u, 'D'), AppendInt32(&u, 4), AppendUInt64(&u, 0xF0ull << 56);
    AppendInt32(&u, 'C'), AppendInt32(&u, 4), AppendUInt64(&u, 0xE0ull << 56);
    AppendInt32(&u, 'A'), AppendInt32(&u, 2), AppendUInt64(&u, 0x80ull << 56);
    AppendInt32(&u, 'F'), AppendInt32(&u, 2), AppendUInt64(&u, 0x00ull << 56);
    u += Bytes({0xB0, 0x00});  // 10 11000 00 0000000
    u += StoredMember("next", "ok");
    EXPECT_EQ(Extract(u), PAK_DAMAGED);
    EXPECT_EQ(Content("nomatch"), "A\xFF" "F");
    EXPECT_EQ(Content("next"), "ok");
}

TEST_F(PakExtractorTest, UnwritableMembersAreConsumedAndReported)
{
    // Folders of the members' names: the files cannot be created.
    std::filesystem::create_directory(m_out.Path() / "busy");
    std::filesystem::create_directory(m_out.Path() / "full");
    std::string s;
    AppendPakHeader(&s, 3);
    s += StoredMember("busy", "lost");
    AppendPakRecord(&s, "full", 1, 4, 0);
    s += CafeStream();
    s += StoredMember("next", "ok");
    EXPECT_EQ(Extract(s), PAK_NOT_WRITTEN);
    EXPECT_EQ(m_strOutput,
              "Extracting file busy ... cannot create file!\n"
              "Extracting file full ... cannot create file!\n"
              "Extracting file next ... done\n");
    EXPECT_EQ(Content("next"), "ok");

    // A folder that does not exist: nothing can be created, all is read.
    EXPECT_EQ(ExtractFile(m_strArchive, m_out.Folder() + "absent/"), PAK_NOT_WRITTEN);

    // An output path beyond 255 characters.
    std::string strLong = m_out.Folder() + std::string(240, 'd') + "/";
    std::filesystem::create_directories(strLong);
    std::string t;
    AppendPakHeader(&t, 1);
    t += StoredMember("a-name-that-is-long-enough", "x");
    EXPECT_EQ(Extract(t), PAK_OK);
    EXPECT_EQ(ExtractFile(m_strArchive, strLong), PAK_NOT_WRITTEN);
    EXPECT_EQ(m_strOutput, "Extracting file a-name-that-is-long-enough ... skipped (path too long)\n");
}

TEST_F(PakExtractorTest, WorseResultsWin)
{
    std::filesystem::create_directory(m_out.Path() / "busy");
    std::string strDamaged;
    AppendPakRecord(&strDamaged, "blank", 1, 3, 0);
    AppendInt32(&strDamaged, 0);
    std::string strUnwritable = StoredMember("busy", "x");

    std::string s;
    AppendPakHeader(&s, 2);
    s += strUnwritable + strDamaged;
    EXPECT_EQ(Extract(s), PAK_DAMAGED);

    std::string t;
    AppendPakHeader(&t, 3);
    t += strDamaged + strUnwritable;  // then the archive ends
    EXPECT_EQ(Extract(t), PAK_TRUNCATED);
}

}  // namespace
