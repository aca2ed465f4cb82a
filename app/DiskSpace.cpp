/*
 * Compares the free space of a folder with the size of a job and asks the user when it is too
 * small. ConfirmDiskSpace works out the total and the temporary folder, then passes both to
 * ConfirmDiskSpaceIn, which asks only when a shortage is certain.
 */
#include "app/DiskSpace.h"

#include "ui/Globals.h"
#include "engine/DownloadEngine.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"

#include <sys/statvfs.h>

#include <string>

std::string FormatByteSize(int64_t nBytes)
{
    const double d = static_cast<double>(nBytes);
    if (nBytes < 1024)
        return StrFormat("%lld bytes", static_cast<long long>(nBytes));
    if (nBytes < (int64_t{1} << 20))
        return StrFormat("%.1f KB", d / 1024.0);
    if (nBytes < (int64_t{1} << 30))
        return MegabyteText(nBytes);
    return StrFormat("%.1f GB", d / 1073741824.0);
}

int64_t GetFreeDiskSpace(const char* pszFolder)
{
    struct statvfs st {};
    if (pszFolder == nullptr || statvfs(pszFolder, &st) != 0)
        return -1;
    // f_bavail counts blocks of f_frsize bytes. The product is capped so that a huge file system
    // does not turn negative, which would read as "unknown".
    const unsigned long long nFree = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    return nFree > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(nFree);
}

BOOL ConfirmDiskSpaceIn(const char* pszFolder, int64_t nJobBytes)
{
    if (nJobBytes <= 0)
        return TRUE;
    // The job's bytes and a tenth more for the unpacked archive's overhead
    // and whatever else is written meanwhile.
    const int64_t nNeeded = nJobBytes > INT64_MAX / 11 * 10 ? INT64_MAX : nJobBytes + nJobBytes / 10;
    // A job of 1000 bytes needs 1100; near the top of the range nNeeded is held at INT64_MAX
    // instead of overflowing.
    const int64_t nFree = GetFreeDiskSpace(pszFolder);
    if (nFree < 0 || nFree >= nNeeded)
        return TRUE;

    // pszFolder is not null here, because GetFreeDiskSpace gives -1 for null. The root folder
    // keeps its slash.
    std::string strFolder = pszFolder;
    if (strFolder.size() > 1 && strFolder.back() == '/')
        strFolder.pop_back();
    const std::string strText =
        StrFormat("There is not enough free disk space in %s:\n%s needed, %s free.\n\nDo you want to continue anyway?",
                  strFolder.c_str(), FormatByteSize(nNeeded).c_str(), FormatByteSize(nFree).c_str());
    return MessageBox(nullptr, strText.c_str(), AfxGetAppName(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

BOOL ConfirmDiskSpace(int64_t nSelectionTotal)
{
    int64_t nTotal = nSelectionTotal;
    if (g_bAcad2004Files && g_pEngine)
        nTotal += g_pEngine->GetItemSize(ITEM_ACAD2004_DATA);
    char szTemp[260] = "";
    const DWORD nLength = GetTempPath(sizeof szTemp, szTemp);
    if (nLength == 0 || nLength >= sizeof szTemp)
        return TRUE;  // the job reports a folder it cannot use by itself
    return ConfirmDiskSpaceIn(szTemp, nTotal);
}
