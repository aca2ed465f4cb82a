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
    ClearFailure();
    if (m_pSession == nullptr || pszFileName == nullptr || !IsSafeFileName(pszFileName)) {
        NoteFailure(strFolderUrl, "not a file name that can be saved");
        return DOWNLOAD_INCOMPLETE;
    }
    const std::string strUrl = strFolderUrl + "/" + EncodeUrlName(pszFileName);
    // One separator always goes between folder and name.
    const std::string strPath = std::string(pszLocalFolder ? pszLocalFolder : "") + "/" + pszFileName;

    // Its size as this run knows it: the manifest's, or a size query's.
    int64_t nKnownSize = -1;
    if (const ManifestFile* pSigned = SignedFile(strFolderUrl, pszFileName))
        nKnownSize = pSigned->nSize;
    else if (const auto it = m_remoteSizes.find(strUrl); it != m_remoteSizes.end())
        nKnownSize = it->second;

    // Bytes reported to the observer by attempts that broke off: a new
    // attempt reports only what goes beyond them, so the file is counted once.
    int64_t nCounted = 0;
    bool bShown = false;
    int nResult = DOWNLOAD_INCOMPLETE;
    m_bPastCache = false;
    for (int nRetry = 1;; ++nRetry) {
        int64_t nReceived = 0;
        nResult = DownloadFileOnce(strUrl, strPath, pszFileName, pszLocalFolder, nKnownSize, nCounted, nReceived,
                                   bShown);
        nCounted = std::max(nCounted, nReceived);
        if (nResult != DOWNLOAD_INCOMPLETE || !RetryAfterWait(nRetry))
            break;
    }

    if (IsCancelled()) {
        m_pObserver->ClearCancel();
        ClearFailure();
        return DOWNLOAD_CANCELLED;
    }
    // A whole file is kept only as the publisher signed it, when it did. One
    // that a cache handed out may be a copy from before the publisher's
    // update: it is asked for once more past every cache before it counts
    // as not signed.
    if (nResult == DOWNLOAD_COMPLETE && m_bFileCameThroughCache && !SignedFileMatches(strFolderUrl, pszFileName, strPath)) {
        m_bPastCache = true;
        const bool bConditional = m_bConditionalDownload;
        m_bConditionalDownload = false;
        int64_t nReceived = 0;
        nResult = DownloadFileOnce(strUrl, strPath, pszFileName, pszLocalFolder, nKnownSize, nCounted, nReceived,
                                   bShown);
        m_bConditionalDownload = bConditional;
        m_bPastCache = false;
        if (IsCancelled()) {
            m_pObserver->ClearCancel();
            ClearFailure();
            return DOWNLOAD_CANCELLED;
        }
    }
    if (nResult == DOWNLOAD_COMPLETE)
        nResult = CheckSignedDownload(strFolderUrl, pszFileName, strPath);
    return nResult;
}

int CDownloadEngine::DownloadFileOnce(const std::string& strUrl, const std::string& strPath, const char* pszFileName,
                                      const char* pszLocalFolder, int64_t nKnownSize, int64_t nCountedBefore,
                                      int64_t& nReceived, bool& bShown)
{
    // A failure of an attempt before this one is over once this one begins.
    ClearFailure();
    m_bFileCameThroughCache = false;
    std::unique_ptr<CStdioFile> pStream;
    FilePtr pFile;
    bool bCreated = false;
    bool bWriteFailed = false;
    int nWriteErrno = 0;
    nReceived = 0;
    DWORD dwExpected = 0xFFFFFFFF;
    // A file already here with the time of its download is asked for only
    // if the server's has changed since.
    struct stat stLocal {};
    const std::string strLocal = ResolvePathNoCase(strPath);
    const bool bHave = m_bConditionalDownload && stat(strLocal.c_str(), &stLocal) == 0 && S_ISREG(stLocal.st_mode) &&
                       stLocal.st_size > 0;
    std::string strHeaders = bHave ? "If-Modified-Since: " + HttpDate(stLocal.st_mtime) + "\r\n" : std::string();
    if (m_bPastCache)
        strHeaders += kPastCacheHeaders;
    try {
        pStream = m_pSession->OpenURL(strUrl.c_str(), 1, kOpenFlags, strHeaders.empty() ? nullptr : strHeaders.c_str(),
                                      static_cast<DWORD>(strHeaders.size()));
        if (!pStream) {
            NoteSessionFailure(strUrl);
            return DOWNLOAD_INCOMPLETE;
        }
        const auto* pAnswer = dynamic_cast<const CHttpFile*>(pStream.get());
        m_bFileCameThroughCache = pAnswer != nullptr && pAnswer->CameThroughCache();
        if (pAnswer != nullptr && pAnswer->GetStatusCode() == 304) {
            pStream->Close();
            pStream.reset();
            // Unchanged, and whole: the file here is kept as it is. Its size
            // is asked only when this run does not know it already.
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
            const int nResult = DownloadFileOnce(strUrl, strPath, pszFileName, pszLocalFolder, nKnownSize,
                                                 nCountedBefore, nReceived, bShown);
            m_bConditionalDownload = true;
            return nResult;
        }
        pFile.reset(OpenFileNoCase(strPath.c_str(), "wb"));
        if (!pFile) {
            NoteFailure(strUrl, StrFormat("cannot create %s: %s", strPath.c_str(), std::strerror(errno)));
            pStream->Close();
            return DOWNLOAD_INCOMPLETE;
        }
        bCreated = true;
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
                nReceived += got;
                m_nDownloadBytesSeen += got;
                if (got > 0)
                    m_pObserver->Received(static_cast<int>(got));
                const double dPercent = dwExpected != 0 ? static_cast<double>(nReceived) * 100.0 / dwExpected : 100.0;
                // What an attempt before this one counted is not counted again.
                const int64_t nNew = std::clamp<int64_t>(nReceived - std::max(nCountedBefore, nReceived - got), 0, got);
                m_pObserver->ReportProgress(static_cast<int>(nNew), dPercent);
                // A truncated installer must never count as complete.
                if (got > 0 && !bWriteFailed && std::fwrite(pBuffer.get(), 1, got, pFile.get()) != got) {
                    bWriteFailed = true;
                    nWriteErrno = errno;
                }
            } while (got == kNetBlock && !IsCancelled());
        } else {
            NoteFailure(strUrl, "the answer gives no size (Content-Length), so it cannot be checked");
        }
        if (std::fclose(pFile.release()) != 0 && !bWriteFailed) {
            bWriteFailed = true;
            nWriteErrno = errno;
        }
        if (IsCancelled() || nReceived <= 0 || bWriteFailed) {
            DeleteFile(strPath.c_str());
            bCreated = false;
        } else if (pHttp != nullptr && static_cast<uint64_t>(nReceived) == dwExpected) {
            // The file gets the server's time, which the next run asks with.
            const time_t tModified = ParseHttpDate(pHttp->GetLastModified());
            if (tModified >= 0) {
                const struct timespec times[2] = {{tModified, 0}, {tModified, 0}};
                utimensat(AT_FDCWD, ResolvePathNoCase(strPath).c_str(), times, 0);
            }
        }
        pStream->Close();
    } catch (const CInternetException& e) {
        // A broken transfer counts as nothing received and leaves no file.
        if (pStream)
            pStream->Close();
        pFile.reset();
        if (bCreated)
            DeleteFile(strPath.c_str());
        if (IsCancelled())
            return DOWNLOAD_CANCELLED;
        NoteSessionFailure(strUrl, &e);
        return DOWNLOAD_INCOMPLETE;
    }

    if (IsCancelled())
        return DOWNLOAD_CANCELLED;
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
