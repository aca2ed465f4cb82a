// A file of the catalogue checked on disk.
//
// The file is read back in blocks of 32 KiB, each counted as it is read. On
// the plain path the checking thread reads and checksums them. On the
// striped path worker threads read stripes of whole blocks ahead and
// checksum them (CStripeCrcReader); the checking thread walks the same
// blocks in the same order, with the same counts and the same checks, and
// joins the stripes' CRCs. A stripe never crosses the end of a part, so each
// part's CRC is the join of its own stripes.
//
// With a signed manifest a part also needs its SHA-256. A digest cannot be
// joined from pieces, so on the striped path the parts are digested whole,
// each on a thread of its own (CPartDigestReader), while the CRC stripes
// run; the digests then decide for the parts the CRCs passed. On the plain
// path the checking thread digests each block as it checksums it.
//
// Nothing beyond the catalogue's size of the file is read or counted: bytes
// after the last part make the file longer than it should be, whatever they
// hold, and the file's size on disk tells that.
#include "catalogue/FileCheck.h"

#include "checksum/Crc32.h"
#include "checksum/FileBlockReader.h"
#include "checksum/PartDigestReader.h"
#include "checksum/Sha256.h"
#include "checksum/StripeCrcReader.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr size_t kDiskBlock = 32768;  // the blocks a file is read back and counted in

// What the check found of one part.
enum class PartFound : unsigned char {
    NotChecked,  // not reached: after the end of the file, a part not listed, a cancel
    Right,
    Damaged,     // the wrong CRC-32, or the file ends within it
    NotSigned,   // the CRC-32 right, the SHA-256 not
};

int64_t FileSizeOf(FILE* pFile)
{
    struct stat st {};
    if (fstat(fileno(pFile), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

size_t StripeOf(const FileCheckTuning& tuning)
{
    const size_t n = std::max<size_t>(tuning.nStripe, 1);
    return (n + kDiskBlock - 1) / kDiskBlock * kDiskBlock;
}

// Counts what is read for the sink, never beyond the catalogue's size of
// the file in all.
class CCounter {
public:
    CCounter(CFileCheckSink* pSink, int64_t nLimit) : m_pSink(pSink), m_nLimit(std::max<int64_t>(nLimit, 0)) {}
    void Count(size_t got)
    {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(got), m_nLimit - m_nCounted);
        if (n <= 0)
            return;
        m_nCounted += n;
        if (m_pSink != nullptr)
            m_pSink->Counted(static_cast<int>(n));
    }
    bool IsCancelled() const { return m_pSink != nullptr && m_pSink->IsCancelled(); }

private:
    CFileCheckSink* m_pSink;
    int64_t m_nLimit;
    int64_t m_nCounted = 0;
};

const Sha256Digest* SignedDigest(const Manifest* pManifest, int nEntry)
{
    if (pManifest == nullptr || nEntry < 0 || static_cast<size_t>(nEntry) >= pManifest->parts.size())
        return nullptr;
    return &pManifest->parts[static_cast<size_t>(nEntry)].sha;
}

// A file of one part: its first nSize bytes. found[1] and counted[1] are set.
// pSigned: the manifest's digest of the part (nullptr with a manifest: it
// has no line for the entry, and the part cannot be as signed).
void CheckOnePart(FILE* pFile, const CatalogueEntry& e, const Sha256Digest* pSigned, const Manifest* pManifest,
                  int64_t nOnDisk, const FileCheckTuning& tuning, CCounter& counter, FileCheck& result,
                  PartFound& found)
{
    const int64_t nSize = std::max<int64_t>(e.nSize, 0);
    uint32_t crc = 0;
    int64_t nLength = 0;
    bool bShort = false;
    std::optional<CPartDigestReader> digests;  // the striped path's digest of the part
    std::optional<CSha256> sha;                // the plain path's
    const bool bDigest = pManifest != nullptr;
    if (nOnDisk >= tuning.nStripedFrom) {
        if (bDigest)
            digests.emplace(fileno(pFile), std::vector<CPartDigestReader::Range>{{0, nSize}}, 1);
        // The whole blocks of the part that the file has go to the workers;
        // the rest of it (the last, short block) is read below, as on the
        // plain path.
        constexpr int64_t kBlock = static_cast<int64_t>(kDiskBlock);
        const int64_t nWhole = std::min(nOnDisk, nSize) / kBlock * kBlock;
        CStripeCrcReader stripes(fileno(pFile), {{0, nWhole}}, StripeOf(tuning), tuning.nWorkers);
        result.nWorkers = stripes.Workers();
        CStripeCrcReader::Stripe s{};
        while (!bShort && stripes.Next(s)) {
            for (size_t nAt = 0; nAt < s.nLength; nAt += kDiskBlock) {
                const size_t got = s.nGot > nAt ? std::min(kDiskBlock, s.nGot - nAt) : 0;
                nLength += static_cast<int64_t>(got);
                counter.Count(got);
                if (got < kDiskBlock) {
                    bShort = true;  // the end of the file, as far as reading goes
                    break;
                }
            }
            crc = Crc32Combine(crc, s.crc, s.nGot);
        }
        if (!bShort && nLength > 0 && lseek(fileno(pFile), static_cast<off_t>(nLength), SEEK_SET) < 0)
            bShort = true;
    }
    if (bDigest && !digests)
        sha.emplace();
    if (!bShort) {
        CFileBlockReader reader(pFile);
        const unsigned char* pBlock = nullptr;
        while (nLength < nSize) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(nSize - nLength, kDiskBlock));
            const size_t got = reader.Read(want, &pBlock);
            crc = Crc32Update(got, pBlock, crc);
            if (sha)
                sha->Update(pBlock, got);
            nLength += static_cast<int64_t>(got);
            counter.Count(got);
            if (got < want)
                break;
        }
    }
    result.counted = {0, nLength};
    if (nLength != e.nSize || crc != e.dwCrc32) {
        found = PartFound::Damaged;
        return;
    }
    if (bDigest) {
        int64_t nDigested = nLength;
        const Sha256Digest digest = digests ? digests->Digest(0, &nDigested) : sha->Final();
        if (pSigned == nullptr || nDigested != e.nSize || digest != *pSigned) {
            found = PartFound::NotSigned;
            return;
        }
    }
    found = PartFound::Right;
    result.counted[1] = -1;
}

// A split file: parts in ascending number, each read from where the previous
// one ended, until the file ends or a part is not listed (or, without
// bEveryPart, the first bad part). found and result.counted have indices 1
// to the highest part a transfer can reach.
void CheckParts(FILE* pFile, const CCatalogueFiles& catalogue, const char* pszFileName, int32_t n,
                const Manifest* pManifest, int64_t nOnDisk, const FileCheckTuning& tuning, bool bEveryPart,
                CCounter& counter, FileCheck& result, std::vector<PartFound>& found)
{
    const CatalogueEntry* const pEntries = catalogue.Entries();
    const int32_t nReached = catalogue.PartsReached(n);
    result.counted.assign(static_cast<size_t>(nReached) + 1, 0);
    found.assign(static_cast<size_t>(nReached) + 1, PartFound::NotChecked);

    std::unique_ptr<CStripeCrcReader> pStripes;
    std::unique_ptr<CPartDigestReader> pDigests;  // with a manifest, beside the stripes
    std::vector<int> parts;  // entries of parts 1, 2, ... as far as they are listed
    if (nOnDisk >= tuning.nStripedFrom) {
        std::vector<CStripeCrcReader::Range> ranges;
        int64_t nOffset = 0;
        for (int32_t q = 1; q <= n; ++q) {
            const int i = catalogue.FindPart(pszFileName, q);
            if (i < 0)
                break;
            parts.push_back(i);
            const int64_t nSize = pEntries[i].nSize;
            ranges.push_back({nOffset, std::max<int64_t>(nSize, 0)});
            if (nSize < 0)
                break;  // can never match: no part after it is reached
            nOffset += nSize;
        }
        std::vector<CPartDigestReader::Range> digestRanges;
        for (const CStripeCrcReader::Range& r : ranges)
            digestRanges.push_back({r.nOffset, r.nLength});
        pStripes = std::make_unique<CStripeCrcReader>(fileno(pFile), std::move(ranges), StripeOf(tuning),
                                                      tuning.nWorkers);
        result.nWorkers = pStripes->Workers();
        if (!pStripes->Running())
            pStripes.reset();
        else if (pManifest != nullptr)
            pDigests = std::make_unique<CPartDigestReader>(fileno(pFile), std::move(digestRanges),
                                                           CPartDigestReader::DefaultWorkers());
    }
    // The reader is done with the file before the caller closes it.
    std::optional<CFileBlockReader> reader;
    if (!pStripes)
        reader.emplace(pFile);

    // One block of a part, got of the want bytes asked for. False when the
    // part ends with it: a cancel (seen before the block counts) or a short
    // block.
    int64_t nCount = 0;
    int64_t nRemaining = 0;
    auto countBlock = [&](size_t got, size_t want) {
        if (counter.IsCancelled()) {
            result.bCancelled = true;
            return false;
        }
        nCount += static_cast<int64_t>(got);
        nRemaining -= static_cast<int64_t>(got);
        counter.Count(got);
        return got == want;
    };

    std::optional<CSha256> sha;  // the plain path's digest of the part under way, with a manifest
    if (pManifest != nullptr && !pDigests)
        sha.emplace();
    int32_t p = 1;
    for (; p <= n; ++p) {
        const int i = pStripes ? (static_cast<size_t>(p - 1) < parts.size() ? parts[static_cast<size_t>(p - 1)] : -1)
                               : catalogue.FindPart(pszFileName, p);
        if (i < 0)
            break;
        const CatalogueEntry& e = pEntries[i];
        if (sha)
            sha->Reset();
        uint32_t crc = 0;
        nCount = 0;
        nRemaining = e.nSize;
        bool bEnded = false;
        while (nRemaining > 0 && !bEnded) {
            if (pStripes) {
                CStripeCrcReader::Stripe s{};
                if (!pStripes->Next(s))
                    break;
                for (size_t nAt = 0; nAt < s.nLength && !bEnded; nAt += kDiskBlock) {
                    const size_t want = std::min(kDiskBlock, s.nLength - nAt);
                    bEnded = !countBlock(s.nGot > nAt ? std::min(want, s.nGot - nAt) : 0, want);
                }
                crc = Crc32Combine(crc, s.crc, s.nGot);
            } else {
                const unsigned char* pBlock = nullptr;
                const size_t want = static_cast<size_t>(std::min<int64_t>(nRemaining, kDiskBlock));
                const size_t got = reader->Read(want, &pBlock);
                crc = Crc32Update(got, pBlock, crc);
                if (sha)
                    sha->Update(pBlock, got);
                bEnded = !countBlock(got, want);
            }
        }
        if (result.bCancelled)
            break;
        const size_t k = static_cast<size_t>(p);
        result.counted[k] = nCount;
        if (nCount != e.nSize) {
            // The file ends within this part: no part after it is there.
            found[k] = PartFound::Damaged;
            break;
        }
        if (crc != e.dwCrc32) {
            found[k] = PartFound::Damaged;
            if (!bEveryPart)
                break;
            continue;
        }
        if (sha) {
            const Sha256Digest* pSigned = SignedDigest(pManifest, i);
            if (pSigned == nullptr || sha->Final() != *pSigned) {
                found[k] = PartFound::NotSigned;
                if (!bEveryPart)
                    break;
                continue;
            }
        }
        found[k] = PartFound::Right;
        result.counted[k] = -1;
    }

    // The striped path's digests: the parts the CRCs passed count only with
    // their SHA-256 as well.
    if (pDigests) {
        for (int32_t q = 1; q < p && q <= nReached; ++q) {
            const size_t k = static_cast<size_t>(q);
            if (found[k] != PartFound::Right)
                continue;
            int64_t nGot = 0;
            const Sha256Digest digest = pDigests->Digest(k - 1, &nGot);
            const int i = parts[k - 1];
            const Sha256Digest* pSigned = SignedDigest(pManifest, i);
            if (pSigned == nullptr || nGot != pEntries[i].nSize || digest != *pSigned) {
                found[k] = PartFound::NotSigned;
                result.counted[k] = pEntries[i].nSize;
                if (!bEveryPart) {
                    // Checked in order, stopped at the first bad part: the
                    // parts after it count as not checked.
                    // Their bytes stay counted.
                    for (size_t r = k + 1; r < found.size(); ++r) {
                        if (found[r] == PartFound::Right)
                            result.counted[r] = pEntries[parts[r - 1]].nSize;
                        found[r] = PartFound::NotChecked;
                    }
                    break;
                }
            }
        }
    }
}

}  // namespace

const char* FileStateName(FileState nState)
{
    switch (nState) {
    case FileState::Complete: return "complete";
    case FileState::Damaged: return "damaged";
    case FileState::Longer: return "longer";
    case FileState::Missing: return "missing";
    case FileState::NotSigned: return "not signed";
    case FileState::Unchecked: return "unchecked";
    case FileState::NotListed: return "not listed";
    }
    return "not listed";
}

bool CCatalogueFiles::IsEntryOf(int nEntry, const char* pszFileName) const
{
    if (nEntry < 0 || nEntry >= m_nEntries || pszFileName == nullptr)
        return false;
    const CatalogueEntry& e = m_pEntries[nEntry];
    return IsSafeFileName(e.szFileName) && CatalogueNameEquals(e.szFileName, pszFileName);
}

int CCatalogueFiles::FindPart(const char* pszFileName, int32_t nPartNo) const
{
    int nFound = -1;
    for (int i = 0; i < m_nEntries; ++i)
        if (m_pEntries[i].nPartNo == nPartNo && IsEntryOf(i, pszFileName))
            nFound = i;
    return nFound;
}

int64_t CCatalogueFiles::PartOffset(const char* pszFileName, int32_t nPartNo) const
{
    int64_t nOffset = 0;
    for (int i = 0; i < m_nEntries; ++i)
        if (m_pEntries[i].nPartNo < nPartNo && IsEntryOf(i, pszFileName))
            nOffset += m_pEntries[i].nSize;
    return nOffset;
}

bool CCatalogueFiles::PartsLayOut(const char* pszFileName, int32_t n) const
{
    // By the entries, not by the part numbers: a catalogue may name a part
    // 2,000,000,000.
    std::vector<int32_t> numbers;
    for (int i = 0; i < m_nEntries; ++i) {
        if (!IsEntryOf(i, pszFileName))
            continue;
        const int32_t q = m_pEntries[i].nPartNo;
        if (q < 1 || q > n)
            return false;
        numbers.push_back(q);
    }
    std::sort(numbers.begin(), numbers.end());
    return std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
}

int32_t CCatalogueFiles::PartsReached(int32_t n) const
{
    // The catalogue lists at most m_nEntries parts, so part m_nEntries + 1
    // or one before it is the first that is not listed: a transfer or a
    // check never gets beyond it.
    return std::clamp<int32_t>(n, 0, std::max(m_nEntries, 0) + 1);
}

CCatalogueFiles::File CCatalogueFiles::Describe(const char* pszFileName) const
{
    File f;
    bool bNegativeSize = false;
    for (int i = 0; i < m_nEntries; ++i) {
        if (!IsEntryOf(i, pszFileName))
            continue;
        const CatalogueEntry& e = m_pEntries[i];
        // A first part of a file that is not split makes the file one part.
        f.nParts = e.nPartCount == 0 ? 1 : std::max(f.nParts, e.nPartNo);
        f.nTotal += e.nSize;
        bNegativeSize |= e.nSize < 0;
        f.nLast = i;
    }
    f.bFits = f.nLast >= 0 && !bNegativeSize && f.nParts >= 1 && (f.nParts == 1 || PartsLayOut(pszFileName, f.nParts));
    return f;
}

FileCheck CheckCatalogueFile(FILE* pFile, const CCatalogueFiles& catalogue, const char* pszFileName,
                             const Manifest* pManifest, const FileCheckTuning& tuning, CFileCheckSink* pSink,
                             bool bEveryPart)
{
    FileCheck result;
    const CCatalogueFiles::File file = catalogue.Describe(pszFileName);
    if (file.nLast < 0) {
        result.nState = FileState::NotListed;
        return result;
    }
    result.nCatalogue = file.nTotal;
    const int32_t n = file.nParts;
    const int32_t nReached = catalogue.PartsReached(n);
    if (pFile != nullptr)
        result.nOnDisk = std::max<int64_t>(FileSizeOf(pFile), 0);
    if (!file.bFits) {
        // Parts that cannot lie one after the other: no file can match, and
        // a transfer fetches nothing for it.
        result.bCatalogueBroken = true;
        result.nState = pFile != nullptr ? FileState::Damaged : FileState::Missing;
        return result;
    }

    // Every part from 1 on, up to the first one the catalogue does not list.
    auto partsFrom = [&](int32_t nFirst) {
        std::vector<int32_t> out;
        for (int32_t q = nFirst; q <= nReached; ++q) {
            out.push_back(q);
            if (n > 1 && catalogue.FindPart(pszFileName, q) < 0)
                break;
        }
        return out;
    };
    if (pFile == nullptr) {
        result.nState = FileState::Missing;
        result.fetchParts = partsFrom(1);
        result.nFirstBadPart = result.fetchParts.empty() ? 0 : result.fetchParts.front();
        return result;
    }

    CCounter counter(pSink, file.nTotal);
    std::vector<PartFound> found;
    if (n == 1) {
        found.assign(2, PartFound::NotChecked);
        const CatalogueEntry& e = catalogue.Entries()[file.nLast];
        CheckOnePart(pFile, e, SignedDigest(pManifest, file.nLast), pManifest, result.nOnDisk, tuning, counter,
                     result, found[1]);
    } else {
        CheckParts(pFile, catalogue, pszFileName, n, pManifest, result.nOnDisk, tuning, bEveryPart, counter, result,
                   found);
    }

    bool bDamaged = false;
    bool bNotSigned = false;
    for (size_t k = 1; k < found.size(); ++k) {
        if (found[k] == PartFound::Right)
            continue;
        result.badParts.push_back(static_cast<int32_t>(k));
        bDamaged |= found[k] != PartFound::NotSigned;
        bNotSigned |= found[k] == PartFound::NotSigned;
        if (n > 1 && catalogue.FindPart(pszFileName, static_cast<int32_t>(k)) < 0)
            break;  // where a transfer stops
    }
    if (!result.badParts.empty()) {
        result.nFirstBadPart = result.badParts.front();
        result.fetchParts = bEveryPart ? result.badParts : partsFrom(result.nFirstBadPart);
        result.nState = bDamaged ? FileState::Damaged : FileState::NotSigned;
        if (!bEveryPart)
            result.badParts = result.fetchParts;  // nothing is known of the parts after the first bad one
    } else if (result.nOnDisk > file.nTotal) {
        result.nState = FileState::Longer;
        // A file of one part is fetched again whole; a split file is cut to
        // its size.
        if (n == 1)
            result.fetchParts = {1};
        result.nFirstBadPart = result.fetchParts.empty() ? 0 : 1;
    } else {
        result.nState = FileState::Complete;
    }
    return result;
}

FileState CheckSignedFile(FILE* pFile, const ManifestFile* pSigned, CFileCheckSink* pSink)
{
    if (pFile == nullptr)
        return FileState::Missing;
    if (pSigned == nullptr)
        return FileState::NotSigned;
    const int64_t nOnDisk = FileSizeOf(pFile);
    if (nOnDisk > pSigned->nSize)
        return FileState::Longer;
    if (nOnDisk < pSigned->nSize)
        return FileState::Damaged;
    CCounter counter(pSink, pSigned->nSize);
    CFileBlockReader reader(pFile);
    CSha256 sha;
    int64_t nSize = 0;
    const unsigned char* pBlock = nullptr;
    for (size_t got; nSize < pSigned->nSize && (got = reader.Read(kDiskBlock, &pBlock)) > 0;) {
        sha.Update(pBlock, got);
        nSize += static_cast<int64_t>(got);
        counter.Count(got);
    }
    if (nSize != pSigned->nSize)
        return FileState::Damaged;
    return sha.Final() == pSigned->sha ? FileState::Complete : FileState::NotSigned;
}
