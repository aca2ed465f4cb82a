// The job description and the objects the start-up hands to the download job.
// All are written by the main thread before the worker exists and only read
// afterwards. g_nLanguageCount and g_hWorker live with the dialogs
// (ui/Globals.h), which read them.
#pragma once

#include "engine/Catalogue.h"
#include "platform/system/WinTypes.h"
#include "ui/Globals.h"

#include <cstdint>

class CDownloadEngine;
class CStatusDlg;

extern CDownloadEngine* g_pEngine;         // owned by the application object
extern const CatalogueView* g_pCatalogue;  // the engine's catalogue, for the language scan
extern CStatusDlg* g_pStatusDlg;           // the status window; deletes itself when destroyed
extern uint32_t g_nItems;                  // DownloadItem bits of the job
extern char g_chLanguage;                  // LanguageLetter of the job, 'E' unless chosen otherwise
extern uint32_t g_nLanguageMask;           // LanguageMask of the languages the catalogue offers
extern int g_bAcad2004Files;               // also fetch the AutoCAD 2004 data file (0 or 1)

// Puts every global of the job, including g_nLanguageCount and g_hWorker,
// back to its value at program start. A program runs the start-up once;
// tests and the unattended mode that run it again call this first. It does
// not delete anything: the owners have done that.
void ResetJobGlobals();
