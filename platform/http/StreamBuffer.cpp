#include "StreamBuffer.h"

namespace dorevid_http {

bool StreamBuffer::Place(const char* data, size_t n)
{
    const size_t lentRoom = LentRoom();
    if (n > lentRoom + destFree + (spillCapacity - spillUsed)) {
        // No room now: the bytes wait until a Read has drained the ring.
        if (spillUsed != 0)
            return false;
        // An empty ring that is still too small for one piece; libcurl
        // bounds its pieces, so this growth is bounded too.
        spill.reset(new char[n]);
        spillCapacity = n;
        spillHead = 0;
    }
    if (lentRoom) {
        // A Read waits on lent memory only with no buffer of its own, so
        // nothing goes to dest before the lent memory is full.
        const size_t toLent = std::min(n, lentRoom);
        std::memcpy(lent + lentFill, data, toLent);
        lentFill += toLent;
        data += toLent;
        n -= toLent;
    }
    const size_t toDest = std::min(n, destFree);
    if (toDest) {
        std::memcpy(dest, data, toDest);
        dest += toDest;
        destFree -= toDest;
    }
    if (n > toDest)
        PutSpill(data + toDest, n - toDest);
    return true;
}

}  // namespace dorevid_http
