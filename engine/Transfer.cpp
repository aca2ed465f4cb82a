// The multi-part transfer: a file of the catalogue, verified on disk and
// fetched part by part from its first missing or damaged part. A part is
// held whole in memory and written only after its CRC-32 matched, so that
// what lies on disk is always valid up to some part.
#include "engine/DownloadEngine.h"
#include "engine/EngineInternal.h"

#include "platform/http/Internet.h"
#include "platform/system/System.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include <sys/types.h>
#include <unistd.h>

using namespace engineinternal;

namespace {

// "cannot write /path: No space left on device", with errno as the failed
// call left it.
std::string LocalCause(const char* pszWhat, const std::string& strPath, int nErrno)
{
    return StrFormat("cannot %s %s: %s", pszWhat, strPath.c_str(),
                     nErrno != 0 ? std::strerror(nErrno) : "the disk may be full");
}

}  // namespace

int CDownloadEngine::TransferFile(const char* pszFileName, const char* pszFolder)
{
    m_nFileTotal = 0;
    m_nFileBytesDone = 0;
    ClearFailure();
    if (m_nEntries <= 0 || m_pEntries == nullptr || pszFileName == nullptr) {
        NoteFailure(CatalogueUrl(), "the catalogue lists no files");
        return TRANSFER_DAMAGED;
    }

    m_nCountedAhead = 0;

    int32_t n = 0;
    int nLast = -1;
    bool bNegativeSize = false;
    for (int i = 0; i < m_nEntries; ++i) {
        if (!IsEntryOf(i, pszFileName))
            continue;
        const CatalogueEntry& e = m_pEntries[i];
        n = e.nPartCount == 0 ? 1 : std::max(n, e.nPartNo);
        m_nFileTotal += e.nSize;
        bNegativeSize |= e.nSize < 0;
        nLast = i;
    }
    if (nLast < 0) {
        NoteFailure(CatalogueUrl(), std::string("the catalogue does not list ") + pszFileName);
        return TRANSFER_DAMAGED;
    }

    ShowCurrentFile(pszFileName, pszFolder);

    // A file whose parts cannot be laid out one after the other (a negative
    // size, a part number twice or below 1, whose ranges would overlap) is a
    // damaged entry of the catalogue: nothing on disk is cut or written for
    // it. (A part missing from the list is found where the transfer gets to
    // it: the parts before it are fetched.)
    if (bNegativeSize || (n > 1 && !PartsLayOut(pszFileName, n))) {
        NoteFailure(CatalogueUrl(), std::string("the catalogue's parts of ") + pszFileName +
                                        " do not fit together (a negative size, or a part twice or numbered below 1)");
        m_pObserver->TransferFailed(TRANSFER_DAMAGED, pszFileName, m_lastFailure);
        return TRANSFER_DAMAGED;
    }

    // The local name as the catalogue writes it; a file of that name in
    // other letter case is the same file.
    const std::string strGiven = std::string(pszFolder ? pszFolder : "") + m_pEntries[nLast].szFileName;
    const std::string strPath = strGiven.size() > kMaxLocalPath ? strGiven : ResolvePathNoCase(strGiven);
    m_strLocalPath = strPath;
    int nResult = TRANSFER_COMPLETE;
    if (strGiven.size() > kMaxLocalPath) {
        nResult = TRANSFER_DAMAGED;
        NoteFailure(PartUrl(nLast), StrFormat("the local path %s is longer than %zu characters", strGiven.c_str(),
                                              kMaxLocalPath));
    } else if (n < 1) {
        nResult = TRANSFER_DAMAGED;
        NoteFailure(CatalogueUrl(), std::string("the catalogue lists no part 1 of ") + pszFileName);
    } else if (n == 1) {
        nResult = TransferSinglePart(nLast, strPath);
    } else {
        nResult = TransferSplitFile(pszFileName, n, strPath);
    }

    // The part buffer is not held between transfers.
    m_pPartBuffer.reset();
    m_nPartBufferSize = 0;

    if (nResult < 0 && nResult != TRANSFER_CANCELLED)
        m_pObserver->TransferFailed(nResult, pszFileName, m_lastFailure);
    return nResult;
}

int CDownloadEngine::CheckFile(const char* pszFileName, const char* pszFolder, int32_t* pnFirstBadPart)
{
    if (pnFirstBadPart != nullptr)
        *pnFirstBadPart = 0;
    m_nFileTotal = 0;
    m_nFileBytesDone = 0;
    if (m_nEntries <= 0 || m_pEntries == nullptr || pszFileName == nullptr)
        return CHECK_NOT_LISTED;
    int32_t n = 0;
    int nLast = -1;
    for (int i = 0; i < m_nEntries; ++i) {
        if (!IsEntryOf(i, pszFileName))
            continue;
        n = m_pEntries[i].nPartCount == 0 ? 1 : std::max(n, m_pEntries[i].nPartNo);
        m_nFileTotal += m_pEntries[i].nSize;
        nLast = i;
    }
    if (nLast < 0)
        return CHECK_NOT_LISTED;
    const std::string strGiven = std::string(pszFolder ? pszFolder : "") + m_pEntries[nLast].szFileName;
    const std::string strPath = strGiven.size() > kMaxLocalPath ? strGiven : ResolvePathNoCase(strGiven);
    FilePtr pFile{OpenFileNoCase(strPath.c_str(), "rb")};
    if (!pFile)
        return CHECK_MISSING;
    int32_t p = 1;
    if (n == 1) {
        p = VerifySinglePart(pFile.get(), m_pEntries[nLast]) ? 2 : 1;
    } else {
        bool bCancelSeen = false;
        p = VerifyParts(pFile.get(), pszFileName, n, bCancelSeen);
    }
    if (p > n)
        return CHECK_COMPLETE;
    if (pnFirstBadPart != nullptr)
        *pnFirstBadPart = p;
    return CHECK_DAMAGED;
}

bool CDownloadEngine::PartsLayOut(const char* pszFileName, int32_t n) const
{
    std::vector<bool> seen(static_cast<size_t>(n) + 1, false);
    for (int i = 0; i < m_nEntries; ++i) {
        if (!IsEntryOf(i, pszFileName))
            continue;
        const int32_t q = m_pEntries[i].nPartNo;
        if (q < 1 || q > n || seen[static_cast<size_t>(q)])
            return false;
        seen[static_cast<size_t>(q)] = true;
    }
    return true;
}

int CDownloadEngine::TransferSinglePart(int nEntry, const std::string& strPath)
{
    const CatalogueEntry& e = m_pEntries[nEntry];
    if (FilePtr pFile{OpenFileNoCase(strPath.c_str(), "r+b")}) {
        m_pObserver->CheckStarted(e.szFileName);
        const bool bComplete = VerifySinglePart(pFile.get(), e);
        m_pObserver->CheckEnded(e.szFileName, bComplete);
        if (bComplete)
            return TRANSFER_COMPLETE;
        // What was counted of the damaged file is not counted again.
        m_nCountedAhead = std::min<int64_t>(m_nFileBytesDone, e.nSize);
        m_nFileBytesDone = m_nCountedAhead;
    }
    FilePtr pFile{OpenFileNoCase(strPath.c_str(), "wb")};
    if (!pFile) {
        const int nErrno = errno;
        NoteFailure(PartUrl(nEntry), LocalCause("create", strPath, nErrno));
        return TRANSFER_DAMAGED;
    }
    const int nResult = FetchPart(nEntry, pFile.get());
    if (std::fclose(pFile.release()) != 0 && nResult == 0) {
        const int nErrno = errno;
        NoteFailure(PartUrl(nEntry), LocalCause("write", strPath, nErrno));
        return TRANSFER_DAMAGED;
    }
    return nResult;
}

int CDownloadEngine::TransferSplitFile(const char* pszFileName, int32_t n, const std::string& strPath)
{
    // Verification first; fetching then starts at the first part that is
    // missing or damaged.
    int32_t p = 1;
    bool bCancelSeen = false;
    if (FilePtr pFile{OpenFileNoCase(strPath.c_str(), "r+b")}) {
        m_pObserver->CheckStarted(pszFileName);
        p = VerifyParts(pFile.get(), pszFileName, n, bCancelSeen);
        m_pObserver->CheckEnded(pszFileName, p > n);
        if (p > n) {
            // Complete. Bytes beyond the last part belong to no part: cut them
            // so that the file is exactly what the catalogue describes.
            int nResult = CutToFileTotal(pFile.get()) ? 0 : -2;
            int nErrno = errno;
            if (std::fclose(pFile.release()) != 0) {
                nErrno = nResult == 0 ? errno : nErrno;
                nResult = -2;
            }
            if (nResult != 0)
                NoteFailure(CatalogueUrl(), LocalCause("shorten", strPath, nErrno));
            return nResult;
        }
        pFile.reset();
        if (bCancelSeen)
            return TRANSFER_CANCELLED;
        // The bytes of part p counted while it was checked are not counted
        // again while it is fetched: the file's progress goes on from here.
        const int64_t nValid = PartOffset(pszFileName, p);
        m_nCountedAhead = std::max<int64_t>(m_nFileBytesDone - nValid, 0);
    }

    // Fetching from part p; parts 1 to p - 1 stay as they are.
    FilePtr pFile{OpenFileNoCase(strPath.c_str(), p == 1 ? "w+b" : "r+b")};
    if (!pFile) {
        const int nErrno = errno;
        const int nFirst = FindPart(pszFileName, p);
        NoteFailure(nFirst >= 0 ? PartUrl(nFirst) : CatalogueUrl(),
                    LocalCause(p == 1 ? "create" : "open", strPath, nErrno));
        return TRANSFER_DAMAGED;
    }
    int nResult = TRANSFER_COMPLETE;
    for (int32_t q = p; q <= n && nResult == 0; ++q) {
        const int i = FindPart(pszFileName, q);
        if (i < 0) {
            NoteFailure(CatalogueUrl(), StrFormat("the catalogue lists no part %d of %s", q, pszFileName));
            nResult = TRANSFER_DAMAGED;
            break;
        }
        if (fseeko(pFile.get(), static_cast<off_t>(PartOffset(pszFileName, q)), SEEK_SET) != 0) {
            const int nErrno = errno;
            NoteFailure(PartUrl(i), LocalCause("write", strPath, nErrno));
            nResult = TRANSFER_DAMAGED;
            break;
        }
        nResult = FetchPart(i, pFile.get());
        m_nCountedAhead = 0;
    }
    if (nResult == 0 && !CutToFileTotal(pFile.get())) {
        const int nErrno = errno;
        NoteFailure(CatalogueUrl(), LocalCause("write", strPath, nErrno));
        nResult = TRANSFER_DAMAGED;
    }
    if (std::fclose(pFile.release()) != 0 && nResult == 0) {
        const int nErrno = errno;
        NoteFailure(CatalogueUrl(), LocalCause("write", strPath, nErrno));
        nResult = TRANSFER_DAMAGED;
    }
    return nResult;
}

bool CDownloadEngine::CutToFileTotal(FILE* pFile)
{
    if (std::fflush(pFile) != 0)
        return false;
    const int fd = fileno(pFile);
    const off_t nEnd = lseek(fd, 0, SEEK_END);
    if (nEnd < 0)
        return false;
    // Only ever shortens; a file shorter than the total is left to its parts.
    if (m_nFileTotal >= 0 && nEnd > static_cast<off_t>(m_nFileTotal))
        return ftruncate(fd, static_cast<off_t>(m_nFileTotal)) == 0;
    return true;
}

int CDownloadEngine::FetchPart(int nEntry, FILE* pFile)
{
    if (nEntry < 0 || nEntry >= m_nEntries || m_pEntries == nullptr || pFile == nullptr || m_pSession == nullptr)
        return TRANSFER_DAMAGED;
    // Each attempt fetches the whole part again. The bytes an attempt that
    // broke off had counted stay counted: the next one counts only beyond them.
    int64_t nCounted = m_nCountedAhead;
    for (int nRetry = 1;; ++nRetry) {
        int64_t nReceived = 0;
        const int nResult = FetchPartOnce(nEntry, pFile, nReceived);
        if (nResult != TRANSFER_NO_CONNECTION)
            return nResult;
        nCounted = std::max(nCounted, nReceived);
        m_nCountedAhead = nCounted;
        if (!RetryAfterWait(nRetry))
            return IsCancelled() ? TRANSFER_CANCELLED : nResult;
    }
}

int CDownloadEngine::FetchPartOnce(int nEntry, FILE* pFile, int64_t& nReceived)
{
    const CatalogueEntry& e = m_pEntries[nEntry];
    std::unique_ptr<CStdioFile> pStream;
    const std::string strUrl = PartUrl(nEntry);
    nReceived = 0;
    // A failure of an attempt before this one is over once this one begins.
    ClearFailure();
    try {
        pStream.reset(m_pSession->OpenURL(strUrl.c_str(), 1, kOpenFlags));
        if (!pStream) {
            NoteSessionFailure(strUrl);
            return TRANSFER_NO_CONNECTION;
        }

        // The part is held whole before anything is written. The buffer has
        // room for nSize and one more block; reading stops as soon as the
        // server has sent more than nSize, so it cannot be overrun.
        const int64_t nSize = std::max<int32_t>(e.nSize, 0);
        const size_t nCapacity = static_cast<size_t>(nSize) + kNetBlock;
        if (m_nPartBufferSize < nCapacity) {
            m_pPartBuffer.reset();
            m_nPartBufferSize = 0;
            m_pPartBuffer.reset(new (std::nothrow) unsigned char[nCapacity]);
            if (!m_pPartBuffer) {
                pStream->Close();
                NoteFailure(strUrl, StrFormat("not enough memory for a part of %lld bytes",
                                              static_cast<long long>(nSize)));
                return TRANSFER_DAMAGED;
            }
            m_nPartBufferSize = nCapacity;
        }
        unsigned char* const pPart = m_pPartBuffer.get();
        // The stream places the body in the part buffer as it arrives; each
        // block read below is then where it already lies.
        pStream->LendBuffer(pPart, nCapacity);
        uint32_t crc = 0;
        int64_t nLength = 0;
        for (;;) {
            if (nLength > nSize)
                break;  // too long: cannot match
            unsigned char* pBlock = pPart + nLength;
            const UINT got = std::min(pStream->Read(pBlock, kNetBlock), kNetBlock);
            crc = Crc32Update(got, pBlock, crc);
            nLength += got;
            nReceived = nLength;
            // Bytes already counted while the damaged part was checked are
            // not counted twice; the report still comes, for its cancel.
            const int64_t nAhead = std::min<int64_t>(m_nCountedAhead, got);
            m_nCountedAhead -= nAhead;
            const int nNew = static_cast<int>(got - nAhead);
            if (got == kNetBlock) {
                m_nFileBytesDone += nNew;
                if (ReportFileProgress(nNew) == -1) {
                    pStream->Close();
                    return TRANSFER_CANCELLED;
                }
                continue;
            }
            // The last, short block ends the data. It is counted too, so a
            // finished file reaches 100 %; there is nothing left to cancel.
            if (got > 0) {
                m_nFileBytesDone += nNew;
                ReportFileProgress(nNew);
            }
            break;
        }
        pStream->Close();

        // A part of the wrong length is as damaged as one with the wrong CRC.
        // The server sent it whole, so asking again would bring the same.
        if (nLength != e.nSize) {
            NoteFailure(strUrl, nLength > nSize
                                    ? StrFormat("the part is longer than the %d bytes the catalogue gives", e.nSize)
                                    : StrFormat("the part has %lld bytes, the catalogue gives %d",
                                                static_cast<long long>(nLength), e.nSize));
            return TRANSFER_DAMAGED;
        }
        if (crc != e.dwCrc32) {
            NoteFailure(strUrl, StrFormat("the part does not match the catalogue (bad checksum: CRC-32 %08X, "
                                          "the catalogue gives %08X)",
                                          crc, e.dwCrc32));
            return TRANSFER_DAMAGED;
        }
        // With a signed manifest, a part counts only with its SHA-256 too.
        if (!PartIsSigned(nEntry, pPart, static_cast<size_t>(nLength))) {
            NoteFailure(strUrl, "the part is not as the publisher signed it (SHA-256)");
            return TRANSFER_DAMAGED;
        }

        const off_t nPos = ftello(pFile);
        const size_t nWritten = std::fwrite(pPart, 1, static_cast<size_t>(nLength), pFile);
        if (nWritten != static_cast<size_t>(nLength) || std::fflush(pFile) != 0) {
            const int nErrno = errno;
            NoteFailure(strUrl, LocalCause("write", m_strLocalPath, nErrno));
            std::clearerr(pFile);
            if (nPos >= 0)
                fseeko(pFile, nPos, SEEK_SET);
            return TRANSFER_DAMAGED;
        }
        return TRANSFER_COMPLETE;
    } catch (const CInternetException& ex) {
        if (pStream)
            pStream->Close();
        // An abort through the cancel flag is the user's cancel.
        if (IsCancelled())
            return TRANSFER_CANCELLED;
        NoteSessionFailure(strUrl, &ex);
        return TRANSFER_NO_CONNECTION;
    }
}

