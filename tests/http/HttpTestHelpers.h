// Shared pieces of the HTTP suites: a session against a fresh loopback
// server, and reading a whole body the way the download engine does.
#pragma once

#include "platform/http/Internet.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httptest {

// How long f takes, for the lower bounds of the link model's tests.
inline std::chrono::steady_clock::duration TimeOf(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
}

// The flags the download engine opens every URL with.
constexpr DWORD kEngineFlags = INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_TRANSFER_BINARY;
constexpr const char* kAgent = "Harvane FTP Session";

// Byte i of the test bodies: no period that lines up with a block size.
inline uint8_t BodyByte(int64_t i)
{
    return static_cast<uint8_t>((i * 131 + i / 251 + 7) & 0xFF);
}

inline std::string MakeBody(int64_t size)
{
    std::string s(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(BodyByte(i));
    return s;
}

// What one request came to: whether a stream was handed out, the bytes read,
// the count of each Read, and the error number if something was thrown.
struct Outcome {
    bool opened = false;
    std::string body;
    std::vector<UINT> counts;
    std::optional<DWORD> error;
    bool threwFromOpen = false;
};

// The rest of a stream's body, read in blocks as the engine reads; throws
// what Read throws.
inline std::string ReadAll(CStdioFile& file, UINT block = 8192)
{
    std::string body;
    std::vector<char> buf(block);
    for (;;) {
        const UINT n = file.Read(buf.data(), block);
        body.append(buf.data(), n);
        if (n < block)
            return body;
    }
}

inline Outcome Fetch(CInternetSession& session, const std::string& url, UINT block = 8192)
{
    Outcome out;
    std::unique_ptr<CStdioFile> file;
    try {
        file = session.OpenURL(url.c_str(), 1, kEngineFlags);
    } catch (const CInternetException& e) {
        out.error = e.m_dwError;
        out.threwFromOpen = true;
        return out;
    }
    if (!file)
        return out;
    out.opened = true;
    std::vector<char> buf(block);
    try {
        for (;;) {
            UINT n = file->Read(buf.data(), block);
            out.counts.push_back(n);
            out.body.append(buf.data(), n);
            if (n < block)
                break;
        }
    } catch (const CInternetException& e) {
        out.error = e.m_dwError;
    }
    file->Close();
    return out;
}

class HttpTest : public ::testing::Test {
protected:
    std::string Url(const std::string& path) const { return server.BaseUrl() + path; }
    std::unique_ptr<CStdioFile> Open(const std::string& path)
    {
        return session.OpenURL(Url(path).c_str(), 1, kEngineFlags);
    }
    Outcome Get(const std::string& path, UINT block = 8192) { return Fetch(session, Url(path), block); }

    // Declared first: outlives the session, as the program's server does.
    testsupport::TestServer server;
    CInternetSession session{kAgent, 1, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0};
};

}  // namespace httptest
