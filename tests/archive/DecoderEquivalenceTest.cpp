// The table-driven path against the bit-by-bit search on random tables
// (codes from the writer, the same codes damaged in every way the rules can
// be broken, and entries made up at random) and random bits: the symbols,
// the -1s, the bits consumed after every symbol and the stream position
// after AlignToByte must all agree.
#include "ArchiveTestUtil.h"

#include "publish/PakWriter.h"
#include "archive/StreamDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Trace {
    std::vector<int32_t> symbols;
    std::vector<int> bitsLeft;
    std::vector<bool> ended;
    long nEndPosition = 0;
    int nAfter = 0;  // the byte read after AlignToByte
};

std::vector<CodeEntry> RandomTable(std::mt19937_64& rng)
{
    std::vector<CodeEntry> table;
    int nKind = int(rng() % 4);
    if (nKind <= 1) {
        // A code from the writer for a random distribution.
        uint64_t qwFreq[256] = {};
        int nSymbols = 1 + int(rng() % 256);
        for (int k = 0; k < nSymbols; ++k)
            qwFreq[rng() % 256] += 1 + (rng() % 4 == 0 ? rng() % 100000 : rng() % 10);
        table = BuildPrefixCode(qwFreq);
    }
    if (nKind == 1) {
        // The same code with rules broken.
        int nFaults = 1 + int(rng() % 4);
        for (int f = 0; f < nFaults && !table.empty(); ++f) {
            CodeEntry& e = table[rng() % table.size()];
            switch (rng() % 9) {
            case 0: std::swap(e, table[rng() % table.size()]); break;
            case 1: e.nLength += (rng() % 2) ? 1 : -1; break;
            case 2: e.qwCode |= uint64_t(1) << (rng() % 64); break;
            case 3: table.push_back(e); break;
            case 4: table.erase(table.begin() + long(rng() % table.size())); break;
            case 5: e.nLength = int32_t(rng() % 3) - 1; break;  // -1, 0, 1
            case 6: e.nLength = 65 + int32_t(rng() % 100); break;
            case 7: e.nSymbol = (rng() % 2) ? -1 : int32_t(rng()); break;
            case 8: std::shuffle(table.begin(), table.end(), rng); break;
            }
        }
    } else if (nKind >= 2) {
        // Entries made up at random, mostly short codes.
        int nEntries = int(rng() % 40);
        for (int k = 0; k < nEntries; ++k) {
            CodeEntry e{};
            e.nSymbol = int32_t(rng() % 300) - 20;
            e.nLength = nKind == 2 ? 1 + int32_t(rng() % 14) : int32_t(rng() % 70) - 2;
            int nLen = std::clamp<int>(e.nLength, 1, 64);
            e.qwCode = rng() & ~(nLen == 64 ? 0 : (~uint64_t(0) >> nLen));
            if (rng() % 8 == 0)
                e.qwCode |= uint64_t(1) << (rng() % 64);
            table.push_back(e);
        }
        if (rng() % 2)
            std::sort(table.begin(), table.end(),
                      [](const CodeEntry& a, const CodeEntry& b) { return a.qwCode > b.qwCode; });
    }
    return table;
}

// Bits: the writer's coding of random bytes when the table came from it,
// random bytes, or runs of one value.
std::string RandomBits(std::mt19937_64& rng)
{
    size_t nSize = rng() % 4 == 0 ? rng() % 16 : rng() % 3000;
    std::string s(nSize, '\0');
    int nKind = int(rng() % 3);
    for (char& c : s)
        c = char(nKind == 0 ? rng() : nKind == 1 ? (rng() % 4 ? 0x00 : rng()) : (rng() % 4 ? 0xFF : rng()));
    return s;
}

enum Mode { kExactMode, kSymbolMode };

Trace RunSymbols(const std::string& strStream, size_t nSymbols, Mode nMode)
{
    Trace t;
    DecoderOn on(StreamOf(strStream));
    CStreamDecoder& decoder = *on;
    for (size_t k = 0; k < nSymbols; ++k) {
        t.symbols.push_back(nMode == kExactMode ? decoder.DecodeSymbolExact() : decoder.DecodeSymbol());
        t.bitsLeft.push_back(decoder.m_nBitsLeft);
        t.ended.push_back(decoder.DataEnded());
    }
    decoder.AlignToByte();
    t.nEndPosition = on.Position();
    t.nAfter = std::fgetc(on.pStream.get());
    return t;
}

TEST(DecoderEquivalenceTest, TableDrivenMatchesBitByBit)
{
    std::mt19937_64 rng(20240611);
    const std::string strTrailer = "after-the-member";
    for (int nCase = 0; nCase < 3000; ++nCase) {
        std::vector<CodeEntry> table = RandomTable(rng);
        std::string strBits;
        if (!table.empty() && rng() % 2) {
            // Data coded with this table where its codes allow it.
            std::string strData(rng() % 4000, '\0');
            for (char& c : strData)
                c = char(table[rng() % std::min<size_t>(table.size(), 1 + rng() % 8)].nSymbol);
            std::string strCoded = EncodePakStream(strData.data(), strData.size());
            strBits = strCoded.substr(8 + 16 * ((uint8_t(strCoded[4])) | uint8_t(strCoded[5]) << 8));
        } else {
            strBits = RandomBits(rng);
        }
        std::string strStream = CodedStream(table, strBits) + (rng() % 2 ? strTrailer : std::string());
        size_t nSymbols = rng() % (strBits.size() * 8 + 8);
        SCOPED_TRACE(testing::Message() << "case " << nCase << ", " << table.size() << " entries, "
                                        << strBits.size() << " coded bytes, " << nSymbols << " symbols");

        Trace exact = RunSymbols(strStream, nSymbols, kExactMode);
        Trace fast = RunSymbols(strStream, nSymbols, kSymbolMode);
        ASSERT_EQ(fast.symbols, exact.symbols);
        ASSERT_EQ(fast.bitsLeft, exact.bitsLeft);
        ASSERT_EQ(fast.ended, exact.ended);
        ASSERT_EQ(fast.nEndPosition, exact.nEndPosition);
        ASSERT_EQ(fast.nAfter, exact.nAfter);

        // DecodeBytes in random pieces, with single symbols in between.
        std::vector<unsigned char> out(nSymbols);
        {
            DecoderOn on(StreamOf(strStream));
            CStreamDecoder& decoder = *on;
            size_t j = 0;
            while (j < nSymbols) {
                if (rng() % 4 == 0) {
                    out[j] = uint8_t(decoder.DecodeSymbol());
                    ++j;
                } else {
                    size_t nPiece = std::min<size_t>(nSymbols - j, 1 + rng() % 5000);
                    size_t nFailed = decoder.DecodeBytes(out.data() + j, nPiece);
                    size_t nExpected = size_t(std::count(exact.symbols.begin() + long(j),
                                                         exact.symbols.begin() + long(j + nPiece), -1));
                    ASSERT_EQ(nFailed, nExpected);
                    j += nPiece;
                }
                ASSERT_EQ(decoder.m_nBitsLeft, exact.bitsLeft[j - 1]) << "after symbol " << j;
            }
            decoder.AlignToByte();
            ASSERT_EQ(on.Position(), exact.nEndPosition);
        }
        for (size_t k = 0; k < nSymbols; ++k)
            ASSERT_EQ(out[k], uint8_t(exact.symbols[k])) << "symbol " << k;
    }
}

// Single bits and exact searches between table-driven symbols, some before
// the first of them (whose current byte then was read before the read-ahead
// took over): every call must see the bits the bit-by-bit decoder sees.
TEST(DecoderEquivalenceTest, MixedCallsMatchBitByBit)
{
    std::mt19937_64 rng(20250107);
    for (int nCase = 0; nCase < 1500; ++nCase) {
        std::vector<CodeEntry> table = RandomTable(rng);
        std::string strBits = RandomBits(rng);
        std::string strStream = CodedStream(table, strBits) + "tail";
        // 0: ReadBit, 1: DecodeSymbolExact, 2: DecodeSymbol; a few bits or
        // exact symbols first, then mostly table-driven ones.
        std::vector<int> calls(rng() % (strBits.size() * 8 + 8));
        size_t nLead = rng() % 12;
        for (size_t k = 0; k < calls.size(); ++k)
            calls[k] = k < nLead ? int(rng() % 2) : (rng() % 6 == 0 ? int(rng() % 2) : 2);
        SCOPED_TRACE(testing::Message() << "case " << nCase << ", " << table.size() << " entries, "
                                        << strBits.size() << " coded bytes, " << calls.size() << " calls");

        auto run = [&](bool bFast) {
            std::vector<int64_t> trace;
            DecoderOn on(StreamOf(strStream));
            for (int nCall : calls) {
                if (nCall == 0)
                    trace.push_back(on->ReadBit());
                else if (nCall == 1 || !bFast)
                    trace.push_back(on->DecodeSymbolExact());
                else
                    trace.push_back(on->DecodeSymbol());
                trace.push_back(on->m_nBitsLeft);
                trace.push_back(on->DataEnded());
            }
            on->AlignToByte();
            on.decoder.reset();  // where the stream is left once the decoder is gone
            trace.push_back(on.Position());
            trace.push_back(std::fgetc(on.pStream.get()));
            return trace;
        };
        ASSERT_EQ(run(true), run(false));
    }
}

}  // namespace
