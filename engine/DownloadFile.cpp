// The single-file download: the manuals and the driver installers, one
// request each, judged complete by their Content-Length.
#include "engine/DownloadEngine.h"
#include "engine/EngineInternal.h"

#include "platform/http/Internet.h"
#include "platform/system/System.h"

#include <algorithm>
#include <memory>

using namespace engineinternal;

int CDownloadEngine::DownloadFile(const std::string& strFolderUrl, const char* pszFileName, const char* pszLocalFolder)
{
    m_nDownloadBytesSeen = 0;
    if (m_pSession == nullptr || pszFileName == nullptr || !IsSafeFileName(pszFileName))
        return DOWNLOAD_INCOMPLETE;
    const std::string strUrl = strFolderUrl + "/" + EncodeUrlName(pszFileName);
    // One separator always goes between folder and name.
    const std::string strPath = std::string(pszLocalFolder ? pszLocalFolder : "") + "/" + pszFileName;

    std::unique_ptr<CStdioFile> pStream;
    FilePtr pFile;
    bool bCreated = false;
    bool bWriteFailed = false;
    int64_t nReceived = 0;
    DWORD dwExpected = 0xFFFFFFFF;
    try {
        pStream.reset(m_pSession->OpenURL(strUrl.c_str(), 1, kOpenFlags));
        if (!pStream)
            return DOWNLOAD_INCOMPLETE;
        pFile.reset(OpenFileNoCase(strPath.c_str(), "wb"));
        if (!pFile) {
            pStream->Close();
            return DOWNLOAD_INCOMPLETE;
        }
        bCreated = true;
        ShowCurrentFile(pszFileName, pszLocalFolder);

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
                const double dPercent = dwExpected != 0 ? static_cast<double>(nReceived) * 100.0 / dwExpected : 100.0;
                m_pObserver->ReportProgress(static_cast<int>(got), dPercent);
                // A truncated installer must never count as complete.
                if (got > 0 && !bWriteFailed && std::fwrite(pBuffer.get(), 1, got, pFile.get()) != got)
                    bWriteFailed = true;
            } while (got == kNetBlock && !IsCancelled());
        }
        if (std::fclose(pFile.release()) != 0)
            bWriteFailed = true;
        if (IsCancelled() || nReceived <= 0 || bWriteFailed) {
            DeleteFile(strPath.c_str());
            bCreated = false;
        }
        pStream->Close();
    } catch (const CInternetException&) {
        // A broken transfer counts as nothing received and leaves no file.
        if (pStream)
            pStream->Close();
        pFile.reset();
        if (bCreated)
            DeleteFile(strPath.c_str());
        nReceived = 0;
    }

    if (IsCancelled()) {
        m_pObserver->ClearCancel();
        return DOWNLOAD_CANCELLED;
    }
    if (bWriteFailed)
        return DOWNLOAD_INCOMPLETE;
    // A whole file is kept only as the publisher signed it, when it did.
    return (nReceived >= 0 && static_cast<uint64_t>(nReceived) == dwExpected)
               ? CheckSignedDownload(strFolderUrl, pszFileName, strPath)
               : DOWNLOAD_INCOMPLETE;
}
