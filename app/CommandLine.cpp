#include "app/CommandLine.h"

#include "app/Unattended.h"
#include "engine/Items.h"
#include "platform/system/Ascii.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>


namespace {

// Builds the list from g_downloadItems when a message needs it, so the error texts follow the item
// table without a change here.
std::string ItemKeyList()
{
    std::string s;
    for (const DownloadItemInfo& item : g_downloadItems) {
        if (!s.empty())
            s += ", ";
        s += item.pszKey;
    }
    return s;
}

// Adds the keys of one --items value ("product,manual").
bool AddItems(const std::string& strValue, uint32_t& nItems, std::string& strError)
{
    // Empty pieces between commas are skipped, so "product,,manual" is accepted. The bits are ORed
    // into nItems: a second --items adds to the first, and a repeated key changes nothing. When a
    // key is unknown, the bits of the keys before it are already set, so nItems must not be used
    // after false.
    size_t nStart = 0;
    bool bAny = false;
    for (;;) {
        const size_t nComma = strValue.find(',', nStart);
        // For "product,manual" the first comma is at 7 and the piece is 7 characters long. The
        // second search, from 8, finds no comma, and npos as the count takes the rest.
        const std::string strKey = strValue.substr(nStart, nComma == std::string::npos ? std::string::npos : nComma - nStart);
        if (!strKey.empty()) {
            const DownloadItemInfo* pItem = FindDownloadItemByKey(strKey);
            if (pItem == nullptr) {
                strError = "unknown item '" + strKey + "' (the items are " + ItemKeyList() + ")";
                return false;
            }
            nItems |= pItem->nItem;
            bAny = true;
        }
        if (nComma == std::string::npos)
            break;
        // At most the length of strValue, where find and substr are still valid: "product," gives
        // 8, then one empty piece, and the loop ends.
        nStart = nComma + 1;
    }
    // Reached for a value such as "" or ",", which has no piece that names an item.
    if (!bAny) {
        strError = "--items needs at least one item (" + ItemKeyList() + ")";
        return false;
    }
    return true;
}

bool IsHttpUrl(const std::string& s)
{
    return (s.rfind("http://", 0) == 0 && s.size() > 7) || (s.rfind("https://", 0) == 0 && s.size() > 8);
}

// The folder as an absolute path, so that the paths the job announces and
// starts do not depend on the working folder.
std::string AbsoluteFolder(const std::string& strFolder)
{
    // An absolute path is returned as it was typed. No path is normalised here, so "../x" in
    // /home/u becomes "/home/u/../x". The path need not exist, and it may name a file as well:
    // --signing-key uses this too.
    if (!strFolder.empty() && strFolder[0] == '/')
        return strFolder;
    std::vector<char> cwd(4096);
    // Without a working folder to put in front, or with one that does not fit the buffer, the
    // relative path is returned unchanged.
    if (getcwd(cwd.data(), cwd.size()) == nullptr)
        return strFolder;
    std::string s = cwd.data();
    // The working folder "/" already ends with the separator; the others need one added.
    if (s.empty() || s.back() != '/')
        s += '/';
    return s + strFolder;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLineOptions& options, std::string& strError)
{
    options = CommandLineOptions{};
    bool bList = false, bUnattended = false, bHelp = false, bVersion = false;
    // Options that only mean something for a download, for the message when
    // they come with --list.
    std::string strDownloadOption;

    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        std::string strValue;
        bool bHasValue = false;
        if (strArg.rfind("--", 0) == 0) {
            const size_t nEquals = strArg.find('=');
            if (nEquals != std::string::npos) {
                strValue = strArg.substr(nEquals + 1);
                strArg.erase(nEquals);
                bHasValue = true;
            }
        }
        // The value of an option that takes one: after '=' or the next argument.
        auto TakeValue = [&](std::string& strOut) {
            if (bHasValue) {
                strOut = strValue;
                return true;
            }
            if (i + 1 >= argc) {
                strError = strArg + " needs a value";
                return false;
            }
            strOut = argv[++i];
            return true;
        };
        auto NoValue = [&] {
            if (bHasValue) {
                strError = strArg + " takes no value";
                return false;
            }
            return true;
        };

        if (strArg == "--help" || strArg == "-h") {
            if (!NoValue())
                return false;
            bHelp = true;
        } else if (strArg == "--version") {
            if (!NoValue())
                return false;
            bVersion = true;
        } else if (strArg == "--list") {
            if (!NoValue())
                return false;
            bList = true;
        } else if (strArg == "--unattended") {
            if (!NoValue())
                return false;
            bUnattended = true;
        } else if (strArg == "--items") {
            std::string strItems;
            if (!TakeValue(strItems) || !AddItems(strItems, options.nItems, strError))
                return false;
            strDownloadOption = strArg;
        } else if (strArg == "--language") {
            std::string strLetter;
            if (!TakeValue(strLetter))
                return false;
            if (strLetter.size() != 1 || !std::isalpha(static_cast<unsigned char>(strLetter[0]))) {
                strError = "--language takes one letter (see --list), not '" + strLetter + "'";
                return false;
            }
            options.chLanguage = AsciiUpper(strLetter[0]);
            strDownloadOption = strArg;
        } else if (strArg == "--acad2004") {
            if (!NoValue())
                return false;
            options.bAcad2004 = true;
            strDownloadOption = strArg;
        } else if (strArg == "--run-installers") {
            if (!NoValue())
                return false;
            options.bRunInstallers = true;
            strDownloadOption = strArg;
        } else if (strArg == "--temp") {
            std::string strFolder;
            if (!TakeValue(strFolder))
                return false;
            if (strFolder.empty()) {
                strError = "--temp needs a folder";
                return false;
            }
            options.strTemp = AbsoluteFolder(strFolder);
            if (options.strTemp.back() != '/')
                options.strTemp += '/';
            strDownloadOption = strArg;
        } else if (strArg == "--server") {
            if (!TakeValue(options.strServer))
                return false;
            if (!IsHttpUrl(options.strServer)) {
                strError = "--server needs an http:// or https:// URL, not '" + options.strServer + "'";
                return false;
            }
        } else if (strArg.rfind("-", 0) == 0) {
            strError = "unknown option '" + strArg + "'";
            return false;
        } else {
            strError = "unexpected argument '" + strArg + "'";
            return false;
        }
    }

    if (bHelp) {
        options.nMode = CommandMode::Help;
        return true;
    }
    if (bVersion) {
        options.nMode = CommandMode::Version;
        return true;
    }
    if (bList && bUnattended) {
        strError = "--list and --unattended cannot be combined";
        return false;
    }
    if (bList) {
        if (!strDownloadOption.empty()) {
            strError = strDownloadOption + " belongs to --unattended, not to --list";
            return false;
        }
        options.nMode = CommandMode::List;
        return true;
    }
    if (bUnattended) {
        if (options.nItems == 0) {
            strError = "--unattended needs --items (" + ItemKeyList() + ")";
            return false;
        }
        options.nMode = CommandMode::Unattended;
        return true;
    }
    strError = "say what to do: --list, --unattended, --help or --version";
    return false;
}

std::string UsageText()
{
    return "Usage: DOrevid                        the interactive downloader\n"
           "       DOrevid --list [--server URL]\n"
           "       DOrevid --unattended --items KEY[,KEY...] [--language LETTER] [--acad2004]\n"
           "               [--run-installers] [--temp DIR] [--server URL]\n"
           "       DOrevid --help | --version\n"
           "\n"
           "Downloads the QD Duoplan product package, its manual and the Gridbind driver\n"
           "installers for AutoCAD without any window, for scripted installs.\n"
           "\n"
           "  --list             connect, then print the items with their sizes and the\n"
           "                     languages the server offers\n"
           "  --unattended       download the items of --items\n"
           "  --items KEY,...    product, manual, drv2000 (AutoCAD 2000(i)/2002), drv2004,\n"
           "                     drvr14, drvr13, lt2004, lt2002, lt2000, lt9798\n"
           "  --language LETTER  language of the product and the manual, as --list shows\n"
           "                     it (default E); not used for driver installers\n"
           "  --acad2004         with product: also the AutoCAD 2004 data file\n"
           "  --run-installers   start the downloaded driver installers and the product's\n"
           "                     setup program; without it they are only announced\n"
           "  --temp DIR         download folder (default $DOREVID_TEMP, else\n"
           "                     $XDG_CACHE_HOME/DOrevid/ or ~/.cache/DOrevid/)\n"
           "  --server URL       the server's base URL (default $DOREVID_SERVER, else the\n"
           "                     built-in one)\n"
           "\n"
           "Exit codes: 0 done; 2 bad arguments; 3 start-up failure (no connection, a\n"
           "damaged catalogue, an unusable download folder); 4 a transfer failed, or\n"
           "the package did not unpack; 5 a file is not on the server; 6 cancelled by\n"
           "SIGINT or SIGTERM (a new run resumes where this one stopped).\n";
}

std::string VersionText()
{
    return std::string("DOrevid ") + DOREVID_VERSION + "\n";
}

int RunCommandLine(int argc, char** argv)
{
    CommandLineOptions options;
    std::string strError;
    if (!ParseCommandLine(argc, argv, options, strError)) {
        std::fprintf(stderr, "DOrevid: %s\n\n%s", strError.c_str(), UsageText().c_str());
        return EXIT_BAD_ARGUMENTS;
    }
    switch (options.nMode) {
    case CommandMode::Help:
        std::fputs(UsageText().c_str(), stdout);
        return EXIT_DONE;
    case CommandMode::Version:
        std::fputs(VersionText().c_str(), stdout);
        return EXIT_DONE;
    case CommandMode::List:
        return RunList(options);
    case CommandMode::Unattended:
        return RunUnattended(options);
    }
    return EXIT_BAD_ARGUMENTS;
}
