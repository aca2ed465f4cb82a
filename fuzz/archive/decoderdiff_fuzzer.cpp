// The table-driven path against the bit-by-bit search on the same stream:
// the same symbols, the same bits consumed after each, the same -1s, the
// same stream position after AlignToByte. DecodeSymbol and DecodeBytes are
// mixed as the input's symbol count dictates.
#include "FuzzInput.h"

#include "archive/StreamDecoder.h"

#include <vector>

namespace {

// What the bit-by-bit pass records for the second pass to be checked against; symbols[k] and
// bitsLeft[k] belong to the same symbol, and nEnd is the stream position once the decoder has
// aligned and gone out of scope.
struct Result {
    std::vector<int32_t> symbols;
    std::vector<int> bitsLeft;
    long nEnd = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    StreamInput input;
    if (!SplitInput(pData, nSize, &input))
        return 0;
    size_t nSymbols = input.nSymbols;

    Result exact;
    {
        const FilePtr pStream = OpenBytes(input.pStream, input.nSize);
        if (!pStream)
            return 0;
        {
            int nStatus = 0;
            int32_t nHeader = 0;
            CStreamDecoder decoder(pStream.get(), &nStatus, &nHeader);
            for (size_t k = 0; k < nSymbols; ++k) {
                exact.symbols.push_back(decoder.DecodeSymbolExact());
                exact.bitsLeft.push_back(decoder.m_nBitsLeft);
            }
            decoder.AlignToByte();
        }
        exact.nEnd = std::ftell(pStream.get());
    }

    const FilePtr pStream = OpenBytes(input.pStream, input.nSize);
    if (!pStream)
        return 0;
    {
        int nStatus = 0;
        int32_t nHeader = 0;
        CStreamDecoder decoder(pStream.get(), &nStatus, &nHeader);
        std::vector<unsigned char> out(nSymbols);
        size_t j = 0;
        size_t nPiece = 1 + (nSymbols % 97);
        while (j < nSymbols) {
            if ((j / nPiece) % 2 == 0) {
                // A piece through DecodeBytes.
                size_t n = std::min(nPiece, nSymbols - j);
                size_t nFailed = decoder.DecodeBytes(out.data() + j, n);
                size_t nExpected = 0;
                for (size_t k = j; k < j + n; ++k) {
                    if (out[k] != uint8_t(exact.symbols[k]))
                        __builtin_trap();
                    nExpected += exact.symbols[k] == -1;
                }
                if (nFailed != nExpected)
                    __builtin_trap();
                j += n;
            } else {
                if (decoder.DecodeSymbol() != exact.symbols[j])
                    __builtin_trap();
                ++j;
            }
            if (decoder.m_nBitsLeft != exact.bitsLeft[j - 1])
                __builtin_trap();
        }
        decoder.AlignToByte();
    }
    if (std::ftell(pStream.get()) != exact.nEnd)
        __builtin_trap();
    return 0;
}
