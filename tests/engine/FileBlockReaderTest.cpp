// The blocks of CFileBlockReader against fread on the same file: the same
// lengths, the same bytes and the same file position afterwards, for block
// sequences that straddle the reader's buffer, end inside it and run past the
// end of the file.
#include "checksum/FileBlockReader.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TempFile {
    std::string path;
    explicit TempFile(const std::string& data)
    {
        std::string pattern = testfiles::TempRoot() + "/dorevid-blockreader-XXXXXX";
        const int fd = mkstemp(pattern.data());
        path = pattern;
        if (fd >= 0) {
            if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
                path.clear();
            close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
};

std::string Bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

// The blocks fread gives for the wants (cycled), until a short one.
std::vector<std::string> FreadBlocks(const std::string& path, size_t nSkip, const std::vector<size_t>& wants,
                                     long& nPosAfter)
{
    std::vector<std::string> blocks;
    FILE* f = std::fopen(path.c_str(), "r+b");
    lseek(fileno(f), static_cast<off_t>(nSkip), SEEK_SET);  // no stdio buffering before the reader
    for (size_t i = 0;; ++i) {
        const size_t want = wants[i % wants.size()];
        std::string b(want, '\0');
        b.resize(std::fread(b.data(), 1, want, f));
        blocks.push_back(b);
        if (b.size() < want)
            break;
    }
    nPosAfter = std::ftell(f);
    std::fclose(f);
    return blocks;
}

std::vector<std::string> ReaderBlocks(const std::string& path, size_t nSkip, const std::vector<size_t>& wants,
                                      size_t nCapacity, long& nPosAfter)
{
    std::vector<std::string> blocks;
    FILE* f = std::fopen(path.c_str(), "r+b");
    lseek(fileno(f), static_cast<off_t>(nSkip), SEEK_SET);  // no stdio buffering before the reader
    {
        CFileBlockReader reader(f, nCapacity);
        for (size_t i = 0;; ++i) {
            const size_t want = wants[i % wants.size()];
            const unsigned char* p = nullptr;
            const size_t got = reader.Read(want, &p);
            blocks.emplace_back(reinterpret_cast<const char*>(p), got);
            if (got < want)
                break;
        }
        // Nothing more once a block came short.
        const unsigned char* p = nullptr;
        EXPECT_EQ(reader.Read(1, &p), 0u);
    }
    nPosAfter = std::ftell(f);
    std::fclose(f);
    return blocks;
}

} // namespace

TEST(FileBlockReaderTest, GivesTheBlocksOfFread)
{
    struct Case {
        const char* what;
        size_t size;
        size_t skip;  // where the file stands when the reader takes it
        std::vector<size_t> wants;
        size_t capacity;
    };
    const Case cases[] = {
        {"empty file", 0, 0, {32768}, 256 * 1024},
        {"one byte", 1, 0, {32768}, 256 * 1024},
        {"exactly one block", 32768, 0, {32768}, 256 * 1024},
        {"exactly one buffer", 256 * 1024, 0, {32768}, 256 * 1024},
        {"a buffer and one byte", 256 * 1024 + 1, 0, {32768}, 256 * 1024},
        {"several buffers, short tail", 1000000, 0, {32768}, 256 * 1024},
        {"blocks straddle the buffer", 10000, 0, {7, 300, 5000, 1}, 4096},
        {"part-sized wants", 100000, 0, {30000, 30000, 30000, 10000}, 40000},
        {"want as large as the buffer", 20000, 0, {4096}, 4096},
        {"started past the beginning", 50000, 12345, {8000, 3}, 16384},
        {"started at the end", 5000, 5000, {100}, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(Bytes(c.size));
        ASSERT_FALSE(file.path.empty());
        long nPosFread = -1, nPosReader = -2;
        const std::vector<std::string> expected = FreadBlocks(file.path, c.skip, c.wants, nPosFread);
        const std::vector<std::string> got = ReaderBlocks(file.path, c.skip, c.wants, c.capacity, nPosReader);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "block " << i;
        EXPECT_EQ(nPosReader, nPosFread);
    }
}

TEST(FileBlockReaderTest, StoppingEarlyLeavesTheFileWhereTheBlocksEnded)
{
    TempFile file(Bytes(300000));
    FILE* f = std::fopen(file.path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    {
        CFileBlockReader reader(f, 65536);
        const unsigned char* p = nullptr;
        ASSERT_EQ(reader.Read(30000, &p), 30000u);
        ASSERT_EQ(reader.Read(30000, &p), 30000u);
        ASSERT_EQ(reader.Read(10, &p), 10u);
    }
    EXPECT_EQ(std::ftell(f), 60010);
    // What follows through the FILE is the next byte of the file.
    const std::string all = Bytes(300000);
    char c = 0;
    ASSERT_EQ(std::fread(&c, 1, 1, f), 1u);
    EXPECT_EQ(c, all[60010]);
    std::fclose(f);
}
