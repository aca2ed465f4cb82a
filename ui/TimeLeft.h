// The status window's estimate of the time left. The rate is what this run
// fetched over the time it spent fetching: bytes that a check found complete
// on disk are done, but took no fetching, so they neither speed up the rate
// nor count against the time. A fresh run (nothing on disk) gives the
// window's plain estimate: elapsed time times bytes left over bytes done.
#pragma once

#include <cstdint>

class CTimeLeftEstimate {
public:
    // nBytes reported done; while a check runs they were found on disk.
    void Counted(int64_t nBytes);
    // nBytes came over the network (a damaged part fetched again, whose
    // bytes its check had counted already, is counted here too).
    void Received(int64_t nBytes);

    // A check of what lies on disk starts or ends, at dwTick milliseconds.
    void CheckStarted(uint32_t dwTick);
    void CheckEnded(uint32_t dwTick);

    // Whole seconds left for nRemaining bytes, nElapsed whole seconds after
    // the start of the run, at dwTick; 0 when nothing is left, or when not
    // yet a second was spent fetching.
    long long SecondsLeft(int64_t nRemaining, long long nElapsed, uint32_t dwTick) const;

    int64_t FetchedBytes() const { return m_nCounted > m_nReceived ? m_nCounted : m_nReceived; }
    int64_t FoundBytes() const { return m_nFound; }

private:
    int64_t m_nCounted = 0;   // reported done outside checks
    int64_t m_nReceived = 0;  // came over the network
    int64_t m_nFound = 0;     // reported done during checks
    uint64_t m_nCheckMs = 0;  // time spent in checks that have ended
    uint32_t m_dwCheckStart = 0;
    bool m_bChecking = false;
};
