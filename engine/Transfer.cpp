// The multi-part transfer: a file of the catalogue, verified on disk and
// fetched part by part from its first missing or damaged part. A part of up
// to kMaxPartInMemory bytes is held whole in memory and written only after
// its checks passed; a larger one is checked as it arrives and written in
// pieces, so that memory stays bounded whatever the catalogue claims.
#include "engine/DownloadEngine.h"
#include "engine/EngineInternal.h"
#include "checksum/Sha256.h"

#include "platform/http/Internet.h"
#include "platform/system/Ascii.h"
#include "platform/system/System.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <vector>
#include <sys/types.h>
#include <unistd.h>

using namespace engineinternal;

namespace {

constexpr int64_t kWritePiece = 256 * 1024;  // a part goes to disk in pieces of this size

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

    // Where the file stands in the job's plan; what was asked ahead for
    // files before it, or for another plan, is of no use any more.
    m_nPlanCurrent = size_t(-1);
    if (pszFolder != nullptr && m_strPlanFolder == pszFolder) {
        for (size_t i = 0; i < m_plan.size(); ++i) {
            if (AsciiEqualNoCase(m_plan[i].strName, pszFileName)) {
                m_nPlanCurrent = i;
                break;
            }
        }
    }
    while (!m_ahead.empty() && (m_nPlanCurrent == size_t(-1) || m_ahead.front().nPlanFile < m_nPlanCurrent))
        DropAhead();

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
    // The file is opened relative to its folder, which is held open for the
    // transfer: nothing at the file's name is followed.
    // (The name runs on from the folder as given: its folder is what comes
    // before the last separator.)
    const std::string strGiven = std::string(pszFolder ? pszFolder : "") + m_pEntries[nLast].szFileName;
    const size_t nSlash = strGiven.find_last_of('/');
    const std::string strFolder = nSlash == std::string::npos ? std::string() : strGiven.substr(0, nSlash + 1);
    m_localFolder = strGiven.size() > kMaxLocalPath ? CFolder() : CFolder::Open(strFolder);
    const int nFolderErrno = errno;
    m_strLocalName = m_localFolder.ResolveName(strGiven.substr(nSlash + 1));
    const std::string strPath = strGiven.size() > kMaxLocalPath ? strGiven : strFolder + m_strLocalName;
    m_strLocalPath = strPath;
    int nResult = TRANSFER_COMPLETE;
    if (strGiven.size() > kMaxLocalPath) {
        nResult = TRANSFER_DAMAGED;
        NoteFailure(PartUrl(nLast), StrFormat("the local path %s is longer than %zu characters", strGiven.c_str(),
                                              kMaxLocalPath));
    } else if (!m_localFolder.IsOpen()) {
        nResult = TRANSFER_DAMAGED;
        NoteFailure(PartUrl(nLast), LocalCause("open the folder", strFolder, nFolderErrno));
    } else if (n < 1) {
        nResult = TRANSFER_DAMAGED;
        NoteFailure(CatalogueUrl(), std::string("the catalogue lists no part 1 of ") + pszFileName);
    } else if (n == 1) {
        nResult = TransferSinglePart(nLast, strPath);
    } else {
        nResult = TransferSplitFile(pszFileName, n, strPath);
    }

    // The parts' memory is not held between transfers, nor the folder, and
    // what was asked ahead of a transfer that did not get through is not
    // wanted.
    m_freePartBuffers.clear();
    m_localFolder = CFolder();
    if (nResult != TRANSFER_COMPLETE) {
        while (!m_ahead.empty())
            DropAhead();
    }

    if (nResult < 0 && nResult != TRANSFER_CANCELLED)
        m_pObserver->TransferFailed(nResult, pszFileName, m_lastFailure);
    return nResult;
}

bool CDownloadEngine::PartsLayOut(const char* pszFileName, int32_t n) const
{
    return CCatalogueFiles(m_pEntries, m_nEntries).PartsLayOut(pszFileName, n);
}

int32_t CDownloadEngine::PartsReached(int32_t n) const
{
    return CCatalogueFiles(m_pEntries, m_nEntries).PartsReached(n);
}

int CDownloadEngine::TransferSinglePart(int nEntry, const std::string& strPath)
{
    const CatalogueEntry& e = m_pEntries[nEntry];
    if (FilePtr pFile{m_localFolder.OpenStream(m_strLocalName, "r+b")}) {
        m_pObserver->CheckStarted(e.szFileName);
        // A file longer than the part is fetched again whole.
        const bool bComplete = CheckOnDisk(pFile.get(), e.szFileName, true).nState == FileState::Complete;
        m_pObserver->CheckEnded(e.szFileName, bComplete);
        if (bComplete)
            return TRANSFER_COMPLETE;
        // What was counted of the damaged file is not counted again.
        m_nCountedAhead = std::min<int64_t>(m_nFileBytesDone, e.nSize);
        m_nFileBytesDone = m_nCountedAhead;
    }
    FilePtr pFile{m_localFolder.OpenStream(m_strLocalName, "wb")};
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
    // Verification first. Every part is checked, and only those that are
    // missing or damaged are fetched; the valid ones stay where they are.
    // (Or, without repairing, every part from the first bad one on.)
    bool bAnyValid = false;
    std::vector<int64_t> counted;  // per part: -1 valid, else the bytes counted while checking it
    std::vector<int32_t> toFetch;  // the parts the check found to fetch
    bool bChecked = false;
    const bool bRepairOnly = m_settings.bRepairOnlyDamaged;
    if (FilePtr pFile{m_localFolder.OpenStream(m_strLocalName, "r+b")}) {
        m_pObserver->CheckStarted(pszFileName);
        const FileCheck check = CheckOnDisk(pFile.get(), pszFileName, bRepairOnly);
        // Longer than its parts, every part right: complete once cut.
        const bool bComplete = !check.bCancelled && check.fetchParts.empty() &&
                               (check.nState == FileState::Complete || check.nState == FileState::Longer);
        m_pObserver->CheckEnded(pszFileName, bComplete);
        if (bComplete) {
            // Bytes beyond the last part belong to no part: cut them so that
            // the file is exactly what the catalogue describes.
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
        if (check.bCancelled)
            return TRANSFER_CANCELLED;
        counted = check.counted;
        counted.resize(static_cast<size_t>(PartsReached(n)) + 1, 0);
        toFetch = check.fetchParts;
        bChecked = true;
        bAnyValid = std::any_of(counted.begin() + 1, counted.end(), [](int64_t c) { return c < 0; });
    }
    if (counted.empty())
        counted.assign(static_cast<size_t>(PartsReached(n)) + 1, 0);

    // The parts to fetch, in ascending order: all of them for a file that
    // is not there, else those the check found.
    std::vector<PartToFetch> parts;
    if (!bChecked) {
        for (int32_t q = 1; q <= PartsReached(n); ++q)
            toFetch.push_back(q);
    }
    for (const int32_t q : toFetch) {
        PartToFetch part;
        part.nEntry = FindPart(pszFileName, q);
        part.nPartNo = q;
        part.nOffset = part.nEntry >= 0 ? PartOffset(pszFileName, q) : 0;
        part.nCounted = std::max<int64_t>(counted[static_cast<size_t>(q)], 0);
        parts.push_back(part);
        if (part.nEntry < 0)
            break;  // the fetch stops there
    }

    // A file without a valid part is made anew; otherwise the valid parts
    // stay as they are.
    FilePtr pFile{m_localFolder.OpenStream(m_strLocalName, bAnyValid ? "r+b" : "w+b")};
    if (!pFile) {
        const int nErrno = errno;
        const int nFirst = parts.empty() ? -1 : parts.front().nEntry;
        NoteFailure(nFirst >= 0 ? PartUrl(nFirst) : CatalogueUrl(),
                    LocalCause(bAnyValid ? "open" : "create", strPath, nErrno));
        return TRANSFER_DAMAGED;
    }
    int nResult = FetchParts(pszFileName, parts, fileno(pFile.get()));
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

bool CDownloadEngine::TakePartBuffer(PartBuffer& buffer, size_t nSize)
{
    if (buffer.p && buffer.nSize >= nSize)
        return true;
    // A kept one large enough, else a new one.
    for (auto it = m_freePartBuffers.begin(); it != m_freePartBuffers.end(); ++it) {
        if (it->p && it->nSize >= nSize) {
            std::swap(buffer, *it);
            if (!it->p)
                m_freePartBuffers.erase(it);
            return true;
        }
    }
    buffer.p.reset();
    buffer.nSize = 0;
    buffer.p.reset(new (std::nothrow) unsigned char[nSize]);
    if (!buffer.p)
        return false;
    buffer.nSize = nSize;
    return true;
}

int CDownloadEngine::FetchPart(int nEntry, FILE* pFile)
{
    if (nEntry < 0 || nEntry >= m_nEntries || m_pEntries == nullptr || pFile == nullptr || m_pSession == nullptr)
        return TRANSFER_DAMAGED;
    // The part goes where the file is positioned, which then moves past it.
    if (std::fflush(pFile) != 0)
        return TRANSFER_DAMAGED;
    const off_t nAt = ftello(pFile);
    if (nAt < 0)
        return TRANSFER_DAMAGED;
    PartToFetch part;
    part.nEntry = nEntry;
    part.nPartNo = m_pEntries[nEntry].nPartNo;
    part.nOffset = nAt;
    part.nCounted = m_nCountedAhead;
    const int nResult = FetchParts(m_pEntries[nEntry].szFileName, {part}, fileno(pFile));
    if (nResult == TRANSFER_COMPLETE)
        fseeko(pFile, nAt + static_cast<off_t>(m_pEntries[nEntry].nSize), SEEK_SET);
    return nResult;
}

int CDownloadEngine::FetchParts(const char* pszFileName, const std::vector<PartToFetch>& parts, int fd)
{
    if (m_pSession == nullptr)
        return TRANSFER_DAMAGED;
    // Up to this many parts are on their way at once, started in the order
    // given and taken in that order: the first is read (which moves the
    // others along too), checked and written, then the next one starts.
    // With one, a part is asked for only once the one before it is written.
    // Over HTTP/2 each connection carries kPartStreamsPerConnection parts
    // as streams, and the window holds one part more for each connection.
    // Over HTTP/1.1, when the session's cap on connections is the
    // setting's, the window holds twice as many parts as connections. The
    // session sends the parts beyond the streams or connections as soon as
    // one is free, so a short part that arrived early does not leave its
    // stream or connection idle until the parts before it are read. Parts of
    // the files planned after this one take the window's room once this
    // file's last parts are on their way.
    const size_t nConnections = static_cast<size_t>(std::clamp(m_settings.nConnections, 1, kMaxConnections));
    const bool bStreams = m_pSession->Multiplexes();
    const bool bQueued = !bStreams && nConnections >= static_cast<size_t>(kSizeConnections);
    const size_t nWindow =
        nConnections * (bStreams ? static_cast<size_t>(kPartStreamsPerConnection) + 1 : bQueued ? 2 : 1);
    if (bStreams)
        m_pSession->SetStreamsPerConnection(kPartStreamsPerConnection);
    std::deque<PartRequest> onTheWay;
    size_t nNext = 0;
    auto giveBack = [this](PartRequest& r) {
        r.pStream.reset();
        if (r.buffer.p)
            m_freePartBuffers.push_back(std::move(r.buffer));
    };
    struct GiveBackAll {
        std::deque<PartRequest>& requests;
        decltype(giveBack)& back;
        ~GiveBackAll()
        {
            for (PartRequest& r : requests)
                back(r);
        }
    } giveBackAll{onTheWay, giveBack};

    for (;;) {
        // No part is asked for beyond one the catalogue does not list.
        while (onTheWay.size() < nWindow && nNext < parts.size() && parts[nNext].nEntry >= 0) {
            // A request asked ahead for this very part is taken as it is;
            // any other asked ahead for this file is not what it needs.
            if (!m_ahead.empty() && m_ahead.front().nPlanFile == m_nPlanCurrent) {
                PartRequest& ahead = m_ahead.front();
                if (ahead.part.nEntry == parts[nNext].nEntry && ahead.part.nOffset == parts[nNext].nOffset) {
                    onTheWay.push_back(std::move(ahead));
                    m_ahead.pop_front();
                    onTheWay.back().part = parts[nNext++];
                    continue;
                }
                while (!m_ahead.empty())
                    DropAhead();
            }
            onTheWay.emplace_back();
            onTheWay.back().part = parts[nNext++];
            StartPart(onTheWay.back());
        }
        if (nNext == parts.size() && m_nPlanCurrent != size_t(-1)) {
            // Nothing asked ahead is left for this file: what remains is for
            // the files after it.
            while (!m_ahead.empty() && m_ahead.front().nPlanFile == m_nPlanCurrent)
                DropAhead();
            StartAhead(nWindow, onTheWay.size());
        }
        LendWithinWindow(onTheWay, nConnections);
        if (onTheWay.empty()) {
            if (nNext < parts.size()) {
                NoteFailure(CatalogueUrl(),
                            StrFormat("the catalogue lists no part %d of %s", parts[nNext].nPartNo, pszFileName));
                return TRANSFER_DAMAGED;
            }
            return TRANSFER_COMPLETE;
        }

        PartRequest& r = onTheWay.front();
        // Bytes already counted while the part was checked, or by an attempt
        // that broke off, are not counted again.
        m_nCountedAhead = r.part.nCounted;
        int64_t nReceived = 0;
        const int nResult = FinishPart(r, fd, nReceived);
        m_nCountedAhead = 0;
        if (nResult == TRANSFER_DAMAGED && r.bStaleCopy && !r.bPastCache) {
            r.part.nCounted = std::max(r.part.nCounted, nReceived);
            r.bPastCache = true;
            StartPart(r);
            continue;
        }
        if (nResult == TRANSFER_NO_CONNECTION) {
            // Each attempt fetches the whole part again.
            r.part.nCounted = std::max(r.part.nCounted, nReceived);
            r.pStream.reset();
            if (!RetryAfterWait(++r.nRetry))
                return IsCancelled() ? TRANSFER_CANCELLED : nResult;
            StartPart(r);
            continue;
        }
        if (nResult != TRANSFER_COMPLETE)
            return nResult;
        giveBack(r);
        onTheWay.pop_front();
    }
}

bool CDownloadEngine::LendPartBuffer(PartRequest& r)
{
    if (r.bLent)
        return true;
    const CatalogueEntry& e = m_pEntries[r.part.nEntry];
    // A part of up to kMaxPartInMemory bytes is held whole before anything
    // is written, in memory with room for it and one more block; reading
    // stops as soon as the server has sent more than the part, so it cannot
    // be overrun. A larger part gets the same amount and goes through it in
    // pieces of kMaxPartInMemory (FinishPart).
    const size_t nSize = static_cast<size_t>(std::max<int32_t>(e.nSize, 0));
    const bool bHeldWhole = nSize <= kMaxPartInMemory;
    const size_t nCapacity = std::min(nSize, kMaxPartInMemory) + kNetBlock;
    if (!TakePartBuffer(r.buffer, nCapacity))
        return false;  // told when the part is taken
    // The body lands in the part's memory as it arrives, also while other
    // parts are read.
    if (r.pStream)
        r.pStream->LendBuffer(r.buffer.p.get(), bHeldWhole ? nCapacity : kMaxPartInMemory);
    r.bLent = true;
    return true;
}

void CDownloadEngine::LendWithinWindow(std::deque<PartRequest>& onTheWay, size_t nConnections)
{
    size_t nPlace = 0;
    size_t nExtra = 0;  // memory held by the requests beyond one per connection
    auto lend = [&](PartRequest& r) {
        if (nPlace++ < nConnections) {
            LendPartBuffer(r);
            return;
        }
        if (!r.bLent) {
            const int32_t nSize = std::max<int32_t>(m_pEntries[r.part.nEntry].nSize, 0);
            const size_t nCapacity = std::min(static_cast<size_t>(nSize), kMaxPartInMemory) + kNetBlock;
            if (nExtra + nCapacity > kWindowExtraMemory)
                return;
            LendPartBuffer(r);
        }
        nExtra += r.buffer.nSize;
    };
    for (PartRequest& r : onTheWay)
        lend(r);
    for (PartRequest& r : m_ahead)
        lend(r);
}

void CDownloadEngine::PlanTransfers(const std::vector<std::string>& files, const char* pszFolder)
{
    while (!m_ahead.empty())
        DropAhead();
    m_plan.clear();
    m_nPlanCurrent = size_t(-1);
    m_strPlanFolder = pszFolder ? pszFolder : "";
    for (const std::string& strName : files)
        m_plan.push_back(PlannedFile{strName, false, false, {}});
}

void CDownloadEngine::DropAhead()
{
    PartRequest& r = m_ahead.front();
    r.pStream.reset();
    if (r.buffer.p)
        m_freePartBuffers.push_back(std::move(r.buffer));
    m_ahead.pop_front();
}

const CDownloadEngine::PlannedFile& CDownloadEngine::PlannedParts(size_t nFile)
{
    PlannedFile& file = m_plan[nFile];
    if (file.bKnown)
        return file;
    file.bKnown = true;
    const char* pszName = file.strName.c_str();
    // The parts as TransferFile lays them out for a file that is not on disk.
    int32_t n = 0;
    int nLast = -1;
    bool bNegativeSize = false;
    for (int i = 0; i < m_nEntries; ++i) {
        if (!IsEntryOf(i, pszName))
            continue;
        const CatalogueEntry& e = m_pEntries[i];
        n = e.nPartCount == 0 ? 1 : std::max(n, e.nPartNo);
        bNegativeSize |= e.nSize < 0;
        nLast = i;
    }
    if (nLast < 0 || bNegativeSize || n < 1 || (n > 1 && !PartsLayOut(pszName, n)))
        return file;
    const std::string strGiven = m_strPlanFolder + m_pEntries[nLast].szFileName;
    if (strGiven.size() > kMaxLocalPath)
        return file;
    // A file on disk is checked before anything of it is fetched; whatever
    // stands at its name (in any letter case) is looked at, not opened,
    // which might block on a FIFO planted there.
    struct stat st {};
    if (lstat(ResolvePathNoCase(strGiven).c_str(), &st) == 0 || errno != ENOENT)
        return file;
    if (n == 1) {
        PartToFetch part;
        part.nEntry = nLast;
        part.nPartNo = m_pEntries[nLast].nPartNo;
        file.parts.push_back(part);
        file.bWhole = true;
        return file;
    }
    file.bWhole = true;
    for (int32_t q = 1; q <= PartsReached(n); ++q) {
        PartToFetch part;
        part.nEntry = FindPart(pszName, q);
        part.nPartNo = q;
        if (part.nEntry < 0) {
            file.bWhole = false;
            break;
        }
        part.nOffset = PartOffset(pszName, q);
        file.parts.push_back(part);
    }
    file.bWhole = file.bWhole && PartsReached(n) == n;
    return file;
}

void CDownloadEngine::StartAhead(size_t nWindow, size_t nInFlight)
{
    while (nInFlight + m_ahead.size() < nWindow) {
        // The part after the last one asked ahead, or the first of the file
        // after the one under way.
        size_t nFile = m_nPlanCurrent + 1;
        size_t nIndex = 0;
        if (!m_ahead.empty()) {
            nFile = m_ahead.back().nPlanFile;
            nIndex = m_ahead.back().nPlanIndex + 1;
        }
        while (nFile < m_plan.size()) {
            const PlannedFile& file = PlannedParts(nFile);
            if (nIndex < file.parts.size())
                break;
            // Nothing beyond a file on disk, or one that stops short.
            if (!file.bWhole || file.parts.empty())
                return;
            ++nFile;
            nIndex = 0;
        }
        if (nFile >= m_plan.size())
            return;
        PartRequest& r = m_ahead.emplace_back();
        r.part = m_plan[nFile].parts[nIndex];
        r.nPlanFile = nFile;
        r.nPlanIndex = nIndex;
        StartPart(r);
    }
}

void CDownloadEngine::StartPart(PartRequest& r)
{
    r.pStream.reset();
    r.bLent = false;
    r.strStartCause.clear();
    r.bStartRetryable = false;
    r.bStaleCopy = false;
    const std::string strUrl = PartUrl(r.part.nEntry);
    try {
        r.pStream = m_pSession->StartURL(strUrl.c_str(), r.bPastCache ? kPastCacheHeaders : nullptr);
        if (!r.pStream) {
            const InternetFailure& noted = m_pSession->LastFailure();
            r.strStartCause = noted.strCause.empty() ? "no answer" : noted.strCause;
            r.bStartRetryable = noted.bRetryable;
            return;
        }
    } catch (const CInternetException& ex) {
        r.strStartCause = ex.m_strCause.empty() ? "no answer" : ex.m_strCause;
        return;
    }
    // A retry lands in the memory the part had.
    if (r.buffer.p)
        LendPartBuffer(r);
}

int CDownloadEngine::FinishPart(PartRequest& r, int fd, int64_t& nReceived)
{
    const int nEntry = r.part.nEntry;
    const CatalogueEntry& e = m_pEntries[nEntry];
    const std::string strUrl = PartUrl(nEntry);
    nReceived = 0;
    // A failure of an attempt before this one is over once this one begins.
    ClearFailure();
    const int64_t nSize = std::max<int32_t>(e.nSize, 0);
    if (!r.buffer.p) {
        NoteFailure(strUrl, StrFormat("not enough memory for a part of %lld bytes", static_cast<long long>(nSize)));
        return TRANSFER_DAMAGED;
    }
    if (!r.pStream) {
        NoteFailure(strUrl, r.strStartCause);
        m_bLastRetryable = r.bStartRetryable;
        return TRANSFER_NO_CONNECTION;
    }
    CHttpFile* const pStream = r.pStream.get();
    // A part of up to kMaxPartInMemory bytes is held whole and written only
    // once it passed its checks. A larger one goes through that much memory
    // piece by piece: checked as it arrives and written at its place as
    // each piece fills, so that what a catalogue claims never decides how
    // much memory a part takes. What such a part wrote before it failed lies
    // only where the part goes, which the next check finds damaged.
    const bool bHeldWhole = nSize <= static_cast<int64_t>(kMaxPartInMemory);
    const Sha256Digest* const pSigned = m_pManifest ? SignedPartDigest(nEntry) : nullptr;
    std::optional<CSha256> sha;
    if (!bHeldWhole && pSigned != nullptr)
        sha.emplace();
    unsigned char* const pPart = r.buffer.p.get();
    int64_t nWrittenAt = 0;  // bytes of the part written so far
    // Writes the n bytes at p at the part's offset nWrittenAt, never beyond
    // the part's size; false (the failure noted) when they cannot be.
    auto writePiece = [&](const unsigned char* p, int64_t n) {
        n = std::min(n, nSize - nWrittenAt);
        // In pieces of 256 KiB: one write of a whole large part makes the
        // kernel find all its page-cache pages at once, which costs several
        // times as much on a machine that hands free memory back to its host.
        int64_t nDone = 0;
        while (nDone < n) {
            const size_t nPiece = static_cast<size_t>(std::min<int64_t>(n - nDone, kWritePiece));
            const ssize_t nOut =
                pwrite(fd, p + nDone, nPiece, static_cast<off_t>(r.part.nOffset + nWrittenAt + nDone));
            if (nOut < 0 && errno == EINTR)
                continue;
            if (nOut <= 0) {
                const int nErrno = nOut < 0 ? errno : ENOSPC;
                NoteFailure(strUrl, LocalCause("write", m_strLocalPath, nErrno));
                // The disk failed, not the answer: asking past the caches
                // would not help.
                r.bStaleCopy = false;
                return false;
            }
            nDone += nOut;
        }
        nWrittenAt += n;
        return true;
    };
    try {
        if (!pStream->WaitForAnswer()) {
            NoteSessionFailure(strUrl);
            return TRANSFER_NO_CONNECTION;
        }
        uint32_t crc = 0;
        int64_t nLength = 0;
        size_t nFill = 0;  // bytes of the part in memory
        for (;;) {
            if (nLength > nSize)
                break;  // too long: cannot match
            // Each block is read where the stream has already placed it.
            unsigned char* pBlock = pPart + nFill;
            const UINT got = std::min(pStream->Read(pBlock, kNetBlock), kNetBlock);
            crc = Crc32Update(got, pBlock, crc);
            nLength += got;
            nFill += got;
            nReceived = nLength;
            if (got > 0)
                m_pObserver->Received(static_cast<int>(got));
            // A full piece of a large part goes to disk, and the memory is
            // lent to the stream again for the next one.
            if (!bHeldWhole && (nFill == kMaxPartInMemory || got < kNetBlock)) {
                if (sha)
                    sha->Update(pPart, nFill);
                if (!writePiece(pPart, static_cast<int64_t>(nFill))) {
                    pStream->Close();
                    return TRANSFER_DAMAGED;
                }
                nFill = 0;
                if (got == kNetBlock)
                    pStream->LendBuffer(pPart, kMaxPartInMemory);
            }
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
        r.bStaleCopy = pStream->CameThroughCache();
        pStream->Close();

        // A part of the wrong length is as damaged as one with the wrong CRC.
        // The server sent it whole, so asking it again would bring the same
        // (but for a cache's copy, asked again past the caches).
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
        const bool bSigned = bHeldWhole ? PartIsSigned(nEntry, pPart, static_cast<size_t>(nLength))
                                        : (!m_pManifest || (sha && sha->Final() == *pSigned));
        if (!bSigned) {
            NoteFailure(strUrl, "the part is not as the publisher signed it (SHA-256)");
            return TRANSFER_DAMAGED;
        }

        // Written whole at its place, or not at all: what a short write put
        // there is no valid part, and the file is checked again next time.
        if (bHeldWhole && !writePiece(pPart, nLength))
            return TRANSFER_DAMAGED;
        return TRANSFER_COMPLETE;
    } catch (const CInternetException& ex) {
        pStream->Close();
        // An abort through the cancel flag is the user's cancel.
        if (IsCancelled())
            return TRANSFER_CANCELLED;
        NoteSessionFailure(strUrl, &ex);
        return TRANSFER_NO_CONNECTION;
    }
}
