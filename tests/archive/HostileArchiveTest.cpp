// ExtractPakArchive on archives made to hurt: sizes the archive cannot hold,
// archives cut inside a record, a table or coded data, members that are
// damaged and unwritable at once, download folders deep enough that some
// member paths pass 255 characters, a folder with too little space, names
// with control characters, names of files the caller keeps in the folder,
// names given twice, negative sizes, no member of the name the caller
// requires. No member
// file may be left shorter than its record says, and no member may grow
// past what its data can decode to.
#include "ArchiveTestUtil.h"

#include "archive/PakExtractor.h"
#include "publish/PakWriter.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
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
    int Extract(const std::string& strArchive, const std::string& strFolder = "", const PakExtractRules& rules = {})
    {
        m_strArchive = m_archiveFolder.File("test.pak");
        EXPECT_TRUE(WriteFile(m_strArchive, strArchive));
        testing::internal::CaptureStdout();
        int nResult = ExtractPakArchive(m_strArchive.c_str(), strFolder.empty() ? m_out.Folder().c_str() : strFolder.c_str(),
                                        nullptr, {}, rules);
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

// Names with control characters (a newline, ESC, BEL, any byte below 0x20,
// DEL) are refused like "../": nothing is written under them, their data is
// consumed, and the line shows them with '?' in place of those bytes.
TEST_F(HostileArchiveTest, ControlCharacterNamesAreSkipped)
{
    struct Case {
        std::string strName;
        const char* pszShown;
    } cases[] = {
        {"setup.exe\nok", "setup.exe?ok"},
        {"\x1b[2Jclear", "?[2Jclear"},
        {"bell\a", "bell?"},
        {std::string("\x01") + "start", "?start"},
        {"tab\there", "tab?here"},
        {"cr\r", "cr?"},
        {"del\x7f", "del?"},
    };
    for (const Case& c : cases) {
        for (bool bCoded : {false, true}) {
            SCOPED_TRACE(std::string(c.pszShown) + (bCoded ? " coded" : " stored"));
            const std::string strMember =
                bCoded ? CodedMember(c.strName, 4, CafeStream()) : StoredMember(c.strName, "payload");
            EXPECT_EQ(Extract(Archive({strMember, StoredMember("good", "kept")})), PAK_NOT_WRITTEN);
            EXPECT_EQ(m_strOutput, "Extracting file " + std::string(c.pszShown) +
                                       " ... skipped (name contains a control character)\n"
                                       "Extracting file good ... done\n");
            EXPECT_EQ(Files(), std::set<std::string>{"good"});
            EXPECT_EQ(Content("good"), "kept");
            std::filesystem::remove(m_out.File("good"));
        }
    }
}

// The tool's listing shows such a name as the extraction does: one line a
// member, no byte of the name reaching the terminal as a control.
TEST_F(HostileArchiveTest, ListingShowsControlCharactersEscaped)
{
    m_strArchive = m_archiveFolder.File("test.pak");
    ASSERT_TRUE(WriteFile(m_strArchive, Archive({StoredMember("a\nb\x1b]0;title\a", "x"), StoredMember("good", "y")})));
    FILE* pPipe = popen((std::string(DOREVID_PAK_TOOL) + " t '" + m_strArchive + "'").c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::string strListing;
    char by[4096];
    size_t n;
    while ((n = std::fread(by, 1, sizeof by, pPipe)) > 0)
        strListing.append(by, n);
    const int nStatus = pclose(pPipe);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_EQ(strListing.rfind("a?b?]0;title? ", 0), 0u) << strListing;
    EXPECT_EQ(std::count(strListing.begin(), strListing.end(), '\n'), 2) << strListing;
    EXPECT_EQ(strListing.find_first_of("\x1b\a"), std::string::npos) << strListing;
}

// A second member of a name, compared without regard to case as the
// program finds its files, is damage: the first one's file stays as it
// was unpacked, the second writes nothing, and the members after it are
// still read at their places.
TEST_F(HostileArchiveTest, SecondMemberOfANameIsDamage)
{
    struct Case {
        const char* pszSecond;
        bool bCoded;
    } cases[] = {{"setup.exe", false}, {"SETUP.EXE", false}, {"Setup.Exe", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszSecond);
        const std::string strSecond =
            c.bCoded ? CodedMember(c.pszSecond, 4, CafeStream()) : StoredMember(c.pszSecond, "second");
        EXPECT_EQ(Extract(Archive({StoredMember("setup.exe", "first"), strSecond, StoredMember("next", "ok")})),
                  PAK_DAMAGED);
        EXPECT_EQ(m_strOutput, "Extracting file setup.exe ... done\n"
                               "Extracting file " + std::string(c.pszSecond) +
                                   " ... damaged (a second member of this name)!\n"
                                   "Extracting file next ... done\n");
        EXPECT_EQ(Files(), (std::set<std::string>{"setup.exe", "next"}));
        EXPECT_EQ(Content("setup.exe"), "first");
        std::filesystem::remove(m_out.File("setup.exe"));
        std::filesystem::remove(m_out.File("next"));
    }

    // The listing marks the second one damaged too.
    std::vector<PakMemberInfo> members;
    EXPECT_EQ(ListPakArchive(m_strArchive.c_str(), &members), PAK_DAMAGED);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_FALSE(members[0].bDamaged);
    EXPECT_TRUE(members[1].bDamaged);
    EXPECT_FALSE(members[2].bDamaged);
}

// A negative size is no size: the member is damage, nothing is created for
// it, and as its data has no known end nothing after it is read.
TEST_F(HostileArchiveTest, NegativeSizesAreDamage)
{
    struct Case {
        const char* pszWhat;
        std::string strMember;
    } cases[] = {
        {"stored -5", [] { std::string s; AppendPakRecord(&s, "minus", 0, 0, -5); return s + "abcde"; }()},
        {"stored INT32_MIN", [] { std::string s; AppendPakRecord(&s, "minus", 0, 0, INT32_MIN); return s; }()},
        {"coded -1", CodedMember("minus", -1, CafeStream())},
        {"coded INT32_MIN", CodedMember("minus", INT32_MIN, CafeStream())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(Extract(Archive({StoredMember("first", "kept"), c.strMember, StoredMember("next", "ok")})),
                  PAK_DAMAGED);
        EXPECT_EQ(m_strOutput, "Extracting file first ... done\n"
                               "Extracting file minus ... damaged (negative size)!\n");
        EXPECT_EQ(Files(), std::set<std::string>{"first"});
        std::filesystem::remove(m_out.File("first"));

        std::vector<PakMemberInfo> members;
        EXPECT_EQ(ListPakArchive(m_strArchive.c_str(), &members), PAK_DAMAGED);
        ASSERT_EQ(members.size(), 2u);
        EXPECT_TRUE(members[1].bDamaged);
    }
}

// A member named like a file the caller keeps in the folder (its downloads,
// in any case of letters) is refused and leaves that file as it was; the
// members after it are unpacked.
TEST_F(HostileArchiveTest, MembersNamedLikeTheCallersFilesAreRefused)
{
    PakExtractRules rules;
    rules.reservedNames = {"setupwE.pak", "qdcsam.z", "qddataC6.z"};
    ASSERT_TRUE(WriteFile(m_out.File("qdcsam.z"), "checked download"));
    for (const char* pszName : {"qdcsam.z", "QDCSAM.Z", "qdDataC6.Z", "SETUPWE.PAK"}) {
        for (bool bCoded : {false, true}) {
            SCOPED_TRACE(std::string(pszName) + (bCoded ? " coded" : " stored"));
            const std::string strMember =
                bCoded ? CodedMember(pszName, 4, CafeStream()) : StoredMember(pszName, "planted");
            EXPECT_EQ(Extract(Archive({strMember, StoredMember("setup.exe", "MZ")}), "", rules), PAK_NOT_WRITTEN);
            EXPECT_EQ(m_strOutput, "Extracting file " + std::string(pszName) +
                                       " ... skipped (it would replace a downloaded file)\n"
                                       "Extracting file setup.exe ... done\n");
            EXPECT_EQ(Files(), (std::set<std::string>{"qdcsam.z", "setup.exe"}));
            EXPECT_EQ(Content("qdcsam.z"), "checked download");
        }
    }
    // Without the rules such a member is an ordinary one.
    EXPECT_EQ(Extract(Archive({StoredMember("qdcsam.z", "planted")})), PAK_OK);
    EXPECT_EQ(Content("qdcsam.z"), "planted");
}

// An archive that unpacks no member of the required name fails, however it
// comes to that: no members (a count of 0 or below), none of that name, or
// that member cut short or not written; a name in other letters is the same
// member. A worse fault keeps its own result.
TEST_F(HostileArchiveTest, ArchiveWithoutTheRequiredMemberFails)
{
    PakExtractRules rules;
    rules.strRequiredMember = "setup.exe";
    const auto Count = [](int32_t nCount, const std::string& strMembers = "") {
        std::string s;
        AppendPakHeader(&s, nCount);
        return s + strMembers;
    };
    const std::string strNoSetup = "No setup.exe in the archive!\n";
    struct Case {
        const char* pszWhat;
        std::string strArchive;
        int nResult;
        std::string strOutput;
    } cases[] = {
        {"count 0", Count(0, StoredMember("setup.exe", "MZ")), PAK_MISSING_MEMBER, strNoSetup},
        {"count -1", Count(-1, StoredMember("setup.exe", "MZ")), PAK_MISSING_MEMBER, strNoSetup},
        {"count INT32_MIN", Count(INT32_MIN), PAK_MISSING_MEMBER, strNoSetup},
        {"other members", Archive({StoredMember("readme.txt", "r"), StoredMember("setup.ex", "s")}), PAK_MISSING_MEMBER,
         "Extracting file readme.txt ... done\nExtracting file setup.ex ... done\n" + strNoSetup},
        {"other letters", Archive({StoredMember("SETUP.EXE", "MZ")}), PAK_OK, "Extracting file SETUP.EXE ... done\n"},
        {"coded", Archive({CodedMember("Setup.exe", 4, CafeStream())}), PAK_OK, "Extracting file Setup.exe ... done\n"},
        {"refused", Archive({StoredMember("setup.exe\n", "MZ")}), PAK_NOT_WRITTEN,
         "Extracting file setup.exe? ... skipped (name contains a control character)\n"},
        {"cut short", Archive({StoredMember("setup.exe", "MZ")}).substr(0, 12 + 44 + 1), PAK_TRUNCATED,
         "Extracting file setup.exe ... archive truncated!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(Extract(c.strArchive, "", rules), c.nResult);
        EXPECT_EQ(m_strOutput, c.strOutput);
        for (const std::string& strName : Files())
            std::filesystem::remove(m_out.File(strName));
    }
    // A folder holding a setup.exe already does not make up for it.
    ASSERT_TRUE(WriteFile(m_out.File("setup.exe"), "MZ of an earlier run"));
    EXPECT_EQ(Extract(Count(0), "", rules), PAK_MISSING_MEMBER);
}

}  // namespace
