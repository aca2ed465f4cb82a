#include "job/JobTexts.h"

#include "archive/PakExtractor.h"
#include "job/StartUp.h"
#include "items/Items.h"
#include "platform/system/Ascii.h"
#include "platform/system/Launch.h"
#include "platform/system/System.h"

#include <utility>
#include <vector>

std::string ItemDescription(const DownloadItemInfo* pItem)
{
    if (pItem == nullptr)
        return "a file";
    switch (pItem->nKind) {
    case ItemKind::Product:
        return "the product package";
    case ItemKind::Manual:
        return "the manual";
    case ItemKind::Driver:
        break;
    }
    return std::string("the Gridbind driver for ") + pItem->pszLabel;
}

std::string UnpackProblemText(int nResult)
{
    switch (nResult) {
    case PAK_CANNOT_OPEN: return "the archive could not be opened";
    case PAK_NOT_PAK: return "the file is not a package archive";
    case PAK_TRUNCATED: return "the archive ends too early";
    case PAK_DAMAGED: return "the archive is damaged";
    case PAK_NOT_WRITTEN:
        return "a file could not be written (its name may be refused, the disk full, or the path too long)";
    case PAK_MISSING_MEMBER: return "the package holds no setup.exe";
    default: return "it could not be unpacked";
    }
}

std::string StartProblemText(int nResult, bool bFolder)
{
    if (bFolder)
        return "No program to open folders was found on this computer (xdg-open, of the package xdg-utils).";
    switch (static_cast<UINT>(nResult)) {
    case WINEXEC_BAD_FORMAT:
        return "It is a Windows program, and running Windows programs needs wine, which is not installed on this "
               "computer. Install it (for example with: sudo apt install wine) and start the program again.";
    case WINEXEC_FILE_NOT_FOUND:
    case WINEXEC_PATH_NOT_FOUND:
        return "The file, or a program needed to start it, was not found.";
    case WINEXEC_ACCESS_DENIED:
        return "The file may not be run.";
    default:
        return StrFormat("The system could not start it (error %d).", nResult);
    }
}

std::string FillJobText(const std::string& strTemplate, const JobMessage& message, const char* pszSetting)
{
    const char* pszInstaller = message.pItem != nullptr && message.pItem->pszRemoteName != nullptr
                                   ? message.pItem->pszRemoteName
                                   : "";
    const std::vector<std::pair<const char*, std::string>> fields = {
        // Folders and paths come from settings and the file system: shown
        // with their control characters escaped.
        {"{folder}", DisplayText(message.strFolder)},
        {"{path}", DisplayText(message.strPath)},
        {"{problem}", DisplayText(message.strProblem)},
        {"{max}", std::to_string(message.nMaxLength)},
        {"{result}", std::to_string(message.nResult)},
        {"{installer}", pszInstaller},
        {"{INSTALLER}", AsciiUpperCopy(pszInstaller)},
        {"{label}", message.pItem != nullptr ? message.pItem->pszLabel : ""},
        {"{item}", ItemDescription(message.pItem)},
        {"{Item}", AsciiUpper(ItemDescription(message.pItem)[0]) + ItemDescription(message.pItem).substr(1)},
        {"{setting}", pszSetting != nullptr ? pszSetting : ""},
        {"{pak-why}", UnpackProblemText(message.nResult)},
        {"{start-why}", StartProblemText(message.nResult, false)},
        {"{open-why}", StartProblemText(message.nResult, true)},
    };
    std::string strText;
    for (size_t i = 0; i < strTemplate.size();) {
        bool bField = false;
        if (strTemplate[i] == '{') {
            for (const auto& [pszName, strValue] : fields) {
                const std::string strName = pszName;
                if (strTemplate.compare(i, strName.size(), strName) == 0) {
                    strText += strValue;
                    i += strName.size();
                    bField = true;
                    break;
                }
            }
        }
        if (!bField)
            strText += strTemplate[i++];
    }
    return strText;
}

std::string StartupFailureWords(int nResult, const std::string& strKeyProblem, const ReleaseRefusal& release,
                                const char* pszRunAgain)
{
    switch (StartupFailureOf(nResult)) {
    case StartupFailure::NotSigned:
        return "The download server's files are not signed by the publisher. Nothing was downloaded.";
    case StartupFailure::OlderRelease:
        return StrFormat("The download server's files are older than the release already seen: serial %llu, seen "
                         "%llu. Nothing was downloaded.",
                         static_cast<unsigned long long>(release.nSerial),
                         static_cast<unsigned long long>(release.nSeenSerial));
    case StartupFailure::ExpiredRelease:
        return "The download server's files expired on " + release.strExpires +
               ": the server may be holding back newer ones. Nothing was downloaded.";
    case StartupFailure::Version1Release:
        return StrFormat("The download server's files carry no release serial (manifest format 1), but a release "
                         "with one was already seen: serial %llu. Nothing was downloaded.",
                         static_cast<unsigned long long>(release.nSeenSerial));
    case StartupFailure::ReleaseStateUnreadable:
        return "DOrevid cannot read its record of the releases already seen:\n" + release.strStateFile + ": " +
               release.strProblem + "\nRemove the file to start afresh. Nothing was downloaded.";
    case StartupFailure::KeyUnusable:
        return strKeyProblem + "\nNothing was downloaded.";
    case StartupFailure::ServerStructure:
        return StrFormat("Error %d: The directory structure on the FTP server is not correct.\n"
                         "Please try again later and inform Harvane.",
                         nResult);
    case StartupFailure::NotConnected:
        break;
    }
    return StrFormat("Error %d: Your computer is not connected to the Internet.\n"
                     "Please establish a connection and %s.",
                     nResult, pszRunAgain);
}
