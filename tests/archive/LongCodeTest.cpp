// Tables whose codes are longer than the decoder's look-up bits, up to 64
// bits and up to tables far larger than a member needs: the table-driven
// path gives the bit-by-bit answers, and the work it spends per coded byte
// stays bounded however large the table grows.
#include "ArchiveTestUtil.h"

#include "archive/StreamDecoder.h"
#include "publish/PakWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

// Codes appended first bit first, as the decoder reads them.
class CBitWriter {
public:
    void Append(uint64_t qwCode, int nLength)
    {
        for (int k = 0; k < nLength; ++k) {
            if (m_nBits % 8 == 0)
                m_str.push_back('\0');
            if ((qwCode >> (63 - k)) & 1)
                m_str.back() = char(uint8_t(m_str.back()) | (0x80 >> (m_nBits % 8)));
            ++m_nBits;
        }
    }
    const std::string& Bytes() const { return m_str; }

private:
    std::string m_str;
    size_t m_nBits = 0;
};

std::string StreamFor(const std::vector<CodeEntry>& table, const std::string& strBits)
{
    std::string s;
    AppendInt32(&s, 1);  // header word
    AppendInt32(&s, int32_t(table.size()));
    for (const CodeEntry& e : table) {
        AppendInt32(&s, e.nSymbol);
        AppendInt32(&s, e.nLength);
        AppendUInt64(&s, e.qwCode);
    }
    return s + strBits;
}

void SortAsTheWriterDoes(std::vector<CodeEntry>* pTable)
{
    std::sort(pTable->begin(), pTable->end(), [](const CodeEntry& a, const CodeEntry& b) { return a.qwCode > b.qwCode; });
}

// ---------------------------------------------------------------------------
// Work per coded byte

enum Shape {
    kSpread,            // 64-bit codes spread over every look-up index
    kOneBlock,          // 64-bit codes sharing their first 40 bits
    kShortBesideMany,   // a 14-bit code beside many 64-bit ones of the same first 13 bits
};

struct ShapeCase {
    const char* pszName;
    Shape nShape;
};

void PrintTo(const ShapeCase& c, std::ostream* pOut) { *pOut << c.pszName; }

// A table that keeps the writer's rules (sorted by code, codes beginning
// with 10 and with 00), and the symbols the data codes: nSymbols of them.
struct LongCodeMember {
    std::vector<CodeEntry> table;
    std::string strBits;
    std::string strExpected;
};

LongCodeMember MakeMember(Shape nShape, size_t nEntries, size_t nSymbols, std::mt19937_64& rng)
{
    LongCodeMember m;
    std::set<uint64_t> codes;
    // The first 40 bits of kOneBlock's codes (1010101010111 0 ...); those
    // of kShortBesideMany differ in the 14th bit, which is the short code's last.
    const uint64_t qwPrefix = uint64_t(0xAAB8) << 48 | uint64_t(0x5A5A) << 32 | uint64_t(0x5A) << 24;
    while (codes.size() < nEntries) {
        uint64_t qw = rng();
        if (nShape == kOneBlock)
            qw = qwPrefix | (qw & 0xFFFFFF);
        else if (nShape == kShortBesideMany)
            qw = qwPrefix | uint64_t(1) << 50 | (qw & 0xFFFFFF);
        else if ((qw >> 62) == 0)
            continue;  // 00 is the filler code below
        codes.insert(qw);
    }
    int32_t nSymbol = 0;
    for (uint64_t qw : codes)
        m.table.push_back(CodeEntry{nSymbol++ % 251, qw, 64});
    const CodeEntry shortCode{'S', qwPrefix & ~(~uint64_t(0) >> 14), 14};
    if (nShape == kShortBesideMany)
        m.table.push_back(shortCode);
    m.table.push_back(CodeEntry{'z', 0, 2});  // 00
    SortAsTheWriterDoes(&m.table);

    CBitWriter bits;
    for (size_t k = 0; k < nSymbols; ++k) {
        // Mostly the short code where there is one; else any entry but
        // the filler, which sorts last.
        const CodeEntry& e = nShape == kShortBesideMany && rng() % 8 != 0
                                 ? shortCode
                                 : m.table[rng() % (m.table.size() - 1)];
        bits.Append(e.qwCode, e.nLength);
        m.strExpected.push_back(char(e.nSymbol));
    }
    m.strBits = bits.Bytes();
    return m;
}

class LongCodeWorkTest : public testing::TestWithParam<ShapeCase> {};

// Decoded in blocks as the extractor does, at table sizes from a few
// hundred entries to past 65,536, the probes per coded byte stay below one
// bound: a long code costs a few probes, never a walk over the table.
TEST_P(LongCodeWorkTest, ProbesPerCodedByteStayBoundedAsTheTableGrows)
{
    constexpr double kMaxProbesPerByte = 3.0;
    std::mt19937_64 rng(91);
    for (size_t nEntries : {size_t(1) << 8, size_t(1) << 11, size_t(1) << 14, size_t(1) << 17}) {
        SCOPED_TRACE(testing::Message() << nEntries << " entries");
        LongCodeMember m = MakeMember(GetParam().nShape, nEntries, 16384, rng);
        FilePtr pStream = StreamOf(StreamFor(m.table, m.strBits) + "next record");
        std::string strOut(m.strExpected.size(), '\0');
        uint64_t nProbes = 0;
        {
            int nStatus = 1;
            int32_t nHeader = 0;
            CStreamDecoder decoder(pStream.get(), &nStatus, &nHeader);
            ASSERT_EQ(nStatus, 0);
            for (size_t j = 0; j < strOut.size(); j += 4096) {
                size_t n = std::min<size_t>(4096, strOut.size() - j);
                ASSERT_EQ(decoder.DecodeBytes(reinterpret_cast<unsigned char*>(strOut.data() + j), n), 0u);
            }
            decoder.AlignToByte();
            nProbes = decoder.ProbeCount();
        }
        EXPECT_EQ(strOut, m.strExpected);
        EXPECT_EQ(std::ftell(pStream.get()), long(8 + 16 * m.table.size() + m.strBits.size()));
        const double dPerByte = double(nProbes) / double(m.strBits.size());
        EXPECT_LE(dPerByte, kMaxProbesPerByte) << nProbes << " probes for " << m.strBits.size() << " coded bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LongCodeWorkTest,
                         testing::Values(ShapeCase{"SpreadOverTheLookupBits", kSpread},
                                         ShapeCase{"AllInOneLookupBlock", kOneBlock},
                                         ShapeCase{"ShortCodeBesideManyLong", kShortBesideMany}),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.pszName; });

// ---------------------------------------------------------------------------
// The same answers as the bit-by-bit search

struct Trace {
    std::vector<int32_t> symbols;
    std::vector<int> bitsLeft;
    std::vector<bool> ended;
    long nEndPosition = 0;
    int nAfter = 0;
};

bool operator==(const Trace& a, const Trace& b)
{
    return a.symbols == b.symbols && a.bitsLeft == b.bitsLeft && a.ended == b.ended &&
           a.nEndPosition == b.nEndPosition && a.nAfter == b.nAfter;
}

enum Way { kExactSearch, kPerSymbol, kInBlocks };

// nSymbols decoded one way; DecodeBytes in pieces of nPiece.
Trace Decode(const std::string& strStream, size_t nSymbols, Way nWay, size_t nPiece = 1)
{
    Trace t;
    FilePtr pStream = StreamOf(strStream);
    {
        int nStatus = 1;
        int32_t nHeader = 0;
        CStreamDecoder decoder(pStream.get(), &nStatus, &nHeader);
        std::vector<unsigned char> by(nPiece);
        for (size_t k = 0; k < nSymbols;) {
            size_t n = 1;
            if (nWay == kInBlocks) {
                n = std::min(nPiece, nSymbols - k);
                decoder.DecodeBytes(by.data(), n);
                for (size_t i = 0; i < n; ++i)
                    t.symbols.push_back(int8_t(by[i]));  // the low byte, compared as such below
            } else {
                t.symbols.push_back(nWay == kExactSearch ? decoder.DecodeSymbolExact() : decoder.DecodeSymbol());
            }
            k += n;
            t.bitsLeft.push_back(decoder.m_nBitsLeft);
            t.ended.push_back(decoder.DataEnded());
        }
        decoder.AlignToByte();
        t.nEndPosition = std::ftell(pStream.get());
        t.nAfter = std::fgetc(pStream.get());
    }
    return t;
}

// The exact trace cut down to what a run in pieces of nPiece records.
Trace InPieces(const Trace& exact, size_t nPiece)
{
    Trace t;
    for (size_t k = 0; k < exact.symbols.size(); ++k) {
        t.symbols.push_back(int8_t(uint8_t(exact.symbols[k])));
        if ((k + 1) % nPiece == 0 || k + 1 == exact.symbols.size()) {
            t.bitsLeft.push_back(exact.bitsLeft[k]);
            t.ended.push_back(exact.ended[k]);
        }
    }
    t.nEndPosition = exact.nEndPosition;
    t.nAfter = exact.nAfter;
    return t;
}

// Entries of 14 to 64 bits, with every way a made-up table can surprise:
// codes that begin other codes, the same code twice with other symbols,
// 1 bits below the length, lengths past 64 (which raise the longest
// length, and so the bits a failed search gives up after), and, now and
// then, a length below 1 (one-bit mode) or the order broken.
std::vector<CodeEntry> HostileLongTable(std::mt19937_64& rng)
{
    std::vector<CodeEntry> table;
    const int nEntries = 2 + int(rng() % 300);
    // A few shared beginnings, so that codes nest and crowd together.
    uint64_t aqwStem[4];
    for (uint64_t& qw : aqwStem)
        qw = rng();
    for (int k = 0; k < nEntries; ++k) {
        CodeEntry e{};
        e.nSymbol = int32_t(rng() % 300) - 20;
        e.nLength = 14 + int32_t(rng() % 51);
        const int nStem = int(rng() % 60);
        uint64_t qw = rng() % 4 != 0 ? (aqwStem[rng() % 4] & ~(~uint64_t(0) >> nStem)) | (rng() >> nStem) : rng();
        e.qwCode = qw & ~(e.nLength == 64 ? 0 : ~uint64_t(0) >> e.nLength);
        const int nTwist = int(rng() % 16);
        if (nTwist == 0) {
            e.qwCode |= uint64_t(1) << (rng() % 64);
        } else if (nTwist == 1) {
            e.nLength = 65 + int32_t(rng() % (rng() % 2 ? 100 : 3000));
        } else if (nTwist <= 3 && !table.empty()) {
            // An earlier entry again: with another symbol, or longer.
            e = table[rng() % table.size()];
            if (nTwist == 2)
                e.nSymbol ^= 0x55;
            else
                e.nLength = std::clamp(e.nLength + 1 + int32_t(rng() % 8), 1, 64);
        }
        table.push_back(e);
    }
    if (rng() % 8 == 0)
        table[rng() % table.size()].nLength = int32_t(rng() % 3) - 1;  // -1, 0 or 1
    // Short codes too, now and then, so that the look-up decides some strings.
    if (rng() % 2)
        for (int k = 0; k < 4; ++k)
            table.push_back(CodeEntry{int32_t(rng() % 256), rng() & ~(~uint64_t(0) >> 5), 1 + int32_t(rng() % 13)});
    if (rng() % 6 != 0)
        SortAsTheWriterDoes(&table);
    return table;
}

// Bits: codes of the table's entries one after the other, random bytes,
// or runs of zeros or ones.
std::string HostileBits(const std::vector<CodeEntry>& table, std::mt19937_64& rng)
{
    const int nKind = int(rng() % 4);
    if (nKind == 0) {
        CBitWriter bits;
        const size_t nCodes = rng() % 2000;
        for (size_t k = 0; k < nCodes; ++k) {
            const CodeEntry& e = table[rng() % table.size()];
            bits.Append(e.qwCode, std::clamp(e.nLength, 1, 64));
        }
        return bits.Bytes();
    }
    std::string s(rng() % 4 == 0 ? rng() % 20 : rng() % 6000, '\0');
    for (char& c : s)
        c = char(nKind == 1 ? rng() : nKind == 2 ? (rng() % 8 ? 0x00 : rng()) : (rng() % 8 ? 0xFF : rng()));
    return s;
}

TEST(LongCodeEquivalenceTest, HostileLongTablesDecodeAsTheExactSearch)
{
    std::mt19937_64 rng(20250301);
    for (int nCase = 0; nCase < 1200; ++nCase) {
        std::vector<CodeEntry> table = HostileLongTable(rng);
        std::string strBits = HostileBits(table, rng);
        std::string strStream = StreamFor(table, strBits) + (rng() % 2 ? "the next record" : "");
        const size_t nSymbols = rng() % (strBits.size() / 2 + 8);
        const size_t nPiece = 1 + rng() % 700;
        SCOPED_TRACE(testing::Message() << "case " << nCase << ", " << table.size() << " entries, " << strBits.size()
                                        << " coded bytes, " << nSymbols << " symbols, pieces of " << nPiece);
        const Trace exact = Decode(strStream, nSymbols, kExactSearch);
        ASSERT_TRUE(Decode(strStream, nSymbols, kPerSymbol) == exact);
        ASSERT_TRUE(Decode(strStream, nSymbols, kInBlocks, nPiece) == InPieces(exact, nPiece));
    }
}

// A search that gives up after more bits than the read-ahead holds (the
// longest length is 2^20 bits, the read-ahead 64 KiB): the bits it skips
// run through several refills, and past the end of the data.
TEST(LongCodeEquivalenceTest, GiveUpBeyondTheReadAhead)
{
    std::mt19937_64 rng(5);
    std::vector<CodeEntry> table = {
        {'L', 0xC000000000000000ull, 1 << 20},  // 11..., never matches: only raises the longest length
        {'A', 0x8000000000000000ull, 2},        // 10
        {'B', 0x4000000000000000ull, 40},       // 01 and 38 zeros
        {'C', 0x0000000000000000ull, 2},        // 00
    };
    std::string strBits(300000, '\0');
    for (char& c : strBits)
        c = char(rng());
    std::string strStream = StreamFor(table, strBits) + "tail";
    const size_t nSymbols = 400;
    const Trace exact = Decode(strStream, nSymbols, kExactSearch);
    ASSERT_TRUE(exact.ended.back());  // the data did end within a give-up
    EXPECT_TRUE(Decode(strStream, nSymbols, kPerSymbol) == exact);
    EXPECT_TRUE(Decode(strStream, nSymbols, kInBlocks, 37) == InPieces(exact, 37));
}

}  // namespace
