// The bit-by-bit decoder: construction (header, table, prefix classes), the
// bit reader and the exact symbol search. The table-driven path lives in
// StreamDecoderFast.cpp and must give the same answers as DecodeSymbolExact.
//
// The writer groups the table by the first two bits of each code (11, 10,
// 01, 00). Construction finds where each of these prefix classes begins and
// the shortest code of each, so that a symbol search only walks the entries
// whose first bits agree with what was read and only once enough bits have
// been read for the shortest code of that class.
#include "archive/StreamDecoder.h"
#include "platform/system/LittleEndian.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// A zero-filled table of n entries, or null when it cannot be had.
std::unique_ptr<CodeEntry[]> NewTable(size_t n)
{
    try {
        return std::make_unique<CodeEntry[]>(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

CStreamDecoder::CStreamDecoder(FILE* pStream, int* pnStatus, int32_t* pnHeaderWord)
    : m_pStream(pStream), m_nHeaderWord(0), m_nBitsLeft(0), m_byCurrent(0), m_nMaxLength(0),
      m_nMinLength(64)
{
    *pnStatus = 1;
    for (int k = 0; k < 5; ++k)
        m_nClassStart[k] = -1;
    for (int k = 0; k < 4; ++k)
        m_nClassMinLength[k] = 64;
    for (int k = 0; k < 64; ++k)
        m_qwBitMask[k] = uint64_t(1) << (63 - k);

    int32_t nHeader = 0;
    if (!ReadInt32(&nHeader)) {
        // No header word at all: the data has ended; report it as 0.
        *pnHeaderWord = 0;
        m_bTableCut = true;
        return;
    }
    m_nHeaderWord = nHeader;
    *pnHeaderWord = nHeader;
    if (nHeader == 0)
        return;

    int32_t nEntries = 0;
    if (!ReadInt32(&nEntries)) {
        m_bTableCut = true;
        return;
    }
    m_nHeaderWord = nEntries;
    if (!ReadTable(nEntries))
        return;

    // Shortest code length within each class; 64 for an empty range.
    for (int k = 0; k < 4; ++k) {
        int32_t nStart = m_nClassStart[k], nEnd = m_nClassStart[k + 1];
        if (nStart == -1 || nStart >= nEnd)
            continue;
        for (int32_t i = nStart; i < nEnd; ++i)
            m_nClassMinLength[k] = std::min(m_nClassMinLength[k], m_pTable[i].nLength);
    }
    *pnStatus = 0;
}

CStreamDecoder::~CStreamDecoder()
{
    // The table-driven path gives back what it read ahead; the table and
    // its state free themselves.
    StopFastPath();
}

// ---------------------------------------------------------------------------
// Reading the header and the table

bool CStreamDecoder::ReadInt32(int32_t* pnValue)
{
    unsigned char by[4];
    if (std::fread(by, 1, 4, m_pStream) != 4)
        return false;
    *pnValue = static_cast<int32_t>(ReadLe32(by));
    return true;
}

bool CStreamDecoder::ReadUInt64(uint64_t* pqwValue)
{
    unsigned char by[8];
    if (std::fread(by, 1, 8, m_pStream) != 8)
        return false;
    uint64_t qw = 0;
    for (int k = 7; k >= 0; --k)
        qw = qw << 8 | by[k];
    *pqwValue = qw;
    return true;
}

// How many bytes the stream holds after its position: -1 when that cannot
// be learnt (a pipe), and the position is left as it was.
long CStreamDecoder::BytesRemaining()
{
    long nHere = std::ftell(m_pStream);
    if (nHere < 0 || std::fseek(m_pStream, 0, SEEK_END) != 0)
        return -1;
    long nEnd = std::ftell(m_pStream);
    std::fseek(m_pStream, nHere, SEEK_SET);
    return nEnd < nHere ? -1 : nEnd - nHere;
}

bool CStreamDecoder::ReadTable(int32_t nEntries)
{
    // The count comes from outside: a negative one, or one the rest of the
    // stream cannot hold, gives no table rather than a huge allocation.
    if (nEntries < 0)
        return false;
    long nRemaining = BytesRemaining();
    if (nRemaining >= 0 && uint64_t(nRemaining) / 16 < uint64_t(nEntries)) {
        m_bTableCut = true;
        return false;
    }

    // When the stream's length is known the count fits it, and the table is
    // one allocation; otherwise it grows with what is actually read. At
    // least one element, so that an empty table is still a table.
    std::unique_ptr<CodeEntry[]> pTable;
    std::vector<CodeEntry> grown;
    if (nRemaining >= 0) {
        pTable = NewTable(size_t(std::max<int32_t>(nEntries, 1)));
        if (!pTable)
            return false;
    }
    m_nClassStart[0] = 0;
    m_nClassStart[1] = -1;
    m_nClassStart[2] = -1;
    m_nClassStart[3] = -1;
    m_nClassStart[4] = nEntries;
    for (int32_t i = 0; i < nEntries; ++i) {
        CodeEntry entry{};
        if (!ReadInt32(&entry.nSymbol) || !ReadInt32(&entry.nLength) || !ReadUInt64(&entry.qwCode)) {
            for (int k = 0; k < 5; ++k)
                m_nClassStart[k] = -1;
            m_nMaxLength = 0;
            m_nMinLength = 64;
            m_bTableCut = true;
            return false;
        }
        // The three class-start tests, in this order, each seeing what the
        // one before may just have set.
        bool bBit63 = (entry.qwCode >> 63) & 1;
        bool bBit62 = (entry.qwCode >> 62) & 1;
        if (!bBit63 && m_nClassStart[2] == -1)
            m_nClassStart[2] = i;
        if (!bBit62 && m_nClassStart[2] == -1 && m_nClassStart[1] == -1)
            m_nClassStart[1] = i;
        if (!bBit62 && m_nClassStart[2] != -1 && m_nClassStart[3] == -1)
            m_nClassStart[3] = i;
        m_nMaxLength = std::max(m_nMaxLength, entry.nLength);
        m_nMinLength = std::min(m_nMinLength, entry.nLength);
        if (pTable)
            pTable[i] = entry;
        else
            grown.push_back(entry);
    }
    if (!pTable) {
        pTable = NewTable(std::max<size_t>(grown.size(), 1));
        if (!pTable)
            return false;
        std::copy(grown.begin(), grown.end(), pTable.get());
    }
    m_pTable = std::move(pTable);
    m_nEntries = nEntries;
    return true;
}

// ---------------------------------------------------------------------------
// Bit reader

int CStreamDecoder::ReadBit()
{
    if (m_nBitsLeft == 0) {
        int nByte = FetchByte();
        if (nByte < 0) {
            m_bEnded = true;
            return -1;
        }
        m_byCurrent = uint8_t(nByte);
        m_nBitsLeft = 8;
    }
    int nBit = m_byCurrent >> 7;
    m_byCurrent = uint8_t(m_byCurrent << 1);
    --m_nBitsLeft;
    return nBit;
}

void CStreamDecoder::AlignToByte()
{
    while (m_nBitsLeft != 0)
        ReadBit();
    // Give back what the table-driven path read ahead, so that the stream
    // stands exactly on the byte after the last one that held coded bits.
    StopFastPath();
}

// ---------------------------------------------------------------------------
// Symbol search

// The first entry of [nStart, nEnd) in table order whose length is n and
// whose code is qwCode; -1 for none. Lengths outside 1..64 never match.
int32_t CStreamDecoder::FindEntry(int32_t nStart, int32_t nEnd, int64_t n, uint64_t qwCode)
{
    if (nStart == -1 || nStart >= nEnd || n < 1 || n > 64)
        return -1;
    for (int32_t i = nStart; i < nEnd; ++i) {
        ++m_nProbes;
        if (m_pTable[i].nLength == n && m_pTable[i].qwCode == qwCode)
            return i;
    }
    return -1;
}

int32_t CStreamDecoder::DecodeSymbolExact()
{
    if (!m_pTable)
        return -1;

    uint64_t qwCode = 0;  // the bits read for this symbol, left-aligned
    int64_t n = 0;        // how many bits have been read for this symbol
    int nBit = 0;
    auto readBit = [&]() {
        nBit = ReadBit();
        if (nBit < 0)
            return false;
        if (nBit == 1 && n < 64)
            qwCode |= m_qwBitMask[n];
        ++n;
        return true;
    };

    int32_t nStart, nEnd, nLimit;
    if (m_nMinLength >= 2) {
        // Two-bit mode: the first two bits pick the class.
        if (!readBit())
            return -1;
        int b0 = nBit;
        if (!readBit())
            return -1;
        int k = 3 - (2 * b0 + nBit);
        nStart = m_nClassStart[k];
        nEnd = m_nClassStart[k + 1];
        nLimit = m_nClassMinLength[k];
    } else {
        // One-bit mode: a code of length 1 exists, so one bit picks a half.
        if (!readBit())
            return -1;
        if (nBit == 1) {
            nStart = m_nClassStart[0];
            nEnd = m_nClassStart[2];
            nLimit = std::min(m_nClassMinLength[0], m_nClassMinLength[1]);
        } else {
            nStart = m_nClassStart[2];
            nEnd = m_nClassStart[4];
            nLimit = std::min(m_nClassMinLength[2], m_nClassMinLength[3]);
        }
    }

    while (n < nLimit)
        if (!readBit())
            return -1;

    int32_t nFound = FindEntry(nStart, nEnd, n, qwCode);
    if (nFound >= 0)
        return m_pTable[nFound].nSymbol;

    // A failed look-up is always followed by at least one more bit.
    for (;;) {
        if (!readBit())
            return -1;
        nFound = FindEntry(nStart, nEnd, n, qwCode);
        if (nFound >= 0)
            return m_pTable[nFound].nSymbol;
        if (n >= m_nMaxLength)
            return -1;
    }
}

// DecodeSymbol is in StreamDecoderFast.cpp, next to the table-driven path it
// inlines.
