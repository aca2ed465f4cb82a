// Building Pak archives and their coded member streams.
#include "publish/PakWriter.h"

#include "archive/PakExtractor.h"
#include "platform/system/StdFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <queue>

namespace {

// Huffman code lengths for the given weights (at least two of them).
std::vector<int> HuffmanLengths(const std::vector<uint64_t>& weights)
{
    struct Node {
        uint64_t qwWeight;
        int nLeft, nRight;  // children, -1 for a leaf
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;  // weight, node; ties by node for a stable code
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (uint64_t qw : weights) {
        nodes.push_back({qw, -1, -1});
        queue.push({qw, int(nodes.size()) - 1});
    }
    while (queue.size() > 1) {
        Item a = queue.top();
        queue.pop();
        Item b = queue.top();
        queue.pop();
        nodes.push_back({a.first + b.first, a.second, b.second});
        queue.push({a.first + b.first, int(nodes.size()) - 1});
    }
    std::vector<int> depth(nodes.size(), 0);
    for (int i = int(nodes.size()) - 1; i >= 0; --i)
        if (nodes[i].nLeft >= 0) {
            depth[nodes[i].nLeft] = depth[i] + 1;
            depth[nodes[i].nRight] = depth[i] + 1;
        }
    return std::vector<int>(depth.begin(), depth.begin() + weights.size());
}

}  // namespace

std::vector<CodeEntry> BuildPrefixCode(const uint64_t (&qwFrequency)[256])
{
    std::vector<int32_t> symbols;
    std::vector<uint64_t> weights;
    for (int s = 0; s < 256; ++s)
        if (qwFrequency[s] != 0) {
            symbols.push_back(s);
            weights.push_back(qwFrequency[s]);
        }
    // The decoder wants a code beginning 10 and one beginning 00: two codes
    // at least, the second for a byte that does not occur.
    for (int s = 0; symbols.size() < 2; ++s)
        if (std::find(symbols.begin(), symbols.end(), s) == symbols.end()) {
            symbols.push_back(s);
            weights.push_back(0);
        }

    // Lengths above 64 need more than 2^44 bytes of input; flattening the
    // weights keeps the rule for any input all the same.
    std::vector<int> lengths = HuffmanLengths(weights);
    while (*std::max_element(lengths.begin(), lengths.end()) > 64) {
        for (uint64_t& qw : weights)
            qw = (qw >> 1) | 1;
        lengths = HuffmanLengths(weights);
    }

    // Canonical codes: by length, then symbol, counting upwards.
    std::vector<size_t> order(symbols.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return lengths[a] != lengths[b] ? lengths[a] < lengths[b] : symbols[a] < symbols[b];
    });
    std::vector<CodeEntry> table;
    uint64_t qwNext = 0;
    int nPrevLength = lengths[order[0]];
    for (size_t k : order) {
        int nLength = lengths[k];
        qwNext <<= (nLength - nPrevLength);
        nPrevLength = nLength;
        CodeEntry entry;
        entry.nSymbol = symbols[k];
        entry.nLength = nLength;
        entry.qwCode = qwNext << (64 - nLength);
        table.push_back(entry);
        ++qwNext;
    }
    std::sort(table.begin(), table.end(),
              [](const CodeEntry& a, const CodeEntry& b) { return a.qwCode > b.qwCode; });
    return table;
}

void AppendInt32(std::string* pOut, int32_t nValue)
{
    uint32_t n = uint32_t(nValue);
    for (int k = 0; k < 4; ++k)
        pOut->push_back(char((n >> (8 * k)) & 0xFF));
}

void AppendUInt64(std::string* pOut, uint64_t qwValue)
{
    for (int k = 0; k < 8; ++k)
        pOut->push_back(char((qwValue >> (8 * k)) & 0xFF));
}

std::string EncodePakStream(const void* pData, size_t nSize)
{
    const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
    uint64_t qwFrequency[256] = {};
    for (size_t k = 0; k < nSize; ++k)
        ++qwFrequency[pBytes[k]];
    std::vector<CodeEntry> table = BuildPrefixCode(qwFrequency);

    std::string out;
    AppendInt32(&out, 1);
    AppendInt32(&out, int32_t(table.size()));
    uint64_t qwCode[256] = {};
    int nLength[256] = {};
    uint64_t qwBits = 0;
    for (const CodeEntry& entry : table) {
        AppendInt32(&out, entry.nSymbol);
        AppendInt32(&out, entry.nLength);
        AppendUInt64(&out, entry.qwCode);
        qwCode[entry.nSymbol] = entry.qwCode >> (64 - entry.nLength);
        nLength[entry.nSymbol] = entry.nLength;
        qwBits += qwFrequency[entry.nSymbol] * uint64_t(entry.nLength);
    }

    // Codes one after another, most significant bit first.
    size_t nHead = out.size();
    out.resize(nHead + size_t((qwBits + 7) / 8));
    unsigned char* pOut = reinterpret_cast<unsigned char*>(&out[nHead]);
    uint64_t qwAcc = 0;  // pending bits, right-aligned
    int nPending = 0;    // fewer than 8 between symbols
    auto put = [&](uint64_t qwValue, int nBits) {  // nBits <= 32
        qwAcc = qwAcc << nBits | qwValue;
        nPending += nBits;
        while (nPending >= 8) {
            *pOut++ = uint8_t(qwAcc >> (nPending - 8));
            nPending -= 8;
        }
        qwAcc &= (uint64_t(1) << nPending) - 1;
    };
    for (size_t k = 0; k < nSize; ++k) {
        int nBits = nLength[pBytes[k]];
        uint64_t qw = qwCode[pBytes[k]];
        if (nBits > 32) {
            put(qw >> 32, nBits - 32);
            put(qw & 0xFFFFFFFFu, 32);
        } else {
            put(qw, nBits);
        }
    }
    if (nPending > 0)
        *pOut++ = uint8_t(qwAcc << (8 - nPending));
    return out;
}

void AppendPakRecord(std::string* pOut, const std::string& strName, int32_t nCompressed, int32_t nUnpackedSize,
                     int32_t nStoredSize)
{
    char szName[PAK_NAME_SIZE] = {};
    std::memcpy(szName, strName.data(), std::min<size_t>(strName.size(), PAK_NAME_SIZE));
    pOut->append(szName, PAK_NAME_SIZE);
    AppendInt32(pOut, nCompressed);
    AppendInt32(pOut, nUnpackedSize);
    AppendInt32(pOut, nStoredSize);
}

void AppendPakHeader(std::string* pOut, int32_t nCount)
{
    AppendInt32(pOut, PAK_MAGIC_1);
    AppendInt32(pOut, PAK_MAGIC_2);
    AppendInt32(pOut, nCount);
}

bool AppendPakMember(std::string* pOut, const PakInput& input, bool* pbCoded)
{
    char szName[PAK_NAME_SIZE] = {};
    if (input.strName.size() >= size_t(PAK_NAME_SIZE) || input.strName.find('\0') != std::string::npos)
        return false;
    std::memcpy(szName, input.strName.data(), input.strName.size());
    if (PakNameProblem(szName) || input.strData.size() > size_t(std::numeric_limits<int32_t>::max()))
        return false;

    int32_t nSize = int32_t(input.strData.size());
    std::string strCoded;
    bool bCoded = input.nMode != PAK_MODE_STORE;
    if (bCoded) {
        strCoded = EncodePakStream(input.strData.data(), input.strData.size());
        if (input.nMode == PAK_MODE_AUTO && strCoded.size() >= input.strData.size())
            bCoded = false;
    }
    // A coded member's stored size records the length of its stream, for
    // listings; the extractor finds the end by decoding.
    if (bCoded) {
        int32_t nStreamSize = int32_t(std::min<size_t>(strCoded.size(), std::numeric_limits<int32_t>::max()));
        AppendPakRecord(pOut, input.strName, 1, nSize, nStreamSize);
        pOut->append(strCoded);
    } else {
        AppendPakRecord(pOut, input.strName, 0, nSize, nSize);
        pOut->append(input.strData);
    }
    if (pbCoded)
        *pbCoded = bCoded;
    return true;
}

std::string BuildPakArchive(const std::vector<PakInput>& inputs)
{
    std::string out;
    if (inputs.size() > size_t(std::numeric_limits<int32_t>::max()))
        return std::string();
    AppendPakHeader(&out, int32_t(inputs.size()));
    for (const PakInput& input : inputs)
        if (!AppendPakMember(&out, input))
            return std::string();
    return out;
}

int WritePakArchive(const char* pszPath, const std::vector<PakInput>& inputs)
{
    std::string strArchive = BuildPakArchive(inputs);
    if (strArchive.empty())
        return -1;
    FilePtr pFile(std::fopen(pszPath, "wb"));
    if (!pFile)
        return -2;
    bool bOk = std::fwrite(strArchive.data(), 1, strArchive.size(), pFile.get()) == strArchive.size();
    // The close writes what is still buffered: its result counts.
    if (std::fclose(pFile.release()) != 0)
        bOk = false;
    if (!bOk) {
        std::remove(pszPath);
        return -2;
    }
    return 0;
}
