// CDownloadEngine: construction and the catalogue, lookups, download sizes,
// what the engine tells its observer, and the unpacking of the archive.
//
// Everything that comes from the server is untrusted: the catalogue is
// decoded field by field and bounded by the bytes that arrived, file names
// that could leave the destination folder are never used as paths, and a
// part is held in a buffer that the server cannot overrun.
#include "engine/DownloadEngine.h"
#include "engine/EngineInternal.h"

#include "archive/PakExtractor.h"
#include "platform/http/Internet.h"
#include "platform/system/System.h"
#include "res/Languages.h"
#include "res/Resources.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

namespace engineinternal {

const DWORD kOpenFlags = INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_TRANSFER_BINARY;

std::string FolderForDisplay(const char* pszFolder)
{
    std::string s = pszFolder ? pszFolder : "";
    if (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// Percent-encodes every byte outside the unreserved set of URLs, so that a
// name from the catalogue can neither add path segments nor a query.
std::string EncodeUrlName(const char* psz)
{
    // "." and ".." are segments of their own in a URL: sent as they are, they
    // would name the folder itself or the one above it.
    if (std::strcmp(psz, ".") == 0)
        return "%2E";
    if (std::strcmp(psz, "..") == 0)
        return "%2E%2E";
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(psz); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}


}  // namespace engineinternal

using namespace engineinternal;

namespace {

constexpr const char* kAgentName = "Harvane FTP Session";

// Hears nothing: the observer of an engine that was given none.
CEngineObserver g_nobody;

std::string StringResource(unsigned nID)
{
    const char* psz = FindStringResource(nID);
    return psz ? psz : "";
}

// The longest look away from the cancel flag while a retry waits.
constexpr DWORD kRetryWaitSliceMs = 20;

// What a catalogue that does not decode or check out is, in words; a web
// page (a proxy's or a portal's login, an error page sent as 200) is named.
std::string NotACatalogueCause(const unsigned char* pData, size_t n)
{
    std::string strHead(reinterpret_cast<const char*>(pData), std::min<size_t>(n, 512));
    for (char& c : strHead)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const size_t nFirst = strHead.find_first_not_of(" \t\r\n");
    const bool bHtml = nFirst != std::string::npos && strHead[nFirst] == '<' &&
                       (strHead.find("<html") != std::string::npos || strHead.find("<!doctype") != std::string::npos);
    return bHtml ? "not a catalogue (bad checksum): an HTML page" : "not a catalogue (bad checksum)";
}

}  // namespace

// ---------------------------------------------------------------- Construction

CDownloadEngine::CDownloadEngine(int* pnResult, const CatalogueView** ppView, const char* pszServerUrl,
                                 CEngineObserver* pObserver, const EngineSettings& settings, const PublisherKey* pKey)
    : m_pObserver(pObserver ? pObserver : &g_nobody)
{
    if (pKey)
        m_key = *pKey;
    int nResult = ENGINE_STARTED;
    bool bNoticeShown = false;
    try {
        const std::string strServer = pszServerUrl ? pszServerUrl : "";
        m_strProductUrl = strServer + "/" + StringResource(IDS_PRODUCT_FOLDER);
        m_strDriverUrl = strServer + "/" + StringResource(IDS_DRIVER_FOLDER);
        m_strDocsUrl = strServer + "/" + StringResource(IDS_DOCS_FOLDER);

        m_pSession = std::make_unique<CInternetSession>(kAgentName, 1, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        // A Cancel in the status window also ends a read that waits on a
        // stalled server, not only the next progress report.
        m_pSession->SetAbortCheck([this] { return IsCancelled(); });
        ApplySettings(settings);

        m_pObserver->ConnectingStarted();
        bNoticeShown = true;

        nResult = ReadCatalogue();
        if (nResult == ENGINE_STARTED && m_key)
            nResult = ReadManifest();
        if (ppView)
            *ppView = &m_view;
        m_nEntries = m_view.nCount;
        m_pEntries = m_view.pEntries;
        bNoticeShown = false;
        m_pObserver->ConnectingEnded();

        if (nResult == ENGINE_STARTED && (m_nEntries == 0 || m_pEntries == nullptr) && m_view.nCount >= 0) {
            nResult = ENGINE_EMPTY_CATALOGUE;
            NoteFailure(CatalogueUrl(), "the catalogue lists no files");
        }
    } catch (const CInternetException& e) {
        if (bNoticeShown)
            m_pObserver->ConnectingEnded();
        nResult = static_cast<int>(e.m_dwError);
        NoteFailure(CatalogueUrl(), e.m_strCause);
    }
    if (pnResult)
        *pnResult = nResult;
}

CDownloadEngine::~CDownloadEngine()
{
    while (!m_ahead.empty())
        DropAhead();
    m_pCatalogue.reset();
    if (m_pSession) {
        m_pSession->Close();
        m_pSession.reset();
    }
}

// ---------------------------------------------------------------- Failures and retries

void CDownloadEngine::ApplySettings(const EngineSettings& settings)
{
    m_settings = settings;
    m_settings.nRetries = std::max(m_settings.nRetries, 0);
    if (m_pSession) {
        m_pSession->SetTimeouts(m_settings.dwConnectTimeoutMs, m_settings.dwStallTimeoutMs);
        m_pSession->SetMaxReceiveRate(m_settings.nMaxReceiveRate);
        // The connections the settings allow, or the few the size queries
        // use at once over HTTP/1.1 when those are more.
        m_pSession->SetMaxConnectionsPerServer(
            std::max(std::clamp(m_settings.nConnections, 1, kMaxConnections), kSizeConnections));
    }
}

void CDownloadEngine::SetMaxReceiveRate(int64_t nBytesPerSecond)
{
    m_settings.nMaxReceiveRate = std::max<int64_t>(nBytesPerSecond, 0);
    if (m_pSession)
        m_pSession->SetMaxReceiveRate(m_settings.nMaxReceiveRate);
}

std::string CDownloadEngine::CatalogueUrl() const
{
    return m_strProductUrl + "/netsetup.lib";
}

std::string CDownloadEngine::PartUrl(int nEntry) const
{
    return m_strProductUrl + "/" + EncodeUrlName(m_pEntries[nEntry].szPartName);
}

void CDownloadEngine::ClearFailure()
{
    m_lastFailure = EngineFailure{};
    m_bLastRetryable = false;
    m_nLastRetryAfter = -1;
}

void CDownloadEngine::NoteFailure(const std::string& strUrl, const std::string& strCause)
{
    m_lastFailure = EngineFailure{strUrl, strCause};
    m_bLastRetryable = false;
    m_nLastRetryAfter = -1;
}

void CDownloadEngine::NoteSessionFailure(const std::string& strUrl, const CInternetException* e)
{
    const InternetFailure* pNoted = m_pSession ? &m_pSession->LastFailure() : nullptr;
    // What the session noted belongs to this request unless the exception
    // says otherwise (one raised for a closed session is noted nowhere).
    if (pNoted != nullptr && pNoted->strUrl == strUrl && !pNoted->strCause.empty() &&
        (e == nullptr || e->m_strCause == pNoted->strCause)) {
        m_lastFailure = EngineFailure{strUrl, pNoted->strCause};
        m_bLastRetryable = pNoted->bRetryable;
        m_nLastRetryAfter = pNoted->nRetryAfterSeconds;
        return;
    }
    NoteFailure(strUrl, e != nullptr && !e->m_strCause.empty() ? e->m_strCause : "no answer");
}

bool CDownloadEngine::RetryAfterWait(int nRetry)
{
    if (!m_bLastRetryable || nRetry > m_settings.nRetries || IsCancelled())
        return false;
    // The server's word on when to come back, else 1, 2, 4 ... times the delay.
    uint64_t nWaitMs = 0;
    if (m_nLastRetryAfter >= 0)
        nWaitMs = static_cast<uint64_t>(m_nLastRetryAfter) * 1000;
    else
        nWaitMs = static_cast<uint64_t>(m_settings.dwRetryDelayMs) << std::min(nRetry - 1, 20);
    nWaitMs = std::min<uint64_t>(nWaitMs, kMaxRetryWaitMs);
    m_pObserver->RetryScheduled(m_lastFailure.strUrl.c_str(), m_lastFailure.strCause.c_str(), nRetry,
                                m_settings.nRetries, static_cast<double>(nWaitMs) / 1000.0);

    // The cancel flag is looked at often enough that a cancel ends the wait
    // at once, as it ends a read that waits on the network.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    for (;;) {
        if (IsCancelled())
            return false;
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tEnd)
            return true;
        const auto nLeftMs = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow).count();
        Sleep(static_cast<DWORD>(std::min<long long>(nLeftMs + 1, kRetryWaitSliceMs)));
    }
}

// ---------------------------------------------------------------- Catalogue

int CDownloadEngine::ReadCatalogue()
{
    m_pCatalogue.reset();
    m_decoded.clear();
    m_view = CatalogueView{};
    ClearFailure();

    std::unique_ptr<CStdioFile> pStream;
    const std::string strUrl = CatalogueUrl();
    try {
        auto pBuffer = std::make_unique_for_overwrite<unsigned char[]>(CATALOGUE_MAX_BYTES);
        if (!m_pSession) {
            NoteFailure(strUrl, "no connection to the server");
            return ENGINE_NO_CATALOGUE;
        }
        pStream = m_pSession->OpenURL(strUrl.c_str(), 1, kOpenFlags, kRevalidateHeaders);
        if (!pStream) {
            NoteSessionFailure(strUrl);
            return ENGINE_NO_CATALOGUE;
        }

        // The whole catalogue in one read; a longer file is cut here and
        // then fails its checksum.
        const UINT n = pStream->Read(pBuffer.get(), static_cast<UINT>(CATALOGUE_MAX_BYTES));
        if (n == 0) {
            pStream->Close();
            NoteFailure(strUrl, "the catalogue is empty");
            return ENGINE_NO_CATALOGUE;
        }
        const int nResult = ParseCatalogue(pBuffer.get(), n);
        if (nResult != ENGINE_STARTED)
            NoteFailure(strUrl, NotACatalogueCause(pBuffer.get(), n));
        pStream->Close();
        return nResult;
    } catch (const CInternetException& e) {
        NoteSessionFailure(strUrl, &e);
        if (pStream)
            pStream->Close();
        m_pCatalogue.reset();
        m_decoded.clear();
        m_view = CatalogueView{};
        return ENGINE_CONNECTION_LOST;
    }
}

int CDownloadEngine::ParseCatalogue(const unsigned char* pData, size_t n)
{
    m_pCatalogue.reset();
    m_nCatalogueBytes = 0;
    m_decoded.clear();
    m_view = CatalogueView{};

    n = std::min(n, CATALOGUE_MAX_BYTES);
    CatalogueContents contents;
    if (!DecodeCatalogue(pData, n, contents) || !contents.ChecksumOk())
        return ENGINE_BAD_CATALOGUE;

    m_pCatalogue = std::make_unique_for_overwrite<unsigned char[]>(n);
    std::memcpy(m_pCatalogue.get(), pData, n);
    m_nCatalogueBytes = n;
    m_decoded = std::move(contents.entries);
    // A count that claims more entries than the file holds is bounded by
    // what is there; a negative count stays as it is and every lookup then
    // finds nothing.
    m_view.nCount = contents.nStoredCount < 0 ? contents.nStoredCount : static_cast<int32_t>(m_decoded.size());
    m_view.pEntries = m_decoded.empty() ? nullptr : m_decoded.data();
    return ENGINE_STARTED;
}

// ---------------------------------------------------------------- Lookups

bool CDownloadEngine::IsEntryOf(int i, const char* pszFileName) const
{
    return CCatalogueFiles(m_pEntries, m_nEntries).IsEntryOf(i, pszFileName);
}

int CDownloadEngine::FindPart(const char* pszFileName, int32_t nPartNo) const
{
    return CCatalogueFiles(m_pEntries, m_nEntries).FindPart(pszFileName, nPartNo);
}

int64_t CDownloadEngine::PartOffset(const char* pszFileName, int32_t nPartNo) const
{
    return CCatalogueFiles(m_pEntries, m_nEntries).PartOffset(pszFileName, nPartNo);
}

bool CDownloadEngine::ListsFile(const char* pszFileName) const
{
    if (m_pEntries == nullptr || pszFileName == nullptr)
        return false;
    for (int i = 0; i < m_nEntries; ++i)
        if (IsEntryOf(i, pszFileName))
            return true;
    return false;
}

// ---------------------------------------------------------------- Catalogue sizes

int64_t CDownloadEngine::GetCatalogueSize(const char* pszFileName) const
{
    if (m_nEntries <= 0 || m_pEntries == nullptr || pszFileName == nullptr)
        return SIZE_NOT_LISTED;
    // Of several first parts the last in table order gives the result.
    int nFirst = -1;
    for (int i = 0; i < m_nEntries; ++i)
        if (m_pEntries[i].nPartNo == 1 && IsEntryOf(i, pszFileName))
            nFirst = i;
    if (nFirst < 0)
        return SIZE_NOT_LISTED;

    // Parts 2 up to its part count, found by number: every entry of such a
    // number adds its size (one listed twice adds twice), a missing number
    // adds nothing. One walk of the table, whatever count and numbers the
    // catalogue claims.
    const CatalogueEntry& first = m_pEntries[nFirst];
    int64_t nSum = first.nSize;
    for (int k = 0; k < m_nEntries; ++k) {
        const CatalogueEntry& e = m_pEntries[k];
        if (e.nPartNo >= 2 && e.nPartNo <= first.nPartCount && IsEntryOf(k, pszFileName))
            nSum += e.nSize;
    }
    return nSum;
}

// ---------------------------------------------------------------- Remote sizes
//
// A remote size is asked with a HEAD: its answer has no body, so its
// connection is free for the next request at once. A server that refuses
// HEAD (405, 501; 400 and 403 from servers and URL signers that let only a
// GET through) or answers it without a Content-Length is asked again with a
// GET whose body is not read; closing that stream early costs its
// connection when the body is large.

namespace {

// Remote sizes asked at once, each on a connection of its own. HTTP/1.1 has
// no usable pipelining (servers and proxies on the way break it), so a
// connection answers one request per round trip: three connections answer
// the selection's nine remote sizes in three round trips, where fewer would
// need more of them.
constexpr size_t kSizeRequestsAtOnce = static_cast<size_t>(kSizeConnections);

// Answers to a HEAD after which the GET may still give the size.
bool HeadRefused(int nStatus)
{
    return nStatus == 400 || nStatus == 403 || nStatus == 405 || nStatus == 501;
}

// What an item gives when it has no size: as a rule its bit negated.
int64_t ItemSizeFailure(uint32_t nItem)
{
    return -static_cast<int64_t>(nItem & 0x7FFFFFFF);
}

}  // namespace

// One remote size: the request under way, and once it is answered, the size
// and what LastFailure says after it.
struct CDownloadEngine::SizeQuery {
    std::string strUrl;
    std::unique_ptr<CHttpFile> pRequest;  // nullptr once the size is known
    bool bHead = false;                   // the request under way is the HEAD
    int64_t nSize = SIZE_NOT_LISTED;
    std::string strLastModified;  // of the answer that gave the size; empty without
    EngineFailure failure;  // empty, or why there is no size
    bool bRetryable = false;
    int nRetryAfter = -1;
};

void CDownloadEngine::StartSizeQuery(SizeQuery& q, bool bHead)
{
    ClearFailure();
    q.bHead = bHead;
    if (m_pSession == nullptr) {
        EndSizeQuery(q, SIZE_NOT_LISTED);
        return;
    }
    try {
        q.pRequest = m_pSession->StartURL(q.strUrl.c_str(), nullptr, bHead);
        if (!q.pRequest)
            NoteSessionFailure(q.strUrl);
    } catch (const CInternetException& e) {
        NoteSessionFailure(q.strUrl, &e);
    }
    if (!q.pRequest)
        EndSizeQuery(q, SIZE_NOT_LISTED);
}

void CDownloadEngine::AnswerSizeQuery(SizeQuery& q)
{
    while (q.pRequest) {
        ClearFailure();
        try {
            const bool bAnswered = q.pRequest->WaitForAnswer();
            DWORD dwLength = 0;
            const bool bLength =
                bAnswered && q.pRequest->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, dwLength);
            const int nStatus = q.pRequest->GetStatusCode();
            // A server that refuses HEAD, or answers it without the size,
            // is asked the way it has always answered: a GET.
            if (q.bHead && (bAnswered ? !bLength : HeadRefused(nStatus))) {
                q.pRequest.reset();
                StartSizeQuery(q, false);
                continue;
            }
            if (!bAnswered) {
                NoteSessionFailure(q.strUrl);
                EndSizeQuery(q, SIZE_NOT_LISTED);
            } else if (!bLength) {
                NoteFailure(q.strUrl, "the answer gives no size (Content-Length)");
                EndSizeQuery(q, 0);
            } else {
                q.strLastModified = q.pRequest->GetLastModified();
                EndSizeQuery(q, static_cast<int64_t>(dwLength));
            }
        } catch (const CInternetException& e) {
            NoteSessionFailure(q.strUrl, &e);
            EndSizeQuery(q, SIZE_NOT_LISTED);
        }
    }
}

void CDownloadEngine::EndSizeQuery(SizeQuery& q, int64_t nSize)
{
    // Only a size the answer gave (a Content-Length) is one to agree with.
    if (q.pRequest && m_lastFailure.Empty() && nSize >= 0)
        m_askedSizes[q.strUrl] = nSize;
    else
        m_askedSizes.erase(q.strUrl);
    q.pRequest.reset();
    q.nSize = nSize;
    q.failure = m_lastFailure;
    q.bRetryable = m_bLastRetryable;
    q.nRetryAfter = m_nLastRetryAfter;
}

void CDownloadEngine::TakeFailureOf(const SizeQuery& q)
{
    m_lastFailure = q.failure;
    m_bLastRetryable = q.bRetryable;
    m_nLastRetryAfter = q.nRetryAfter;
}

int64_t CDownloadEngine::QueryRemoteSize(const char* pszUrl)
{
    if (pszUrl == nullptr) {
        ClearFailure();
        return SIZE_NOT_LISTED;
    }
    return QueryRemoteFile(pszUrl, nullptr);
}

int64_t CDownloadEngine::QueryRemoteFile(const std::string& strUrl, std::string* pstrLastModified)
{
    ClearFailure();
    if (pstrLastModified != nullptr)
        pstrLastModified->clear();
    if (m_pSession == nullptr)
        return SIZE_NOT_LISTED;
    SizeQuery q;
    q.strUrl = strUrl;
    StartSizeQuery(q, true);
    AnswerSizeQuery(q);
    TakeFailureOf(q);
    if (pstrLastModified != nullptr)
        *pstrLastModified = q.strLastModified;
    return q.nSize;
}

// ---------------------------------------------------------------- Item sizes

bool CDownloadEngine::ItemSizeWithoutRequest(uint32_t nItem, int64_t& nSize, std::string& strUrl) const
{
    const int64_t nFailure = ItemSizeFailure(nItem);
    if (nItem == ITEM_ACAD2004_DATA) {
        nSize = GetCatalogueSize(g_pszAcad2004DataFile);
        return true;
    }
    const DownloadItemInfo* pItem = FindDownloadItem(nItem);
    if (pItem == nullptr) {
        nSize = nFailure;
        return true;
    }

    if (pItem->nKind == ItemKind::Product) {
        // The English variant stands for every language; the first file
        // that is missing or empty fails the whole package.
        int64_t nSum = 0;
        for (const std::string& strFile : ProductFileNames('e', false)) {
            const int64_t nFile = GetCatalogueSize(strFile.c_str());
            if (nFile <= 0) {
                nSize = nFailure;
                return true;
            }
            nSum += nFile;
        }
        nSize = nSum;
        return true;
    }
    if (IsSigned()) {
        nSize = SignedItemSize(*pItem, nFailure);
        return true;
    }
    const std::string& strFolder = pItem->nKind == ItemKind::Manual ? m_strDocsUrl : m_strDriverUrl;
    strUrl = strFolder + "/" + pItem->pszSizeName;
    return false;
}

int64_t CDownloadEngine::GetItemSize(uint32_t nItem)
{
    int64_t nSize = 0;
    std::string strUrl;
    if (ItemSizeWithoutRequest(nItem, nSize, strUrl))
        return nSize;
    nSize = QueryRemoteSize(strUrl.c_str());
    return nSize > 0 ? nSize : ItemSizeFailure(nItem);
}

std::vector<int64_t> CDownloadEngine::GetItemSizes(const std::vector<uint32_t>& items)
{
    std::vector<int64_t> sizes(items.size());
    // The items whose size the server gives, and their queries, in the
    // items' order.
    std::vector<size_t> remote;
    std::vector<SizeQuery> queries;
    for (size_t i = 0; i < items.size(); ++i) {
        std::string strUrl;
        if (ItemSizeWithoutRequest(items[i], sizes[i], strUrl))
            continue;
        remote.push_back(i);
        queries.emplace_back().strUrl = std::move(strUrl);
    }

    // Started in that order, kSizeRequestsAtOnce at a time, and answered in
    // turn; each answer makes room for the next request. A query that needs
    // the GET sends it once its HEAD has answered, in the HEAD's place. The
    // failures end as the queries one after the other would leave them: the
    // last remote item's.
    // Over HTTP/2 they all go out at once, as streams of one connection.
    size_t nAtOnce = kSizeRequestsAtOnce;
    if (m_pSession && m_pSession->Multiplexes()) {
        nAtOnce = std::max<size_t>(queries.size(), 1);
        m_pSession->SetStreamsPerConnection(0);
    }
    size_t nStarted = 0;
    for (size_t k = 0; k < queries.size(); ++k) {
        for (; nStarted < queries.size() && nStarted < k + nAtOnce; ++nStarted)
            StartSizeQuery(queries[nStarted], true);
        AnswerSizeQuery(queries[k]);
        TakeFailureOf(queries[k]);
        const int64_t nSize = queries[k].nSize;
        sizes[remote[k]] = nSize > 0 ? nSize : ItemSizeFailure(items[remote[k]]);
    }
    return sizes;
}

// ---------------------------------------------------------------- Observer

int CDownloadEngine::ReportFileProgress(int nBytes)
{
    double dPercent = m_nFileTotal != 0 ? static_cast<double>(m_nFileBytesDone) * 100.0 / m_nFileTotal : 100.0;
    // A file on disk longer than the catalogue says is read whole while it
    // is checked; its percentage still ends at 100.
    dPercent = std::clamp(dPercent, 0.0, 100.0);
    return m_pObserver->ReportProgress(nBytes, dPercent);
}

void CDownloadEngine::ShowCurrentFile(const char* pszFileName, const char* pszFolder)
{
    m_pObserver->FileStarted(pszFileName, FolderForDisplay(pszFolder).c_str());
}

// ---------------------------------------------------------------- Archive

namespace {

// The extractor's lines go to whoever watches the engine.
class CObserverPakText : public CPakTextSink {
public:
    explicit CObserverPakText(CEngineObserver& observer) : m_observer(observer) {}
    void Write(const char* pszText) override { m_observer.UnpackText(pszText); }

private:
    CEngineObserver& m_observer;
};

}  // namespace

namespace {

// The archive and its members reached relative to their folders'
// descriptors: the archive is read only when it is a regular file (in any
// letter case), and a member is written under a temporary name and renamed
// over whatever stands at its name, a planted link included.
class CFolderPakFiles : public CPakFiles {
public:
    FILE* OpenArchive(const char* pszArchive) override
    {
        const std::string strArchive = pszArchive;
        const size_t nSlash = strArchive.find_last_of('/');
        const CFolder folder = CFolder::Open(nSlash == std::string::npos ? "." : strArchive.substr(0, nSlash + 1));
        const std::string strName = nSlash == std::string::npos ? strArchive : strArchive.substr(nSlash + 1);
        return folder.OpenStream(folder.ResolveName(strName), "rb");
    }
    FILE* CreateMember(const char* pszFolder, const std::string& strName) override
    {
        if (!m_folder.IsOpen() || m_strFolder != pszFolder) {
            m_folder = CFolder::Open(pszFolder);
            m_strFolder = pszFolder;
        }
        // A file the user made read-only is kept as it is; a folder in the
        // way could not be replaced.
        struct stat st {};
        const bool bFolder = fstatat(m_folder.Fd(), strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        if (bFolder || m_folder.IsReadOnlyFile(strName) || !m_member.Create(m_folder, strName))
            return nullptr;
        return m_member.Stream();
    }
    bool KeepMember(FILE* /*pFile*/) override { return m_member.Commit(); }
    void DropMember(FILE* /*pFile*/) override { m_member.Discard(); }

private:
    std::string m_strFolder;
    CFolder m_folder;
    CWholeFile m_member;
};

}  // namespace

int CDownloadEngine::ExtractPak(const char* pszArchive, const char* pszFolder, const PakExtractRules& rules)
{
    if (pszArchive == nullptr || pszFolder == nullptr)
        return PAK_CANNOT_OPEN;
    const std::string strArchive = ResolvePathNoCase(pszArchive);
    CObserverPakText text(*m_pObserver);
    CFolderPakFiles files;
    // The user's abort stops the unpacking between two blocks.
    return ExtractPakArchive(strArchive.c_str(), pszFolder, &text, [this] { return IsCancelled(); }, rules, &files);
}

// ---------------------------------------------------------------- Languages

uint32_t ScanCatalogueLanguages(const CatalogueView* pView, unsigned* pnCount)
{
    uint32_t nMask = 0;
    if (pView == nullptr || pView->nCount <= 0 || pView->pEntries == nullptr)
        return 0;
    for (int32_t i = 0; i < pView->nCount; ++i) {
        const CatalogueEntry& entry = pView->pEntries[i];
        for (const LanguageInfo& language : g_languages) {
            if (language.pszCatalogueFile != nullptr && !(nMask & language.nMaskBit) &&
                CatalogueNameEquals(entry.szFileName, language.pszCatalogueFile)) {
                nMask |= language.nMaskBit;
                if (pnCount)
                    ++*pnCount;
                break;
            }
        }
    }
    return nMask;
}

void CEngineObserver::UnpackText(const char* pszText)
{
    std::fputs(pszText, stdout);
    std::fflush(stdout);
}
