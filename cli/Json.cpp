#include "cli/Json.h"

#include "platform/system/System.h"

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (const unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20)
                out += StrFormat("\\u%04x", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonSize(int64_t nSize)
{
    return nSize >= 0 ? StrFormat("\"size\": %lld", static_cast<long long>(nSize))
                      : StrFormat("\"size\": null, \"failure\": %lld", static_cast<long long>(nSize));
}
