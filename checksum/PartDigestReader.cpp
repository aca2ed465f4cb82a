#include "checksum/PartDigestReader.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

CPartDigestReader::CPartDigestReader(int fd, std::vector<Range> ranges, int nWorkers)
    : m_fd(fd), m_ranges(std::move(ranges)), m_results(m_ranges.size())
{
    const size_t nThreads = std::min<size_t>(nWorkers > 0 ? static_cast<size_t>(nWorkers) : 0, m_ranges.size());
    try {
        for (size_t i = 0; i < nThreads; ++i)
            m_threads.emplace_back(&CPartDigestReader::Work, this);
    } catch (const std::system_error&) {
        // Those that started carry on; with none, Digest reads here.
    }
}

CPartDigestReader::~CPartDigestReader()
{
    m_bStop.store(true);
    for (std::thread& t : m_threads)
        t.join();
}

int CPartDigestReader::DefaultWorkers()
{
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(n > 1 ? n - 1 : 1, 1, 16));
}

bool CPartDigestReader::DigestRange(size_t i, unsigned char* pBuffer, CSha256& sha, Result& r) const
{
    const Range& range = m_ranges[i];
    sha.Reset();
    int64_t nGot = 0;
    const int64_t nLength = std::max<int64_t>(range.nLength, 0);
    while (nGot < nLength) {
        if (m_bStop.load(std::memory_order_relaxed))
            return false;
        const size_t nWant = static_cast<size_t>(std::min<int64_t>(nLength - nGot, static_cast<int64_t>(kChunk)));
        const ssize_t got = ::pread(m_fd, pBuffer, nWant, static_cast<off_t>(range.nOffset + nGot));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;  // the end of the file, or a read error: what was read is the range
        sha.Update(pBuffer, static_cast<size_t>(got));
        nGot += got;
    }
    r.sha = sha.Final();
    r.nGot = nGot;
    r.bDone = true;
    return true;
}

void CPartDigestReader::Work()
{
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[kChunk]);
    if (!pBuffer)
        return;  // the others, or the caller, take its ranges
    CSha256 sha;
    for (;;) {
        size_t i;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStop.load() || m_nNext == m_ranges.size())
                return;
            i = m_nNext++;
        }
        Result r;
        if (!DigestRange(i, pBuffer.get(), sha, r))
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results[i] = r;
        }
        m_doneWake.notify_all();
    }
}

Sha256Digest CPartDigestReader::Digest(size_t i, int64_t* pnGot)
{
    Result r;
    if (i >= m_ranges.size()) {
        if (pnGot)
            *pnGot = 0;
        return Sha256Of(nullptr, 0);
    }
    bool bMine = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A range no worker has taken yet, or none can take (none is left
        // running), is read here: the caller never waits for nobody.
        if (i >= m_nNext) {
            if (i == m_nNext)
                ++m_nNext;
            bMine = true;
        } else {
            m_doneWake.wait(lock, [&] { return m_results[i].bDone; });
            r = m_results[i];
        }
    }
    if (bMine) {
        auto pBuffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
        CSha256 sha;
        DigestRange(i, pBuffer.get(), sha, r);
    }
    if (pnGot)
        *pnGot = r.nGot;
    return r.sha;
}
