// Construction of the engine and the catalogue: the read of netsetup.lib,
// its checksum, and catalogues that are damaged or lie about themselves.
#include "EngineFixture.h"

#include <cstring>

using namespace enginetest;

namespace {

// body (count and entries, maybe padding) followed by its CRC-32.
std::vector<unsigned char> WithCrc(std::vector<unsigned char> body)
{
    // The CRC is taken over the body before anything is appended, then added low byte first, so
    // 0x12345678 would follow the body as 78 56 34 12.
    const uint32_t crc = Crc32Update(body.size(), body.data(), 0);
    for (int i = 0; i < 4; ++i)
        body.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    return body;
}

// Drops the checksum so that a test can change the body and seal it again with WithCrc. The input
// must hold at least four bytes: size() - 4 is unsigned and would wrap round on less.
std::vector<unsigned char> WithoutCrc(std::vector<unsigned char> bytes)
{
    bytes.resize(bytes.size() - 4);
    return bytes;
}

// The part and the file share one name and the part's checksum stays 0, so these entries serve
// lookups of name and size, not transfers.
CatalogueEntry Single(const std::string& name, int32_t size)
{
    return MakeCatalogueEntry(name, name, size, 0, 0, 1);
}

} // namespace

TEST(CatalogueRecord, FieldsAreReadLittleEndianFromTheirOffsets)
{
    // A record is 84 bytes: a 32-byte part name, five 4-byte fields from offset 32 to 51, and a
    // 32-byte file name from offset 52. The zero fill ends both names.
    unsigned char rec[84] = {};
    std::memcpy(rec + 0, "qde.z", 5);                  // szPartName
    // 0x2710 is 10000. Read in the opposite byte order the same bytes would give 0x10270000, so a
    // wrong order cannot pass.
    const unsigned char size[] = {0x10, 0x27, 0, 0};   // nSize 10000
    const unsigned char crc[] = {0x78, 0x56, 0x34, 0x12};  // dwCrc32 0x12345678
    const unsigned char count[] = {3, 0, 0, 0};        // nPartCount 3
    // 0xFFFFFFFE is -2 only when the field is taken as signed.
    const unsigned char no[] = {0xFE, 0xFF, 0xFF, 0xFF};   // nPartNo -2
    std::memcpy(rec + 32, size, 4);
    std::memcpy(rec + 36, crc, 4);
    std::memcpy(rec + 40, count, 4);
    std::memcpy(rec + 44, no, 4);
    // The reserved field is not zero, so the comparison at the end holds only if decoding keeps it
    // and encoding writes it back.
    std::memset(rec + 48, 0xAB, 4);                    // dwReserved
    std::memcpy(rec + 52, "QDE.Z", 5);                 // szFileName

    const CatalogueEntry e = DecodeCatalogueEntry(rec);
    EXPECT_STREQ(e.szPartName, "qde.z");
    EXPECT_EQ(e.nSize, 10000);
    EXPECT_EQ(e.dwCrc32, 0x12345678u);
    EXPECT_EQ(e.nPartCount, 3);
    EXPECT_EQ(e.nPartNo, -2);
    EXPECT_STREQ(e.szFileName, "QDE.Z");

    // Left unset on purpose of the comparison: the encoder has to write all 84 bytes itself,
    // including the zeros behind the names.
    unsigned char again[84];
    EncodeCatalogueEntry(e, again);
    EXPECT_EQ(std::memcmp(again, rec, 84), 0);
}

TEST(CatalogueRecord, NamesWithoutTerminatingZeroAreCutAt31Characters)
{
    unsigned char rec[84];
    // All 32 bytes of the name are filled, with no zero among them. The decoded string needs its
    // last byte for the terminator, which leaves 31 characters.
    std::memset(rec, 'B', 32);
    std::memset(rec + 32, 0, 20);
    std::memset(rec + 52, 'A', 32);
    const CatalogueEntry e = DecodeCatalogueEntry(rec);
    EXPECT_EQ(std::string(e.szPartName), std::string(31, 'B'));
    EXPECT_EQ(std::string(e.szFileName), std::string(31, 'A'));
}

TEST(CatalogueRecord, UnsafeFileNames)
{
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "../qde.z", "/etc"})
        EXPECT_FALSE(IsSafeFileName(name)) << name;
    // Dots as such are no reason to refuse: "..." and ".hidden" pass, while exactly "." and ".."
    // do not.
    for (const char* name : {"qde.z", "...", ".hidden", "a b", "setupwE.pak"})
        EXPECT_TRUE(IsSafeFileName(name)) << name;
}

TEST(CatalogueRecord, DecodeBoundsTheCountByTheData)
{
    const std::vector<CatalogueEntry> three = {Single("a", 1), Single("b", 2), Single("c", 3)};
    CatalogueContents c;
    // The second argument replaces the stored count, and the checksum is made to match it. The
    // catalogue is therefore intact but untrue: a million entries claimed, three held.
    const std::vector<unsigned char> claimsMore = BuildCatalogue(three, 1000000);
    ASSERT_TRUE(DecodeCatalogue(claimsMore.data(), claimsMore.size(), c));
    EXPECT_TRUE(c.ChecksumOk());
    EXPECT_EQ(c.nStoredCount, 1000000);
    EXPECT_EQ(c.entries.size(), 3u);

    const std::vector<unsigned char> negative = BuildCatalogue(three, -5);
    // c still holds the three entries of the decoding before, so an empty list also shows that
    // each decoding starts afresh.
    ASSERT_TRUE(DecodeCatalogue(negative.data(), negative.size(), c));
    EXPECT_TRUE(c.entries.empty());

    // A count and a checksum of four bytes each make 8 the shortest possible catalogue; every
    // shorter length must be refused.
    for (size_t n = 0; n < 8; ++n)
        EXPECT_FALSE(DecodeCatalogue(claimsMore.data(), n, c)) << n;
}

TEST_F(EngineTest, FolderUrlsComeFromTheStringTable)
{
    ServeCatalogue(BuildCatalogue({Single("qde.z", 5)}));
    ASSERT_EQ(OpenEngine(false), 0);
    EXPECT_EQ(engine->m_strProductUrl, server.BaseUrl() + "/" + std::string(FindStringResource(IDS_PRODUCT_FOLDER)));
    EXPECT_EQ(engine->m_strDriverUrl, server.BaseUrl() + "/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)));
    EXPECT_EQ(engine->m_strDocsUrl, server.BaseUrl() + "/" + std::string(FindStringResource(IDS_DOCS_FOLDER)));
    // The comparisons above read the string table on both sides and would hold for any text in it;
    // this one pins the text itself.
    EXPECT_EQ(std::string(FindStringResource(IDS_PRODUCT_FOLDER)), "ftp/freedownload_713");
    EXPECT_EQ(server.CountRequests(productPath + "netsetup.lib"), 1);
}

TEST_F(EngineTest, ConnectingNoticeIsShownWhileTheCatalogueIsRead)
{
    // Once for a catalogue read, once for a server that cannot be reached:
    // the notice goes up before the read and comes down after it either way.
    ServeCatalogue(BuildCatalogue({Single("qde.z", 5)}));
    EXPECT_EQ(OpenEngine(), 0);
    EXPECT_EQ(observer.ConnectingNotices(), (std::vector<std::string>{"started", "ended"}));
    // The same observer serves both engines, so the second pair of notices is added to the first.
    serverUrl = "http://127.0.0.1:1";
    EXPECT_EQ(OpenEngine(), -3);
    EXPECT_EQ(observer.ConnectingNotices(), (std::vector<std::string>{"started", "ended", "started", "ended"}));
}

TEST_F(EngineTest, CatalogueOfExactlyMaximumSizeIsReadWhole)
{
    std::vector<CatalogueEntry> many;
    // Entry i has size i + 1, so f1559.z answers 1560 and no other entry can be mistaken for it.
    for (int i = 0; i < 1560; ++i)
        many.push_back(Single(StrFormat("f%04d.z", i), i + 1));
    std::vector<unsigned char> body = WithoutCrc(BuildCatalogue(many));
    // Four bytes are left for the CRC, which brings the file to exactly the maximum. The count and
    // entries take 4 + 1560 * 84 = 131044 bytes; a limit below that would make resize cut entries
    // off instead of padding.
    body.resize(CATALOGUE_MAX_BYTES - 4, 0);  // padding the count does not cover
    ServeCatalogue(WithCrc(body));
    ASSERT_EQ(OpenEngine(false), 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->nCount, 1560);
    EXPECT_EQ(engine->GetCatalogueSize("f1559.z"), 1560);  // the last entry arrived

    // One byte more and the file is cut before its checksum.
    body.push_back(0);
    ServeCatalogue(WithCrc(body));
    EXPECT_EQ(OpenEngine(false), -2);
    // f0000.z lies at the very start, among the bytes that did arrive. Finding it would mean that
    // entries of a refused catalogue were kept.
    EXPECT_EQ(engine->GetCatalogueSize("f0000.z"), -2);
}

// The bytes that came as netsetup.lib, straight to the engine's parser: what
// cannot be a catalogue, or fails its checksum, is refused, and nothing of
// it, nor of the catalogue taken before, is kept.
TEST(CatalogueParse, DamagedCataloguesAreRefusedAndNothingIsKept)
{
    // A server URL that yields no stream: the engine reads nothing itself.
    int nResult = 12345;
    const CatalogueView* pView = nullptr;
    CDownloadEngine engine(&nResult, &pView, "file://nowhere");
    // nResult began as 12345, so this also shows that the constructor stored a result.
    ASSERT_EQ(nResult, ENGINE_NO_CATALOGUE);

    const std::vector<unsigned char> good = BuildCatalogue({Single("qde.z", 5), Single("qdg.z", 6)});
    std::vector<unsigned char> countChanged = good;
    // The low byte of the count comes first, so 2 becomes 1. That is still a plausible count, and
    // only the checksum gives it away.
    countChanged[0] = 1;  // the checksum covers the count too
    std::vector<unsigned char> entryChanged = good;
    // Byte 36 is the low byte of the size, behind the 4-byte count and the 32-byte part name: 5
    // becomes 4.
    entryChanged[4 + 32] ^= 0x01;  // the first entry's size
    // Of 4 + 2 * 84 + 4 = 176 bytes 166 remain, so the last four now come from inside the second
    // entry.
    const std::vector<unsigned char> truncated(good.begin(), good.end() - 10);
    // The CRC-32 of no data is 0, so four zero bytes agree with themselves as the checksum of an
    // empty body; their length has to rule them out.
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"no bytes", {}},
        {"one byte", {0x01}},
        {"two bytes", {0x01, 0x02}},
        {"three bytes", {0x01, 0x02, 0x03}},
        {"four zero bytes", {0, 0, 0, 0}},
        {"seven zero bytes", std::vector<unsigned char>(7, 0)},
        {"truncated", truncated},
        {"count changed", countChanged},
        {"entry changed", entryChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A good catalogue is taken before each bad one. Without it the empty view below could
        // simply be one that was never filled.
        ASSERT_EQ(engine.ParseCatalogue(good.data(), good.size()), ENGINE_STARTED);
        ASSERT_EQ(engine.m_view.nCount, 2);
        EXPECT_EQ(engine.ParseCatalogue(c.bytes.data(), c.bytes.size()), ENGINE_BAD_CATALOGUE);
        EXPECT_EQ(engine.m_view.nCount, 0);
        EXPECT_EQ(engine.m_view.pEntries, nullptr);
    }
}

// What the server gives instead of a catalogue: nothing at all, an empty
// body, or one that fails its checksum; the engine then lists nothing.
TEST_F(EngineTest, MissingOrDamagedCatalogueLeavesNothingToFind)
{
    std::vector<unsigned char> countChanged = BuildCatalogue({Single("qde.z", 5), Single("qdg.z", 6)});
    countChanged[0] = 1;
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        bool missing;
        // An empty body gives ENGINE_NO_CATALOGUE here, although ParseCatalogue answers
        // ENGINE_BAD_CATALOGUE when it is handed no bytes.
        int nExpected;
    } cases[] = {
        {"empty body", {}, false, ENGINE_NO_CATALOGUE},
        {"count changed", countChanged, false, ENGINE_BAD_CATALOGUE},
        {"404", {}, true, ENGINE_NO_CATALOGUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server still holds the file of the case before, so it must be taken away to get the
        // 404.
        if (c.missing)
            server.Remove(productPath + "netsetup.lib");
        else
            ServeCatalogue(c.bytes);
        EXPECT_EQ(OpenEngine(false), c.nExpected);
        EXPECT_EQ(engine->m_nEntries, 0);
        EXPECT_EQ(engine->GetCatalogueSize("qde.z"), -2);
    }
}

TEST_F(EngineTest, UnreachableServerGivesInternetFailure)
{
    serverUrl = "http://127.0.0.1:1";
    EXPECT_EQ(OpenEngine(false), -3);
    // The engine can still be asked after a failed construction; GetItemSize then has a code of
    // its own, not the -2 of GetCatalogueSize.
    EXPECT_EQ(engine->GetItemSize(ITEM_PRODUCT_WIN), -16);
}

TEST_F(EngineTest, EmptyCatalogueGivesMinus847)
{
    // Only a count of 0 and its checksum, 8 bytes. The catalogue is intact, so its result differs
    // from the -2 of a damaged one.
    ServeCatalogue(BuildCatalogue({}));
    EXPECT_EQ(OpenEngine(false), -847);
    EXPECT_EQ(engine->GetCatalogueSize("qde.z"), -2);
}

TEST_F(EngineTest, NegativeCountPassesButFindsNothing)
{
    const std::string data = "language";
    Publish("qde.z", data, 1000);
    // The entry and its part are really there, so the -2 answers below come from the count alone.
    ServeCatalogue(BuildCatalogue(entries, -3));
    ASSERT_EQ(OpenEngine(), 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->nCount, -3);
    EXPECT_EQ(engine->GetCatalogueSize("qde.z"), -2);
    EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), -2);
    // The lookup fails before any transfer begins: the observer hears of no failure and the server
    // gets no request for a part.
    EXPECT_TRUE(TransferErrors().empty());
    EXPECT_TRUE(PartRequests().empty());
}

TEST_F(EngineTest, CountClaimingMoreEntriesThanHeldIsBounded)
{
    Publish("qde.z", "abc", 1000);
    Publish("qdg.z", "defg", 1000);
    ServeCatalogue(BuildCatalogue(entries, 400));
    ASSERT_EQ(OpenEngine(), 0);
    // A count that is too high is lowered to the entries held, whereas a negative one stays in the
    // view as it was stored.
    EXPECT_EQ(view->nCount, 2);
    EXPECT_EQ(engine->m_nEntries, 2);
    EXPECT_EQ(engine->GetCatalogueSize("qdg.z"), 4);
    EXPECT_EQ(engine->GetCatalogueSize("qdf.z"), -2);
}

TEST_F(EngineTest, NamesAreComparedWithoutRegardToCase)
{
    Publish("QDE.Z", "seven b", 1000);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    EXPECT_EQ(engine->GetCatalogueSize("qde.z"), 7);
    EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), 0);
    // The local file is named as the catalogue writes it.
    EXPECT_EQ(ReadFile(dir + "QDE.Z"), "seven b");
}

TEST_F(EngineTest, EntriesWithUnsafeFileNamesAreIgnored)
{
    const std::string data = "payload";
    for (const char* name : {".", "..", "a/b", "a\\b", "../qde.z"}) {
        const std::string part = StrFormat("part%zu", entries.size());
        // Each part is served, with its true size and checksum in the entry, so the file name is
        // the only reason left to refuse it. The part names run from part0 to part4 as entries
        // grows.
        server.AddFile(productPath + part, data);
        entries.push_back(MakeCatalogueEntry(part, name, static_cast<int32_t>(data.size()), Crc(data), 0, 1));
    }
    // An entry whose file name field is empty.
    server.AddFile(productPath + "empty", data);
    entries.push_back(MakeCatalogueEntry("empty", "", static_cast<int32_t>(data.size()), Crc(data), 0, 1));
    Publish("qde.z", data, 1000);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(), 0);
    std::filesystem::create_directories(dir + "sub");
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "../qde.z"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(engine->GetCatalogueSize(name), -2);
        EXPECT_EQ(engine->TransferFile(name, (dir + "sub/").c_str()), -2);
    }
    EXPECT_TRUE(PartRequests().empty());
    EXPECT_TRUE(TransferErrors().empty());
    // The transfers aim at sub, one level down, so "../qde.z" would have landed here.
    EXPECT_FALSE(Exists(dir + "qde.z"));
    EXPECT_FALSE(Exists(dir + "a"));
    // The entry behind the refused ones can still be found and fetched, so they do not end the
    // search.
    EXPECT_EQ(engine->TransferFile("qde.z", (dir + "sub/").c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "sub/qde.z"), data);
}
