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

std::string DisplayText(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (const unsigned char c : s) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += StrFormat("\\x%02x", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string MaskUrlPassword(const std::string& strUrl)
{
    // scheme "://" [user [":" password] "@"] host ...: the user part ends
    // at the first '@' before the path begins.
    const size_t nScheme = strUrl.find("://");
    if (nScheme == std::string::npos)
        return strUrl;
    const size_t nStart = nScheme + 3;
    const size_t nPath = strUrl.find_first_of("/?#", nStart);
    const size_t nAt = strUrl.rfind('@', nPath == std::string::npos ? std::string::npos : nPath);
    if (nAt == std::string::npos || nAt < nStart)
        return strUrl;
    const size_t nColon = strUrl.find(':', nStart);
    if (nColon == std::string::npos || nColon > nAt)
        return strUrl;
    return strUrl.substr(0, nColon + 1) + "***" + strUrl.substr(nAt);
}

std::string DisplayUrl(const std::string& strUrl)
{
    return DisplayText(MaskUrlPassword(strUrl));
}
