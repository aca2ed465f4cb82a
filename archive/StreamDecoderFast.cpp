// Table-driven decoding: the same answers as the bit-by-bit search, found
// with one look-up of the next kFastBits bits, and for longer codes with a
// search whose cost grows with the bits a symbol takes, never with the size
// of the table.
//
// The exact search is a fixed function of the bits that follow: which bits
// it reads, where it stops and what it returns depend on nothing else (as
// long as the data does not end within them). So for every string of
// kFastBits bits we run the exact search once, ahead of time, on a walk over
// the bit prefixes, and note the symbol (or -1) and the number of bits
// consumed wherever the search stops within those bits. The walk follows the
// exact search step by step (mode, class range, limit, look-ups in table
// order, the give-up test), so tables that break the writer's rules get the
// exact answers too.
//
// Strings where the search needs more bits go to the long-code index. Once
// the first bits have chosen a class range, the exact search takes the
// shortest length n, from its first look-up on, at which an entry of the
// range has the first n bits as its code (the first such entry in table
// order), and gives up after max(first look-up + 1, longest length) bits.
// An entry of length n stands for the interval of 64-bit windows that begin
// with its code; these intervals are aligned blocks, so any two are nested
// or apart, and "the shortest matching length" is "the outermost interval
// holding the window". The index keeps only the outermost intervals, sorted,
// and finds the one holding a window with a radix tree over the window's
// bits: a node splits its block into 2^b aligned sub-blocks; a sub-block
// holding more than kLeafIntervals intervals gets a node of its own, whose
// intervals then all lie inside it and are longer than its prefix. So every
// level a symbol passes costs one probe and stands for bits the symbol
// consumes, and the last few intervals are searched directly.
//
// The decoder reads the archive ahead into a buffer of its own. Bits are
// taken from the buffer through the same m_byCurrent/m_nBitsLeft state the
// exact search uses, so both can alternate freely. Near the end of the data
// (fewer than 8 bytes ahead) the window is filled with zeros past the end: a
// search that stops within the bits that are there gives what the exact
// search gives, and one that would stop beyond them is the end of the data
// for the exact search too. AlignToByte and the destructor hand back the
// bytes read ahead with a seek, so the archive stream stands where the exact
// search would leave it.
#include "archive/StreamDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int kFastBits = 13;
constexpr size_t kFastSize = size_t(1) << kFastBits;
static_assert(4 * kFastBits <= 56, "DecodeBytes makes four look-ups per refill of 56 bits");
constexpr size_t kBufferSize = 64 * 1024;
constexpr uint64_t kNoWindow = ~uint64_t(0);
// A sub-block of the long-code index with more intervals than this gets a
// node of its own; at most this many are searched directly.
constexpr uint32_t kLeafIntervals = 16;
// Bits a node of the index splits on: enough for its intervals, within limits.
constexpr int kMinNodeBits = 3;
constexpr int kMaxNodeBits = 16;

// One outermost interval of the long-code index: the windows that begin
// with the code qwStart of nLength bits, which decodes to nSymbol.
struct LongCode {
    uint64_t qwStart;
    int32_t nSymbol;
    int32_t nLength;
};

inline uint64_t BitsBelow(int32_t nLength) { return nLength >= 64 ? 0 : ~uint64_t(0) >> nLength; }
inline uint64_t LastOf(const LongCode& code) { return code.qwStart | BitsBelow(code.nLength); }

// A sub-block of a node: intervals [nFirst, nFirst + nCount) of the index,
// or (nCount == kChildNode) the node numbered nFirst.
struct LongSlot {
    uint32_t nFirst;
    uint32_t nCount;
};
constexpr uint32_t kChildNode = ~uint32_t(0);

// A node covers the windows whose first nShift bits are its prefix and
// splits them by the nBits after those; its slots begin at nFirstSlot.
struct LongNode {
    int nShift;
    int nBits;
    size_t nFirstSlot;
};

}  // namespace

// Codes longer than the look-up bits, and windows the look-up leaves open.
struct LongCodeIndex {
    std::vector<LongCode> aCode;    // the intervals, ascending
    std::vector<LongNode> aNode;    // aNode[0] is the root: the first kFastBits bits
    std::vector<LongSlot> aSlot;
    // Bits a window in no interval consumes (to -1), by its first two bits.
    uint64_t anGiveUp[4] = {};
};

struct FastDecodeState {
    // The read-ahead position, and for DecodeSymbol the bits from
    // nWindowPos on, left-aligned in qwWindow (nWindowBits of them, all from
    // the buffer). The window stands for the state only while the bit
    // position (nPos * 8 - m_nBitsLeft) is nWindowPos: any other read moves
    // the position on, and a change of the buffer sets nWindowPos to kNoWindow.
    size_t nPos = 0;                   // next unread byte of the buffer
    size_t nLen = 0;                   // bytes in the buffer
    uint64_t qwWindow = 0;
    uint64_t nWindowPos = kNoWindow;
    int nWindowBits = 0;
    bool bDry = false;                 // a read came back short: the data has ended

    // Per index (the next kFastBits bits): bits consumed, 0 when the exact
    // search must run, and the symbol.
    uint8_t aLength[kFastSize];
    int32_t aSymbol[kFastSize];
    // For DecodeBytes: one or two symbols per index, packed as the low
    // bytes (bits 0-7, 8-15), the bits both consume (16-20), how many
    // symbols (21-22; 0 when the exact search must run) and a flag for a
    // -1 result (23; such a result always stands alone).
    uint32_t aPair[kFastSize];

    // The read-ahead, in the same allocation as the look-up tables.
    unsigned char aBuffer[kBufferSize];

    LongCodeIndex longCodes;
};

namespace {

inline uint64_t LoadBigEndian64(const unsigned char* p)
{
    uint64_t qw;
    std::memcpy(&qw, p, 8);
    return __builtin_bswap64(qw);
}

// The walk over bit prefixes that fills the look-up table.
class CFastTableBuilder {
public:
    CFastTableBuilder(const CodeEntry* pTable, const int32_t* pnClassStart, const int32_t* pnClassMinLength,
                      int32_t nMinLength, int32_t nMaxLength, FastDecodeState* pState)
        : m_pTable(pTable), m_pnClassStart(pnClassStart), m_pnClassMinLength(pnClassMinLength),
          m_nMinLength(nMinLength), m_nMaxLength(nMaxLength), m_pState(pState)
    {
    }

    void Build()
    {
        std::memset(m_pState->aLength, 0, sizeof m_pState->aLength);
        std::memset(m_pState->aSymbol, 0, sizeof m_pState->aSymbol);
        if (m_nMinLength >= 2) {
            for (int b0 = 0; b0 < 2; ++b0)
                for (int b1 = 0; b1 < 2; ++b1) {
                    int k = 3 - (2 * b0 + b1);
                    uint64_t qwCode = uint64_t(b0) << 63 | uint64_t(b1) << 62;
                    Start(m_pnClassStart[k], m_pnClassStart[k + 1], m_pnClassMinLength[k], 2, qwCode);
                }
        } else {
            Start(m_pnClassStart[0], m_pnClassStart[2], std::min(m_pnClassMinLength[0], m_pnClassMinLength[1]), 1,
                  uint64_t(1) << 63);
            Start(m_pnClassStart[2], m_pnClassStart[4], std::min(m_pnClassMinLength[2], m_pnClassMinLength[3]), 1, 0);
        }
    }

private:
    // The class range is chosen after nSelect bits (qwCode). Candidates are
    // the entries of the range that can still match: length 1..kFastBits and
    // first bits equal to those read so far, kept in table order. Each level
    // of the walk keeps its candidates on one shared stack.
    void Start(int32_t nStart, int32_t nEnd, int32_t nLimit, int nSelect, uint64_t qwCode)
    {
        m_stack.clear();
        if (nStart != -1 && nStart < nEnd)
            for (int32_t i = nStart; i < nEnd; ++i)
                if (m_pTable[i].nLength >= 1 && m_pTable[i].nLength <= kFastBits &&
                    (m_pTable[i].qwCode >> (64 - nSelect)) == (qwCode >> (64 - nSelect)))
                    m_stack.push_back(i);
        // The first look-up happens once the limit is reached, and never
        // before the selecting bits are in.
        int64_t nFirstLookup = std::max<int64_t>(nSelect, nLimit);
        Walk(nSelect, qwCode, 0, m_stack.size(), nFirstLookup);
    }

    // Candidates are m_stack[nFrom, nTo).
    void Walk(int n, uint64_t qwCode, size_t nFrom, size_t nTo, int64_t nFirstLookup)
    {
        if (n >= nFirstLookup) {
            for (size_t k = nFrom; k < nTo; ++k) {
                const CodeEntry& e = m_pTable[m_stack[k]];
                if (e.nLength == n && e.qwCode == qwCode) {
                    Fill(n, qwCode, e.nSymbol);
                    return;
                }
            }
            // After a failed look-up beyond the first one, the search gives
            // up once the longest code length has been reached.
            if (n > nFirstLookup && n >= m_nMaxLength) {
                Fill(n, qwCode, -1);
                return;
            }
        }
        if (n == kFastBits)
            return;  // undecided within the look-up bits: exact search
        for (int nBit = 0; nBit < 2; ++nBit) {
            uint64_t qwNext = qwCode | (nBit ? uint64_t(1) << (63 - n) : 0);
            size_t nChildFrom = m_stack.size();
            for (size_t k = nFrom; k < nTo; ++k) {
                int32_t i = m_stack[k];
                if (((m_pTable[i].qwCode >> (63 - n)) & 1) == uint64_t(nBit))
                    m_stack.push_back(i);
            }
            Walk(n + 1, qwNext, nChildFrom, m_stack.size(), nFirstLookup);
            m_stack.resize(nChildFrom);
        }
    }

    void Fill(int n, uint64_t qwCode, int32_t nSymbol)
    {
        size_t nFirst = size_t(qwCode >> (64 - kFastBits));
        size_t nCount = size_t(1) << (kFastBits - n);
        for (size_t k = nFirst; k < nFirst + nCount; ++k) {
            m_pState->aLength[k] = uint8_t(n);
            m_pState->aSymbol[k] = nSymbol;
        }
    }

    const CodeEntry* m_pTable;
    const int32_t* m_pnClassStart;
    const int32_t* m_pnClassMinLength;
    int32_t m_nMinLength;
    int32_t m_nMaxLength;
    FastDecodeState* m_pState;
    std::vector<int32_t> m_stack;
};

// The long-code index: the outermost intervals of every class range, and
// the radix tree over them. Allocates; throws std::bad_alloc when memory
// runs out (the caller then decodes with the exact search).
class CLongCodeBuilder {
public:
    CLongCodeBuilder(const CodeEntry* pTable, const int32_t* pnClassStart, const int32_t* pnClassMinLength,
                     int32_t nMinLength, int32_t nMaxLength, LongCodeIndex* pIndex)
        : m_pTable(pTable), m_pnClassStart(pnClassStart), m_pnClassMinLength(pnClassMinLength),
          m_nMinLength(nMinLength), m_nMaxLength(nMaxLength), m_index(*pIndex)
    {
    }

    void Build()
    {
        // The same ranges, selecting bits and limits as the exact search.
        if (m_nMinLength >= 2) {
            for (int b0 = 0; b0 < 2; ++b0)
                for (int b1 = 0; b1 < 2; ++b1) {
                    int k = 3 - (2 * b0 + b1);
                    uint64_t qwSelect = uint64_t(b0) << 63 | uint64_t(b1) << 62;
                    AddRange(m_pnClassStart[k], m_pnClassStart[k + 1], m_pnClassMinLength[k], 2, qwSelect);
                }
        } else {
            AddRange(m_pnClassStart[0], m_pnClassStart[2], std::min(m_pnClassMinLength[0], m_pnClassMinLength[1]), 1,
                     uint64_t(1) << 63);
            AddRange(m_pnClassStart[2], m_pnClassStart[4], std::min(m_pnClassMinLength[2], m_pnClassMinLength[3]), 1, 0);
        }
        KeepOutermost();
        m_index.aNode.push_back(LongNode{0, kFastBits, 0});
        m_index.aSlot.resize(kFastSize);
        Split(0, 0, m_index.aCode.size(), 0);
    }

private:
    struct Candidate {
        uint64_t qwCode;
        int32_t nLength;
        int32_t nIndex;
    };

    // The entries of [nStart, nEnd) that the exact search can ever match
    // after the nSelect bits qwSelect: a length from its first look-up up
    // to 64, no 1 bit below the length, and the selecting bits as their own.
    void AddRange(int32_t nStart, int32_t nEnd, int32_t nLimit, int nSelect, uint64_t qwSelect)
    {
        const int64_t nFirstLookup = std::max<int64_t>(nSelect, nLimit);
        const uint64_t nGiveUp = uint64_t(std::max<int64_t>(nFirstLookup + 1, m_nMaxLength));
        for (int t = 0; t < 4; ++t)
            if (uint64_t(t) >> (2 - nSelect) == qwSelect >> (64 - nSelect))
                m_index.anGiveUp[t] = nGiveUp;
        if (nStart == -1 || nStart >= nEnd)
            return;
        for (int32_t i = nStart; i < nEnd; ++i) {
            const CodeEntry& e = m_pTable[i];
            if (e.nLength < 1 || e.nLength > 64 || e.nLength < nFirstLookup || (e.qwCode & BitsBelow(e.nLength)) != 0 ||
                ((e.qwCode ^ qwSelect) >> (64 - nSelect)) != 0)
                continue;
            m_candidates.push_back(Candidate{e.qwCode, e.nLength, i});
        }
    }

    // Sorted by start, then by length and table order, an interval either
    // lies inside the last one kept (a longer code, or the same code later
    // in the table: the exact search never gets to it) or after it.
    void KeepOutermost()
    {
        std::sort(m_candidates.begin(), m_candidates.end(), [](const Candidate& a, const Candidate& b) {
            if (a.qwCode != b.qwCode)
                return a.qwCode < b.qwCode;
            if (a.nLength != b.nLength)
                return a.nLength < b.nLength;
            return a.nIndex < b.nIndex;
        });
        for (const Candidate& c : m_candidates) {
            if (!m_index.aCode.empty() && c.qwCode <= LastOf(m_index.aCode.back()))
                continue;
            m_index.aCode.push_back(LongCode{c.qwCode, m_pTable[c.nIndex].nSymbol, c.nLength});
        }
        std::vector<Candidate>().swap(m_candidates);
    }

    // Fills the slots of node nNode, whose block begins at qwBlock and
    // overlaps the intervals [nFrom, nTo).
    void Split(size_t nNode, size_t nFrom, size_t nTo, uint64_t qwBlock)
    {
        const LongNode node = m_index.aNode[nNode];
        const int nSubShift = node.nShift + node.nBits;
        const uint64_t qwSubSize = nSubShift >= 64 ? 1 : uint64_t(1) << (64 - nSubShift);
        const std::vector<LongCode>& aCode = m_index.aCode;
        size_t k = nFrom;
        for (size_t j = 0; j < (size_t(1) << node.nBits); ++j) {
            const uint64_t qwLow = qwBlock + j * qwSubSize;
            const uint64_t qwHigh = qwLow + (qwSubSize - 1);
            while (k < nTo && LastOf(aCode[k]) < qwLow)
                ++k;
            size_t e = k;
            while (e < nTo && aCode[e].qwStart <= qwHigh)
                ++e;
            const size_t nCount = e - k;
            const size_t nSlot = node.nFirstSlot + j;
            if (nCount > kLeafIntervals && nSubShift < 64) {
                // More than one interval: all of them lie inside the sub-block.
                int nBits = 64 - __builtin_clzll(uint64_t(nCount - 1));
                nBits = std::min(std::clamp(nBits, kMinNodeBits, kMaxNodeBits), 64 - nSubShift);
                const size_t nChild = m_index.aNode.size();
                m_index.aNode.push_back(LongNode{nSubShift, nBits, m_index.aSlot.size()});
                m_index.aSlot.resize(m_index.aSlot.size() + (size_t(1) << nBits));
                m_index.aSlot[nSlot] = LongSlot{uint32_t(nChild), kChildNode};
                Split(nChild, k, e, qwLow);
            } else {
                m_index.aSlot[nSlot] = LongSlot{uint32_t(k), uint32_t(nCount)};
            }
        }
    }

    const CodeEntry* m_pTable;
    const int32_t* m_pnClassStart;
    const int32_t* m_pnClassMinLength;
    int32_t m_nMinLength;
    int32_t m_nMaxLength;
    LongCodeIndex& m_index;
    std::vector<Candidate> m_candidates;
};

// The symbol for the 64-bit window, which the look-up left open, and in
// *pnBits the bits it takes (possibly more than 64, when it gives up).
// Adds the slots and intervals looked at to nProbes.
inline int32_t SearchLongCode(const LongCodeIndex& index, uint64_t qwWindow, uint64_t* pnBits, uint64_t& nProbes)
{
    const LongNode* pNode = index.aNode.data();
    LongSlot slot;
    for (;;) {
        slot = index.aSlot[pNode->nFirstSlot + size_t((qwWindow << pNode->nShift) >> (64 - pNode->nBits))];
        ++nProbes;
        if (slot.nCount != kChildNode)
            break;
        pNode = &index.aNode[slot.nFirst];
    }
    // The last of the slot's intervals that starts at or before the window.
    const LongCode* pCode = index.aCode.data() + slot.nFirst;
    uint32_t nLeft = slot.nCount;
    if (nLeft > 0 && pCode->qwStart <= qwWindow) {
        while (nLeft > 1) {
            const uint32_t nHalf = nLeft / 2;
            ++nProbes;
            if (pCode[nHalf].qwStart <= qwWindow)
                pCode += nHalf;
            nLeft -= nHalf;
        }
        ++nProbes;
        if (qwWindow <= LastOf(*pCode)) {
            *pnBits = uint64_t(pCode->nLength);
            return pCode->nSymbol;
        }
    }
    *pnBits = index.anGiveUp[qwWindow >> 62];
    return -1;
}

// 64 bits from bit nBitPos of p on (nine bytes from the one holding it).
inline uint64_t Window64(const unsigned char* p, uint64_t nBitPos)
{
    p += nBitPos >> 3;
    const int nShift = int(nBitPos & 7);
    uint64_t qw = LoadBigEndian64(p) << nShift;
    if (nShift != 0)
        qw |= uint64_t(p[8]) >> (8 - nShift);
    return qw;
}

}  // namespace

bool CStreamDecoder::StartFastPath()
{
    m_bFastTried = true;
    // Read-ahead must be given back with a seek, so only seekable streams.
    if (!m_pTable || std::ftell(m_pStream) < 0)
        return false;
    // Both walks take memory in proportion to the table, which the stream
    // holds; should it, or the state itself, not be had, the exact search
    // decodes alone. The look-up tables and the buffer are filled before
    // they are read, so they are not zeroed first.
    std::unique_ptr<FastDecodeState, FastDecodeStateDeleter> pState;
    try {
        pState.reset(std::make_unique_for_overwrite<FastDecodeState>().release());
        CFastTableBuilder(m_pTable.get(), m_nClassStart, m_nClassMinLength, m_nMinLength, m_nMaxLength, pState.get())
            .Build();
        CLongCodeBuilder(m_pTable.get(), m_nClassStart, m_nClassMinLength, m_nMinLength, m_nMaxLength,
                         &pState->longCodes)
            .Build();
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Pairs: a symbol decided within the look-up bits leaves its last bits
    // as the start of the next one, whose answer is final when it too is
    // decided within them (it depends on no later bit).
    for (size_t i = 0; i < kFastSize; ++i) {
        uint32_t nLength1 = pState->aLength[i];
        int32_t nSymbol1 = pState->aSymbol[i];
        uint32_t& e = pState->aPair[i];
        if (nLength1 == 0) {
            e = 0;
            continue;
        }
        e = uint32_t(nSymbol1 & 0xFF) | nLength1 << 16 | 1u << 21 | (nSymbol1 == -1 ? 1u << 23 : 0);
        if (nSymbol1 == -1)
            continue;
        size_t nNext = (i << nLength1) & (kFastSize - 1);
        uint32_t nLength2 = pState->aLength[nNext];
        int32_t nSymbol2 = pState->aSymbol[nNext];
        if (nLength2 != 0 && nLength1 + nLength2 <= uint32_t(kFastBits) && nSymbol2 != -1)
            e = uint32_t(nSymbol1 & 0xFF) | uint32_t(nSymbol2 & 0xFF) << 8 | (nLength1 + nLength2) << 16 | 2u << 21;
    }
    // A byte read before the buffer took over, with bits of it still unread:
    // its unread bits go into the buffer as a byte already read, so that the
    // current byte is always the one before nPos.
    if (m_nBitsLeft > 0) {
        pState->aBuffer[0] = uint8_t(m_byCurrent >> (8 - m_nBitsLeft));
        pState->nPos = pState->nLen = 1;
    }
    m_pFast = std::move(pState);
    return true;
}

void CStreamDecoder::StopFastPath()
{
    if (!m_pFast)
        return;
    size_t nUnread = m_pFast->nLen - m_pFast->nPos;
    if (nUnread > 0)
        std::fseek(m_pStream, -long(nUnread), SEEK_CUR);
    m_pFast->nPos = m_pFast->nLen = 0;
    m_pFast->bDry = false;
    m_pFast->nWindowPos = kNoWindow;
}

void FastDecodeStateDeleter::operator()(FastDecodeState* pState) const
{
    std::default_delete<FastDecodeState>()(pState);
}

int CStreamDecoder::FetchByte()
{
    if (!m_pFast)
        return std::fgetc(m_pStream);
    FastDecodeState& f = *m_pFast;
    if (f.nPos == f.nLen) {
        f.nWindowPos = kNoWindow;
        f.nPos = 0;
        f.nLen = f.bDry ? 0 : std::fread(f.aBuffer, 1, kBufferSize, m_pStream);
        f.bDry = f.nLen < kBufferSize;
        if (f.nLen == 0)
            return -1;
    }
    return f.aBuffer[f.nPos++];
}

namespace {

// Tops the buffer up so that at least 8 bytes lie ahead when the data has
// them; false when fewer remain: the end of the data is near. The byte
// before nPos, whose unread bits m_byCurrent holds, stays in the buffer.
inline bool EnsureAhead(FastDecodeState& f, FILE* pStream)
{
    if (f.nLen - f.nPos >= 8)
        return true;
    if (f.bDry)
        return false;
    f.nWindowPos = kNoWindow;
    size_t nFrom = f.nPos > 0 ? f.nPos - 1 : 0;
    std::memmove(f.aBuffer, f.aBuffer + nFrom, f.nLen - nFrom);
    f.nLen -= nFrom;
    f.nPos -= nFrom;
    size_t nWanted = kBufferSize - f.nLen;
    size_t nGot = std::fread(f.aBuffer + f.nLen, 1, nWanted, pStream);
    f.nLen += nGot;
    f.bDry = nGot < nWanted;
    return f.nLen - f.nPos >= 8;
}

}  // namespace

// Consumes nLength bits of qwWindow (read at nBitPos): the byte-and-bits
// state the exact search shares, without a branch on where the code ends.
inline void CStreamDecoder::FastConsume(FastDecodeState& f, uint64_t nBitPos, uint64_t qwWindow, int nLength)
{
    const uint64_t nEnd = nBitPos + uint64_t(nLength);
    const int nLeft = int(-nEnd & 7);
    f.nPos = size_t((nEnd + 7) >> 3);
    m_nBitsLeft = nLeft;
    // The unread bits of the current byte at the top, zeros below (none
    // when the code ends on a byte boundary).
    m_byCurrent = uint8_t((qwWindow << nLength) >> 56 & (0xFF00u >> nLeft));
}

// Moves the bit position to nEnd (counted from the start of the buffer),
// reading on past the buffer if need be. False when the data ends first:
// then, as for the exact search, every bit has been read.
bool CStreamDecoder::SkipTo(FastDecodeState& f, uint64_t nEnd)
{
    f.nWindowPos = kNoWindow;
    while (nEnd > uint64_t(f.nLen) * 8) {
        if (f.bDry) {
            f.nPos = f.nLen;
            m_nBitsLeft = 0;
            m_byCurrent = 0;
            m_bEnded = true;
            return false;
        }
        nEnd -= uint64_t(f.nLen) * 8;
        f.nLen = std::fread(f.aBuffer, 1, kBufferSize, m_pStream);
        f.nPos = 0;
        f.bDry = f.nLen < kBufferSize;
    }
    f.nPos = size_t((nEnd + 7) >> 3);
    m_nBitsLeft = int(-nEnd & 7);
    m_byCurrent = m_nBitsLeft != 0 ? uint8_t(f.aBuffer[f.nPos - 1] << (8 - m_nBitsLeft)) : 0;
    return true;
}

int32_t CStreamDecoder::DecodeSymbolFast()
{
    FastDecodeState& f = *m_pFast;
    if (!EnsureAhead(f, m_pStream))
        return DecodeSymbolNearEnd();
    // Nine bytes from the one holding the next bit are in the buffer.
    const uint64_t nBitPos = uint64_t(f.nPos) * 8 - uint64_t(m_nBitsLeft);
    const uint64_t qwWindow = Window64(f.aBuffer, nBitPos);
    const size_t nIndex = size_t(qwWindow >> (64 - kFastBits));
    const int nLength = f.aLength[nIndex];
    if (nLength != 0) {
        FastConsume(f, nBitPos, qwWindow, nLength);
        return f.aSymbol[nIndex];
    }
    uint64_t nBits = 0;
    const int32_t nSymbol = SearchLongCode(f.longCodes, qwWindow, &nBits, m_nProbes);
    return SkipTo(f, nBitPos + nBits) ? nSymbol : -1;
}

// Fewer than 8 bytes are left, and no more will come: the window holds the
// bits that are there and zeros after them.
int32_t CStreamDecoder::DecodeSymbolNearEnd()
{
    FastDecodeState& f = *m_pFast;
    const uint64_t nBitPos = uint64_t(f.nPos) * 8 - uint64_t(m_nBitsLeft);
    const uint64_t nAvail = uint64_t(f.nLen) * 8 - nBitPos;
    const size_t nFrom = size_t(nBitPos >> 3);
    unsigned char byRest[16] = {};
    std::memcpy(byRest, f.aBuffer + nFrom, f.nLen - nFrom);
    const uint64_t qwWindow = Window64(byRest, nBitPos & 7);
    const size_t nIndex = size_t(qwWindow >> (64 - kFastBits));
    uint64_t nBits = f.aLength[nIndex];
    int32_t nSymbol = f.aSymbol[nIndex];
    if (nBits == 0)
        nSymbol = SearchLongCode(f.longCodes, qwWindow, &nBits, m_nProbes);
    if (nBits > nAvail) {
        // The search would need bits beyond the end: the data ended inside the code.
        SkipTo(f, uint64_t(f.nLen) * 8 + 1);
        return -1;
    }
    SkipTo(f, nBitPos + nBits);
    return nSymbol;
}

int32_t CStreamDecoder::DecodeSymbol()
{
    // The common case first: the table-driven path is running, and the
    // window left by the previous symbol still stands for the state and
    // holds enough bits for a look-up. The chain from one call to the next
    // is then the window, the look-up and a shift; the byte-and-bits state
    // the exact search shares is written alongside.
    if (FastDecodeState* pFast = m_pFast.get()) [[likely]] {
        FastDecodeState& f = *pFast;
        const uint64_t nBitPos = uint64_t(f.nPos) * 8 - uint64_t(m_nBitsLeft);
        if (nBitPos != f.nWindowPos || f.nWindowBits < kFastBits) [[unlikely]] {
            if (f.nLen - f.nPos < 8)
                return DecodeSymbolFast();  // refills, or the exact search near the end
            f.qwWindow = LoadBigEndian64(f.aBuffer + (nBitPos >> 3)) << (nBitPos & 7);
            f.nWindowPos = nBitPos;
            f.nWindowBits = 64 - int(nBitPos & 7);
        }
        const uint64_t qwWindow = f.qwWindow;
        const size_t nIndex = size_t(qwWindow >> (64 - kFastBits));
        const int nLength = f.aLength[nIndex];
        if (nLength != 0) [[likely]] {
            const uint64_t qwRest = qwWindow << nLength;
            const uint64_t nEnd = nBitPos + uint64_t(nLength);
            const int nLeft = int(-nEnd & 7);
            f.qwWindow = qwRest;
            f.nWindowPos = nEnd;
            f.nWindowBits -= nLength;
            f.nPos = size_t((nEnd + 7) >> 3);
            m_nBitsLeft = nLeft;
            m_byCurrent = uint8_t(qwRest >> 56 & (0xFF00u >> nLeft));
            return f.aSymbol[nIndex];
        }
        return DecodeSymbolFast();  // a long code
    }
    if (!m_pTable)
        return -1;
    if (m_bFastAllowed && !m_bFastTried && StartFastPath())
        return DecodeSymbol();
    return DecodeSymbolExact();
}

size_t CStreamDecoder::DecodeBytes(unsigned char* pOut, size_t nCount)
{
    size_t nFailed = 0;
    size_t j = 0;
    if (m_pTable && (m_pFast || (m_bFastAllowed && !m_bFastTried && StartFastPath()))) {
        FastDecodeState& f = *m_pFast;
        while (j < nCount) {
            if (!EnsureAhead(f, m_pStream))
                break;  // the end of the data is near: exact search below
            if ((m_nBitsLeft > 0 && f.nPos == 0) || j + 1 == nCount) {
                // The current byte was read before the buffer took over, or
                // one symbol is left: a single look-up.
                int32_t nSymbol = DecodeSymbolFast();
                pOut[j++] = uint8_t(nSymbol);
                nFailed += nSymbol == -1;
                continue;
            }
            // The bits ahead, left-aligned in qwBits, nAvail of them valid;
            // pIn is the first byte not yet wholly in qwBits. Loads of 8
            // bytes stay within the buffer.
            const unsigned char* pBuf = f.aBuffer;
            const unsigned char* pIn = pBuf + f.nPos;
            const unsigned char* pLastLoad = pBuf + f.nLen - 8;
            uint64_t qwBits = uint64_t(m_byCurrent) << 56;
            int nAvail = m_nBitsLeft;
            bool bExact = false;
            while (j + 1 < nCount && pIn <= pLastLoad) {
                qwBits |= LoadBigEndian64(pIn) >> nAvail;
                pIn += (63 - nAvail) >> 3;
                nAvail |= 56;
                // At least 56 bits: four look-ups of at most kFastBits (13).
                for (int r = 0; r < 4 && j + 1 < nCount; ++r) {
                    uint32_t e = f.aPair[qwBits >> (64 - kFastBits)];
                    uint32_t nSymbols = (e >> 21) & 3;
                    if (nSymbols == 0) {
                        // Undecided within the look-up bits: the long-code
                        // search on 64 bits from here, when nine bytes are
                        // in the buffer and the code ends within them.
                        const uint64_t nBitPos = uint64_t(pIn - pBuf) * 8 - uint64_t(nAvail);
                        uint64_t nBits = 65;
                        int32_t nSymbol = -1;
                        if ((nBitPos >> 3) + 9 <= f.nLen)
                            nSymbol = SearchLongCode(f.longCodes, Window64(pBuf, nBitPos), &nBits, m_nProbes);
                        if (nBits > 64) {
                            bExact = true;
                            break;
                        }
                        pOut[j++] = uint8_t(nSymbol);
                        nFailed += nSymbol == -1;
                        // The bits from the end of the code on: what is left
                        // of its last byte; the refill above brings the rest.
                        const uint64_t nEnd = nBitPos + nBits;
                        const int nUsed = int(nEnd & 7);
                        pIn = pBuf + (nEnd >> 3) + 1;
                        qwBits = uint64_t(pIn[-1]) << (56 + nUsed);
                        nAvail = 8 - nUsed;
                        break;
                    }
                    pOut[j] = uint8_t(e);
                    pOut[j + 1] = uint8_t(e >> 8);
                    j += nSymbols;
                    nFailed += (e >> 23) & 1;
                    int nLength = int((e >> 16) & 31);
                    qwBits <<= nLength;
                    nAvail -= nLength;
                }
                if (bExact)
                    break;
            }
            // Back to the byte-and-bits state shared with the exact search.
            uint64_t nBitPos = uint64_t(pIn - pBuf) * 8 - uint64_t(nAvail);
            f.nPos = size_t((nBitPos + 7) >> 3);
            int nUsed = int(nBitPos & 7);
            m_nBitsLeft = nUsed ? 8 - nUsed : 0;
            m_byCurrent = nUsed ? uint8_t(pBuf[f.nPos - 1] << nUsed) : 0;
            if (bExact) {
                // A long code or a string undecided within the look-up bits.
                int32_t nSymbol = DecodeSymbolFast();
                pOut[j++] = uint8_t(nSymbol);
                nFailed += nSymbol == -1;
            }
        }
    }
    for (; j < nCount; ++j) {
        int32_t nSymbol = DecodeSymbol();
        pOut[j] = uint8_t(nSymbol);
        nFailed += nSymbol == -1;
    }
    return nFailed;
}
