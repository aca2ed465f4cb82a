/*
 * Formats text through a 256-byte stack buffer, with a second pass for longer results, and builds
 * the size and time texts on that.
 */
#include "platform/system/System.h"

#include <cmath>
#include <cstdarg>

std::string StrFormat(const char* fmt, ...)
{
    if (fmt == nullptr)
        return std::string();
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vsnprintf uses up args, so the second pass needs its own list.
    va_copy(copy, args);
    char small[256];
    const int needed = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    std::string result;
    if (needed < 0) {
        va_end(copy);
        return result;
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        result.assign(small, static_cast<size_t>(needed));
    } else {
        result.resize(static_cast<size_t>(needed));
        vsnprintf(result.data(), result.size() + 1, fmt, copy);
    }
    va_end(copy);
    return result;
}

std::string MegabyteText(int64_t nBytes)
{
    constexpr double kBytesToMegabytes = 1.0 / 1048576.0;  // exact: a power of two
    return StrFormat("%.2f MB", static_cast<double>(nBytes) * kBytesToMegabytes);
}

std::string SecondsText(double dSeconds)
{
    // Negated so that NaN becomes 0 as well.
    if (!(dSeconds >= 0.0))
        dSeconds = 0.0;
    // From 1000 on, %.3g would turn 1234 into 1.23e+03.
    if (dSeconds >= 100.0 || std::fabs(dSeconds - std::round(dSeconds)) < 1e-9)
        return StrFormat("%.0f s", dSeconds);
    return StrFormat("%.3g s", dSeconds);
}
