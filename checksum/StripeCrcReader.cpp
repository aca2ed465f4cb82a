#include "checksum/StripeCrcReader.h"
#include "checksum/Crc32.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

CStripeCrcReader::CStripeCrcReader(int fd, std::vector<Range> ranges, size_t nStripe, int nWorkers)
    : m_fd(fd), m_ranges(std::move(ranges)), m_nStripe(nStripe == 0 ? 1 : nStripe)
{
    SkipEmptyRanges();
    for (int i = 0; i < nWorkers; ++i) {
        std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[m_nStripe]);
        if (!pBuffer)
            return;  // no workers: the caller reads the file itself
        m_buffers.push_back(std::move(pBuffer));
    }
    try {
        for (const std::unique_ptr<unsigned char[]>& pBuffer : m_buffers)
            m_threads.emplace_back(&CStripeCrcReader::Work, this, pBuffer.get());
    } catch (const std::system_error&) {
        Stop();  // the ones that did start end, and none is left running
    }
}

CStripeCrcReader::~CStripeCrcReader()
{
    Stop();
}

void CStripeCrcReader::SkipEmptyRanges()
{
    while (m_nNextRange < m_ranges.size() && m_ranges[m_nNextRange].nLength <= 0)
        ++m_nNextRange;
}

void CStripeCrcReader::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_workerWake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

bool CStripeCrcReader::Next(Stripe& stripe)
{
    if (m_threads.empty())
        return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    const Slot& slot = m_slots[m_nTaken % kAhead];
    const bool bLast = m_nNextRange == m_ranges.size();
    if (bLast && m_nTaken == m_nClaimed)
        return false;
    m_callerWake.wait(lock, [&] { return slot.nFilled == m_nTaken + 1; });
    stripe = slot.stripe;
    ++m_nTaken;
    lock.unlock();
    m_workerWake.notify_one();  // one more stripe may be read ahead
    return true;
}

void CStripeCrcReader::Work(unsigned char* pBuffer)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_workerWake.wait(lock, [&] {
            return m_bStop || m_nNextRange == m_ranges.size() || m_nClaimed < m_nTaken + kAhead;
        });
        if (m_bStop || m_nNextRange == m_ranges.size())
            return;

        // Claim the next stripe and move on past it.
        const uint64_t nIndex = m_nClaimed++;
        const Range& range = m_ranges[m_nNextRange];
        Stripe s{};
        s.nRange = m_nNextRange;
        s.nOffset = range.nOffset + m_nNextOffset;
        s.nLength = static_cast<size_t>(std::min<int64_t>(range.nLength - m_nNextOffset, static_cast<int64_t>(m_nStripe)));
        m_nNextOffset += static_cast<int64_t>(s.nLength);
        if (m_nNextOffset >= range.nLength) {
            m_nNextOffset = 0;
            ++m_nNextRange;
            SkipEmptyRanges();
        }
        lock.unlock();

        while (s.nGot < s.nLength) {
            const ssize_t got = ::pread(m_fd, pBuffer + s.nGot, s.nLength - s.nGot,
                                        static_cast<off_t>(s.nOffset + static_cast<int64_t>(s.nGot)));
            if (got > 0)
                s.nGot += static_cast<size_t>(got);
            else if (!(got < 0 && errno == EINTR))
                break;
        }
        s.crc = Crc32Update(s.nGot, pBuffer, 0);

        lock.lock();
        Slot& slot = m_slots[nIndex % kAhead];
        slot.stripe = s;
        slot.nFilled = nIndex + 1;
        m_callerWake.notify_one();
    }
}
