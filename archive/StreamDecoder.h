// CStreamDecoder: turns the coded data of one Pak archive member back into
// its bytes. The code table travels in the stream ahead of the coded bits;
// every symbol has a prefix code of 1 to 64 bits, written out in full.
//
// Stream layout (little-endian): header word (0: no table follows), entry
// count N, N entries of 16 bytes (symbol, code length, left-aligned 64-bit
// code), then the coded bits, each byte consumed from bit 7 to bit 0.
//
// Calling order: construct on the stream positioned at the member's data;
// DecodeSymbol once per wanted symbol; AlignToByte; destroy. The stream then
// stands on the byte after the last one that held coded bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// One table entry in memory (the stream stores symbol, length, code).
struct CodeEntry {
    int32_t nSymbol;   // the value decoding this code yields
    uint64_t qwCode;   // the code bits, left-aligned (first bit is bit 63)
    int32_t nLength;   // code length in bits
};

struct FastDecodeState;

// Frees the table-driven path's state where its type is known
// (StreamDecoderFast.cpp), so that this header need not show it.
struct FastDecodeStateDeleter {
    void operator()(FastDecodeState* pState) const;
};

class CStreamDecoder {
public:
    // *pnStatus: 1 until a table has been read, then 0. *pnHeaderWord: the
    // stream's header word. Reads the header and the table, no coded bits.
    CStreamDecoder(FILE* pStream, int* pnStatus, int32_t* pnHeaderWord);
    ~CStreamDecoder();
    CStreamDecoder(const CStreamDecoder&) = delete;
    CStreamDecoder& operator=(const CStreamDecoder&) = delete;

    // The next bit, 0 or 1, or -1 when the stream has no further byte.
    int ReadBit();
    // The next symbol, or -1 when the data ended within the code or no
    // entry matches. Without a table: -1, and nothing is read.
    int32_t DecodeSymbol();
    // Drops the unread bits of the current byte; never fetches a new byte.
    void AlignToByte();

    // Decodes nCount symbols and stores the low 8 bits of each in pOut, as
    // nCount calls of DecodeSymbol would. Returns how many of them were -1.
    size_t DecodeBytes(unsigned char* pOut, size_t nCount);

    // The bit-by-bit algorithm, kept as the reference for the table-driven
    // path that DecodeSymbol uses where it gives the same results.
    int32_t DecodeSymbolExact();

    // The table-driven path is on by default; off, DecodeSymbol and
    // DecodeBytes use only the bit-by-bit algorithm. Set before decoding.
    void EnableFastPath(bool bEnable) { m_bFastAllowed = bEnable; }

    // True once a read of the next byte has failed: the data has ended.
    bool DataEnded() const { return m_bEnded; }
    bool HasTable() const { return m_pTable != nullptr; }
    // True when the stream ended inside the header, the count or the table
    // (or holds fewer bytes than the count's entries): no table, and the
    // member is cut short rather than damaged.
    bool TableCutShort() const { return m_bTableCut; }

    // Work spent on searches so far: table entries the bit-by-bit search
    // compared, and slots and intervals of the long-code index the
    // table-driven path looked at. Tests hold it against the bytes decoded.
    uint64_t ProbeCount() const { return m_nProbes; }

    // The decoder's fields, in the order of its design.
    FILE* m_pStream;
    int32_t m_nHeaderWord;
    int32_t m_nBitsLeft;
    uint8_t m_byCurrent;
    int32_t m_nMaxLength;
    int32_t m_nMinLength;
    std::unique_ptr<CodeEntry[]> m_pTable;
    int32_t m_nClassStart[5];
    int32_t m_nClassMinLength[4];
    uint64_t m_qwBitMask[64];

private:
    int FetchByte();
    bool ReadInt32(int32_t* pnValue);
    bool ReadUInt64(uint64_t* pqwValue);
    bool ReadTable(int32_t nEntries);
    long BytesRemaining();
    int32_t FindEntry(int32_t nStart, int32_t nEnd, int64_t n, uint64_t qwCode);

    // Table-driven path (StreamDecoderFast.cpp).
    bool StartFastPath();
    int32_t DecodeSymbolFast();
    int32_t DecodeSymbolNearEnd();
    void FastConsume(FastDecodeState& f, uint64_t nBitPos, uint64_t qwWindow, int nLength);
    bool SkipTo(FastDecodeState& f, uint64_t nEnd);
    void StopFastPath();

    int32_t m_nEntries = 0;
    uint64_t m_nProbes = 0;
    bool m_bEnded = false;
    bool m_bTableCut = false;
    bool m_bFastAllowed = true;
    bool m_bFastTried = false;
    std::unique_ptr<FastDecodeState, FastDecodeStateDeleter> m_pFast;
};
