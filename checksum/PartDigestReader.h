// CPartDigestReader: the SHA-256 of ranges of a file (the parts of a file
// on disk), taken on worker threads. A SHA-256 runs through its data in
// order, so one range cannot be shared out; the ranges are, each worker
// taking the next one not yet taken and reading it with pread into a buffer
// of its own. The caller asks for the digests in any order and waits for
// the one it asks for.
//
// The verification of a file on disk runs this beside the CRC-32 stripes
// (CStripeCrcReader): both read the same file, from the page cache once it
// is there, and the digests are ready about when the CRCs are.
#pragma once

#include "checksum/Sha256.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CPartDigestReader {
public:
    struct Range {
        int64_t nOffset;
        int64_t nLength;
    };

    // fd stays open until the reader is gone; it is only read, and its
    // offset is never moved. Starts up to nWorkers threads (no more than
    // there are ranges); when none can be had, Digest reads on the caller's
    // thread.
    CPartDigestReader(int fd, std::vector<Range> ranges, int nWorkers);
    // Stops the workers (a range under way is left) and waits for them.
    ~CPartDigestReader();

    CPartDigestReader(const CPartDigestReader&) = delete;
    CPartDigestReader& operator=(const CPartDigestReader&) = delete;

    int Workers() const { return static_cast<int>(m_threads.size()); }

    // The SHA-256 of the bytes of range i as read(2) gives them; *pnGot
    // (when given) the number read, fewer than the range's length at the
    // end of the file or after a read error.
    Sha256Digest Digest(size_t i, int64_t* pnGot = nullptr);

    // The threads a verification would use on this machine: one fewer than
    // its processors (the caller's thread has work of its own), at least
    // one, at most sixteen.
    static int DefaultWorkers();

private:
    static constexpr size_t kChunk = size_t(1) << 20;  // one pread, one digest update

    struct Result {
        bool bDone = false;
        Sha256Digest sha{};
        int64_t nGot = 0;
    };

    void Work();
    // Reads and digests range i with the given buffer and context; false
    // when a stop came first.
    bool DigestRange(size_t i, unsigned char* pBuffer, CSha256& sha, Result& r) const;

    const int m_fd;
    const std::vector<Range> m_ranges;

    std::mutex m_mutex;
    std::condition_variable m_doneWake;
    size_t m_nNext = 0;               // under m_mutex: the next range to hand out
    std::vector<Result> m_results;    // under m_mutex
    std::atomic<bool> m_bStop{false};

    std::vector<std::thread> m_threads;
};
