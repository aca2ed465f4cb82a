// CDownloadEngine: the one object that talks to the maker's web server. It
// holds the HTTP session, the catalogue and the three server folders, and
// performs the size queries, the multi-part transfers, the single-file
// downloads and the unpacking of the product archive. It shows nothing
// itself: what it has to tell goes to its CEngineObserver.
#pragma once

#include "archive/PakExtractor.h"
#include "catalogue/Catalogue.h"
#include "checksum/Crc32.h"
#include "catalogue/FileCheck.h"
#include "catalogue/Manifest.h"
#include "checksum/PublisherKey.h"
#include "engine/EngineObserver.h"
#include "items/Items.h"
#include "platform/system/SafeFiles.h"
#include "platform/system/WinTypes.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CInternetSession;
class CInternetException;
class CHttpFile;

// How the engine meets a network that fails, and how fast it may receive.
// A part or a single file whose request broke off, was reset, stalled, or
// was answered 408, 429 or 5xx is fetched again from its start after a
// wait: dwRetryDelayMs, doubled for each further retry, or the server's
// Retry-After; either at most kMaxRetryWaitMs. Nothing else is tried again:
// not a 403 or 404, a part that fails its CRC-32, a file that cannot be
// written, a refused connection or an unknown host.
struct EngineSettings {
    int nRetries = 3;              // further attempts; 0: one attempt only
    DWORD dwRetryDelayMs = 1000;   // the wait before the first retry
    DWORD dwConnectTimeoutMs = 0;  // 0: the session's own (30 s)
    DWORD dwStallTimeoutMs = 0;    // no byte for this long ends a request; 0: the session's own (60 s)
    int64_t nMaxReceiveRate = 0;   // bytes a second; 0: no limit
    // Parts of a file fetched at once, each on a connection of its own,
    // 1 to kMaxConnections; 1 fetches one part after the other.
    int nConnections = 1;
    // A file on disk with damaged parts gets only those parts again; false
    // fetches every part from the first damaged one on.
    bool bRepairOnlyDamaged = true;
};
constexpr int kMaxConnections = 8;
// Remote size queries asked at once over HTTP/1.1, each on a connection.
constexpr int kSizeConnections = 3;
// A part in flight holds at most this much memory (and one network block);
// a larger part goes through it piece by piece.
constexpr size_t kMaxPartInMemory = size_t(4) << 20;
constexpr DWORD kMaxRetryWaitMs = 30000;
// Over HTTP/2 a connection carries this many parts at once as streams, so
// that the next part's round trip passes while the one before it arrives.
constexpr int kPartStreamsPerConnection = 2;
// Parts on their way beyond one per connection hold at most this much
// memory between them; the rest of their bodies waits in the session's
// small buffers until a part before them is written.
constexpr size_t kWindowExtraMemory = size_t(8) << 20;

// Results of the construction, besides the error numbers of the session
// (12007 and its kin) when the connection itself fails.
enum EngineStartResult {
    ENGINE_STARTED = 0,
    ENGINE_NO_CATALOGUE = -1,     // the catalogue could not be opened, or came empty
    ENGINE_BAD_CATALOGUE = -2,    // what came is not a catalogue, or fails its checksum
    ENGINE_CONNECTION_LOST = -3,  // the connection failed while the catalogue was read
    // With the publisher's key: the signed manifest beside the catalogue is
    // missing, damaged, not signed with the key, or made for another
    // catalogue. The engine then holds no catalogue.
    ENGINE_NOT_SIGNED = -4,
    ENGINE_EMPTY_CATALOGUE = -847,  // a correct catalogue that lists nothing
};

// Results of TransferFile and FetchPart.
enum TransferResult {
    TRANSFER_COMPLETE = 0,
    // The file is not in the catalogue (no message), or cannot be had as it
    // describes it: a part missing from the catalogue, a part that failed its
    // CRC-32, a local file that cannot be written.
    TRANSFER_DAMAGED = -2,
    TRANSFER_NO_CONNECTION = -3,  // no stream for a part, or the connection failed
    TRANSFER_CANCELLED = -10,     // the user confirmed the abort
};

// Results of CheckFile.
enum CheckResult {
    CHECK_COMPLETE = 0,
    // On disk, but not as the catalogue (and the manifest) describes it:
    // damaged, short from some part on, longer than its parts.
    CHECK_DAMAGED = 1,
    CHECK_MISSING = 2,       // not on disk
    CHECK_NOT_LISTED = -2,   // not in the catalogue
};

// Results of DownloadFile.
enum DownloadResult {
    DOWNLOAD_COMPLETE = 0,
    DOWNLOAD_INCOMPLETE = 1,  // not on the server, or not all of it arrived
    DOWNLOAD_CANCELLED = -1,  // the user confirmed the abort
    // The answer is not the file asked for, and nothing of it is kept; the
    // observer is told of a damaged transfer, as for a part that fails its
    // check. With a signed manifest: it announces or brings another size
    // than signed (cut off at once), or it arrived whole with another
    // SHA-256, or under a name the manifest does not list. Without one: it
    // announces another size than the server gave when asked (the size
    // query), it is part of the file (206) or a web page (text/html for a
    // name that is not .htm or .html).
    DOWNLOAD_DAMAGED = 2,
};

// One file of an item as it lies below the download folder (CheckItem).
struct ItemFileCheck {
    // Below the download folder, spelt as on disk ("QD_WIN_E/qde.z" for a
    // qdE.z found in that spelling); for a missing file as it would be
    // saved.
    std::string strPath;
    FileState nState = FileState::Missing;
    // Parts not right on disk, ascending; a single file (manual, driver) is
    // part 1.
    std::vector<int32_t> badParts;
    // Parts a download fetches again, ascending (empty for a complete file
    // and for a split file that is only longer than its parts, which the
    // download cuts to its size).
    std::vector<int32_t> fetchParts;
};

// Size results that are not sizes. GetItemSize fails, as a rule, with the
// item's bit negated.
constexpr int64_t SIZE_NOT_LISTED = -2;  // not in the catalogue, or no answer from the server

class CDownloadEngine {
public:
    // Opens the session, forms the folder URLs from pszServerUrl (the base
    // URL, without a closing '/') and the folders of the string table, and
    // reads the catalogue while pObserver shows the connecting notice.
    // *pnResult: an EngineStartResult or the error number of a session
    // failure. *ppView receives &m_view once the read has run. pObserver
    // (nullptr: nobody) hears of everything the engine does; it must outlive
    // the engine. settings hold from the catalogue's request on. With pKey,
    // the publisher's public key, the signed manifest is read after the
    // catalogue and checked against the key and the catalogue's bytes
    // (ENGINE_NOT_SIGNED when it does not hold), and from then on every part
    // and single file must match it as well; without a key nothing is
    // checked beyond the CRC-32s and the Content-Length.
    CDownloadEngine(int* pnResult, const CatalogueView** ppView, const char* pszServerUrl,
                    CEngineObserver* pObserver = nullptr, const EngineSettings& settings = EngineSettings(),
                    const PublisherKey* pKey = nullptr);
    ~CDownloadEngine();
    CDownloadEngine(const CDownloadEngine&) = delete;
    CDownloadEngine& operator=(const CDownloadEngine&) = delete;

    // Retries, time-outs and the receive rate from now on.
    void ApplySettings(const EngineSettings& settings);
    const EngineSettings& Settings() const { return m_settings; }
    // At most nBytesPerSecond body bytes a second for every request from now
    // on; 0: no limit.
    void SetMaxReceiveRate(int64_t nBytesPerSecond);

    // Why the latest catalogue read, size query, transfer or single-file
    // download failed: what was asked for and the cause. Empty once such an
    // operation has begun and while it has not failed.
    const EngineFailure& LastFailure() const { return m_lastFailure; }

    int ReadCatalogue();
    // Takes n bytes received as netsetup.lib (at most the first 131,072):
    // ENGINE_STARTED, or ENGINE_BAD_CATALOGUE when they cannot be a catalogue
    // or fail their checksum, and then nothing is kept. Sets m_view and the
    // working table.
    int ParseCatalogue(const unsigned char* pData, size_t n);

    // Whether the catalogue lists a file of that name (any of its parts).
    bool ListsFile(const char* pszFileName) const;

    // Sizes in bytes, or a negative failure code. Held in 64 bits: a file of
    // many 32-bit parts, and a selection of several files, can pass 2 GiB.
    int64_t GetCatalogueSize(const char* pszFileName) const;
    int64_t QueryRemoteSize(const char* pszUrl);
    int64_t GetItemSize(uint32_t nItem);
    // The sizes of several items, each exactly what GetItemSize gives for it,
    // in the items' order. The remote sizes are asked together, a few
    // requests at a time, so that the selection's sizes take a few round
    // trips instead of one per item. LastFailure is then what asking them
    // one after the other leaves: the last remote item's.
    std::vector<int64_t> GetItemSizes(const std::vector<uint32_t>& items);

    // A TransferResult. Tells the observer of a failure other than a cancel
    // or a name the catalogue does not list.
    int TransferFile(const char* pszFileName, const char* pszFolder);
    // The files of the catalogue that TransferFile will be called for next,
    // in that order, all into pszFolder (ending with '/'). While the file
    // under way has its last parts on their way, the window's free room
    // asks for the first parts of the planned files after it that are not
    // on disk yet (a file on disk is checked first when its turn comes, so
    // nothing beyond it is asked for), in the order they will be written;
    // what arrives for them waits in the window's memory until their
    // TransferFile takes it, and is counted and reported there. A transfer
    // that fails or is cancelled drops what was asked ahead. An empty list
    // ends the plan.
    void PlanTransfers(const std::vector<std::string>& files, const char* pszFolder);
    int FetchPart(int nEntry, FILE* pFile);
    // What lies in pszFolder (ending with '/') for the catalogue's file,
    // checked part by part as a transfer checks it (every part, with the
    // manifest's SHA-256s when the engine has one), without fetching or
    // changing anything; the file is opened read-only, in any letter case.
    // The reads are reported to the observer as a transfer's check is,
    // never more than the catalogue's size of the file. *pstrPath: the
    // local path, spelt as on disk when the file is there.
    FileCheck CheckFile(const char* pszFileName, const char* pszFolder, std::string* pstrPath = nullptr);
    // The same as a CheckResult (CHECK_DAMAGED for a file that is damaged,
    // longer than its parts or not as signed); *pnFirstBadPart the first
    // part a transfer fetches again (1 for a file of one part; 0 for a split
    // file that is only longer), *pBadParts all of them in ascending order.
    int CheckFile(const char* pszFileName, const char* pszFolder, int32_t* pnFirstBadPart,
                  std::vector<int32_t>* pBadParts = nullptr);
    // Every file of the item nItem (a DownloadItem bit, or
    // ITEM_ACAD2004_DATA for that file alone) as it lies below
    // strDownloadFolder, in the job's order: the product's files (with the
    // AutoCAD 2004 data file when bAcad2004Files) checked as CheckFile
    // checks them; the manual (the chosen language's, else the English one
    // that stands in for it) or driver installer as one file, by the
    // manifest's size and SHA-256 when the engine has a manifest, else by
    // the size and Last-Modified the server gives (a HEAD): Unchecked when
    // it gives no size, or no Last-Modified to compare the file's time with.
    // Creates nothing on disk. Empty for an unknown item.
    std::vector<ItemFileCheck> CheckItem(uint32_t nItem, char chLanguage, bool bAcad2004Files,
                                         const std::string& strDownloadFolder);
    // A DownloadResult.
    int DownloadFile(const std::string& strFolderUrl, const char* pszFileName, const char* pszLocalFolder);
    // A PakExtractResult; the extractor's lines go to the observer, and the
    // observer's IsCancelled stops it (PAK_CANCELLED, the member being
    // written removed). rules: the names the folder keeps for the caller's
    // files and the member the archive must unpack.
    int ExtractPak(const char* pszArchive, const char* pszFolder, const PakExtractRules& rules = {});

    // The signed manifest (engine/Signature.cpp). Whether the start-up
    // checked one: the engine has the publisher's key and the server's
    // files are signed with it.
    bool IsSigned() const { return m_pManifest != nullptr; }
    // That manifest; nullptr when there is none.
    const Manifest* SignedManifest() const { return m_pManifest.get(); }
    // With a manifest, the SHA-256 it gives the catalogue's entry nEntry;
    // nullptr without one.
    const Sha256Digest* SignedPartDigest(int nEntry) const;
    // Whether the n bytes at p are entry nEntry as signed; true without a
    // manifest.
    bool PartIsSigned(int nEntry, const unsigned char* p, size_t n) const;
    // The manifest's line for the single file pszFileName of a server folder
    // (m_strDocsUrl or m_strDriverUrl); nullptr without a manifest, for
    // another folder, or a name it does not list.
    const ManifestFile* SignedFile(const std::string& strFolderUrl, const char* pszFileName) const;
    // Whether the local file at strPath is that single file as signed (its
    // size and SHA-256); true without a manifest.
    bool SignedFileMatches(const std::string& strFolderUrl, const char* pszFileName, const std::string& strPath) const;

    // Members in the order of the engine's data.
    std::unique_ptr<CInternetSession> m_pSession;
    CatalogueView m_view;
    std::unique_ptr<unsigned char[]> m_pCatalogue;
    int32_t m_nEntries = 0;
    const CatalogueEntry* m_pEntries = nullptr;
    int64_t m_nFileTotal = 0;
    int64_t m_nFileBytesDone = 0;
    std::string m_strProductUrl;
    std::string m_strDriverUrl;
    std::string m_strDocsUrl;

    // Who hears of the engine's work; never nullptr.
    CEngineObserver* m_pObserver;
    // Bytes of the body the last DownloadFile received, whether or not it
    // kept them.
    int64_t m_nDownloadBytesSeen = 0;
    // The last DownloadFile failed because the server does not have the
    // file (HTTP 404 or 410), not because it broke off, could not be written
    // or was refused.
    bool m_bDownloadNotOnServer = false;

    // The publisher's key given to the construction, and the manifest the
    // start-up checked against it (nullptr without a key, or when the check
    // failed). m_nManifestResult: why it failed, a ManifestResult, or
    // MANIFEST_NOT_ON_SERVER.
    std::optional<PublisherKey> m_key;
    std::unique_ptr<Manifest> m_pManifest;
    static constexpr int MANIFEST_NOT_ON_SERVER = -1;
    int m_nManifestResult = MANIFEST_OK;
    // Bytes of m_pCatalogue: what the manifest's catalogue line describes.
    size_t m_nCatalogueBytes = 0;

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
    void ClearFailure();
    // The failure of what was asked for at strUrl, in words; never retried.
    void NoteFailure(const std::string& strUrl, const std::string& strCause);
    // The session's failure of the request for strUrl (e: what it raised,
    // nullptr when it gave no stream), with the session's word on a retry.
    void NoteSessionFailure(const std::string& strUrl, const CInternetException* e = nullptr);
    // Whether the failure just noted may be tried again as retry nRetry
    // (1 for the first); if so, tells the observer and waits. false when
    // it may not, or when a cancel ended the wait.
    bool RetryAfterWait(int nRetry);
    // A part to fetch: its entry (-1 when the catalogue lists no such part),
    // where it goes in the local file, and the bytes of it counted already
    // while the file was checked.
    struct PartToFetch {
        int nEntry = -1;
        int32_t nPartNo = 0;
        int64_t nOffset = 0;
        int64_t nCounted = 0;
    };
    // Memory for parts on their way, kept from part to part of one
    // transfer and given back at its end.
    struct PartBuffer {
        std::unique_ptr<unsigned char[]> p;
        size_t nSize = 0;
    };
    // A part on its way: its request, the memory it lands in, what of it
    // was counted already.
    struct PartRequest {
        PartToFetch part;
        int nRetry = 0;  // retries made so far
        // Asked past every cache: the part came through one and failed its
        // check, so it may be a copy from before the publisher's update.
        bool bPastCache = false;
        bool bStaleCopy = false;  // the answer came through a cache and failed its check
        PartBuffer buffer;
        bool bLent = false;  // buffer is lent to pStream
        std::unique_ptr<CHttpFile> pStream;
        // Why the request could not even start; empty when it started.
        std::string strStartCause;
        bool bStartRetryable = false;
        // For a part asked ahead: its file's place in the plan, and its own
        // among the parts asked for that file.
        size_t nPlanFile = 0;
        size_t nPlanIndex = 0;
    };
    // The planned files (PlanTransfers), the one under way among them
    // (npos: none), and for each the parts asked ahead for it when it is
    // not on disk (computed once; bWhole false when they stop at a part the
    // catalogue does not list, or the file is on disk or cannot be had).
    struct PlannedFile {
        std::string strName;
        bool bKnown = false;
        bool bWhole = false;
        std::vector<PartToFetch> parts;
    };
    std::vector<PlannedFile> m_plan;
    std::string m_strPlanFolder;
    size_t m_nPlanCurrent = size_t(-1);
    // Requests started for planned files after the one under way, in the
    // order they will be written.
    std::deque<PartRequest> m_ahead;
    const PlannedFile& PlannedParts(size_t nFile);
    // Starts parts of the planned files after the one under way while the
    // window (nWindow requests, nInFlight of them already on their way)
    // has room.
    void StartAhead(size_t nWindow, size_t nInFlight);
    // Gives the requests on their way memory to land in: the first
    // nConnections each, those after them while kWindowExtraMemory lasts.
    void LendWithinWindow(std::deque<PartRequest>& onTheWay, size_t nConnections);
    bool LendPartBuffer(PartRequest& r);
    void DropAhead();
    // Fetches the parts, in the order given, with up to the settings' number
    // of connections at once; each is written at its offset once it passed
    // its checks, in the same order. Stops at the first part that fails
    // (after its retries). A TransferResult.
    int FetchParts(const char* pszFileName, const std::vector<PartToFetch>& parts, int fd);
    void StartPart(PartRequest& r);
    int FinishPart(PartRequest& r, int fd, int64_t& nReceived);
    // What the answer to a single file's GET must agree with: the size the
    // publisher signed, or the size the server gave when asked; -1 unknown.
    // Either is the file's size as this run knows it.
    struct SingleFileExpected {
        std::string strName;
        int64_t nSigned = -1;
        int64_t nAsked = -1;
    };
    // Why an answer is not the file asked for; empty when it may be.
    static std::string RefusedAnswer(const CHttpFile& answer, const SingleFileExpected& expected);
    int DownloadFileOnce(const std::string& strUrl, const std::string& strPath, const char* pszFileName,
                         const char* pszLocalFolder, const SingleFileExpected& expected, int64_t nCountedBefore,
                         int64_t& nReceived, bool& bShown);
    std::string PartUrl(int nEntry) const;
    std::string CatalogueUrl() const;

    bool IsEntryOf(int nEntry, const char* pszFileName) const;
    // The file's entry with that part number (the last one if several), or -1.
    int FindPart(const char* pszFileName, int32_t nPartNo) const;
    // Where part nPartNo begins: the sizes of the file's parts numbered below it.
    int64_t PartOffset(const char* pszFileName, int32_t nPartNo) const;
    int TransferSinglePart(int nEntry, const std::string& strPath);
    int TransferSplitFile(const char* pszFileName, int32_t nParts, const std::string& strPath);
    bool CutToFileTotal(FILE* pFile);
    // Whether each of the file's entries is one of the parts 1 to n, none twice.
    bool PartsLayOut(const char* pszFileName, int32_t n) const;
    // The highest part number of a file of n parts that a transfer can reach:
    // n, or less when n is beyond what the catalogue can list.
    int32_t PartsReached(int32_t n) const;
    // Bytes of the part about to be fetched that were counted already while
    // it was checked on disk, or while an attempt that broke off fetched it.
    int64_t m_nCountedAhead = 0;
    // A single file already on disk is asked for with If-Modified-Since.
    bool m_bConditionalDownload = true;
    // A single file is asked for past every cache (kPastCacheHeaders), and
    // whether the answer of the latest attempt came through one.
    bool m_bPastCache = false;
    bool m_bFileCameThroughCache = false;
    // The local file the transfer under way writes, for what a failure says.
    std::string m_strLocalPath;
    // Its folder, held open: the file is reached relative to it, never
    // through a link planted at its name. And the file's name in it.
    CFolder m_localFolder;
    std::string m_strLocalName;
    // A single file that arrived whole, under its temporary name until its
    // signature is checked.
    CWholeFile m_pendingFile;

    EngineSettings m_settings;
    EngineFailure m_lastFailure;
    bool m_bLastRetryable = false;   // of m_lastFailure
    int m_nLastRetryAfter = -1;      // its Retry-After in seconds; -1 without

    // Verification of what lies on disk: pFile (nullptr: missing) as the
    // catalogue's file, its reads counted in m_nFileBytesDone and reported,
    // the observer's cancel heard; bEveryPart as CheckCatalogueFile has it.
    struct CheckSink;
    FileCheck CheckOnDisk(FILE* pFile, const char* pszFileName, bool bEveryPart);
    // A single file of an item, under the first of names found in
    // strLocalFolder (ending with '/'), of the server folder strFolderUrl.
    ItemFileCheck CheckSingleFile(const std::string& strFolderUrl, const std::string& strLocalFolder,
                                  const std::vector<std::string>& names, const std::string& strDownloadFolder);
    // The sizes the server gave when asked, by URL: what a single file's
    // download must agree with, and what a file answered 304 Not Modified
    // is judged whole by without asking its size once more.
    std::map<std::string, int64_t> m_askedSizes;
    // The size the server gives strUrl, as QueryRemoteSize, with the
    // answer's Last-Modified (empty without).
    int64_t QueryRemoteFile(const std::string& strUrl, std::string* pstrLastModified);

    // Reads netsetup.lib.sig beside the catalogue and checks it:
    // ENGINE_STARTED, ENGINE_NOT_SIGNED or ENGINE_CONNECTION_LOST.
    int ReadManifest();
    // What DownloadFile returns for a single file that arrived whole at
    // strPath: DOWNLOAD_COMPLETE when it is signed so (or nothing is
    // checked), else DOWNLOAD_DAMAGED once it is removed and the observer
    // told.
    int CheckSignedDownload(const std::string& strFolderUrl, const char* pszFileName, const std::string& strPath);
    // With a manifest, the size of an item's single file as the manifest
    // gives it under the name the size is asked for; nFailure when it lists
    // no such name.
    int64_t SignedItemSize(const DownloadItemInfo& item, int64_t nFailure) const;

    // Remote size queries. StartSizeQuery sends the HEAD (with bHead false,
    // the GET) and returns at once, or ends the query when the request cannot
    // be made; AnswerSizeQuery waits for the answer, asks again with a GET
    // where the HEAD gives no size, and ends the query. An ended query keeps
    // the LastFailure it would have left, which TakeFailureOf makes the
    // engine's.
    struct SizeQuery;
    void StartSizeQuery(SizeQuery& q, bool bHead);
    void AnswerSizeQuery(SizeQuery& q);
    void EndSizeQuery(SizeQuery& q, int64_t nSize);
    void TakeFailureOf(const SizeQuery& q);
    // The item's size when it costs no request (from the catalogue or the
    // signed manifest, or the failure of an unknown item): true with nSize.
    // False for an item whose size the server gives, with the URL to ask.
    bool ItemSizeWithoutRequest(uint32_t nItem, int64_t& nSize, std::string& strUrl) const;

    bool IsCancelled() const { return m_pObserver->IsCancelled(); }
    int ReportFileProgress(int nBytes);
    void ShowCurrentFile(const char* pszFileName, const char* pszFolder);

    std::vector<CatalogueEntry> m_decoded;  // the entries, decoded from m_pCatalogue
    std::vector<PartBuffer> m_freePartBuffers;
    // Memory of at least nSize bytes, from those kept or new; false when
    // there is not enough.
    bool TakePartBuffer(PartBuffer& buffer, size_t nSize);
};

// The LanguageMask of the language files the catalogue lists; adds one to
// *pnCount for each language found. Each language counts once, however
// many entries carry its file name.
uint32_t ScanCatalogueLanguages(const CatalogueView* pView, unsigned* pnCount);
