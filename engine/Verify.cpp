// Verification of what already lies on disk, before anything is fetched.
//
//
// A file already on disk is read back in blocks of 32 KiB, each reported as
// it is counted. On the plain path this thread reads and checksums them. On
// the striped path two workers read stripes of whole blocks ahead and
// checksum them (CStripeCrcReader); this thread walks the same blocks in the
// same order, with the same reports and the same checks, and joins the
// stripes' CRCs. A stripe never crosses the end of a part, so each part's
// CRC is the join of its own stripes.
//
// With a signed manifest a part also needs its SHA-256. A digest cannot be
// joined from pieces, so on the striped path the parts are digested whole,
// each on a thread of its own (CPartDigestReader), while the CRC stripes
// run; once the CRCs have found the first bad part, the digests of the parts
// before it decide. On the plain path this thread digests each block as it
// checksums it.

#include "engine/DownloadEngine.h"
#include "engine/EngineInternal.h"

#include "catalogue/FileBlockReader.h"
#include "catalogue/PartDigestReader.h"
#include "catalogue/StripeCrcReader.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace engineinternal;

namespace {
constexpr int kVerifyWorkers = 2;  // threads of the striped verification
}  // namespace

size_t CDownloadEngine::VerifyStripe() const
{
    const size_t n = std::max<size_t>(m_verify.nStripe, 1);
    return (n + kDiskBlock - 1) / kDiskBlock * kDiskBlock;
}

bool CDownloadEngine::UseStripedVerify(FILE* pFile, int64_t* pnSize) const
{
    struct stat st {};
    if (fstat(fileno(pFile), &st) != 0 || static_cast<int64_t>(st.st_size) < m_verify.nStripedFrom)
        return false;
    *pnSize = static_cast<int64_t>(st.st_size);
    return true;
}

bool CDownloadEngine::VerifySinglePart(FILE* pFile, const CatalogueEntry& e)
{
    m_nVerifyWorkers = 0;
    uint32_t crc = 0;
    int64_t nLength = 0;
    bool bShort = false;
    int64_t nFileSize = 0;
    const Sha256Digest* pSigned = SignedPartDigest(static_cast<int>(&e - m_pEntries));
    std::optional<CPartDigestReader> digests;  // the striped path's digest of the part
    std::optional<CSha256> sha;                // the plain path's
    if (UseStripedVerify(pFile, &nFileSize)) {
        if (pSigned)
            digests.emplace(fileno(pFile), std::vector<CPartDigestReader::Range>{{0, std::max<int64_t>(e.nSize, 0)}}, 1);
        // The whole blocks the file has now go to the workers; whatever
        // comes after them (the last, short block, or more if the file has
        // grown) is read below, as on the plain path.
        constexpr int64_t kBlock = static_cast<int64_t>(kDiskBlock);
        const int64_t nWhole = nFileSize / kBlock * kBlock;
        CStripeCrcReader stripes(fileno(pFile), {{0, nWhole}}, VerifyStripe(), kVerifyWorkers);
        m_nVerifyWorkers = stripes.Workers();
        CStripeCrcReader::Stripe s{};
        while (!bShort && stripes.Next(s)) {
            for (size_t nAt = 0; nAt < s.nLength; nAt += kDiskBlock) {
                const size_t got = s.nGot > nAt ? std::min(kDiskBlock, s.nGot - nAt) : 0;
                m_nFileBytesDone += static_cast<int64_t>(got);
                nLength += static_cast<int64_t>(got);
                if (got > 0)
                    ReportFileProgress(static_cast<int>(got));
                if (got < kDiskBlock) {
                    bShort = true;  // the end of the file, as far as reading goes
                    break;
                }
            }
            crc = Crc32Combine(crc, s.crc, s.nGot);
        }
        if (!bShort && nLength > 0 && lseek(fileno(pFile), static_cast<off_t>(nLength), SEEK_SET) < 0)
            return false;
    }
    if (pSigned && !digests)
        sha.emplace();
    if (!bShort) {
        CFileBlockReader reader(pFile);
        const unsigned char* pBlock = nullptr;
        size_t got;
        while ((got = reader.Read(kDiskBlock, &pBlock)) > 0) {
            crc = Crc32Update(got, pBlock, crc);
            if (sha)
                sha->Update(pBlock, got);
            m_nFileBytesDone += static_cast<int64_t>(got);
            nLength += static_cast<int64_t>(got);
            ReportFileProgress(static_cast<int>(got));
        }
    }
    if (crc != e.dwCrc32 || nLength != e.nSize)
        return false;
    if (pSigned == nullptr)
        return true;
    int64_t nDigested = nLength;
    const Sha256Digest digest = digests ? digests->Digest(0, &nDigested) : sha->Final();
    return nDigested == e.nSize && digest == *pSigned;
}

int32_t CDownloadEngine::VerifyParts(FILE* pFile, const char* pszFileName, int32_t n, bool& bCancelSeen,
                                     std::vector<int64_t>* pCounted)
{
    // Parts in ascending number, each read from where the previous one
    // ended, until the first that is missing or damaged; with pCounted on
    // past damaged ones, until the file ends or a part is not listed.
    if (pCounted != nullptr)
        pCounted->assign(static_cast<size_t>(PartsReached(n)) + 1, 0);
    // n + 1 when every part is valid; a catalogue naming part 2^31 - 1
    // cannot list all of them.
    int32_t nFirstBad = n < std::numeric_limits<int32_t>::max() ? n + 1 : n;
    auto noteBad = [&](int32_t q, int64_t nCounted) {
        nFirstBad = std::min(nFirstBad, q);
        if (pCounted != nullptr)
            (*pCounted)[static_cast<size_t>(q)] = nCounted;
    };
    m_nVerifyWorkers = 0;
    std::unique_ptr<CStripeCrcReader> pStripes;
    std::unique_ptr<CPartDigestReader> pDigests;  // with a manifest, beside the stripes
    std::vector<int> parts;  // entries of parts 1, 2, ... as far as they are listed
    int64_t nFileSize = 0;
    if (UseStripedVerify(pFile, &nFileSize)) {
        std::vector<CStripeCrcReader::Range> ranges;
        int64_t nOffset = 0;
        for (int32_t q = 1; q <= n; ++q) {
            const int i = FindPart(pszFileName, q);
            if (i < 0)
                break;
            parts.push_back(i);
            const int64_t nSize = m_pEntries[i].nSize;
            ranges.push_back({nOffset, std::max<int64_t>(nSize, 0)});
            if (nSize < 0)
                break;  // can never match: no part after it is reached
            nOffset += nSize;
        }
        std::vector<CPartDigestReader::Range> digestRanges;
        for (const CStripeCrcReader::Range& r : ranges)
            digestRanges.push_back({r.nOffset, r.nLength});
        pStripes = std::make_unique<CStripeCrcReader>(fileno(pFile), std::move(ranges), VerifyStripe(), kVerifyWorkers);
        m_nVerifyWorkers = pStripes->Workers();
        if (!pStripes->Running())
            pStripes.reset();
        else if (IsSigned())
            pDigests = std::make_unique<CPartDigestReader>(fileno(pFile), std::move(digestRanges),
                                                           CPartDigestReader::DefaultWorkers());
    }
    // The reader is done with the file before it is cut or closed.
    std::optional<CFileBlockReader> reader;
    if (!pStripes)
        reader.emplace(pFile);

    // One block of a part, got of the want bytes asked for. False when the
    // part ends with it: a cancel (seen before the block counts) or a short
    // block.
    int64_t nCount = 0;
    int64_t nRemaining = 0;
    auto countBlock = [&](size_t got, size_t want) {
        if (IsCancelled()) {
            bCancelSeen = true;
            return false;
        }
        m_nFileBytesDone += static_cast<int64_t>(got);
        nCount += static_cast<int64_t>(got);
        nRemaining -= static_cast<int64_t>(got);
        if (got > 0)
            ReportFileProgress(static_cast<int>(got));
        return got == want;
    };

    std::optional<CSha256> sha;  // the plain path's digest of the part under way, with a manifest
    if (IsSigned() && !pDigests)
        sha.emplace();
    int32_t p = 1;
    for (; p <= n; ++p) {
        const int i = pStripes ? (static_cast<size_t>(p - 1) < parts.size() ? parts[p - 1] : -1)
                               : FindPart(pszFileName, p);
        if (i < 0)
            break;
        const CatalogueEntry& e = m_pEntries[i];
        const Sha256Digest* pSigned = pDigests ? nullptr : SignedPartDigest(i);
        if (pSigned)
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
                if (pSigned)
                    sha->Update(pBlock, got);
                bEnded = !countBlock(got, want);
            }
        }
        if (bCancelSeen)
            break;
        if (nCount != e.nSize) {
            // The file ends within this part: no part after it is there.
            noteBad(p, nCount);
            break;
        }
        if (crc != e.dwCrc32 || (pSigned && sha->Final() != *pSigned)) {
            noteBad(p, nCount);
            if (pCounted == nullptr)
                break;
            continue;
        }
        if (pCounted != nullptr)
            (*pCounted)[static_cast<size_t>(p)] = -1;
    }
    // Parts not reached (after the end of the file, a part not listed or a
    // cancel) are not valid either.
    if (p <= n)
        nFirstBad = std::min(nFirstBad, p);

    // The striped path's digests: the parts the CRCs passed count only with
    // their SHA-256 as well.
    if (pDigests) {
        for (int32_t q = 1; q < p && q <= n; ++q) {
            if (pCounted != nullptr ? (*pCounted)[static_cast<size_t>(q)] >= 0 : q >= nFirstBad)
                continue;  // already found damaged by its CRC
            int64_t nGot = 0;
            const Sha256Digest digest = pDigests->Digest(static_cast<size_t>(q - 1), &nGot);
            const int i = parts[static_cast<size_t>(q - 1)];
            const Sha256Digest* pSigned = SignedPartDigest(i);
            if (pSigned == nullptr || nGot != m_pEntries[i].nSize || digest != *pSigned) {
                noteBad(q, m_pEntries[i].nSize);
                if (pCounted == nullptr)
                    break;
            }
        }
    }
    return nFirstBad;
}

