// The single-file download: the manuals and the driver installers, one
// request each, judged complete by their Content-Length. A request that
// broke off is made again from the start of the file.
#include "engine/DownloadEngine.h"
#include "engine/EngineInternal.h"

#include "platform/http/Internet.h"
#include "platform/system/System.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <strings.h>

using namespace engineinternal;

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A time as HTTP writes it: "Sun, 06 Nov 1994 08:49:37 GMT" (names in
// English whatever the locale).
std::string HttpDate(time_t t)
{
    struct tm tmUtc {};
    if (gmtime_r(&t, &tmUtc) == nullptr)
        return {};
    return StrFormat("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tmUtc.tm_wday], tmUtc.tm_mday, kMonths[tmUtc.tm_mon],
                     tmUtc.tm_year + 1900, tmUtc.tm_hour, tmUtc.tm_min, tmUtc.tm_sec);
}

bool EndsWithNoCase(const std::string& s, const char* pszEnd)
{
    const size_t n = std::strlen(pszEnd);
    return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, pszEnd, n) == 0;
}

}  // namespace

time_t engineinternal::ParseHttpDate(const std::string& s)
{
    char szDay[4] = {}, szMonth[4] = {};
    int nDay = 0, nYear = 0, nHour = 0, nMinute = 0, nSecond = 0;
    if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", szDay, &nDay, szMonth, &nYear, &nHour, &nMinute,
                    &nSecond) != 7)
        return -1;
    int nMonth = -1;
    for (int m = 0; m < 12; ++m)
        if (std::strcmp(szMonth, kMonths[m]) == 0)
            nMonth = m;
    if (nMonth < 0 || nDay < 1 || nDay > 31 || nYear < 1970 || nHour > 23 || nMinute > 59 || nSecond > 60)
        return -1;
    struct tm tmUtc {};
    tmUtc.tm_year = nYear - 1900;
    tmUtc.tm_mon = nMonth;
    tmUtc.tm_mday = nDay;
    tmUtc.tm_hour = nHour;
    tmUtc.tm_min = nMinute;
    tmUtc.tm_sec = nSecond;
    return timegm(&tmUtc);
}

int CDownloadEngine::DownloadFile(const std::string& strFolderUrl, const char* pszFileName, const char* pszLocalFolder)
{
    m_nDownloadBytesSeen = 0;
    m_bDownloadNotOnServer = false;
    ClearFailure();
    if (m_pSession == nullptr || pszFileName == nullptr || !IsSafeFileName(pszFileName)) {
        NoteFailure(strFolderUrl, "not a file name that can be saved");
        return DOWNLOAD_INCOMPLETE;
    }
    const std::string strUrl = strFolderUrl + "/" + EncodeUrlName(pszFileName);
    // One separator always goes between folder and name.
    const std::string strPath = std::string(pszLocalFolder ? pszLocalFolder : "") + "/" + pszFileName;

    // What the answer must agree with: the size the publisher signed, or
    // without a manifest the size the server gave when it was asked.
    SingleFileExpected expected;
    expected.strName = pszFileName;
    if (m_pManifest) {
        if (const ManifestFile* pSigned = SignedFile(strFolderUrl, pszFileName))
            expected.nSigned = pSigned->nSize;
    } else if (const auto it = m_askedSizes.find(strUrl); it != m_askedSizes.end()) {
        expected.nAsked = it->second;
    }

    // The file is reached relative to its folder, held open for the download.
    m_localFolder = CFolder::Open(pszLocalFolder ? pszLocalFolder : "");
    if (!m_localFolder.IsOpen()) {
        NoteFailure(strUrl, StrFormat("cannot open the folder %s: %s", pszLocalFolder ? pszLocalFolder : "",
                                      std::strerror(errno)));
        return DOWNLOAD_INCOMPLETE;
    }
    m_strLocalName = pszFileName;

    // Bytes reported to the observer by attempts that broke off: a new
    // attempt reports only what goes beyond them, so the file is counted once.
    int64_t nCounted = 0;
    bool bShown = false;
    int nResult = DOWNLOAD_INCOMPLETE;
    m_bPastCache = false;
    for (int nRetry = 1;; ++nRetry) {
        int64_t nReceived = 0;
        nResult = DownloadFileOnce(strUrl, strPath, pszFileName, pszLocalFolder, expected, nCounted, nReceived,
                                   bShown);
        nCounted = std::max(nCounted, nReceived);
        if (nResult != DOWNLOAD_INCOMPLETE || !RetryAfterWait(nRetry))
            break;
    }

    if (IsCancelled()) {
        m_pendingFile.Discard();
        m_localFolder = CFolder();
        m_pObserver->ClearCancel();
        ClearFailure();
        return DOWNLOAD_CANCELLED;
    }
    // A whole file that a cache handed out may be a copy from before the
    // publisher's update: one not as signed is asked for once more past
    // every cache before it counts as not signed.
    if (nResult == DOWNLOAD_COMPLETE && m_bFileCameThroughCache && m_pendingFile.Stream() != nullptr &&
        !SignedFileMatches(strFolderUrl, pszFileName, m_pendingFile.TempPath())) {
        m_bPastCache = true;
        const bool bConditional = m_bConditionalDownload;
        m_bConditionalDownload = false;
        int64_t nReceived = 0;
        nResult = DownloadFileOnce(strUrl, strPath, pszFileName, pszLocalFolder, expected, nCounted, nReceived,
                                   bShown);
        m_bConditionalDownload = bConditional;
        m_bPastCache = false;
        if (IsCancelled()) {
            m_pendingFile.Discard();
            m_localFolder = CFolder();
            m_pObserver->ClearCancel();
            ClearFailure();
            return DOWNLOAD_CANCELLED;
        }
    }
    // An answer that is not the file asked for was refused, and nothing of
    // it kept: a damaged transfer, as a part that fails its check.
    if (nResult == DOWNLOAD_DAMAGED) {
        m_pendingFile.Discard();
        m_localFolder = CFolder();
        m_pObserver->TransferFailed(TRANSFER_DAMAGED, pszFileName, m_lastFailure);
        return nResult;
    }
    // A whole file is kept only as the publisher signed it, when it did; a
    // new one is checked under its temporary name and only then takes the
    // place of the file there, so that a refused download leaves that file.
    if (nResult == DOWNLOAD_COMPLETE && m_pendingFile.Stream() != nullptr) {
        nResult = CheckSignedDownload(strFolderUrl, pszFileName, m_pendingFile.TempPath());
        if (nResult == DOWNLOAD_COMPLETE && !m_pendingFile.Commit()) {
            NoteFailure(strUrl, StrFormat("cannot write %s: %s", strPath.c_str(), std::strerror(errno)));
            nResult = DOWNLOAD_INCOMPLETE;
        }
    } else if (nResult == DOWNLOAD_COMPLETE) {
        nResult = CheckSignedDownload(strFolderUrl, pszFileName, strPath);
    }
    m_pendingFile.Discard();
    m_localFolder = CFolder();
    return nResult;
}

std::string CDownloadEngine::RefusedAnswer(const CHttpFile& answer, const SingleFileExpected& expected)
{
    // The request asks for the whole file, never a range of it.
    if (answer.GetStatusCode() == 206)
        return "the server sent part of the file (HTTP 206) when the whole was asked for";
    // A login or error page of a proxy or captive portal, with a 200.
    const std::string strType = answer.GetContentType();
    if (strncasecmp(strType.c_str(), "text/html", 9) == 0 && !EndsWithNoCase(expected.strName, ".htm") &&
        !EndsWithNoCase(expected.strName, ".html"))
        return "the server sent a web page (Content-Type " + strType + ") instead of the file";
    DWORD dwLength = 0;
    if (!answer.QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, dwLength))
        return {};
    if (expected.nSigned >= 0 && static_cast<int64_t>(dwLength) != expected.nSigned)
        return StrFormat("the file is not as the publisher signed it: the answer gives %u bytes (Content-Length), "
                         "signed %lld",
                         dwLength, static_cast<long long>(expected.nSigned));
    if (expected.nAsked >= 0 && static_cast<int64_t>(dwLength) != expected.nAsked)
        return StrFormat("the answer gives %u bytes (Content-Length), the server gave %lld when its size was asked",
                         dwLength, static_cast<long long>(expected.nAsked));
    return {};
}

int CDownloadEngine::DownloadFileOnce(const std::string& strUrl, const std::string& strPath, const char* pszFileName,
                                      const char* pszLocalFolder, const SingleFileExpected& expected,
                                      int64_t nCountedBefore, int64_t& nReceived, bool& bShown)
{
    // A failure of an attempt before this one is over once this one begins.
    ClearFailure();
    m_bFileCameThroughCache = false;
    std::unique_ptr<CStdioFile> pStream;
    CWholeFile& file = m_pendingFile;
    file.Discard();
    bool bWriteFailed = false;
    bool bTooLong = false;
    int nWriteErrno = 0;
    nReceived = 0;
    DWORD dwExpected = 0xFFFFFFFF;
    // A file already here with the time of its download is asked for only
    // if the server's has changed since.
    struct stat stLocal {};
    const bool bHave = m_bConditionalDownload &&
                       m_localFolder.IsRegularFile(m_localFolder.ResolveName(m_strLocalName), &stLocal) &&
                       stLocal.st_size > 0;
    std::string strHeaders = bHave ? "If-Modified-Since: " + HttpDate(stLocal.st_mtime) + "\r\n" : std::string();
    if (m_bPastCache)
        strHeaders += kPastCacheHeaders;
    try {
        pStream = m_pSession->OpenURL(strUrl.c_str(), 1, kOpenFlags, strHeaders.empty() ? nullptr : strHeaders.c_str(),
                                      static_cast<DWORD>(strHeaders.size()));
        if (!pStream) {
            NoteSessionFailure(strUrl);
            const int nStatus = m_pSession->LastFailure().nStatus;
            m_bDownloadNotOnServer = nStatus == 404 || nStatus == 410;
            return DOWNLOAD_INCOMPLETE;
        }
        const auto* pAnswer = dynamic_cast<const CHttpFile*>(pStream.get());
        m_bFileCameThroughCache = pAnswer != nullptr && pAnswer->CameThroughCache();
        if (pAnswer != nullptr && pAnswer->GetStatusCode() == 304) {
            pStream->Close();
            pStream.reset();
            // Unchanged, and whole: the file here is kept as it is. Its size
            // is asked only when this run does not know it already.
            const int64_t nKnownSize = expected.nSigned >= 0 ? expected.nSigned : expected.nAsked;
            const int64_t nServerSize = nKnownSize >= 0 ? nKnownSize : QueryRemoteSize(strUrl.c_str());
            if (nServerSize == static_cast<int64_t>(stLocal.st_size)) {
                if (!bShown)
                    ShowCurrentFile(pszFileName, pszLocalFolder);
                bShown = true;
                m_pObserver->CheckStarted(pszFileName);
                m_pObserver->ReportProgress(static_cast<int>(std::min<int64_t>(stLocal.st_size, INT32_MAX)), 100.0);
                m_pObserver->CheckEnded(pszFileName, true);
                nReceived = stLocal.st_size;
                return DOWNLOAD_COMPLETE;
            }
            // Not what the server holds after all: fetched again, whole.
            m_bConditionalDownload = false;
            const int nResult = DownloadFileOnce(strUrl, strPath, pszFileName, pszLocalFolder, expected,
                                                 nCountedBefore, nReceived, bShown);
            m_bConditionalDownload = true;
            return nResult;
        }
        // An answer that is not the file asked for is refused before
        // anything of it is written.
        if (pAnswer != nullptr) {
            const std::string strRefusal = RefusedAnswer(*pAnswer, expected);
            if (!strRefusal.empty()) {
                pStream->Close();
                NoteFailure(strUrl, strRefusal);
                return DOWNLOAD_DAMAGED;
            }
        }
        // The file arrives under a temporary name beside its own; a file
        // the user made read-only is left as it is.
        const bool bReadOnly = m_localFolder.IsReadOnlyFile(m_strLocalName);
        if (bReadOnly || !file.Create(m_localFolder, m_strLocalName)) {
            NoteFailure(strUrl, StrFormat("cannot create %s: %s", strPath.c_str(),
                                          std::strerror(bReadOnly ? EACCES : errno)));
            pStream->Close();
            return DOWNLOAD_INCOMPLETE;
        }
        FILE* const pFile = file.Stream();
        if (!bShown)
            ShowCurrentFile(pszFileName, pszLocalFolder);
        bShown = true;

        const CHttpFile* pHttp = dynamic_cast<const CHttpFile*>(pStream.get());
        DWORD dwLength = 0;
        if (pHttp != nullptr && pHttp->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, dwLength)) {
            dwExpected = dwLength;
            std::unique_ptr<unsigned char[]> pBuffer(new unsigned char[kNetBlock]);
            UINT got;
            do {
                got = std::min(pStream->Read(pBuffer.get(), kNetBlock), kNetBlock);
                // Not a byte beyond the size the publisher signed is taken.
                if (expected.nSigned >= 0 && nReceived + got > expected.nSigned) {
                    bTooLong = true;
                    break;
                }
                nReceived += got;
                m_nDownloadBytesSeen += got;
                if (got > 0)
                    m_pObserver->Received(static_cast<int>(got));
                const double dPercent = dwExpected != 0 ? static_cast<double>(nReceived) * 100.0 / dwExpected : 100.0;
                // What an attempt before this one counted is not counted again.
                const int64_t nNew = std::clamp<int64_t>(nReceived - std::max(nCountedBefore, nReceived - got), 0, got);
                m_pObserver->ReportProgress(static_cast<int>(nNew), dPercent);
                // A truncated installer must never count as complete.
                if (got > 0 && !bWriteFailed && std::fwrite(pBuffer.get(), 1, got, pFile) != got) {
                    bWriteFailed = true;
                    nWriteErrno = errno;
                }
            } while (got == kNetBlock && !IsCancelled());
        } else {
            NoteFailure(strUrl, "the answer gives no size (Content-Length), so it cannot be checked");
        }
        if (std::fflush(pFile) != 0 && !bWriteFailed) {
            bWriteFailed = true;
            nWriteErrno = errno;
        }
        const bool bWhole = pHttp != nullptr && static_cast<uint64_t>(nReceived) == dwExpected;
        if (IsCancelled() || bWriteFailed || bTooLong || !bWhole) {
            // Nothing of an incomplete file is kept; the file there stays.
            file.Discard();
        } else if (nReceived <= 0) {
            // An empty file on the server leaves no file here.
            file.Discard();
            m_localFolder.Remove(m_strLocalName);
        } else {
            // The file gets the server's time, which the next run asks with.
            const time_t tModified = ParseHttpDate(pHttp->GetLastModified());
            if (tModified >= 0)
                file.SetModifiedTime(tModified);
        }
        pStream->Close();
    } catch (const CInternetException& e) {
        // A broken transfer counts as nothing received and leaves no new file.
        if (pStream)
            pStream->Close();
        file.Discard();
        if (IsCancelled())
            return DOWNLOAD_CANCELLED;
        NoteSessionFailure(strUrl, &e);
        return DOWNLOAD_INCOMPLETE;
    }

    if (IsCancelled())
        return DOWNLOAD_CANCELLED;
    if (bTooLong) {
        NoteFailure(strUrl, StrFormat("the file is not as the publisher signed it: more than its %lld bytes arrived",
                                      static_cast<long long>(expected.nSigned)));
        return DOWNLOAD_DAMAGED;
    }
    if (bWriteFailed) {
        NoteFailure(strUrl, StrFormat("cannot write %s: %s", strPath.c_str(),
                                      nWriteErrno != 0 ? std::strerror(nWriteErrno) : "the disk may be full"));
        return DOWNLOAD_INCOMPLETE;
    }
    if (nReceived >= 0 && static_cast<uint64_t>(nReceived) == dwExpected)
        return DOWNLOAD_COMPLETE;
    if (m_lastFailure.Empty())
        NoteFailure(strUrl, StrFormat("%lld of %u bytes arrived", static_cast<long long>(nReceived), dwExpected));
    return DOWNLOAD_INCOMPLETE;
}
