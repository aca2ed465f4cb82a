// CPathString: a small owned text for paths and command lines. It holds one
// zero-terminated character array on the heap that it alone owns and frees.
#pragma once

#include <cstddef>
#include <memory>

// The separator between folder and file names on this platform.
constexpr char PATH_SEPARATOR = '/';

class CPathString {
public:
    // A null text gives an empty string.
    CPathString(const char* pszText = nullptr);
    CPathString(const CPathString& other);
    // A move takes the other's array and leaves it empty.
    CPathString(CPathString&& other) noexcept = default;
    ~CPathString() = default;

    CPathString& operator=(const CPathString& other);
    CPathString& operator=(CPathString&& other) noexcept = default;

    // Replaces the text by itself followed by the other's text.
    CPathString& Append(const CPathString& other);

    const char* GetString() const { return m_pszText != nullptr ? m_pszText.get() : ""; }
    operator const char*() const { return GetString(); }
    size_t GetLength() const;
    bool IsEmpty() const { return GetString()[0] == '\0'; }

private:
    std::unique_ptr<char[]> m_pszText;   // null only after the text was moved away
};

// A new value: both texts one after the other.
CPathString operator+(const CPathString& first, const CPathString& second);

// The first text, the separator and the second; no second separator when the
// first already ends with one.
CPathString JoinPath(const CPathString& folder, const CPathString& name);
