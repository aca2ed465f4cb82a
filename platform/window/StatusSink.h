// What the download engine needs of the status window: progress reports, the
// cancel flag, and the dialog's texts (1042 current file, 1045 destination
// folder) with UpdateWindow. The status window of ui/ implements it, so the
// engine does not depend on the user interface.
#pragma once

#include "Window.h"

#include <atomic>

class CStatusSink : public CDialog {
public:
    using CDialog::CDialog;
    // nBytes just processed; dPercent of the current file. Returns -1 when
    // the user has confirmed the abort, else the file bar's previous position.
    virtual int ReportProgress(int nBytes, double dPercent) = 0;

    // Set by the window thread when the user confirms the abort; read and
    // cleared by the engine on the worker thread.
    std::atomic<int> m_bCancel{0};
};
