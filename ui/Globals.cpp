#include "ui/Globals.h"

unsigned g_nLanguageCount = 0;
HANDLE g_hWorker = nullptr;
