// CStripeCrcReader: the CRC-32 of ranges of a file, taken ahead on worker
// threads. Each range is cut into stripes from its own start; each worker
// reads whole stripes with pread into a buffer of its own and checksums
// them there, so the data never moves between threads, only the results.
// The caller takes the stripes in file order; the workers stay at most a
// few stripes ahead of it.
//
// The file is only read: the workers never move the descriptor's offset,
// and a stripe is what read(2) gives there (fewer bytes only at the end of
// the file or after a read error).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CStripeCrcReader {
public:
    struct Range {
        int64_t nOffset;
        int64_t nLength;
    };
    struct Stripe {
        size_t nRange;    // which range it belongs to
        int64_t nOffset;  // where it begins in the file
        size_t nLength;   // bytes asked for
        size_t nGot;      // bytes read; fewer than nLength at the end of the file or after an error
        uint32_t crc;     // CRC-32 of the nGot bytes
    };

    // fd stays open until the reader is gone. Stripes have nStripe bytes
    // (the last of a range may be shorter; a range of no bytes has none).
    // Starts nWorkers threads; if they cannot be had, none run and Running()
    // is false.
    CStripeCrcReader(int fd, std::vector<Range> ranges, size_t nStripe, int nWorkers);
    // Stops the workers and waits for them.
    ~CStripeCrcReader();

    CStripeCrcReader(const CStripeCrcReader&) = delete;
    CStripeCrcReader& operator=(const CStripeCrcReader&) = delete;

    bool Running() const { return !m_threads.empty(); }
    int Workers() const { return static_cast<int>(m_threads.size()); }

    // The next stripe in file order, once it is read; false when every
    // stripe has been taken (or no workers run).
    bool Next(Stripe& stripe);

private:
    static constexpr uint64_t kAhead = 8;  // stripes read and not yet taken, at most

    struct Slot {
        Stripe stripe{};
        uint64_t nFilled = 0;  // 1 + the index of the stripe it holds, 0 for none yet
    };

    void Work(unsigned char* pBuffer);
    // Moves m_nNextRange past ranges of no bytes (under m_mutex once workers run).
    void SkipEmptyRanges();
    void Stop();

    const int m_fd;
    const std::vector<Range> m_ranges;
    const size_t m_nStripe;
    std::vector<std::unique_ptr<unsigned char[]>> m_buffers;

    std::mutex m_mutex;
    std::condition_variable m_workerWake;  // room ahead, or stop
    std::condition_variable m_callerWake;  // a stripe is in
    // Under m_mutex: where the next stripe to hand to a worker begins.
    size_t m_nNextRange = 0;
    int64_t m_nNextOffset = 0;
    uint64_t m_nClaimed = 0;   // stripes handed to workers
    uint64_t m_nTaken = 0;     // stripes taken by the caller
    bool m_bStop = false;
    Slot m_slots[kAhead];

    std::vector<std::thread> m_threads;
};
