// CStreamDecoder on hand-built streams. Every case runs on each way of
// decoding: the bit-by-bit search, DecodeSymbol with the table-driven path
// switched off, and DecodeSymbol with it on; each either with the stream
// ending right after the coded bits or with bytes of a next record after
// them (which the table-driven path reads ahead into and must give back).
#include "ArchiveTestUtil.h"

#include "archive/StreamDecoder.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// A code as a reader writes it down: its symbol and its bits.
struct CodeText {
    int32_t nSymbol;
    const char* pszBits;
};

std::vector<CodeEntry> TableOf(const std::vector<CodeText>& codes)
{
    std::vector<CodeEntry> table;
    for (const CodeText& code : codes)
        table.push_back(Code(code.nSymbol, code.pszBits));
    return table;
}

// The two-bit example: six symbols, shortest code 2 bits, in the writer's
// order (codes descending).
const std::vector<CodeText> kTwoBitCodes = {
    {'D', "1111"}, {'C', "1110"}, {'B', "110"}, {'A', "10"}, {'E', "01"}, {'F', "00"},
};

// The one-bit example: one code of a single bit.
const std::vector<CodeText> kOneBitCodes = {{'A', "1"}, {'B', "01"}, {'C', "00"}};

// C A F E = 1110 10 00 01 -> E8 40; the last six bits of 40 are fill.
std::string TwoBitExample() { return CodedStream(TableOf(kTwoBitCodes), PackBits("1110 10 00 01")); }

// A B C A = 1 01 00 1 -> A4.
std::string OneBitExample() { return CodedStream(TableOf(kOneBitCodes), PackBits("1 01 00 1")); }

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
    // A decoder on strMember, followed by the trailer when the case asks
    // and bTrailer allows, decoding the case's way.
    CStreamDecoder& Open(const std::string& strMember, bool bTrailer = true)
    {
        m_nMemberSize = long(strMember.size());
        m_on.emplace(StreamOf(strMember + (bTrailer && GetParam().bTrailer ? kTrailer : std::string())));
        if (GetParam().nPath == kBitByBit)
            (*m_on)->EnableFastPath(false);
        return **m_on;
    }

    int32_t Decode(CStreamDecoder& decoder) const
    {
        return GetParam().nPath == kExact ? decoder.DecodeSymbolExact() : decoder.DecodeSymbol();
    }

    // Each symbol in turn, and the bits left in the current byte after it.
    struct Step {
        int32_t nSymbol;
        int nBitsLeft;
    };
    void ExpectSteps(CStreamDecoder& decoder, const std::vector<Step>& steps) const
    {
        for (size_t k = 0; k < steps.size(); ++k) {
            EXPECT_EQ(Decode(decoder), steps[k].nSymbol) << "symbol " << k;
            EXPECT_EQ(decoder.m_nBitsLeft, steps[k].nBitsLeft) << "after symbol " << k;
        }
    }

    // After AlignToByte: the stream stands at nOffset, and what follows is
    // the trailer or the end.
    void ExpectStreamAt(long nOffset) const
    {
        EXPECT_EQ(m_on->Position(), nOffset);
        int c = std::fgetc(m_on->pStream.get());
        if (nOffset == m_nMemberSize) {
            EXPECT_EQ(c, GetParam().bTrailer ? int(kTrailer[0]) : EOF);
        }
    }

    std::optional<DecoderOn> m_on;
    long m_nMemberSize = 0;
};

TEST_P(StreamDecoderTest, TwoBitExampleDecodesCAFE)
{
    ASSERT_EQ(TwoBitExample().size(), 106u);
    CStreamDecoder& decoder = Open(TwoBitExample());
    EXPECT_EQ(m_on->nStatus, 0);
    EXPECT_EQ(m_on->nHeader, 1);
    EXPECT_EQ(m_on->Position(), 104);  // construction reads no coded bits
    EXPECT_EQ(decoder.m_nMinLength, 2);
    EXPECT_EQ(decoder.m_nMaxLength, 4);

    // Each symbol costs exactly its code length: 4, 2, 2, 2 bits.
    ExpectSteps(decoder, {{'C', 4}, {'A', 2}, {'F', 0}, {'E', 6}});
    decoder.AlignToByte();
    EXPECT_EQ(decoder.m_nBitsLeft, 0);
    ExpectStreamAt(106);
}

TEST_P(StreamDecoderTest, OneBitExampleDecodesABCA)
{
    CStreamDecoder& decoder = Open(OneBitExample());
    EXPECT_EQ(m_on->nStatus, 0);
    EXPECT_EQ(decoder.m_nMinLength, 1);
    ExpectSteps(decoder, {{'A', 7}, {'B', 5}, {'C', 3}, {'A', 2}});
    decoder.AlignToByte();
    ExpectStreamAt(long(OneBitExample().size()));
}

// Every code of a table in the writer's order decodes to its symbol and
// costs exactly its own length, whichever bits it starts with; forwards and
// backwards through the table, so each code follows codes of every start.
TEST_P(StreamDecoderTest, EveryCodeDecodesToItsSymbolAtItsLength)
{
    for (const std::vector<CodeText>* pCodes : {&kTwoBitCodes, &kOneBitCodes}) {
        std::vector<CodeText> codes = *pCodes;
        codes.insert(codes.end(), pCodes->rbegin(), pCodes->rend());
        std::string strBits;
        std::vector<Step> steps;
        for (const CodeText& code : codes) {
            strBits += code.pszBits;
            steps.push_back({code.nSymbol, int((8 - strBits.size() % 8) % 8)});
        }
        SCOPED_TRACE(strBits);
        const std::string strMember = CodedStream(TableOf(*pCodes), PackBits(strBits));
        CStreamDecoder& decoder = Open(strMember);
        ExpectSteps(decoder, steps);
        decoder.AlignToByte();
        ExpectStreamAt(long(strMember.size()));
    }
}

// The first two bits of a code choose where its entry is looked for: from
// the first entry that starts like it, as the table lists them. A table
// that lists "10" before the "11" codes leaves no entries for codes that
// start with "11"; such a code reads to the 64-bit limit and a bit more,
// and fails, while the others are still found.
TEST_P(StreamDecoderTest, CodesAreLookedForFromTheirFirstTwoBitsOn)
{
    const std::vector<CodeText> outOfOrder = {
        {'A', "10"}, {'D', "1111"}, {'C', "1110"}, {'B', "110"}, {'E', "01"}, {'F', "00"},
    };
    // A, then D's bits and 61 more that match nothing, then E and F.
    const std::string strBits = "10" "1111" + std::string(61, '0') + "01" "00";
    const std::string strMember = CodedStream(TableOf(outOfOrder), PackBits(strBits));
    CStreamDecoder& decoder = Open(strMember);
    EXPECT_EQ(m_on->nStatus, 0);
    ExpectSteps(decoder, {{'A', 6}, {-1, 5}, {'E', 3}, {'F', 1}});
    decoder.AlignToByte();
    ExpectStreamAt(long(strMember.size()));
}

TEST_P(StreamDecoderTest, CutStreamGivesMinusOneForEver)
{
    // The cut is the end of the data: no trailer here.
    CStreamDecoder& decoder = Open(CodedStream(TableOf(kTwoBitCodes), PackBits("1110 10 00")), false);
    EXPECT_EQ(Decode(decoder), 'C');
    EXPECT_EQ(Decode(decoder), 'A');
    EXPECT_EQ(Decode(decoder), 'F');
    EXPECT_FALSE(decoder.DataEnded());
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(Decode(decoder), -1);
    EXPECT_TRUE(decoder.DataEnded());
    decoder.AlignToByte();
    EXPECT_EQ(m_on->Position(), 105);
}

TEST_P(StreamDecoderTest, HeaderWordZeroReadsNoTable)
{
    CStreamDecoder& decoder = Open(Bytes({0, 0, 0, 0, 0x06, 0, 0, 0, 0xFF, 0xFF}));  // header 0, then anything
    EXPECT_EQ(m_on->nStatus, 1);
    EXPECT_EQ(m_on->nHeader, 0);
    EXPECT_FALSE(decoder.HasTable());
    EXPECT_EQ(m_on->Position(), 4);
    // Without a table nothing is decoded and nothing is read.
    EXPECT_EQ(Decode(decoder), -1);
    unsigned char by = 0;
    EXPECT_EQ(decoder.DecodeBytes(&by, 1), 1u);
    EXPECT_EQ(by, 0xFF);
    decoder.AlignToByte();
    EXPECT_EQ(m_on->Position(), 4);
}

TEST_P(StreamDecoderTest, SymbolEndingOnByteBoundaryLeavesNothingToDrop)
{
    // C A F = 1110 10 00 fills E8 exactly; the byte after it is not fetched.
    CStreamDecoder& decoder = Open(CodedStream(TableOf(kTwoBitCodes), PackBits("1110 10 00")));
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
    std::vector<CodeEntry> table = TableOf(kTwoBitCodes);
    table[3].qwCode = 0xA0ull << 56;  // 10 with a stray 1 below
    // 10 then 1, 0: no match up to the longest length 4, so -1 after four
    // bits; then 00 (F), 01 (E).
    const std::string strMember = CodedStream(table, PackBits("1010 00 01"));
    CStreamDecoder& decoder = Open(strMember);
    EXPECT_EQ(Decode(decoder), -1);
    EXPECT_EQ(decoder.m_nBitsLeft, 4);
    EXPECT_EQ(Decode(decoder), 'F');
    EXPECT_EQ(Decode(decoder), 'E');
    decoder.AlignToByte();
    ExpectStreamAt(long(strMember.size()));
}

TEST_P(StreamDecoderTest, LengthsOutsideOneToSixtyFourNeverMatch)
{
    // F's length reads 65, which is also the longest length: a first bit 0
    // searches up to 64 bits (the limit of that half), finds nothing, reads
    // a 65th bit, still finds nothing, and gives up.
    const std::vector<CodeEntry> table = {Code('A', "1"), CodeEntry{'F', 0, 65}};
    const std::string strMember = CodedStream(table, std::string(9, '\0'));  // 72 zero bits
    CStreamDecoder& decoder = Open(strMember);
    EXPECT_EQ(decoder.m_nMaxLength, 65);
    EXPECT_EQ(Decode(decoder), -1);
    EXPECT_EQ(decoder.m_nBitsLeft, 7);  // 65 bits: 8 bytes and 1 bit
    decoder.AlignToByte();
    ExpectStreamAt(long(strMember.size()));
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
    } cases[] = {
        {"negative", -1},
        {"most negative", INT32_MIN},
        {"huge", INT32_MAX},
        {"one more than present", 3},
    };
    const std::vector<CodeEntry> twoEntries = {Code('A', "1"), Code('B', "0")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        DecoderOn on(StreamOf(CodedStream(twoEntries, Bytes({0x5A, 0x5A, 0x5A, 0x5A}), c.nCount)));
        EXPECT_EQ(on.nStatus, 1);
        EXPECT_EQ(on.nHeader, 1);
        EXPECT_FALSE(on->HasTable());
        EXPECT_EQ(on->m_nHeaderWord, c.nCount);  // the count was read
        EXPECT_EQ(on.Position(), 8);
        EXPECT_EQ(on->DecodeSymbol(), -1);
        EXPECT_EQ(on.Position(), 8);
    }
}

// A count the stream can hold but a table cut short: no table either.
TEST(StreamDecoderTableTest, TableCutShortOnUnseekableStream)
{
    // Two entries and part of a third. A pipe: its length cannot be learnt,
    // so the table is read until it ends.
    const std::string s = CodedStream({Code('A', "1"), Code('B', "0")}, Bytes({0x01, 0x00}), 3);
    FilePtr pPipe = PipeOf(s);
    ASSERT_NE(pPipe, nullptr);
    DecoderOn on(std::move(pPipe));
    EXPECT_EQ(on.nStatus, 1);
    EXPECT_FALSE(on->HasTable());
    EXPECT_EQ(on->DecodeSymbol(), -1);
}

// The one-bit example read through a pipe: no seeking, the exact path.
TEST(StreamDecoderTableTest, UnseekableStreamDecodesExactly)
{
    FilePtr pPipe = PipeOf(OneBitExample() + "tail");
    ASSERT_NE(pPipe, nullptr);
    DecoderOn on(std::move(pPipe));
    EXPECT_EQ(on.nStatus, 0);
    unsigned char by[4];
    EXPECT_EQ(on->DecodeBytes(by, 4), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(by), 4), "ABCA");
    on->AlignToByte();
    on.decoder.reset();
    EXPECT_EQ(std::fgetc(on.pStream.get()), 't');
}

}  // namespace
