// Whole files read and written in one call, the scratch folders of the
// suites' fixtures, and pseudo-random contents for the files they serve.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace testfiles {

// The file's bytes; empty when it cannot be opened.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Where the suites put their scratch files: $TMPDIR when it is set and not
// empty, as for any other program, else /tmp. Never ends with '/' (but for
// a $TMPDIR of "/" itself).
inline std::string TempRoot()
{
    const char* dir = std::getenv("TMPDIR");
    std::string root = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// A new, empty folder below TempRoot() whose name is prefix followed by six
// random characters, so that suites running side by side never share one.
// The caller removes it. Empty when it cannot be made.
inline std::string MakeTempDir(const std::string& prefix)
{
    const std::string pattern = TempRoot() + "/" + prefix + "XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    return mkdtemp(path.data()) != nullptr ? std::string(path.data()) : std::string();
}

// n pseudo-random bytes from the Mersenne twister started at seed.
inline std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// nSize pseudo-random bytes, the same for the same seed on every run (a
// xorshift stream started from the seed's FNV hash).
inline std::string SeededBytes(const std::string& strSeed, size_t nSize)
{
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char c : strSeed)
        x = (x ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    std::string s(nSize, '\0');
    for (size_t i = 0; i < nSize; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 32);
    }
    return s;
}

} // namespace testfiles
