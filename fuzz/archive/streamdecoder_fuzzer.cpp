// The coded stream as the extractor reads it: construction, a run of
// symbols in blocks, AlignToByte; the stream must end within the input.
#include "FuzzInput.h"

#include "archive/StreamDecoder.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    StreamInput input;
    if (!SplitInput(pData, nSize, &input))
        return 0;
    const FilePtr pStream = OpenBytes(input.pStream, input.nSize);
    if (!pStream)
        return 0;
    {
        int nStatus = -1;
        int32_t nHeader = 0;
        CStreamDecoder decoder(pStream.get(), &nStatus, &nHeader);
        if (nStatus != 0 && nStatus != 1)
            __builtin_trap();
        std::vector<unsigned char> out(4096);
        for (size_t j = 0; j < input.nSymbols; j += out.size())
            decoder.DecodeBytes(out.data(), std::min(out.size(), input.nSymbols - j));
        decoder.AlignToByte();
        if (decoder.m_nBitsLeft != 0)
            __builtin_trap();
    }
    long nEnd = std::ftell(pStream.get());
    if (nEnd < 0 || size_t(nEnd) > input.nSize)
        __builtin_trap();
    return 0;
}
