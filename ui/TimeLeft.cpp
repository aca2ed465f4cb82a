#include "ui/TimeLeft.h"

#include <algorithm>
#include <cmath>

namespace {

// A time left beyond this is shown as this (the display drops whole days anyway).
constexpr double kMaxSecondsLeft = 1e15;

}  // namespace

void CTimeLeftEstimate::Counted(int64_t nBytes)
{
    (m_bChecking ? m_nFound : m_nCounted) += nBytes;
}

void CTimeLeftEstimate::Received(int64_t nBytes)
{
    m_nReceived += nBytes;
}

void CTimeLeftEstimate::CheckStarted(uint32_t dwTick)
{
    if (m_bChecking)
        return;
    m_bChecking = true;
    m_dwCheckStart = dwTick;
}

void CTimeLeftEstimate::CheckEnded(uint32_t dwTick)
{
    if (!m_bChecking)
        return;
    m_bChecking = false;
    m_nCheckMs += static_cast<uint32_t>(dwTick - m_dwCheckStart);
}

long long CTimeLeftEstimate::SecondsLeft(int64_t nRemaining, long long nElapsed, uint32_t dwTick) const
{
    const int64_t nFetched = FetchedBytes();
    if (nFetched <= 0 || nRemaining <= 0)
        return 0;
    uint64_t nCheckMs = m_nCheckMs;
    if (m_bChecking)
        nCheckMs += static_cast<uint32_t>(dwTick - m_dwCheckStart);
    // The seconds spent fetching: the run's whole seconds less its checks.
    // Less than one second of it tells no rate yet.
    const double dFetching = static_cast<double>(nElapsed) - static_cast<double>(nCheckMs) / 1000.0;
    if (!(dFetching >= 1.0))
        return 0;
    const double dLeft = dFetching * static_cast<double>(nRemaining) / static_cast<double>(nFetched);
    return static_cast<long long>(std::isnan(dLeft) ? 0.0 : std::clamp(std::trunc(dLeft), 0.0, kMaxSecondsLeft));
}
