// What already lies on disk, checked before anything is fetched: the
// catalogue's one check of a local file (catalogue/FileCheck.h), its reads
// counted as the transfer's progress, and the check of a whole item.
#include "engine/DownloadEngine.h"
#include "engine/EngineInternal.h"

#include "platform/system/System.h"

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

using namespace engineinternal;

namespace {
constexpr int kVerifyWorkers = 2;  // threads of the striped verification

// The path below the download folder: what follows strFolder in strPath.
std::string BelowFolder(const std::string& strPath, const std::string& strFolder)
{
    return strPath.compare(0, strFolder.size(), strFolder) == 0 ? strPath.substr(strFolder.size()) : strPath;
}

bool IsRegularFile(const std::string& strPath, struct stat* pStat)
{
    return stat(strPath.c_str(), pStat) == 0 && S_ISREG(pStat->st_mode);
}
}  // namespace

// The check's reads, counted and reported as the file's progress; the
// observer's cancel stops the check of a split file.
struct CDownloadEngine::CheckSink : CFileCheckSink {
    explicit CheckSink(CDownloadEngine& engine) : m_engine(engine) {}
    void Counted(int nBytes) override
    {
        m_engine.m_nFileBytesDone += nBytes;
        m_engine.ReportFileProgress(nBytes);
    }
    bool IsCancelled() override { return m_engine.IsCancelled(); }
    CDownloadEngine& m_engine;
};

FileCheck CDownloadEngine::CheckOnDisk(FILE* pFile, const char* pszFileName, bool bEveryPart)
{
    CheckSink sink(*this);
    FileCheckTuning tuning;
    tuning.nStripedFrom = m_verify.nStripedFrom;
    tuning.nStripe = m_verify.nStripe;
    tuning.nWorkers = kVerifyWorkers;
    FileCheck check = CheckCatalogueFile(pFile, CCatalogueFiles(m_pEntries, m_nEntries), pszFileName,
                                         m_pManifest.get(), tuning, &sink, bEveryPart);
    m_nVerifyWorkers = check.nWorkers;
    return check;
}

FileCheck CDownloadEngine::CheckFile(const char* pszFileName, const char* pszFolder, std::string* pstrPath)
{
    m_nFileTotal = 0;
    m_nFileBytesDone = 0;
    const CCatalogueFiles catalogue(m_pEntries, m_nEntries);
    const CCatalogueFiles::File file = catalogue.Describe(pszFileName);
    std::string strGiven = std::string(pszFolder ? pszFolder : "") + (pszFileName ? pszFileName : "");
    if (file.nLast < 0 || m_nEntries <= 0) {
        if (pstrPath != nullptr)
            *pstrPath = strGiven;
        FileCheck check;
        check.nState = FileState::NotListed;
        return check;
    }
    m_nFileTotal = file.nTotal;
    // The local name as the catalogue writes it, found in any letter case.
    strGiven = std::string(pszFolder ? pszFolder : "") + m_pEntries[file.nLast].szFileName;
    const std::string strPath = strGiven.size() > kMaxLocalPath ? strGiven : ResolvePathNoCase(strGiven);
    if (pstrPath != nullptr)
        *pstrPath = strPath;
    FilePtr pFile{strGiven.size() > kMaxLocalPath ? nullptr : OpenFileNoCase(strPath.c_str(), "rb")};
    return CheckOnDisk(pFile.get(), pszFileName, true);
}

int CDownloadEngine::CheckFile(const char* pszFileName, const char* pszFolder, int32_t* pnFirstBadPart,
                               std::vector<int32_t>* pBadParts)
{
    const FileCheck check = CheckFile(pszFileName, pszFolder);
    if (pnFirstBadPart != nullptr)
        *pnFirstBadPart = 0;
    if (pBadParts != nullptr)
        pBadParts->clear();
    switch (check.nState) {
    case FileState::NotListed:
        return CHECK_NOT_LISTED;
    case FileState::Missing:
        return CHECK_MISSING;
    case FileState::Complete:
        return CHECK_COMPLETE;
    default:
        break;
    }
    // Damaged, longer, not as signed: what a transfer fetches again.
    if (pnFirstBadPart != nullptr)
        *pnFirstBadPart = check.nFirstBadPart;
    if (pBadParts != nullptr)
        *pBadParts = check.fetchParts;
    return CHECK_DAMAGED;
}

ItemFileCheck CDownloadEngine::CheckSingleFile(const std::string& strFolderUrl, const std::string& strLocalFolder,
                                               const std::vector<std::string>& names, const std::string& strDownloadFolder)
{
    ItemFileCheck out;
    out.nState = FileState::Missing;
    out.strPath = BelowFolder(strLocalFolder + names.front(), strDownloadFolder);
    out.fetchParts = {1};
    for (const std::string& strName : names) {
        const std::string strPath = ResolvePathNoCase(strLocalFolder + strName);
        struct stat st {};
        if (!IsRegularFile(strPath, &st))
            continue;
        out.strPath = BelowFolder(strPath, strDownloadFolder);
        if (IsSigned()) {
            // The manifest's size and SHA-256 decide.
            FilePtr pFile{OpenFileNoCase(strPath.c_str(), "rb")};
            out.nState = CheckSignedFile(pFile.get(), SignedFile(strFolderUrl, strName.c_str()), nullptr);
        } else {
            // The server's size and, where it gives one, its Last-Modified,
            // which a download gives the file it saves.
            std::string strModified;
            const int64_t nRemote = QueryRemoteFile(strFolderUrl + "/" + EncodeUrlName(strName.c_str()), &strModified);
            const int64_t nLocal = static_cast<int64_t>(st.st_size);
            const time_t tModified = ParseHttpDate(strModified);
            if (nRemote <= 0)
                out.nState = FileState::Unchecked;
            else if (nLocal > nRemote)
                out.nState = FileState::Longer;
            else if (nLocal < nRemote)
                out.nState = FileState::Damaged;
            else if (tModified < 0)
                out.nState = FileState::Unchecked;
            else
                out.nState = st.st_mtime == tModified ? FileState::Complete : FileState::Damaged;
        }
        if (out.nState == FileState::Complete)
            out.fetchParts.clear();
        if (out.nState == FileState::Damaged || out.nState == FileState::NotSigned)
            out.badParts = {1};
        break;
    }
    return out;
}

std::vector<ItemFileCheck> CDownloadEngine::CheckItem(uint32_t nItem, char chLanguage, bool bAcad2004Files,
                                                      const std::string& strDownloadFolder)
{
    std::vector<ItemFileCheck> files;
    std::string strRoot = strDownloadFolder;
    if (!strRoot.empty() && strRoot.back() != '/')
        strRoot += '/';
    const DownloadItemInfo* pItem = FindDownloadItem(nItem == ITEM_ACAD2004_DATA ? ITEM_PRODUCT_WIN : nItem);
    if (pItem == nullptr)
        return files;
    const std::string strLocalFolder = strRoot + ItemFileName(pItem->pszFolder, chLanguage) + "/";
    if (pItem->nKind == ItemKind::Product) {
        std::vector<std::string> names = ProductFileNames(chLanguage, bAcad2004Files);
        if (nItem == ITEM_ACAD2004_DATA)
            names = {g_pszAcad2004DataFile};
        for (const std::string& strName : names) {
            std::string strPath;
            FileCheck check = CheckFile(strName.c_str(), strLocalFolder.c_str(), &strPath);
            ItemFileCheck file;
            file.strPath = BelowFolder(strPath, strRoot);
            file.nState = check.nState;
            file.badParts = std::move(check.badParts);
            file.fetchParts = std::move(check.fetchParts);
            files.push_back(std::move(file));
        }
        return files;
    }
    if (pItem->nKind == ItemKind::Manual)
        files.push_back(CheckSingleFile(m_strDocsUrl, strLocalFolder, ManualFileNames(chLanguage), strRoot));
    else
        files.push_back(CheckSingleFile(m_strDriverUrl, strLocalFolder, {pItem->pszRemoteName}, strRoot));
    return files;
}
