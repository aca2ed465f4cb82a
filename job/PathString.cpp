#include "job/PathString.h"

#include <cstring>

namespace {

std::unique_ptr<char[]> CopyText(const char* text, size_t length)
{
    auto copy = std::make_unique_for_overwrite<char[]>(length + 1);
    memcpy(copy.get(), text, length);
    copy[length] = '\0';
    return copy;
}

// One new array holding a followed by b.
std::unique_ptr<char[]> ConcatTexts(const char* a, size_t lengthA, const char* b, size_t lengthB)
{
    auto joined = std::make_unique_for_overwrite<char[]>(lengthA + lengthB + 1);
    memcpy(joined.get(), a, lengthA);
    memcpy(joined.get() + lengthA, b, lengthB);
    joined[lengthA + lengthB] = '\0';
    return joined;
}

} // namespace

CPathString::CPathString(const char* pszText)
{
    const char* text = pszText != nullptr ? pszText : "";
    m_pszText = CopyText(text, strlen(text));
}

CPathString::CPathString(const CPathString& other) : m_pszText(CopyText(other.GetString(), other.GetLength()))
{
}

CPathString& CPathString::operator=(const CPathString& other)
{
    if (this != &other) {
        // Copy first, so a failed allocation leaves this value as it was.
        m_pszText = CopyText(other.GetString(), other.GetLength());
    }
    return *this;
}

CPathString& CPathString::Append(const CPathString& other)
{
    // Also right for s.Append(s): the new array is built before the old is freed.
    m_pszText = ConcatTexts(GetString(), GetLength(), other.GetString(), other.GetLength());
    return *this;
}

size_t CPathString::GetLength() const
{
    return strlen(GetString());
}

CPathString operator+(const CPathString& first, const CPathString& second)
{
    CPathString result(first);
    result.Append(second);
    return result;
}

CPathString JoinPath(const CPathString& folder, const CPathString& name)
{
    const size_t length = folder.GetLength();
    if (length > 0 && folder.GetString()[length - 1] == PATH_SEPARATOR)
        return folder + name;
    static const char separator[2] = {PATH_SEPARATOR, '\0'};
    return folder + CPathString(separator) + name;
}
