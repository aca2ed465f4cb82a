// Shared by the stream fuzzers: the first two bytes of an input say how
// many symbols to decode, the rest is the coded stream.
#pragma once

#include "platform/system/StdFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct StreamInput {
    size_t nSymbols = 0;
    const uint8_t* pStream = nullptr;
    size_t nSize = 0;
};

inline bool SplitInput(const uint8_t* pData, size_t nSize, StreamInput* pInput)
{
    if (nSize < 3)
        return false;
    pInput->nSymbols = size_t(pData[0]) | size_t(pData[1]) << 8;
    pInput->pStream = pData + 2;
    pInput->nSize = nSize - 2;
    return true;
}

// A seekable read-only stream over the bytes (the table-driven path needs
// to seek back what it read ahead).
inline FilePtr OpenBytes(const uint8_t* pData, size_t nSize)
{
    return FilePtr(fmemopen(const_cast<uint8_t*>(pData), nSize, "rb"));
}
