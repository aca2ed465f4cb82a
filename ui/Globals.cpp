/*
 * Defines the state shared by the download job and its dialogs. ResetJobGlobals repeats each
 * initial value given here, so a changed default must change in both places.
 */
#include "ui/Globals.h"

CDownloadEngine* g_pEngine = nullptr;
const CatalogueView* g_pCatalogue = nullptr;
CStatusDlg* g_pStatusDlg = nullptr;
HANDLE g_hWorker = nullptr;
uint32_t g_nItems = 0;
char g_chLanguage = 'E';
uint32_t g_nLanguageMask = 0;
unsigned g_nLanguageCount = 0;
int g_bAcad2004Files = 0;

void ResetJobGlobals()
{
    g_pEngine = nullptr;
    g_pCatalogue = nullptr;
    g_pStatusDlg = nullptr;
    g_hWorker = nullptr;
    g_nItems = 0;
    g_chLanguage = 'E';
    g_nLanguageMask = 0;
    g_nLanguageCount = 0;
    g_bAcad2004Files = 0;
}
