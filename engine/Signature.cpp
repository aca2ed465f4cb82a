// The client's side of the publisher's signed manifest netsetup.lib.sig.
//
// TLS tells the program which server it talks to, not whether that server's
// files are the publisher's: a mirror can be taken over, and a CRC-32 is no
// protection against a deliberate change (four chosen bytes restore any
// part's CRC). With the publisher's public key the engine therefore reads
// the manifest at start-up and accepts it only when it is signed with that
// key and describes the very bytes of the catalogue it read; from then on a
// part counts only with the manifest's SHA-256 as well as its CRC-32 (also
// on disk, Verify.cpp), and a single file is kept only with the manifest's
// size and SHA-256. Without a key none of this runs.
#include "engine/DownloadEngine.h"
#include "engine/EngineInternal.h"

#include "checksum/FileBlockReader.h"
#include "platform/http/Internet.h"
#include "platform/system/System.h"

#include <memory>

using namespace engineinternal;

// ---------------------------------------------------------------- Start-up

int CDownloadEngine::ReadManifest()
{
    m_pManifest.reset();
    m_nManifestResult = MANIFEST_NOT_ON_SERVER;
    int nResult = ENGINE_NOT_SIGNED;
    std::unique_ptr<CStdioFile> pStream;
    const std::string strUrl = m_strProductUrl + "/" + MANIFEST_FILE_NAME;
    try {
        if (m_pSession)
            pStream = m_pSession->OpenURL(strUrl.c_str(), 1, kOpenFlags, kRevalidateHeaders);
        if (!pStream) {
            NoteSessionFailure(strUrl);  // "HTTP 404 Not Found": not signed at all
        } else {
            // One byte more than a manifest may have: a longer one is refused
            // rather than cut.
            std::unique_ptr<unsigned char[]> pBuffer(new unsigned char[MANIFEST_MAX_BYTES + 1]);
            const UINT n = pStream->Read(pBuffer.get(), static_cast<UINT>(MANIFEST_MAX_BYTES + 1));
            pStream->Close();
            auto pManifest = std::make_unique<Manifest>();
            m_nManifestResult =
                CheckManifest(pBuffer.get(), n, *m_key, m_pCatalogue.get(), m_nCatalogueBytes, *pManifest);
            if (m_nManifestResult == MANIFEST_OK) {
                m_pManifest = std::move(pManifest);
                nResult = ENGINE_STARTED;
            } else {
                // "signed with another key", "signed for another catalogue" ...
                NoteFailure(strUrl, ManifestResultText(m_nManifestResult));
            }
        }
    } catch (const CInternetException& e) {
        NoteSessionFailure(strUrl, &e);
        if (pStream)
            pStream->Close();
        nResult = ENGINE_CONNECTION_LOST;
    }
    if (nResult != ENGINE_STARTED) {
        // Nothing the manifest does not vouch for is offered.
        m_decoded.clear();
        m_view = CatalogueView{};
    }
    return nResult;
}

// ---------------------------------------------------------------- Parts

const Sha256Digest* CDownloadEngine::SignedPartDigest(int nEntry) const
{
    if (!m_pManifest || nEntry < 0 || static_cast<size_t>(nEntry) >= m_pManifest->parts.size())
        return nullptr;
    return &m_pManifest->parts[static_cast<size_t>(nEntry)].sha;
}

bool CDownloadEngine::PartIsSigned(int nEntry, const unsigned char* p, size_t n) const
{
    if (!m_pManifest)
        return true;
    const Sha256Digest* pSigned = SignedPartDigest(nEntry);
    return pSigned != nullptr && Sha256Of(p, n) == *pSigned;
}

// ---------------------------------------------------------------- Single files

const ManifestFile* CDownloadEngine::SignedFile(const std::string& strFolderUrl, const char* pszFileName) const
{
    if (!m_pManifest || pszFileName == nullptr)
        return nullptr;
    if (strFolderUrl == m_strDocsUrl)
        return m_pManifest->FindFile(ManifestFolder::Docs, pszFileName);
    if (strFolderUrl == m_strDriverUrl)
        return m_pManifest->FindFile(ManifestFolder::Drivers, pszFileName);
    return nullptr;
}

bool CDownloadEngine::SignedFileMatches(const std::string& strFolderUrl, const char* pszFileName,
                                        const std::string& strPath) const
{
    if (!m_pManifest)
        return true;
    const ManifestFile* pSigned = SignedFile(strFolderUrl, pszFileName);
    if (pSigned == nullptr)
        return false;
    FilePtr pFile{OpenFileNoCase(strPath.c_str(), "rb")};
    if (!pFile)
        return false;
    CFileBlockReader reader(pFile.get());
    CSha256 sha;
    int64_t nSize = 0;
    const unsigned char* pBlock = nullptr;
    for (size_t got; (got = reader.Read(kDiskBlock, &pBlock)) > 0;) {
        sha.Update(pBlock, got);
        nSize += static_cast<int64_t>(got);
        if (nSize > pSigned->nSize)
            return false;  // longer than signed: no need to read on
    }
    return nSize == pSigned->nSize && sha.Final() == pSigned->sha;
}

int CDownloadEngine::CheckSignedDownload(const std::string& strFolderUrl, const char* pszFileName,
                                         const std::string& strPath)
{
    if (SignedFileMatches(strFolderUrl, pszFileName, strPath))
        return DOWNLOAD_COMPLETE;
    // Not the publisher's file: nothing of it is kept, so nothing can run it.
    DeleteFile(strPath.c_str());
    NoteFailure(strFolderUrl + "/" + EncodeUrlName(pszFileName),
                SignedFile(strFolderUrl, pszFileName) != nullptr
                    ? "the file is not as the publisher signed it (size and SHA-256)"
                    : "the publisher's manifest does not list this file");
    m_pObserver->TransferFailed(TRANSFER_DAMAGED, pszFileName, m_lastFailure);
    return DOWNLOAD_DAMAGED;
}

int64_t CDownloadEngine::SignedItemSize(const DownloadItemInfo& item, int64_t nFailure) const
{
    const std::string& strFolder = item.nKind == ItemKind::Manual ? m_strDocsUrl : m_strDriverUrl;
    const ManifestFile* pSigned = SignedFile(strFolder, item.pszSizeName);
    return pSigned != nullptr && pSigned->nSize > 0 ? pSigned->nSize : nFailure;
}
