// Where the body of one response goes on its way to the reader: straight
// into the buffer of a Read that waits, into memory the reader lent the
// stream, or into the spill ring that holds what arrived beyond both.
// Private to platform/http.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace dorevid_http {

struct StreamBuffer {
    explicit StreamBuffer(size_t nSpillCapacity)
        : spill(new char[nSpillCapacity]), spillCapacity(nSpillCapacity)
    {
    }

    // The caller's buffer while a Read waits; null otherwise.
    char* dest = nullptr;
    size_t destFree = 0;

    // Body bytes that arrived beyond the caller's buffer: spillUsed bytes
    // from spillHead on, wrapping round at spillCapacity, so that bytes are
    // never moved inside the buffer to make room.
    std::unique_ptr<char[]> spill;
    size_t spillCapacity = 0;
    size_t spillHead = 0;
    size_t spillUsed = 0;

    // Memory lent by the reader (Lend): [0, lentRead) handed out,
    // [lentRead, lentFill) arrived and not yet handed out. Lent bytes come
    // before spilled ones; Place spills only once the memory is full.
    char* lent = nullptr;
    size_t lentCapacity = 0;
    size_t lentFill = 0;
    size_t lentRead = 0;

    // Hands over at most n spilled bytes.
    size_t TakeSpill(char* out, size_t n)
    {
        const size_t take = std::min(n, spillUsed);
        const size_t first = std::min(take, spillCapacity - spillHead);
        std::memcpy(out, spill.get() + spillHead, first);
        std::memcpy(out + first, spill.get(), take - first);
        spillHead += take;
        if (spillHead >= spillCapacity)
            spillHead -= spillCapacity;
        spillUsed -= take;
        // An empty buffer starts again at its beginning, so that the next
        // socket read lands there in one piece.
        if (spillUsed == 0)
            spillHead = 0;
        return take;
    }

    // Spills n bytes; the caller has made sure that they fit.
    void PutSpill(const char* data, size_t n)
    {
        size_t tail = spillHead + spillUsed;
        if (tail >= spillCapacity)
            tail -= spillCapacity;
        const size_t first = std::min(n, spillCapacity - tail);
        std::memcpy(spill.get() + tail, data, first);
        std::memcpy(spill.get(), data + first, n - first);
        spillUsed += n;
    }

    size_t LentRoom() const { return lentCapacity - lentFill; }
    size_t Unread() const { return (lentFill - lentRead) + spillUsed; }

    // Hands over what has arrived in the lent memory, at most n bytes: a
    // count moved on when out is where those bytes lie, a copy otherwise.
    size_t TakeLent(char* out, size_t n)
    {
        const size_t take = std::min(n, lentFill - lentRead);
        if (take && out != lent + lentRead)
            std::memmove(out, lent + lentRead, take);
        lentRead += take;
        return take;
    }

    // Takes nSize bytes at pBuffer as lent memory and moves what was spilled
    // there first, as far as it fits, so that the order holds.
    void Lend(char* pBuffer, size_t nSize)
    {
        lent = pBuffer;
        lentCapacity = nSize;
        lentRead = 0;
        lentFill = TakeSpill(lent, nSize);
    }

    // Places n arriving bytes: lent memory first, then the waiting Read's
    // buffer, then the spill ring. False, with nothing placed, when they do
    // not fit and the ring holds bytes still to be read.
    bool Place(const char* data, size_t n);

    // Forgets every byte and every buffer but the ring's own memory.
    void Clear()
    {
        dest = nullptr;
        destFree = 0;
        spillHead = spillUsed = 0;
        lent = nullptr;
        lentCapacity = lentFill = lentRead = 0;
    }
};

}  // namespace dorevid_http
