// The engine's news in the interactive program's windows: the connecting
// notice while the catalogue is read, the status window's current file and
// folder, its progress and Cancel, and the "Transfer Error" box.
#pragma once

#include "engine/EngineObserver.h"

#include <memory>
#include <string>

class CConnectingDlg;
class CStatusDlg;

class CWindowEngineObserver : public CEngineObserver {
public:
    CWindowEngineObserver();
    ~CWindowEngineObserver() override;

    // The status window the transfers report to; set before the worker
    // starts, nullptr before there is one.
    void SetStatusWindow(CStatusDlg* pStatus) { m_pStatus = pStatus; }

    void ConnectingStarted() override;
    void ConnectingEnded() override;
    // The file into control 1042, the folder into 1045, painted at once.
    void FileStarted(const char* pszFileName, const char* pszFolder) override;
    // The status window's time left counts what a check finds on disk as
    // found, not fetched.
    void CheckStarted(const char* pszFileName) override;
    void CheckEnded(const char* pszFileName, bool bComplete) override;
    int ReportProgress(int nBytes, double dPercent) override;
    void Received(int nBytes) override;
    bool IsCancelled() const override;
    void ClearCancel() override;
    // TransferErrorText with the cause in a box with the caption "Transfer
    // Error" and OK.
    void TransferFailed(int nResult, const char* pszFileName, const EngineFailure& failure) override;

    // The text of a failed transfer: string 11 with the result and the name.
    static std::string TransferErrorText(int nResult, const char* pszFileName);
    // The same with the failure's "URL: cause" on a line of its own after a
    // blank one (nothing more when the failure is empty).
    static std::string TransferErrorText(int nResult, const char* pszFileName, const EngineFailure& failure);

private:
    CStatusDlg* m_pStatus = nullptr;
    std::unique_ptr<CConnectingDlg> m_pConnecting;
};
