// ExtractPakArchive on archives made to hurt: sizes the archive cannot hold,
// archives cut inside a record, a table or coded data, members that are
// damaged and unwritable at once, download folders deep enough that some
// member paths pass 255 characters, and a folder with too little space.
// No member file may be left shorter than its record says, and no member
// may grow past what its data can decode to.
#include "ArchiveTestUtil.h"

#include "archive/PakExtractor.h"
#include "publish/PakWriter.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <vector>

namespace {

// A coded stream: header word 1, the table (symbol, length, top byte of
// the code), then the coded bytes.
std::string CodedStream(std::initializer_list<std::tuple<int, int, int>> entries, const std::string& strBits)
{
    std::string s;
    AppendInt32(&s, 1);
    AppendInt32(&s, int32_t(entries.size()));
    for (const auto& [nSymbol, nLength, nTop] : entries) {
        AppendInt32(&s, nSymbol);
        AppendInt32(&s, nLength);
        AppendUInt64(&s, uint64_t(nTop) << 56);
    }
    return s + strBits;
}

// C A F E: 1110 10 00 01, then six fill bits.
std::string CafeStream()
{
    return CodedStream({{'D', 4, 0xF0}, {'C', 4, 0xE0}, {'B', 3, 0xC0}, {'A', 2, 0x80}, {'E', 2, 0x40}, {'F', 2, 0x00}},
                       Bytes({0xE8, 0x40}));
}

// One-bit codes: A = 1, B = 01, C = 00; the byte A4 is A B C A and a fill bit.
std::string AbcaStream() { return CodedStream({{'A', 1, 0x80}, {'B', 2, 0x40}, {'C', 2, 0x00}}, Bytes({0xA4})); }

// The two-bit example's table without B (110) and E (01): the bits
// 10 11000 00 decode to A, -1 (11000 matches nothing up to the longest
// length 4 and one bit more), F; then seven fill bits.
std::string NoMatchStream()
{
    return CodedStream({{'D', 4, 0xF0}, {'C', 4, 0xE0}, {'A', 2, 0x80}, {'F', 2, 0x00}}, Bytes({0xB0, 0x00}));
}

std::string StoredMember(const std::string& strName, const std::string& strData)
{
    std::string s;
    AppendPakRecord(&s, strName, 0, 0, int32_t(strData.size()));
    return s + strData;
}

std::string CodedMember(const std::string& strName, int32_t nSize, const std::string& strStream)
{
    std::string s;
    AppendPakRecord(&s, strName, 1, nSize, 0);
    return s + strStream;
}

std::string Archive(const std::vector<std::string>& members)
{
    std::string s;
    AppendPakHeader(&s, int32_t(members.size()));
    for (const std::string& m : members)
        s += m;
    return s;
}

class HostileArchiveTest : public testing::Test {
protected:
    int Extract(const std::string& strArchive, const std::string& strFolder = "")
    {
        m_strArchive = m_archiveFolder.File("test.pak");
        EXPECT_TRUE(WriteFile(m_strArchive, strArchive));
        testing::internal::CaptureStdout();
        int nResult = ExtractPakArchive(m_strArchive.c_str(), strFolder.empty() ? m_out.Folder().c_str() : strFolder.c_str());
        m_strOutput = testing::internal::GetCapturedStdout();
        return nResult;
    }

    std::set<std::string> Files(const std::filesystem::path& folder) const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::set<std::string> Files() const { return Files(m_out.Path()); }

    std::string Content(const std::string& strName) const
    {
        std::string str;
        EXPECT_TRUE(ReadFile(m_out.File(strName), &str)) << strName;
        return str;
    }

    CScratchFolder m_archiveFolder;
    CScratchFolder m_out;
    std::string m_strArchive;
    std::string m_strOutput;
};

// A member cannot be longer than what is left of the archive can decode
// to: 8 symbols a byte with one-bit codes, none without a table. A larger
// claim is damage, and nothing of the member is written.
TEST_F(HostileArchiveTest, SizesBeyondWhatTheDataCanDecodeToAreDamage)
{
    // The 60-byte archive: header, one record, a header word 0 and a claim
    // of 2 GiB - 1, which a decoder without a table would fill with 0xFF.
    std::string strBomb;
    AppendPakHeader(&strBomb, 1);
    AppendPakRecord(&strBomb, "bomb", 1, INT32_MAX, 0);
    AppendInt32(&strBomb, 0);
    ASSERT_EQ(strBomb.size(), 60u);
    EXPECT_EQ(Extract(strBomb), PAK_DAMAGED);
    EXPECT_EQ(m_strOutput, "Extracting file bomb ... damaged data!\n");
    EXPECT_TRUE(Files().empty());

    // A member without a table, and the next record after its header word.
    EXPECT_EQ(Extract(Archive({CodedMember("blank", 1, std::string(4, '\0')), StoredMember("next", "ok")})),
              PAK_DAMAGED);
    EXPECT_EQ(m_strOutput, "Extracting file blank ... damaged data!\nExtracting file next ... done\n");
    EXPECT_EQ(Files(), std::set<std::string>{"next"});
    std::filesystem::remove(m_out.File("next"));

    // Members with a table, last in the archive: one coded byte cannot
    // give 9 symbols, two cannot give 2 GiB. Nothing follows such a
    // member: its data would run past the end of the archive.
    struct Case {
        const char* pszName;
        int32_t nSize;
        std::string strStream;
    } cases[] = {
        {"nine", 9, AbcaStream()},
        {"huge", INT32_MAX, CafeStream()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Extract(Archive({StoredMember("first", "kept"), CodedMember(c.pszName, c.nSize, c.strStream)})),
                  PAK_DAMAGED);
        EXPECT_EQ(m_strOutput, "Extracting file first ... done\nExtracting file " + std::string(c.pszName) +
                                   " ... damaged data!\n");
        EXPECT_EQ(Files(), std::set<std::string>{"first"});
    }
}

// Eight symbols from one byte of one-bit codes is a claim the data can
// meet; the byte ends after A B C A and a fill bit, so the member is cut
// short: truncated, and removed.
TEST_F(HostileArchiveTest, EightSymbolsPerByteIsTheLimitNotDamage)
{
    EXPECT_EQ(Extract(Archive({CodedMember("eight", 8, AbcaStream())})), PAK_TRUNCATED);
    EXPECT_EQ(m_strOutput, "Extracting file eight ... archive truncated!\n");
    EXPECT_TRUE(Files().empty());
}

// An archive that ends inside a record, a table or a member's data is
// truncated, whatever kind of member it cuts, and the cut member leaves no
// file: nothing is padded.
TEST_F(HostileArchiveTest, TruncationAnywhereIsTruncatedAndPadsNothing)
{
    const std::string strFirst = StoredMember("first", "complete");
    const std::string strCafe = CodedMember("cafe", 4, CafeStream());
    const std::string strBig = StoredMember("big", std::string(10000, 'b'));
    struct Case {
        const char* pszWhat;
        std::string strCut;  // the bytes of the second member that are there
        const char* pszLine;
    } cases[] = {
        {"inside a record", strCafe.substr(0, 30), "Archive truncated!\n"},
        {"before the header word", strCafe.substr(0, 44), "Extracting file cafe ... archive truncated!\n"},
        {"inside the header word", strCafe.substr(0, 46), "Extracting file cafe ... archive truncated!\n"},
        {"inside the entry count", strCafe.substr(0, 50), "Extracting file cafe ... archive truncated!\n"},
        {"inside the table", strCafe.substr(0, 44 + 8 + 16 * 3 + 5), "Extracting file cafe ... archive truncated!\n"},
        {"inside the coded bits", strCafe.substr(0, strCafe.size() - 1), "Extracting file cafe ... archive truncated!\n"},
        {"inside stored data", strBig.substr(0, 44 + 6000), "Extracting file big ... archive truncated!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::string s;
        AppendPakHeader(&s, 3);
        s += strFirst + c.strCut;
        EXPECT_EQ(Extract(s), PAK_TRUNCATED);
        EXPECT_EQ(m_strOutput, std::string("Extracting file first ... done\n") + c.pszLine);
        EXPECT_EQ(Files(), std::set<std::string>{"first"});
        EXPECT_EQ(Content("first"), "complete");
    }
}

// A member that is both damaged and cannot be written ranks as damaged:
// the worse fault is the member's, and the archive's when it is the only one.
TEST_F(HostileArchiveTest, DamagedAndUnwritableRanksAsDamaged)
{
    std::filesystem::create_directory(m_out.Path() / "busy");  // a folder: the file cannot be created
    // A folder of 240 characters: room for "next", not for a name of 29.
    std::string strLongFolder = m_out.Folder();
    strLongFolder += std::string(239 - strLongFolder.size(), 'd') + "/";
    std::filesystem::create_directories(strLongFolder);
    struct Case {
        const char* pszWhat;
        std::string strName;
        std::string strFolder;
    } cases[] = {
        {"cannot be created", "busy", ""},
        {"name refused", "../up", ""},
        {"path too long", "a-name-of-some-thirty-letters", strLongFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(Extract(Archive({CodedMember(c.strName, 3, NoMatchStream()), StoredMember("next", "ok")}), c.strFolder),
                  PAK_DAMAGED);
        EXPECT_NE(m_strOutput.find(" ... damaged data!\nExtracting file next ... done\n"), std::string::npos)
            << m_strOutput;
    }
    // Damage alone keeps the member's file, the symbols that did not decode
    // as 0xFF, as the extractor always has.
    EXPECT_EQ(Extract(Archive({CodedMember("nomatch", 3, NoMatchStream())})), PAK_DAMAGED);
    EXPECT_EQ(Content("nomatch"), "A\xFF" "F");
}

// Download folders of 225 to 244 characters: every member whose path passes
// 255 characters is refused, and the extraction is a failure that says why
// on the member's line; the members that fit are unpacked.
TEST_F(HostileArchiveTest, MemberPathsPastTheLimitFailTheExtraction)
{
    const std::vector<std::string> names = {"setup.exe", "data-file-of-twenty.cab", std::string(31, 'n')};
    std::vector<std::string> members;
    for (const std::string& strName : names)
        members.push_back(StoredMember(strName, strName));
    const std::string strArchive = Archive(members);
    for (size_t nFolder = 225; nFolder <= 244; ++nFolder) {
        SCOPED_TRACE(testing::Message() << "folder of " << nFolder << " characters");
        std::string strFolder = m_out.Folder();
        strFolder += std::string(nFolder - 1 - strFolder.size(), 'f') + "/";
        ASSERT_EQ(strFolder.size(), nFolder);
        std::filesystem::create_directory(strFolder);
        const int nResult = Extract(strArchive, strFolder);
        bool bAnyRefused = false;
        std::string strExpected;
        for (const std::string& strName : names) {
            const bool bFits = nFolder + strName.size() <= 255;
            bAnyRefused |= !bFits;
            strExpected += "Extracting file " + strName + " ... " + (bFits ? "done\n" : "skipped (path too long)\n");
            EXPECT_EQ(std::filesystem::exists(strFolder + strName), bFits) << strName;
        }
        EXPECT_EQ(m_strOutput, strExpected);
        EXPECT_EQ(nResult, bAnyRefused ? PAK_NOT_WRITTEN : PAK_OK);
        std::filesystem::remove_all(strFolder);
    }
}

// A folder on a file system of 64 KiB (a tmpfs of its own, mounted in a
// mount namespace of a child process): a member larger than the free space
// is not written, its line says so, the extraction is PAK_NOT_WRITTEN, and
// the members that fit are unpacked. Needs the right to mount; skipped
// without it.
TEST_F(HostileArchiveTest, MemberLargerThanTheFreeSpaceIsNotWritten)
{
    std::string strCodedBig;  // 200,000 bytes of two letters, coded
    strCodedBig.resize(200000);
    for (size_t k = 0; k < strCodedBig.size(); ++k)
        strCodedBig[k] = "ab"[k % 7 == 0];
    std::vector<PakInput> inputs = {
        {"small", "fits", PAK_MODE_STORE},
        {"stored-big", std::string(200000, 's'), PAK_MODE_STORE},
        {"coded-big", strCodedBig, PAK_MODE_CODE},
        {"last", "fits too", PAK_MODE_STORE},
    };
    m_strArchive = m_archiveFolder.File("test.pak");
    ASSERT_TRUE(WriteFile(m_strArchive, BuildPakArchive(inputs)));
    const std::string strMount = m_out.File("small-disk");
    std::filesystem::create_directory(strMount);

    // The child reports its result, then its progress text and the files
    // it left, through a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", strMount.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        class CText : public CPakTextSink {
        public:
            void Write(const char* pszText) override { m_str += pszText; }
            std::string m_str;
        } text;
        int nResult = ExtractPakArchive(m_strArchive.c_str(), (strMount + "/").c_str(), &text);
        std::string strReport = std::to_string(nResult) + "\n" + text.m_str;
        for (const std::string& strName : Files(strMount))
            strReport += "file " + strName + "\n";
        ssize_t nWritten = write(fds[1], strReport.data(), strReport.size());
        _exit(nWritten == ssize_t(strReport.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string strReport;
    char by[4096];
    ssize_t n;
    while ((n = read(fds[0], by, sizeof by)) > 0)
        strReport.append(by, size_t(n));
    close(fds[0]);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    if (WEXITSTATUS(nStatus) == 77)
        GTEST_SKIP() << "no right to mount a tmpfs in a mount namespace here";
    ASSERT_EQ(WEXITSTATUS(nStatus), 0);
    EXPECT_EQ(strReport, std::to_string(PAK_NOT_WRITTEN) +
                             "\n"
                             "Extracting file small ... done\n"
                             "Extracting file stored-big ... skipped (not enough disk space)\n"
                             "Extracting file coded-big ... skipped (not enough disk space)\n"
                             "Extracting file last ... done\n"
                             "file last\n"
                             "file small\n");
}

}  // namespace
