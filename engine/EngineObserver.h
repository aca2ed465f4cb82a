// What the download engine tells the world while it works: the connecting
// notice while it reads the catalogue, the file a transfer is working on,
// progress with the user's answer to it, a request made again after it
// broke off, and a failed transfer with its cause. The engine
// knows no window: the interactive program turns these into its connecting
// notice, status window and "Transfer Error" box; a run without windows
// prints them.
//
// Every call but those of the construction comes from the worker thread that
// runs the transfers.
#pragma once

#include "platform/system/System.h"

#include <string>

// Why the engine's latest request or transfer failed.
struct EngineFailure {
    std::string strUrl;    // what was asked for from the server
    // In words: "HTTP 404 Not Found", "connection refused", "not a catalogue
    // (bad checksum)", "cannot write /path: No space left on device".
    std::string strCause;

    bool Empty() const { return strCause.empty(); }
    // "URL: cause" (the cause alone without a URL); "" when empty. A
    // password in the URL is masked and control characters are escaped.
    std::string Text() const
    {
        return strUrl.empty() || Empty() ? DisplayText(strCause) : DisplayUrl(strUrl) + ": " + DisplayText(strCause);
    }
};

class CEngineObserver {
public:
    virtual ~CEngineObserver() = default;

    // The engine connects and reads the catalogue; ConnectingEnded follows
    // once the read is over, whatever its result.
    virtual void ConnectingStarted() {}
    virtual void ConnectingEnded() {}

    // A transfer begins: the file's name and the local folder as the user
    // should see it (without a closing separator).
    virtual void FileStarted(const char* /*pszFileName*/, const char* /*pszFolder*/) {}

    // The file of the transfer under way is checked on disk (its progress
    // reports meanwhile count what is read back); CheckEnded says whether it
    // was complete, so that nothing of it is fetched.
    virtual void CheckStarted(const char* /*pszFileName*/) {}
    virtual void CheckEnded(const char* /*pszFileName*/, bool /*bComplete*/) {}

    // nBytes just handled of the current file, dPercent of that file done.
    // Returns -1 when the user has confirmed the abort, anything else to go on.
    virtual int ReportProgress(int /*nBytes*/, double /*dPercent*/) { return 0; }
    // nBytes came from the server for the transfer under way: what the
    // network carried, also where the progress had already counted those
    // bytes while a damaged file was checked, or an attempt broke off.
    virtual void Received(int /*nBytes*/) {}

    // The user's abort: asked between blocks and while the network is
    // waited on, from any thread; cleared by a single-file download once it
    // has stopped, so that the abort ends only that download.
    virtual bool IsCancelled() const { return false; }
    virtual void ClearCancel() {}

    // A request that failed as pszCause says is made again from its start
    // in dSeconds: retry nRetry of nRetries for pszUrl. A cancel during the
    // wait ends it at once.
    virtual void RetryScheduled(const char* /*pszUrl*/, const char* /*pszCause*/, int /*nRetry*/,
                                int /*nRetries*/, double /*dSeconds*/)
    {
    }

    // A multi-part transfer failed with nResult (a TransferResult) for the
    // file as it was asked for, for the reason in failure. The transfer
    // returns once this has returned.
    virtual void TransferFailed(int /*nResult*/, const char* /*pszFileName*/, const EngineFailure& /*failure*/) {}

    // A piece of the archive extractor's progress text ("Extracting file
    // setup.exe ... ", "done\n"); by default it goes to standard output.
    virtual void UnpackText(const char* pszText);
};
