// The job's shared state: the job description and the objects the start-up
// hands to the download job and to the dialogs. All are written by the main
// thread before the worker exists and only read afterwards.
#pragma once

#include "platform/system/System.h"

#include <cstdint>

class CDownloadEngine;
class CStatusDlg;
struct CatalogueView;

extern CDownloadEngine* g_pEngine;         // owned by the application object
extern const CatalogueView* g_pCatalogue;  // the engine's catalogue, for the language scan
extern CStatusDlg* g_pStatusDlg;           // the status window; deletes itself when destroyed
// The download job's worker thread; the status window waits for it to end
// before it closes. nullptr while there is no worker.
extern HANDLE g_hWorker;
extern uint32_t g_nItems;                  // DownloadItem bits of the job
extern char g_chLanguage;                  // LanguageLetter of the job, 'E' unless chosen otherwise
extern uint32_t g_nLanguageMask;           // LanguageMask of the languages the catalogue offers
// Number of languages the catalogue offers; the selection dialog's OK button
// reads "&Finish" when it is exactly 1 (no language page follows).
extern unsigned g_nLanguageCount;
extern int g_bAcad2004Files;               // also fetch the AutoCAD 2004 data file (0 or 1)

// Puts every global of the job back to its value at program start. A program
// runs the start-up once; tests and the command-line modes that run it again
// call this first. It does not delete anything: the owners have done that.
void ResetJobGlobals();
