// CDownloadEngine: construction and the catalogue, download sizes, the
// multi-part transfer with verification and resume, the single-file download.
//
// Everything that comes from the server is untrusted: the catalogue is
// decoded field by field and bounded by the bytes that arrived, file names
// that could leave the destination folder are never used as paths, and a
// part is held in a buffer that the server cannot overrun.
#include "engine/DownloadEngine.h"
#include "engine/ConnectingDlg.h"
#include "engine/FileBlockReader.h"
#include "engine/StripeCrcReader.h"

#include "archive/PakExtractor.h"
#include "platform/http/Internet.h"
#include "platform/system/System.h"
#include "platform/window/StatusSink.h"
#include "platform/window/Window.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr const char* kAgentName = "Harvane FTP Session";
constexpr DWORD kOpenFlags = INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_TRANSFER_BINARY;

constexpr int IDC_CURRENT_FILE = 1042;
constexpr int IDC_DESTINATION = 1045;

constexpr UINT kNetBlock = 8192;     // network reads
constexpr size_t kDiskBlock = 32768; // reading local files back
constexpr int kVerifyWorkers = 2;    // threads of the striped verification
constexpr size_t kMaxLocalPath = 255;

// Text of a folder as the status window shows it: without one trailing
// separator.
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

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

} // namespace

// ---------------------------------------------------------------- Construction

CDownloadEngine::CDownloadEngine(int* pnResult, const CatalogueView** ppView)
{
    int nResult = 0;
    CConnectingDlg dlgConnecting;
    try {
        m_pSession = new CInternetSession(kAgentName, 1, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        // A Cancel in the status window also ends a read that waits on a
        // stalled server, not only the next progress report.
        m_pSession->SetAbortCheck([this] { return m_pStatus != nullptr && m_pStatus->m_bCancel != 0; });

        m_strProductUrl = LoadString(IDS_SERVER_URL) + "/" + LoadString(IDS_PRODUCT_FOLDER);
        m_strDriverUrl = LoadString(IDS_SERVER_URL) + "/" + LoadString(IDS_DRIVER_FOLDER);
        m_strDocsUrl = LoadString(IDS_SERVER_URL) + "/" + LoadString(IDS_DOCS_FOLDER);

        dlgConnecting.Create(IDD_CONNECTING);

        nResult = ReadCatalogue();
        if (ppView)
            *ppView = &m_view;
        m_nEntries = m_view.nCount;
        m_pEntries = m_view.pEntries;
        dlgConnecting.DestroyWindow();

        if (nResult == 0 && (m_nEntries == 0 || m_pEntries == nullptr) && m_view.nCount >= 0)
            nResult = -847;
    } catch (const CInternetException& e) {
        dlgConnecting.DestroyWindow();
        nResult = static_cast<int>(e.m_dwError);
    }
    if (pnResult)
        *pnResult = nResult;
}

CDownloadEngine::~CDownloadEngine()
{
    delete[] m_pCatalogue;
    m_pCatalogue = nullptr;
    if (m_pSession) {
        m_pSession->Close();
        delete m_pSession;
        m_pSession = nullptr;
    }
}

int CDownloadEngine::ReadCatalogue()
{
    delete[] m_pCatalogue;
    m_pCatalogue = nullptr;
    m_decoded.clear();
    m_view = CatalogueView{};

    std::unique_ptr<CStdioFile> pStream;
    try {
        std::unique_ptr<unsigned char[]> pBuffer(new unsigned char[CATALOGUE_MAX_BYTES]);
        const std::string strUrl = m_strProductUrl + "/netsetup.lib";
        pStream.reset(m_pSession ? m_pSession->OpenURL(strUrl.c_str(), 1, kOpenFlags) : nullptr);
        if (!pStream)
            return -1;

        // The whole catalogue in one read; a longer file is cut here and
        // then fails its checksum.
        const UINT n = pStream->Read(pBuffer.get(), static_cast<UINT>(CATALOGUE_MAX_BYTES));
        if (n == 0) {
            pStream->Close();
            return -1;
        }
        const int nResult = ParseCatalogue(pBuffer.get(), n);
        pStream->Close();
        return nResult;
    } catch (const CInternetException&) {
        if (pStream)
            pStream->Close();
        delete[] m_pCatalogue;
        m_pCatalogue = nullptr;
        m_decoded.clear();
        m_view = CatalogueView{};
        return -3;
    }
}

int CDownloadEngine::ParseCatalogue(const unsigned char* pData, size_t n)
{
    delete[] m_pCatalogue;
    m_pCatalogue = nullptr;
    m_decoded.clear();
    m_view = CatalogueView{};

    n = std::min(n, CATALOGUE_MAX_BYTES);
    CatalogueContents contents;
    if (!DecodeCatalogue(pData, n, contents) || !contents.ChecksumOk())
        return -2;

    m_pCatalogue = new unsigned char[n];
    std::memcpy(m_pCatalogue, pData, n);
    m_decoded = std::move(contents.entries);
    // A count that claims more entries than the file holds is bounded by
    // what is there; a negative count stays as it is and every lookup then
    // finds nothing.
    m_view.nCount = contents.nStoredCount < 0 ? contents.nStoredCount : static_cast<int32_t>(m_decoded.size());
    m_view.pEntries = m_decoded.empty() ? nullptr : m_decoded.data();
    return 0;
}

// ---------------------------------------------------------------- Lookups

bool CDownloadEngine::IsEntryOf(int i, const char* pszFileName) const
{
    const CatalogueEntry& e = m_pEntries[i];
    return IsSafeFileName(e.szFileName) && CatalogueNameEquals(e.szFileName, pszFileName);
}

int CDownloadEngine::FindPart(const char* pszFileName, int32_t nPartNo) const
{
    int nFound = -1;
    for (int i = 0; i < m_nEntries; ++i)
        if (m_pEntries[i].nPartNo == nPartNo && IsEntryOf(i, pszFileName))
            nFound = i;
    return nFound;
}

int64_t CDownloadEngine::PartOffset(const char* pszFileName, int32_t nPartNo) const
{
    int64_t nOffset = 0;
    for (int i = 0; i < m_nEntries; ++i)
        if (m_pEntries[i].nPartNo < nPartNo && IsEntryOf(i, pszFileName))
            nOffset += m_pEntries[i].nSize;
    return nOffset;
}

// ---------------------------------------------------------------- Sizes

int64_t CDownloadEngine::GetCatalogueSize(const char* pszFileName) const
{
    if (m_nEntries <= 0 || m_pEntries == nullptr || pszFileName == nullptr)
        return -2;
    // Of several first parts the last in table order gives the result.
    int nFirst = -1;
    for (int i = 0; i < m_nEntries; ++i)
        if (m_pEntries[i].nPartNo == 1 && IsEntryOf(i, pszFileName))
            nFirst = i;
    if (nFirst < 0)
        return -2;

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

int64_t CDownloadEngine::QueryRemoteSize(const char* pszUrl)
{
    if (m_pSession == nullptr || pszUrl == nullptr)
        return -2;
    std::unique_ptr<CStdioFile> pStream;
    try {
        pStream.reset(m_pSession->OpenURL(pszUrl, 1, kOpenFlags));
        if (!pStream)
            return -2;
        DWORD dwLength = 0;
        const CHttpFile* pHttp = dynamic_cast<const CHttpFile*>(pStream.get());
        if (pHttp == nullptr || !pHttp->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, dwLength))
            dwLength = 0;
        pStream->Close();
        return static_cast<int64_t>(dwLength);
    } catch (const CInternetException&) {
        return -2;
    }
}

int64_t CDownloadEngine::GetItemSize(uint32_t nItem)
{
    struct RemoteItem {
        uint32_t nItem;
        const char* pszName;
        bool bDocs;
        int nFailure;
    };
    static const RemoteItem kRemote[] = {
        {ITEM_MANUAL_WIN, "/manual_E.pdf", true, -2},
        {ITEM_DRV_2000, "/gbnd2000.exe", false, -64},
        {ITEM_DRV_R14, "/gbnd14.exe", false, -128},
        {ITEM_DRV_R13, "/gbnd13.exe", false, -256},
        {ITEM_DRV_LT9798, "/gbndlt.exe", false, -512},
        {ITEM_DRV_LT2000, "/gbndlt2000.exe", false, -1024},
        {ITEM_DRV_LT2002, "/gbndlt2002.exe", false, -2048},
        {ITEM_DRV_LT2004, "/gbndlt2004.exe", false, -4096},
        {ITEM_DRV_2004, "/gbnd2004.exe", false, -8192},
    };

    if (nItem == ITEM_PRODUCT_WIN) {
        // The English variant stands for every language.
        static const char* const kBundle[] = {"setupwe.pak", "qdcsam.z", "qdmsam.z", "qddata.z", "qde.z", "qddataC6.z"};
        int64_t nSum = 0;
        for (const char* pszName : kBundle) {
            const int64_t nSize = GetCatalogueSize(pszName);
            if (nSize <= 0)
                return -16;
            nSum += nSize;
        }
        return nSum;
    }
    if (nItem == ITEM_ACAD2004_DATA)
        return GetCatalogueSize("qddataC7.z");
    for (const RemoteItem& r : kRemote) {
        if (r.nItem != nItem)
            continue;
        const std::string strUrl = (r.bDocs ? m_strDocsUrl : m_strDriverUrl) + r.pszName;
        const int64_t nSize = QueryRemoteSize(strUrl.c_str());
        return nSize > 0 ? nSize : r.nFailure;
    }
    return -static_cast<int>(nItem & 0x7FFFFFFF);
}

// ---------------------------------------------------------------- Status window

bool CDownloadEngine::IsCancelled() const
{
    return m_pStatus != nullptr && m_pStatus->m_bCancel != 0;
}

int CDownloadEngine::ReportFileProgress(int nBytes)
{
    if (m_pStatus == nullptr)
        return 0;
    const double dPercent = m_nFileTotal != 0 ? static_cast<double>(m_nFileBytesDone) * 100.0 / m_nFileTotal : 100.0;
    return m_pStatus->ReportProgress(nBytes, dPercent);
}

void CDownloadEngine::ShowCurrentFile(const char* pszFileName, const char* pszFolder)
{
    if (m_pStatus == nullptr)
        return;
    m_pStatus->SetDlgItemText(IDC_CURRENT_FILE, pszFileName);
    m_pStatus->SetDlgItemText(IDC_DESTINATION, FolderForDisplay(pszFolder).c_str());
    m_pStatus->UpdateWindow();
}

// ---------------------------------------------------------------- Multi-part transfer

int CDownloadEngine::TransferFile(const char* pszFileName, const char* pszFolder)
{
    m_nFileTotal = 0;
    m_nFileBytesDone = 0;
    if (m_nEntries <= 0 || m_pEntries == nullptr || pszFileName == nullptr)
        return -2;

    int32_t n = 0;
    int nLast = -1;
    for (int i = 0; i < m_nEntries; ++i) {
        if (!IsEntryOf(i, pszFileName))
            continue;
        const CatalogueEntry& e = m_pEntries[i];
        n = e.nPartCount == 0 ? 1 : std::max(n, e.nPartNo);
        m_nFileTotal += e.nSize;
        nLast = i;
    }
    if (nLast < 0)
        return -2;

    ShowCurrentFile(pszFileName, pszFolder);

    // The local name as the catalogue writes it; a file of that name in
    // other letter case is the same file.
    const std::string strGiven = std::string(pszFolder ? pszFolder : "") + m_pEntries[nLast].szFileName;
    const std::string strPath = strGiven.size() > kMaxLocalPath ? strGiven : ResolvePathNoCase(strGiven);
    int nResult = 0;
    if (strGiven.size() > kMaxLocalPath || n < 1)
        nResult = -2;  // too long a path, or a file without a part 1
    else if (n == 1)
        nResult = TransferSinglePart(nLast, strPath);
    else
        nResult = TransferSplitFile(pszFileName, n, strPath);

    // The part buffer is not held between transfers.
    m_pPartBuffer.reset();
    m_nPartBufferSize = 0;

    if (nResult < 0 && nResult != -10)
        ShowTransferError(nResult, pszFileName);
    return nResult;
}

int CDownloadEngine::TransferSinglePart(int nEntry, const std::string& strPath)
{
    const CatalogueEntry& e = m_pEntries[nEntry];
    if (FilePtr pFile{OpenFileNoCase(strPath.c_str(), "r+b")}) {
        if (VerifySinglePart(pFile.get(), e))
            return 0;
    }
    FilePtr pFile{OpenFileNoCase(strPath.c_str(), "wb")};
    if (!pFile)
        return -2;
    const int nResult = FetchPart(nEntry, pFile.get());
    if (std::fclose(pFile.release()) != 0 && nResult == 0)
        return -2;
    return nResult;
}

int CDownloadEngine::TransferSplitFile(const char* pszFileName, int32_t n, const std::string& strPath)
{
    // Verification first; fetching then starts at the first part that is
    // missing or damaged.
    int32_t p = 1;
    bool bCancelSeen = false;
    if (FilePtr pFile{OpenFileNoCase(strPath.c_str(), "r+b")}) {
        p = VerifyParts(pFile.get(), pszFileName, n, bCancelSeen);
        if (p > n) {
            // Complete. Bytes beyond the last part belong to no part: cut them
            // so that the file is exactly what the catalogue describes.
            const int nResult = CutToFileTotal(pFile.get()) ? 0 : -2;
            return std::fclose(pFile.release()) == 0 ? nResult : -2;
        }
        pFile.reset();
        if (bCancelSeen)
            return -10;
    }

    // Fetching from part p; parts 1 to p - 1 stay as they are.
    FilePtr pFile{OpenFileNoCase(strPath.c_str(), p == 1 ? "w+b" : "r+b")};
    if (!pFile)
        return -2;
    int nResult = 0;
    for (int32_t q = p; q <= n && nResult == 0; ++q) {
        const int i = FindPart(pszFileName, q);
        if (i < 0) {
            nResult = -2;
            break;
        }
        if (fseeko(pFile.get(), static_cast<off_t>(PartOffset(pszFileName, q)), SEEK_SET) != 0) {
            nResult = -2;
            break;
        }
        nResult = FetchPart(i, pFile.get());
    }
    if (nResult == 0 && !CutToFileTotal(pFile.get()))
        nResult = -2;
    if (std::fclose(pFile.release()) != 0 && nResult == 0)
        nResult = -2;
    return nResult;
}

// ---------------------------------------------------------------- Verification
//
// A file already on disk is read back in blocks of 32 KiB, each reported as
// it is counted. On the plain path this thread reads and checksums them. On
// the striped path two workers read stripes of whole blocks ahead and
// checksum them (CStripeCrcReader); this thread walks the same blocks in the
// same order, with the same reports and the same checks, and joins the
// stripes' CRCs. A stripe never crosses the end of a part, so each part's
// CRC is the join of its own stripes.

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
    if (UseStripedVerify(pFile, &nFileSize)) {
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
    if (!bShort) {
        CFileBlockReader reader(pFile);
        const unsigned char* pBlock = nullptr;
        size_t got;
        while ((got = reader.Read(kDiskBlock, &pBlock)) > 0) {
            crc = Crc32Update(got, pBlock, crc);
            m_nFileBytesDone += static_cast<int64_t>(got);
            nLength += static_cast<int64_t>(got);
            ReportFileProgress(static_cast<int>(got));
        }
    }
    return crc == e.dwCrc32 && nLength == e.nSize;
}

int32_t CDownloadEngine::VerifyParts(FILE* pFile, const char* pszFileName, int32_t n, bool& bCancelSeen)
{
    // Parts in ascending number, each read from where the previous one
    // ended, until the first that is missing or damaged.
    m_nVerifyWorkers = 0;
    std::unique_ptr<CStripeCrcReader> pStripes;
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
        pStripes = std::make_unique<CStripeCrcReader>(fileno(pFile), std::move(ranges), VerifyStripe(), kVerifyWorkers);
        m_nVerifyWorkers = pStripes->Workers();
        if (!pStripes->Running())
            pStripes.reset();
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

    int32_t p = 1;
    for (; p <= n; ++p) {
        const int i = pStripes ? (static_cast<size_t>(p - 1) < parts.size() ? parts[p - 1] : -1)
                               : FindPart(pszFileName, p);
        if (i < 0)
            break;
        const CatalogueEntry& e = m_pEntries[i];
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
                bEnded = !countBlock(got, want);
            }
        }
        if (bCancelSeen || crc != e.dwCrc32 || nCount != e.nSize)
            break;
    }
    return p;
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
        return -2;
    const CatalogueEntry& e = m_pEntries[nEntry];
    std::unique_ptr<CStdioFile> pStream;
    try {
        const std::string strUrl = m_strProductUrl + "/" + EncodeUrlName(e.szPartName);
        pStream.reset(m_pSession->OpenURL(strUrl.c_str(), 1, kOpenFlags));
        if (!pStream)
            return -3;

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
                return -2;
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
            if (got == kNetBlock) {
                m_nFileBytesDone += kNetBlock;
                if (ReportFileProgress(static_cast<int>(kNetBlock)) == -1) {
                    pStream->Close();
                    return -10;
                }
                continue;
            }
            // The last, short block ends the data. It is counted too, so a
            // finished file reaches 100 %; there is nothing left to cancel.
            if (got > 0) {
                m_nFileBytesDone += got;
                ReportFileProgress(static_cast<int>(got));
            }
            break;
        }
        pStream->Close();

        // A part of the wrong length is as damaged as one with the wrong CRC.
        if (nLength != e.nSize || crc != e.dwCrc32)
            return -2;

        const off_t nPos = ftello(pFile);
        const size_t nWritten = std::fwrite(pPart, 1, static_cast<size_t>(nLength), pFile);
        if (nWritten != static_cast<size_t>(nLength) || std::fflush(pFile) != 0) {
            std::clearerr(pFile);
            if (nPos >= 0)
                fseeko(pFile, nPos, SEEK_SET);
            return -2;
        }
        return 0;
    } catch (const CInternetException&) {
        if (pStream)
            pStream->Close();
        // An abort through the cancel flag is the user's cancel.
        return IsCancelled() ? -10 : -3;
    }
}

void CDownloadEngine::ShowTransferError(int nResult, const char* pszFileName)
{
    const std::string strFormat = LoadString(IDS_TRANSFER_ERROR);
    const std::string strText = StrFormat(strFormat.c_str(), nResult, pszFileName);
    MessageBox(nullptr, strText.c_str(), "Transfer Error", MB_OK);
}

// ---------------------------------------------------------------- Single-file download

int CDownloadEngine::DownloadFile(const std::string& strFolderUrl, const char* pszFileName, const char* pszLocalFolder)
{
    if (m_pSession == nullptr || pszFileName == nullptr || !IsSafeFileName(pszFileName))
        return 1;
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
            return 1;
        pFile.reset(OpenFileNoCase(strPath.c_str(), "wb"));
        if (!pFile) {
            pStream->Close();
            return 1;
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
                if (m_pStatus) {
                    const double dPercent =
                        dwExpected != 0 ? static_cast<double>(nReceived) * 100.0 / dwExpected : 100.0;
                    m_pStatus->ReportProgress(static_cast<int>(got), dPercent);
                }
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

    if (IsCancelled())
        return ClearCancel();
    if (bWriteFailed)
        return 1;
    return (nReceived >= 0 && static_cast<uint64_t>(nReceived) == dwExpected) ? 0 : 1;
}

int CDownloadEngine::ClearCancel()
{
    if (m_pStatus)
        m_pStatus->m_bCancel = 0;
    return -1;
}

// ---------------------------------------------------------------- Archive

int CDownloadEngine::ExtractPak(const char* pszArchive, const char* pszFolder)
{
    if (pszArchive == nullptr || pszFolder == nullptr)
        return -1;
    const std::string strArchive = ResolvePathNoCase(pszArchive);
    return ExtractPakArchive(strArchive.c_str(), pszFolder);
}
