// CFileBlockReader: the blocks in which a transfer reads back what is already
// on disk. Each block is what fread of that many bytes would give (fewer
// bytes only at the end of the file or after a read error), but the file is
// read from the system in pieces of several blocks and each block is handed
// out where it lies in the reader's buffer: one system call serves several
// blocks, and no block is copied a second time before its CRC-32 is taken.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

class CFileBlockReader {
public:
    static constexpr size_t kDefaultCapacity = 256 * 1024;

    // pFile: open for reading, nothing read through it yet. The reader reads
    // the file's descriptor from its current offset; it must end before the
    // file is closed.
    explicit CFileBlockReader(FILE* pFile, size_t nCapacity = kDefaultCapacity)
        : m_fd(fileno(pFile)), m_nCapacity(nCapacity), m_pBuffer(std::make_unique_for_overwrite<unsigned char[]>(nCapacity))
    {
        m_nStart = lseek(m_fd, 0, SEEK_CUR);
    }

    // Leaves the file positioned right after the last byte handed out, as
    // fread would have.
    ~CFileBlockReader()
    {
        if (m_nStart >= 0)
            lseek(m_fd, m_nStart + static_cast<off_t>(m_nHandedOut), SEEK_SET);
    }

    CFileBlockReader(const CFileBlockReader&) = delete;
    CFileBlockReader& operator=(const CFileBlockReader&) = delete;

    // The next block of up to nWant bytes at *ppBlock, valid until the next
    // call. Returns its length: nWant, or fewer at the end of the file or
    // after a read error, and 0 from then on.
    size_t Read(size_t nWant, const unsigned char** ppBlock)
    {
        if (nWant > m_nCapacity)
            Grow(nWant);
        if (m_nEnd - m_nBegin < nWant && !m_bAtEnd)
            Fill();
        const size_t n = nWant < m_nEnd - m_nBegin ? nWant : m_nEnd - m_nBegin;
        *ppBlock = m_pBuffer.get() + m_nBegin;
        m_nBegin += n;
        m_nHandedOut += n;
        if (n < nWant) {
            // A short block ends the file for the reader, as for fread.
            m_nBegin = m_nEnd = 0;
            m_bAtEnd = true;
        }
        return n;
    }

private:
    // A block larger than the buffer: a larger buffer, keeping what is left.
    void Grow(size_t nCapacity)
    {
        auto pNew = std::make_unique_for_overwrite<unsigned char[]>(nCapacity);
        std::memcpy(pNew.get(), m_pBuffer.get() + m_nBegin, m_nEnd - m_nBegin);
        m_nEnd -= m_nBegin;
        m_nBegin = 0;
        m_pBuffer = std::move(pNew);
        m_nCapacity = nCapacity;
    }

    // Moves what is left to the front and reads until the buffer is full,
    // the file ends or a read fails.
    void Fill()
    {
        const size_t nLeft = m_nEnd - m_nBegin;
        if (nLeft != 0 && m_nBegin != 0)
            std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nBegin, nLeft);
        m_nBegin = 0;
        m_nEnd = nLeft;
        while (m_nEnd < m_nCapacity) {
            const ssize_t got = ::read(m_fd, m_pBuffer.get() + m_nEnd, m_nCapacity - m_nEnd);
            if (got > 0) {
                m_nEnd += static_cast<size_t>(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                m_bAtEnd = true;
                break;
            }
        }
    }

    int m_fd;
    size_t m_nCapacity;
    std::unique_ptr<unsigned char[]> m_pBuffer;
    size_t m_nBegin = 0;  // [m_nBegin, m_nEnd) read from the file, not handed out
    size_t m_nEnd = 0;
    bool m_bAtEnd = false;  // the file has nothing more to give
    off_t m_nStart = -1;
    size_t m_nHandedOut = 0;
};
