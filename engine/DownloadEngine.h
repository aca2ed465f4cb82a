// CDownloadEngine: the one object that talks to the maker's web server. It
// holds the HTTP session, the catalogue and the three server folders, and
// performs the size queries, the multi-part transfers, the single-file
// downloads and the unpacking of the product archive.
#pragma once

#include "Catalogue.h"
#include "Crc32.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CInternetSession;
class CStatusSink;

// DownloadItem bits (g_nItems) and size queries.
constexpr uint32_t ITEM_MANUAL_WIN = 0x0002;
constexpr uint32_t ITEM_PRODUCT_WIN = 0x0010;
constexpr uint32_t ITEM_DRV_2000 = 0x0040;
constexpr uint32_t ITEM_DRV_R14 = 0x0080;
constexpr uint32_t ITEM_DRV_R13 = 0x0100;
constexpr uint32_t ITEM_DRV_LT9798 = 0x0200;
constexpr uint32_t ITEM_DRV_LT2000 = 0x0400;
constexpr uint32_t ITEM_DRV_LT2002 = 0x0800;
constexpr uint32_t ITEM_DRV_LT2004 = 0x1000;
constexpr uint32_t ITEM_DRV_2004 = 0x2000;
constexpr uint32_t ITEM_ACAD2004_DATA = 0x4000;

class CDownloadEngine {
public:
    // Opens the session, forms the folder URLs from strings 1/2, 1/3, 1/8,
    // shows the connecting notice while the catalogue is read. *pnResult:
    // 0, -1, -2, -3, -847 or the m_dwError of a session failure. *ppView
    // receives &m_view once the read has run.
    CDownloadEngine(int* pnResult, const CatalogueView** ppView);
    ~CDownloadEngine();
    CDownloadEngine(const CDownloadEngine&) = delete;
    CDownloadEngine& operator=(const CDownloadEngine&) = delete;

    int ReadCatalogue();
    // Takes n bytes received as netsetup.lib (at most the first 131,072):
    // 0, or -2 when they cannot be a catalogue or fail their checksum, and
    // then nothing is kept. Sets m_view, which construction copies into the
    // working table.
    int ParseCatalogue(const unsigned char* pData, size_t n);

    // Sizes in bytes, or a negative failure code. Held in 64 bits: a file of
    // many 32-bit parts, and a selection of several files, can pass 2 GiB.
    int64_t GetCatalogueSize(const char* pszFileName) const;
    int64_t QueryRemoteSize(const char* pszUrl);
    int64_t GetItemSize(uint32_t nItem);

    // 0 complete, -2, -3 or -10 (cancelled). Shows the "Transfer Error" box.
    int TransferFile(const char* pszFileName, const char* pszFolder);
    int FetchPart(int nEntry, FILE* pFile);
    // 0 complete, 1 not complete, -1 cancelled.
    int DownloadFile(const std::string& strFolderUrl, const char* pszFileName, const char* pszLocalFolder);
    // 0, -1 cannot open, -2 not a Pak file, -3 truncated, -4 damaged member,
    // -5 a member could not be written.
    int ExtractPak(const char* pszArchive, const char* pszFolder);

    // Members in the order of the engine's data.
    CInternetSession* m_pSession = nullptr;
    CatalogueView m_view;
    unsigned char* m_pCatalogue = nullptr;
    int32_t m_nEntries = 0;
    const CatalogueEntry* m_pEntries = nullptr;
    int64_t m_nFileTotal = 0;
    int64_t m_nFileBytesDone = 0;
    std::string m_strProductUrl;
    std::string m_strDriverUrl;
    std::string m_strDocsUrl;

    // The status window the transfers report to; set before the worker starts.
    CStatusSink* m_pStatus = nullptr;

    // A file on disk of at least nStripedFrom bytes is verified by two
    // worker threads, each reading and checksumming stripes of nStripe bytes
    // (rounded up to whole 32 KiB blocks) while this thread reports the
    // blocks in order; a smaller one, or when the threads cannot be had, is
    // read here. The results are the same either way; tests move the limits
    // to run either path on any file.
    struct VerifyTuning {
        int64_t nStripedFrom = int64_t(4) << 20;
        size_t nStripe = size_t(1) << 20;
    };
    VerifyTuning m_verify;
    // Worker threads the last verification ran on; 0 when it read the file here.
    int m_nVerifyWorkers = 0;

private:
    bool IsEntryOf(int nEntry, const char* pszFileName) const;
    // The file's entry with that part number (the last one if several), or -1.
    int FindPart(const char* pszFileName, int32_t nPartNo) const;
    // Where part nPartNo begins: the sizes of the file's parts numbered below it.
    int64_t PartOffset(const char* pszFileName, int32_t nPartNo) const;
    int TransferSinglePart(int nEntry, const std::string& strPath);
    // Verification of what lies on disk. A whole file for one part: whether
    // it is that part. Parts of a split file: the first part from 1 to n
    // that is missing or damaged, n + 1 when all are right; bCancelSeen when
    // a cancel ended it.
    bool VerifySinglePart(FILE* pFile, const CatalogueEntry& e);
    int32_t VerifyParts(FILE* pFile, const char* pszFileName, int32_t n, bool& bCancelSeen);
    size_t VerifyStripe() const;
    // Whether the file is large enough for the striped path; *pnSize its size then.
    bool UseStripedVerify(FILE* pFile, int64_t* pnSize) const;
    int TransferSplitFile(const char* pszFileName, int32_t nParts, const std::string& strPath);
    bool CutToFileTotal(FILE* pFile);
    bool IsCancelled() const;
    int ClearCancel();
    int ReportFileProgress(int nBytes);
    void ShowCurrentFile(const char* pszFileName, const char* pszFolder);
    void ShowTransferError(int nResult, const char* pszFileName);

    std::vector<CatalogueEntry> m_decoded;  // the entries, decoded from m_pCatalogue
    // The part buffer of FetchPart, kept from part to part of one transfer
    // so that its pages are not faulted in anew for every part.
    std::unique_ptr<unsigned char[]> m_pPartBuffer;
    size_t m_nPartBufferSize = 0;
};
