// The writer's prefix codes keep the decoder's rules, and archives made by
// `dorevid-pak c` come back byte for byte through `dorevid-pak x`.
#include "ArchiveTestUtil.h"

#include "archive/PakExtractor.h"
#include "publish/PakWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Complete, prefix-free, lengths 1..64, sorted by code descending, at least
// two codes, one per byte that occurs.
void ExpectDecodableCode(const std::vector<CodeEntry>& table, const uint64_t (&qwFreq)[256])
{
    ASSERT_GE(table.size(), 2u);
    // A complete code sums to 2^64, one more than 64 bits can hold, hence the 128-bit type. Two
    // one-bit codes, for instance, add 2^63 each.
    unsigned __int128 nKraft = 0;  // sum of 2^(64 - length): 2^64 when complete
    for (size_t k = 0; k < table.size(); ++k) {
        const CodeEntry& e = table[k];
        ASSERT_GE(e.nLength, 1);
        ASSERT_LE(e.nLength, 64);
        // A 64-bit code has no bits below its length, and shifting a 64-bit value by 64 would be
        // undefined.
        if (e.nLength < 64) {
            EXPECT_EQ(e.qwCode & (~uint64_t(0) >> e.nLength), 0u) << "bits below the length";
        }
        nKraft += (unsigned __int128)1 << (64 - e.nLength);
        if (k > 0) {
            // Strictly greater, so two entries with the same code fail here too.
            EXPECT_GT(table[k - 1].qwCode, e.qwCode);
        }
        for (size_t m = 0; m < table.size(); ++m) {
            // Only a code at least as long as this one can begin with it; the shorter ones are
            // checked when their own turn as e comes.
            if (m == k || table[m].nLength < e.nLength)
                continue;
            // Keeps the top nLength bits. Length 2 gives 0xC0 in the top byte and zeros below, so
            // a longer code 110 is cut to 11 and passes against 10, while 101 would be cut to 10
            // and fail.
            uint64_t qwMask = e.nLength == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> e.nLength);
            EXPECT_NE(table[m].qwCode & qwMask, e.qwCode) << "a code begins another";
        }
    }
    EXPECT_TRUE(nKraft == (unsigned __int128)1 << 64) << "incomplete code";
    // Checked in one direction only: a byte that does not occur may still have a code, as the
    // fillers for an empty input do.
    for (int s = 0; s < 256; ++s)
        if (qwFreq[s] != 0) {
            bool bFound = false;
            for (const CodeEntry& e : table)
                bFound |= e.nSymbol == s;
            EXPECT_TRUE(bFound) << "no code for byte " << s;
        }
}

TEST(PakWriterTest, PrefixCodesKeepTheRules)
{
    std::mt19937_64 rng(11);
    std::vector<std::vector<uint64_t>> cases = {
        {},                 // nothing: two filler codes
        {0x41},             // one distinct byte
        {0x00}, {0xFF},     // one distinct byte at either end
        {0x10, 0x20},
    };
    for (const auto& bytes : cases) {
        uint64_t qwFreq[256] = {};
        for (uint64_t b : bytes)
            qwFreq[b] = 1000;
        ExpectDecodableCode(BuildPrefixCode(qwFreq), qwFreq);
    }
    // All 256, evenly and skewed; random subsets.
    for (int nCase = 0; nCase < 50; ++nCase) {
        uint64_t qwFreq[256] = {};
        // Case 0 gives each byte the same weight. Later cases leave out about a third of the bytes
        // and shift the random weights by 0 to 63 bits, so tiny and huge counts meet in one table.
        for (int s = 0; s < 256; ++s)
            qwFreq[s] = nCase == 0 ? 1 : (rng() % 3 == 0 ? 0 : 1 + (rng() >> (rng() % 64)));
        ExpectDecodableCode(BuildPrefixCode(qwFreq), qwFreq);
    }
    // Fibonacci weights would make a Huffman tree deeper than 64.
    uint64_t qwFreq[256] = {};
    // Each merged weight stays below the next but one Fibonacci number, so plain Huffman merging
    // adds one symbol per level: 80 symbols reach depth 79. The 80th number, about 2.3e16, still
    // fits in 64 bits.
    uint64_t a = 1, b = 1;
    for (int s = 0; s < 80; ++s) {
        qwFreq[s] = a;
        uint64_t c = a + b;
        a = b;
        b = c;
    }
    ExpectDecodableCode(BuildPrefixCode(qwFreq), qwFreq);
}

TEST(PakWriterTest, RefusesNamesTheExtractorWouldSkip)
{
    for (const char* pszName : {"", ".", "..", "a/b", "a\\b", "0123456789012345678901234567890123"})
        EXPECT_TRUE(BuildPakArchive({PakInput{pszName, "data", PAK_MODE_AUTO}}).empty()) << pszName;
    // 31 characters is the longest name accepted; at 32 the extractor already reports the name as
    // not terminated.
    EXPECT_FALSE(BuildPakArchive({PakInput{"0123456789012345678901234567890", "data", PAK_MODE_AUTO}}).empty());
}

// Random members of many sizes and byte distributions.
std::string RandomMember(std::mt19937_64& rng, size_t nSize, int nKind)
{
    std::string s(nSize, '\0');
    // Drawn once per member, so kinds 0 and 4 keep the same byte or pair throughout. The cast in
    // kind 4 wraps 255 to 0.
    unsigned char byOne = uint8_t(rng());
    for (char& c : s) {
        switch (nKind) {
        case 0: c = char(byOne); break;                                           // one distinct byte
        case 1: c = char(rng()); break;                                           // all 256, even
        case 2: c = char(std::min<int>(255, int(std::geometric_distribution<>(0.3)(rng)))); break;
        case 3: c = " etaoinshrdlu\n"[rng() % 14]; break;                         // text-like
        case 4: c = char(rng() % 2 ? byOne : uint8_t(byOne + 1)); break;          // two bytes
        default: c = char(rng() % 16 == 0 ? rng() : 0); break;                    // mostly zeros
        }
    }
    return s;
}

// Runs the tool through the shell with its output discarded. Compare the result only with 0, since
// other values are the platform's encoding of the exit status.
int RunTool(const std::string& strArguments)
{
    return std::system((std::string(DOREVID_PAK_TOOL) + " " + strArguments + " >/dev/null 2>&1").c_str());
}

TEST(PakWriterTest, RoundTripThroughTheTool)
{
    CScratchFolder in, out;
    std::mt19937_64 rng(3);
    // Sizes lie on both sides of the 4096-byte block; the last makes 73 full blocks and 993 bytes
    // more.
    const size_t anSizes[] = {0, 1, 2, 7, 4095, 4096, 4097, 65536, 300001};
    std::vector<std::string> names;
    std::vector<std::string> contents;
    std::string strArgs;
    for (size_t nSize : anSizes)
        for (int nKind = 0; nKind < 6; ++nKind) {
            // The last character is the kind, which the compression check below reads back from
            // the name.
            std::string strName = "m" + std::to_string(nSize) + "_" + std::to_string(nKind);
            std::string strData = RandomMember(rng, nSize, nKind);
            ASSERT_TRUE(WriteFile(in.File(strName), strData));
            names.push_back(strName);
            contents.push_back(strData);
            strArgs += " " + in.File(strName);
        }

    for (bool bStore : {false, true}) {
        SCOPED_TRACE(bStore ? "--store" : "coded where smaller");
        std::string strArchive = out.File(bStore ? "stored.pak" : "coded.pak");
        ASSERT_EQ(RunTool(std::string("c ") + (bStore ? "--store " : "") + strArchive + strArgs), 0);
        ASSERT_EQ(RunTool("t " + strArchive), 0);

        std::vector<PakMemberInfo> members;
        ASSERT_EQ(ListPakArchive(strArchive.c_str(), &members), 0);
        ASSERT_EQ(members.size(), names.size());
        for (size_t k = 0; k < members.size(); ++k) {
            EXPECT_EQ(members[k].strName, names[k]);
            EXPECT_EQ(members[k].nUnpackedSize, int64_t(contents[k].size()));
            // A coded member needs at least 40 bytes before its bits: header word, entry count and
            // two 16-byte entries. Below 8 bytes, storing therefore wins.
            if (bStore || contents[k].size() < 8) {
                EXPECT_FALSE(members[k].bCompressed) << names[k];
            } else if (contents[k].size() >= 4096 && names[k].back() != '1') {  // not the even spread
                // Two even byte values at size 4096, for example, take 40 bytes of table and 512
                // of one-bit codes. Size 4095 falls in neither branch and is only held to the size
                // check below.
                EXPECT_TRUE(members[k].bCompressed) << names[k];
            }
            if (members[k].bCompressed) {
                EXPECT_LT(members[k].nPackedSize, int64_t(contents[k].size())) << names[k];
            }
        }

        // A new folder for each round, so files from the first archive cannot stand in for the
        // second's.
        CScratchFolder dest;
        ASSERT_EQ(RunTool("x " + strArchive + " " + dest.Folder()), 0);
        for (size_t k = 0; k < names.size(); ++k) {
            std::string strBack;
            ASSERT_TRUE(ReadFile(dest.File(names[k]), &strBack)) << names[k];
            // Compared inside EXPECT_TRUE so that a mismatch prints the name, not up to 300,001
            // bytes.
            EXPECT_TRUE(strBack == contents[k]) << names[k];
        }
    }
}

// Members the writer codes even where storing would be smaller: every
// distribution decodes, with the table-driven path and without.
TEST(PakWriterTest, ForcedCodingDecodesEveryDistribution)
{
    std::mt19937_64 rng(9);
    std::vector<PakInput> inputs;
    for (size_t nSize : {size_t(0), size_t(1), size_t(9), size_t(4097), size_t(100000)})
        for (int nKind = 0; nKind < 6; ++nKind)
            inputs.push_back(PakInput{"f" + std::to_string(nSize) + "_" + std::to_string(nKind),
                                      RandomMember(rng, nSize, nKind), PAK_MODE_CODE});
    CScratchFolder folder;
    std::string strArchive = folder.File("forced.pak");
    // The archive shares the folder with the extracted members. Their names have a digit after the
    // f, so none matches forced.pak, which the extractor would skip.
    ASSERT_EQ(WritePakArchive(strArchive.c_str(), inputs), 0);
    testing::internal::CaptureStdout();
    int nResult = ExtractPakArchive(strArchive.c_str(), folder.Folder().c_str());
    // Ends the capture before the assertion, which would otherwise return with stdout still
    // redirected.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(nResult, PAK_OK);
    for (const PakInput& input : inputs) {
        std::string strBack;
        ASSERT_TRUE(ReadFile(folder.File(input.strName), &strBack));
        EXPECT_TRUE(strBack == input.strData) << input.strName;
    }
}

}  // namespace
