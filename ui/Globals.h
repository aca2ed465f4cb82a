// Globals of the job that the dialogs read. They are written by the start-up
// on the main thread before any dialog is shown and before the worker exists.
#pragma once

#include "platform/system/System.h"

// Number of languages the catalogue offers; the selection dialog's OK button
// reads "&Finish" when it is exactly 1 (no language page follows).
extern unsigned g_nLanguageCount;

// The download job's worker thread; the status window waits for it to end
// before it closes. nullptr while there is no worker.
extern HANDLE g_hWorker;
