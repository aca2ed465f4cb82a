// The download status window (template 130): the step, the current file and
// folder, per-file and overall progress, the time left, and Cancel. It is the
// application's main window while the job runs and deletes itself when
// destroyed.
//
// ReportProgress is called by the worker for every block the engine handles.
// It computes what the window shows on the calling thread and publishes it in
// atomics; the window thread paints the latest state, with at most one
// repaint request queued at a time. Every other call waits for the window
// thread as usual.
#pragma once

#include "platform/system/System.h"
#include "platform/window/Window.h"
#include "ui/TimeLeft.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CStatusDlg : public CDialog {
public:
    CStatusDlg();
    ~CStatusDlg() override;

    // Both bars get the range lower..upper (each must fit in 16 bits).
    void SetRange(int nLower, int nUpper);
    void SetTotalBytes(int64_t nTotalBytes);
    // -1 when the user confirmed the abort, else the file bar's previous position.
    virtual int ReportProgress(int nBytes, double dPercent);
    // "Downloading file %d of %d :" into 1046.
    void SetStep(int nStep, int nSteps);
    // Worker thread, as ReportProgress: a check of what lies on disk starts
    // or ends (what is reported meanwhile was found, not fetched), and
    // bytes came from the server. The time left is estimated from what
    // this run fetched.
    void CheckStarted();
    void CheckEnded();
    void ReportReceived(int nBytes);

    int m_nRangeLower;
    int m_nRangeUpper;
    // Set by the window thread when the user confirms the abort; read and
    // cleared by the download on the worker thread.
    std::atomic<int> m_bCancel{0};
    CProgressCtrl m_ctlOverallProgress;
    CProgressCtrl m_ctlFileProgress;
    HICON m_hIcon;
    int64_t m_nTotalBytes;
    int64_t m_nBytesDone;
    CTime m_timeStart;
    DWORD m_dwLastEtaTick;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void PostNcDestroy() override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnClose() override;

    DECLARE_MESSAGE_MAP()

private:
    struct ShownState;
    void PublishShown();
    // Window thread: brings the controls up to the last published state.
    void PaintShown();

    std::shared_ptr<ShownState> m_pShown;  // shared with queued repaint requests
    int m_nFilePos = 0;                    // the file bar's position, as the worker last set it
    std::string m_strCaption;              // string 9
    CTimeLeftEstimate m_timeLeft;          // worker thread

    // Window thread: destroys the window once the job has ended and none of
    // this window's handlers is running (OnCancel's question may be open),
    // looking again every so often until then. Never waits.
    void CloseWhenIdle();
    // Window thread: the caption "25.0 % Download Status", changed at most
    // a few times a second (bFinal: at once, as the job's end).
    void ShowCaption(const std::string& strCaption, bool bFinal);
    std::string m_strShownCaption;
    std::string m_strPendingCaption;
    DWORD m_dwCaptionTick = 0;
    bool m_bCaptionPending = false;
    bool m_bCloseRequested = false;  // a close came (the user's, or the job's at its end)
    bool m_bCloseLookPending = false;
    bool m_bDestroying = false;
    int m_nHandlerDepth = 0;         // handlers of this window on the window thread's stack
};
