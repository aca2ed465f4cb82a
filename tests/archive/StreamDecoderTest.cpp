// CStreamDecoder on hand-built streams. Every case runs on each way of
// decoding: the bit-by-bit search, DecodeSymbol with the table-driven path
// switched off, and DecodeSymbol with it on; each either with the stream
// ending right after the coded bits or with bytes of a next record after
// them (which the table-driven path reads ahead into and must give back).
#include "ArchiveTestUtil.h"

#include "archive/StreamDecoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <vector>

namespace {

void AppendLE32(std::string* p, int32_t n)
{
    for (int k = 0; k < 4; ++k)
        p->push_back(char((uint32_t(n) >> (8 * k)) & 0xFF));
}

void AppendEntry(std::string* p, int32_t nSymbol, int32_t nLength, uint64_t qwCode)
{
    AppendLE32(p, nSymbol);
    AppendLE32(p, nLength);
    for (int k = 0; k < 8; ++k)
        p->push_back(char((qwCode >> (8 * k)) & 0xFF));
}

// The two-bit example: six symbols, shortest code 2 bits.
std::string TwoBitTable()
{
    std::string s;
    AppendLE32(&s, 1);  // header word
    AppendLE32(&s, 6);  // entry count
    // symbol, length, code (left-aligned: only the top byte is not 0)
    AppendEntry(&s, 'D', 4, 0xF0ull << 56);  // 1111
    AppendEntry(&s, 'C', 4, 0xE0ull << 56);  // 1110
    AppendEntry(&s, 'B', 3, 0xC0ull << 56);  // 110
    AppendEntry(&s, 'A', 2, 0x80ull << 56);  // 10
    AppendEntry(&s, 'E', 2, 0x40ull << 56);  // 01
    AppendEntry(&s, 'F', 2, 0x00ull << 56);  // 00
    return s;
}

// C A F E = 1110 10 00 01 -> E8 40; the last six bits of 40 are fill.
std::string TwoBitExample() { return TwoBitTable() + Bytes({0xE8, 0x40}); }

// The one-bit example: A = 1, B = 01, C = 00; A B C A = 1 01 00 1 -> A4.
std::string OneBitExample()
{
    std::string s;
    AppendLE32(&s, 1);                       // header word
    AppendLE32(&s, 3);                       // entry count
    AppendEntry(&s, 'A', 1, 0x80ull << 56);  // 1
    AppendEntry(&s, 'B', 2, 0x40ull << 56);  // 01
    AppendEntry(&s, 'C', 2, 0x00ull << 56);  // 00
    return s + Bytes({0xA4});
}

// What follows a member in an archive: the next record's first bytes.
const std::string kTrailer = "nextrecord-bytes";

enum DecodePath { kExact, kBitByBit, kTableDriven };

struct DecodeCase {
    DecodePath nPath;
    bool bTrailer;
};

void PrintTo(const DecodeCase& c, std::ostream* pOut)
{
    *pOut << "path " << c.nPath << (c.bTrailer ? " with trailer" : " at end");
}

std::string CaseName(const testing::TestParamInfo<DecodeCase>& info)
{
    const char* apszPath[] = {"Exact", "BitByBit", "TableDriven"};
    return std::string(apszPath[info.param.nPath]) + (info.param.bTrailer ? "WithTrailer" : "AtEnd");
}

class StreamDecoderTest : public testing::TestWithParam<DecodeCase> {
protected:
    // Opens the stream of strMember (plus the trailer when the case asks).
    FILE* Open(const std::string& strMember)
    {
        m_nMemberSize = long(strMember.size());
        m_pStream = StreamOf(strMember + (GetParam().bTrailer ? kTrailer : std::string()));
        return m_pStream.get();
    }

    void Prepare(CStreamDecoder& decoder) const
    {
        if (GetParam().nPath == kBitByBit)
            decoder.EnableFastPath(false);
    }

    int32_t Decode(CStreamDecoder& decoder) const
    {
        return GetParam().nPath == kExact ? decoder.DecodeSymbolExact() : decoder.DecodeSymbol();
    }

    // After AlignToByte: the stream stands at nOffset, and what follows is
    // the trailer or the end.
    void ExpectStreamAt(long nOffset) const
    {
        EXPECT_EQ(std::ftell(m_pStream.get()), nOffset);
        int c = std::fgetc(m_pStream.get());
        if (nOffset == m_nMemberSize) {
            EXPECT_EQ(c, GetParam().bTrailer ? int(kTrailer[0]) : EOF);
        }
    }

    FilePtr m_pStream;
    long m_nMemberSize = 0;
};

TEST_P(StreamDecoderTest, TwoBitExampleDecodesCAFE)
{
    FILE* pStream = Open(TwoBitExample());
    ASSERT_EQ(std::string(TwoBitExample()).size(), 106u);
    int nStatus = -7;
    int32_t nHeader = -7;
    CStreamDecoder decoder(pStream, &nStatus, &nHeader);
    Prepare(decoder);
    EXPECT_EQ(nStatus, 0);
    EXPECT_EQ(nHeader, 1);
    EXPECT_EQ(std::ftell(pStream), 104);  // construction reads no coded bits
    EXPECT_EQ(std::vector<int32_t>(decoder.m_nClassStart, decoder.m_nClassStart + 5),
              (std::vector<int32_t>{0, 3, 4, 5, 6}));
    EXPECT_EQ(std::vector<int32_t>(decoder.m_nClassMinLength, decoder.m_nClassMinLength + 4),
              (std::vector<int32_t>{3, 2, 2, 2}));
    EXPECT_EQ(decoder.m_nMinLength, 2);
    EXPECT_EQ(decoder.m_nMaxLength, 4);

    // Each symbol costs exactly its code length: 4, 2, 2, 2 bits.
    struct Step {
        int32_t nSymbol;
        int nBitsLeft;
    } steps[] = {{'C', 4}, {'A', 2}, {'F', 0}, {'E', 6}};
    for (const Step& step : steps) {
        EXPECT_EQ(Decode(decoder), step.nSymbol);
        EXPECT_EQ(decoder.m_nBitsLeft, step.nBitsLeft);
    }
    decoder.AlignToByte();
    EXPECT_EQ(decoder.m_nBitsLeft, 0);
    ExpectStreamAt(106);
}

TEST_P(StreamDecoderTest, OneBitExampleDecodesABCA)
{
    std::string strMember = OneBitExample();
    FILE* pStream = Open(strMember);
    int nStatus = -7;
    int32_t nHeader = -7;
    CStreamDecoder decoder(pStream, &nStatus, &nHeader);
    Prepare(decoder);
    EXPECT_EQ(nStatus, 0);
    EXPECT_EQ(std::vector<int32_t>(decoder.m_nClassStart, decoder.m_nClassStart + 5),
              (std::vector<int32_t>{0, 0, 1, 2, 3}));
    EXPECT_EQ(std::vector<int32_t>(decoder.m_nClassMinLength, decoder.m_nClassMinLength + 4),
              (std::vector<int32_t>{64, 1, 2, 2}));
    EXPECT_EQ(decoder.m_nMinLength, 1);

    struct Step {
        int32_t nSymbol;
        int nBitsLeft;
    } steps[] = {{'A', 7}, {'B', 5}, {'C', 3}, {'A', 2}};
    for (const Step& step : steps) {
        EXPECT_EQ(Decode(decoder), step.nSymbol);
        EXPECT_EQ(decoder.m_nBitsLeft, step.nBitsLeft);
    }
    decoder.AlignToByte();
    ExpectStreamAt(long(strMember.size()));
}

TEST_P(StreamDecoderTest, CutStreamGivesMinusOneForEver)
{
    // The cut is the end of the data: no trailer here.
    std::string strCut = TwoBitTable() + Bytes({0xE8});
    m_pStream = StreamOf(strCut);
    m_nMemberSize = long(strCut.size());
    FILE* pStream = m_pStream.get();
    int nStatus = -7;
    int32_t nHeader = -7;
    CStreamDecoder decoder(pStream, &nStatus, &nHeader);
    Prepare(decoder);
    EXPECT_EQ(Decode(decoder), 'C');
    EXPECT_EQ(Decode(decoder), 'A');
    EXPECT_EQ(Decode(decoder), 'F');
    EXPECT_FALSE(decoder.DataEnded());
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(Decode(decoder), -1);
    EXPECT_TRUE(decoder.DataEnded());
    decoder.AlignToByte();
    EXPECT_EQ(std::ftell(pStream), 105);
}

TEST_P(StreamDecoderTest, HeaderWordZeroReadsNoTable)
{
    std::string strMember = Bytes({0, 0, 0, 0, 0x06, 0, 0, 0, 0xFF, 0xFF});  // header 0, then anything
    FILE* pStream = Open(strMember);
    int nStatus = -7;
    int32_t nHeader = -7;
    CStreamDecoder decoder(pStream, &nStatus, &nHeader);
    Prepare(decoder);
    EXPECT_EQ(nStatus, 1);
    EXPECT_EQ(nHeader, 0);
    EXPECT_FALSE(decoder.HasTable());
    EXPECT_EQ(std::ftell(pStream), 4);
    // Without a table nothing is decoded and nothing is read.
    EXPECT_EQ(Decode(decoder), -1);
    unsigned char by = 0;
    EXPECT_EQ(decoder.DecodeBytes(&by, 1), 1u);
    EXPECT_EQ(by, 0xFF);
    decoder.AlignToByte();
    EXPECT_EQ(std::ftell(pStream), 4);
}

TEST_P(StreamDecoderTest, SymbolEndingOnByteBoundaryLeavesNothingToDrop)
{
    // C A F = 1110 10 00 fills E8 exactly; the byte after it is not fetched.
    std::string strMember = TwoBitTable() + Bytes({0xE8});
    FILE* pStream = Open(strMember);
    int nStatus = -7;
    int32_t nHeader = -7;
    CStreamDecoder decoder(pStream, &nStatus, &nHeader);
    Prepare(decoder);
    EXPECT_EQ(Decode(decoder), 'C');
    EXPECT_EQ(Decode(decoder), 'A');
    EXPECT_EQ(Decode(decoder), 'F');
    EXPECT_EQ(decoder.m_nBitsLeft, 0);
    decoder.AlignToByte();
    EXPECT_FALSE(decoder.DataEnded());
    ExpectStreamAt(105);
}

TEST_P(StreamDecoderTest, CodeWithBitBelowItsLengthNeverMatches)
{
    // The two-bit table with A stored as 0xA0: length 2 but a third bit set.
    std::string s;
    AppendLE32(&s, 1);
    AppendLE32(&s, 6);
    AppendEntry(&s, 'D', 4, 0xF0ull << 56);
    AppendEntry(&s, 'C', 4, 0xE0ull << 56);
    AppendEntry(&s, 'B', 3, 0xC0ull << 56);
    AppendEntry(&s, 'A', 2, 0xA0ull << 56);  // 10 with a stray 1 below
    AppendEntry(&s, 'E', 2, 0x40ull << 56);
    AppendEntry(&s, 'F', 2, 0x00ull << 56);
    // 10 then 1, 0: no match up to the longest length 4, so -1 after four
    // bits; then 00 (F), 01 (E).
    s += Bytes({0xA1});
    FILE* pStream = Open(s);
    int nStatus = -7;
    int32_t nHeader = -7;
    CStreamDecoder decoder(pStream, &nStatus, &nHeader);
    Prepare(decoder);
    EXPECT_EQ(Decode(decoder), -1);
    EXPECT_EQ(decoder.m_nBitsLeft, 4);
    EXPECT_EQ(Decode(decoder), 'F');
    EXPECT_EQ(Decode(decoder), 'E');
    decoder.AlignToByte();
    ExpectStreamAt(long(s.size()));
}

TEST_P(StreamDecoderTest, LengthsOutsideOneToSixtyFourNeverMatch)
{
    // F's length reads 65, which is also the longest length: a first bit 0
    // searches up to 64 bits (the limit of that half), finds nothing, reads
    // a 65th bit, still finds nothing, and gives up.
    std::string s;
    AppendLE32(&s, 1);
    AppendLE32(&s, 2);
    AppendEntry(&s, 'A', 1, 0x80ull << 56);  // 1
    AppendEntry(&s, 'F', 65, 0);             // 0..., length out of range
    s += std::string(9, '\0');               // 72 zero bits
    FILE* pStream = Open(s);
    int nStatus = -7;
    int32_t nHeader = -7;
    CStreamDecoder decoder(pStream, &nStatus, &nHeader);
    Prepare(decoder);
    EXPECT_EQ(decoder.m_nMaxLength, 65);
    EXPECT_EQ(Decode(decoder), -1);
    EXPECT_EQ(decoder.m_nBitsLeft, 7);  // 65 bits: 8 bytes and 1 bit
    decoder.AlignToByte();
    ExpectStreamAt(long(s.size()));
}

INSTANTIATE_TEST_SUITE_P(AllPaths, StreamDecoderTest,
                         testing::Values(DecodeCase{kExact, false}, DecodeCase{kExact, true},
                                         DecodeCase{kBitByBit, false}, DecodeCase{kBitByBit, true},
                                         DecodeCase{kTableDriven, false}, DecodeCase{kTableDriven, true}),
                         CaseName);

// Entry counts the stream cannot hold give no table, at once.
TEST(StreamDecoderTableTest, ImpossibleEntryCountsGiveNoTable)
{
    struct Case {
        const char* pszWhat;
        int32_t nCount;
        size_t nEntriesPresent;
    } cases[] = {
        {"negative", -1, 2},
        {"most negative", INT32_MIN, 2},
        {"huge", INT32_MAX, 2},
        {"one more than present", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::string s;
        AppendLE32(&s, 1);
        AppendLE32(&s, c.nCount);
        for (size_t k = 0; k < c.nEntriesPresent; ++k)
            AppendEntry(&s, 'A' + int(k), 1, k == 0 ? 0x80ull << 56 : 0);
        s += Bytes({0x5A, 0x5A, 0x5A, 0x5A});
        FilePtr pStream = StreamOf(s);
        int nStatus = -7;
        int32_t nHeader = -7;
        CStreamDecoder decoder(pStream.get(), &nStatus, &nHeader);
        EXPECT_EQ(nStatus, 1);
        EXPECT_EQ(nHeader, 1);
        EXPECT_FALSE(decoder.HasTable());
        EXPECT_EQ(decoder.m_nHeaderWord, c.nCount);  // the count was read
        EXPECT_EQ(std::ftell(pStream.get()), 8);
        EXPECT_EQ(decoder.DecodeSymbol(), -1);
        EXPECT_EQ(std::ftell(pStream.get()), 8);
    }
}

// A count the stream can hold but a table cut short: no table either.
TEST(StreamDecoderTableTest, TableCutShortOnUnseekableStream)
{
    std::string s;
    AppendLE32(&s, 1);
    AppendLE32(&s, 3);
    AppendEntry(&s, 'A', 1, 0x80ull << 56);
    AppendEntry(&s, 'B', 1, 0);
    s += Bytes({0x01, 0x00});  // part of a third entry
    // A pipe: its length cannot be learnt, so the table is read until it ends.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], s.data(), s.size()), ssize_t(s.size()));
    close(fds[1]);
    FILE* pStream = fdopen(fds[0], "rb");
    ASSERT_NE(pStream, nullptr);
    {
        int nStatus = -7;
        int32_t nHeader = -7;
        CStreamDecoder decoder(pStream, &nStatus, &nHeader);
        EXPECT_EQ(nStatus, 1);
        EXPECT_FALSE(decoder.HasTable());
        EXPECT_EQ(decoder.DecodeSymbol(), -1);
    }
    std::fclose(pStream);
}

// The one-bit example read through a pipe: no seeking, the exact path.
TEST(StreamDecoderTableTest, UnseekableStreamDecodesExactly)
{
    std::string s = OneBitExample() + "tail";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], s.data(), s.size()), ssize_t(s.size()));
    close(fds[1]);
    FILE* pStream = fdopen(fds[0], "rb");
    ASSERT_NE(pStream, nullptr);
    {
        int nStatus = -7;
        int32_t nHeader = -7;
        CStreamDecoder decoder(pStream, &nStatus, &nHeader);
        EXPECT_EQ(nStatus, 0);
        unsigned char by[4];
        EXPECT_EQ(decoder.DecodeBytes(by, 4), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(by), 4), "ABCA");
        decoder.AlignToByte();
    }
    EXPECT_EQ(std::fgetc(pStream), 't');
    std::fclose(pStream);
}

}  // namespace
