// Clock: GetTickCount, Sleep, CTime and CTimeSpan over std::chrono, with
// replaceable sources so that tests can drive the time themselves.
#include "platform/system/System.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Both clock readings first look for an installed source and fall back to the system clock when
// their slot is null. This one mutex guards both slots, which the setters fill and the readers
// copy. Sleep consults neither, so it blocks for real time even while a source supplies the ticks.
std::mutex g_sourceMutex;
std::shared_ptr<const std::function<DWORD()>> g_tickSource;
std::shared_ptr<const std::function<time_t()>> g_timeSource;

// Hands out a copy of the pointer, so the caller runs the source after the lock is released, and a
// source replaced meanwhile lives until that call returns.
template <typename T>
std::shared_ptr<const std::function<T()>> CurrentSource(const std::shared_ptr<const std::function<T()>>& slot)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    return slot;
}

// An empty function leaves the slot null, which brings the system clock back.
template <typename T>
void ReplaceSource(std::shared_ptr<const std::function<T()>>& slot, std::function<T()> source)
{
    std::shared_ptr<const std::function<T()>> fresh;
    if (source)
        fresh = std::make_shared<const std::function<T()>>(std::move(source));
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    slot = std::move(fresh);
}

} // namespace

DWORD GetTickCount()
{
    if (auto source = CurrentSource(g_tickSource))
        return (*source)();
    using namespace std::chrono;
    // Set by the first call that finds no source, so ticks count from about 0 there, and changes
    // to the wall clock don't affect them.
    static const steady_clock::time_point start = steady_clock::now();
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
    // Wraps at 2^32 ms (about 49.7 days), as callers comparing unsigned expect.
    return static_cast<DWORD>(static_cast<unsigned long long>(ms));
}

void Sleep(DWORD dwMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

void SetTickCountSource(std::function<DWORD()> source)
{
    ReplaceSource(g_tickSource, std::move(source));
}

void SetCurrentTimeSource(std::function<time_t()> source)
{
    ReplaceSource(g_timeSource, std::move(source));
}

CTime CTime::GetCurrentTime()
{
    if (auto source = CurrentSource(g_timeSource))
        return CTime((*source)());
    return CTime(time(nullptr));
}

// A null format gives an empty string. Widths aren't understood: "%5H" comes out as "%5H".
std::string CTimeSpan::Format(const char* fmt) const
{
    std::string out;
    if (fmt == nullptr)
        return out;
    for (const char* p = fmt; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char chField = p[1];
        switch (chField) {
        case 'H': out += StrFormat("%02d", GetHours()); break;
        case 'M': out += StrFormat("%02d", GetMinutes()); break;
        case 'S': out += StrFormat("%02d", GetSeconds()); break;
        case 'D': out += StrFormat("%lld", GetDays()); break;
        case '%': out += '%'; break;
        // Must return here, as the two increments that follow would carry p past the terminator.
        case '\0':
            // A lone percent sign at the end is kept as written.
            out += '%';
            return out;
        default:
            // Unknown specifiers are copied unchanged.
            out += '%';
            out += chField;
            break;
        }
        // Consumes the specifier too, so "%%H" yields "%H" and not the hours.
        ++p;
    }
    return out;
}
