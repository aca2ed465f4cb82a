#include "cli/CommandLine.h"

#include "cli/CommandResult.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "job/StartUp.h"
#include "engine/DownloadEngine.h"
#include "items/Items.h"
#include "platform/system/Ascii.h"
#include "platform/system/System.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>


namespace {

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
    size_t nStart = 0;
    bool bAny = false;
    for (;;) {
        const size_t nComma = strValue.find(',', nStart);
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
        nStart = nComma + 1;
    }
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
    if (!strFolder.empty() && strFolder[0] == '/')
        return strFolder;
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) == nullptr)
        return strFolder;
    std::string s = cwd.data();
    if (s.empty() || s.back() != '/')
        s += '/';
    return s + strFolder;
}

}  // namespace

int64_t ParseRate(const std::string& strRate)
{
    if (strRate.empty())
        return -1;
    char* pEnd = nullptr;
    const double dValue = std::strtod(strRate.c_str(), &pEnd);
    if (pEnd == strRate.c_str() || !(dValue > 0.0))
        return -1;
    double dFactor = 1.0;
    const std::string strUnit = pEnd;
    if (strUnit == "K" || strUnit == "k")
        dFactor = 1024.0;
    else if (strUnit == "M" || strUnit == "m")
        dFactor = 1048576.0;
    else if (!strUnit.empty())
        return -1;
    const double dBytes = dValue * dFactor;
    if (dBytes < 1.0 || dBytes > 9.0e15)
        return -1;
    return static_cast<int64_t>(dBytes);
}

int ParseRetries(const std::string& strRetries)
{
    if (strRetries.empty() || strRetries.size() > 3 ||
        strRetries.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int n = std::atoi(strRetries.c_str());
    return n <= 100 ? n : -1;
}

int64_t ParseSeconds(const std::string& strSeconds)
{
    if (strSeconds.empty() || strSeconds.find_first_not_of("0123456789.") != std::string::npos)
        return -1;
    char* pEnd = nullptr;
    const double dSeconds = std::strtod(strSeconds.c_str(), &pEnd);
    if (*pEnd != '\0' || !(dSeconds >= 0.1) || dSeconds > 86400.0)
        return -1;
    return static_cast<int64_t>(dSeconds * 1000.0 + 0.5);
}

bool ParseCommandLine(int argc, char** argv, CommandLineOptions& options, std::string& strError)
{
    options = CommandLineOptions{};
    bool bList = false, bUnattended = false, bVerify = false, bHelp = false, bVersion = false;
    bool bOptionsEnded = false;
    // Options of a job (--items, --temp, ...), which --list does not take,
    // and options that shape a download (--limit-rate, --connections,
    // --retries, --run-installers), which only --unattended takes: for the
    // message when they come with another mode.
    std::string strDownloadOption;
    std::string strTransferOption;

    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        std::string strValue;
        bool bHasValue = false;
        if (bOptionsEnded) {
            strError = "unexpected argument '" + strArg + "'";
            return false;
        }
        if (strArg == "--") {
            bOptionsEnded = true;
            continue;
        }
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
        } else if (strArg == "--verify") {
            if (!NoValue())
                return false;
            bVerify = true;
        } else if (strArg == "--quiet" || strArg == "-q") {
            if (!NoValue())
                return false;
            options.bQuiet = true;
        } else if (strArg == "--json") {
            if (!NoValue())
                return false;
            options.bJson = true;
        } else if (strArg == "--limit-rate") {
            std::string strRate;
            if (!TakeValue(strRate))
                return false;
            options.nLimitRate = ParseRate(strRate);
            if (options.nLimitRate < 0) {
                strError = "--limit-rate takes a rate such as 500K or 2M, not '" + strRate + "'";
                return false;
            }
            strTransferOption = strArg;
        } else if (strArg == "--retries") {
            std::string strRetries;
            if (!TakeValue(strRetries))
                return false;
            options.nRetries = ParseRetries(strRetries);
            if (options.nRetries < 0) {
                strError = "--retries takes a number from 0 to 100, not '" + strRetries + "'";
                return false;
            }
            strTransferOption = strArg;
        } else if (strArg == "--connections") {
            std::string strConnections;
            if (!TakeValue(strConnections))
                return false;
            options.nConnections = ParseConnections(strConnections);
            if (options.nConnections < 0) {
                strError = StrFormat("--connections takes a number from 1 to %d, not '%s'", kMaxConnections,
                                     strConnections.c_str());
                return false;
            }
            strTransferOption = strArg;
        } else if (strArg == "--connect-timeout" || strArg == "--stall-timeout") {
            std::string strSeconds;
            if (!TakeValue(strSeconds))
                return false;
            const int64_t nMs = ParseSeconds(strSeconds);
            if (nMs < 0) {
                strError = strArg + " takes seconds (0.1 to 86400), not '" + strSeconds + "'";
                return false;
            }
            (strArg == "--connect-timeout" ? options.dwConnectTimeoutMs : options.dwStallTimeoutMs) =
                static_cast<uint32_t>(nMs);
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
            strTransferOption = strArg;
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
        } else if (strArg == "--signing-key") {
            std::string strFile;
            if (!TakeValue(strFile))
                return false;
            if (strFile.empty()) {
                strError = "--signing-key needs a file";
                return false;
            }
            options.strSigningKey = AbsoluteFolder(strFile);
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
    if (int(bList) + int(bUnattended) + int(bVerify) > 1) {
        strError = "--list, --unattended and --verify cannot be combined";
        return false;
    }
    if (bList) {
        if (!strTransferOption.empty() || !strDownloadOption.empty()) {
            strError = (strTransferOption.empty() ? strDownloadOption : strTransferOption) +
                       " belongs to --unattended, not to --list";
            return false;
        }
        options.nMode = CommandMode::List;
        return true;
    }
    if (bUnattended || bVerify) {
        const char* pszMode = bUnattended ? "--unattended" : "--verify";
        if (options.nItems == 0) {
            strError = std::string(pszMode) + " needs --items (" + ItemKeyList() + ")";
            return false;
        }
        // --verify fetches nothing: what shapes a download has no say in it.
        if (bVerify && !strTransferOption.empty()) {
            strError = strTransferOption + " shapes a download and belongs to --unattended, not to --verify";
            return false;
        }
        options.nMode = bUnattended ? CommandMode::Unattended : CommandMode::Verify;
        return true;
    }
    strError = "say what to do: --list, --unattended, --verify, --help or --version";
    return false;
}

std::string UsageText()
{
    return "Usage: DOrevid                        the interactive downloader\n"
           "       DOrevid --list [--json] [--server URL]\n"
           "       DOrevid --unattended --items KEY[,KEY...] [--language LETTER] [--acad2004]\n"
           "               [--run-installers] [--temp DIR] [--server URL] [--limit-rate RATE]\n"
           "               [-q] [--json] [--retries N] [--connect-timeout S] [--stall-timeout S]\n"
           "               [--connections N]\n"
           "       DOrevid --verify --items KEY[,KEY...] [--language LETTER] [--acad2004]\n"
           "               [--temp DIR] [--server URL] [--json]\n"
           "       DOrevid --help | --version\n"
           "       (--signing-key FILE, --connect-timeout S and --stall-timeout S with --list,\n"
           "       --unattended and --verify; what shapes a download, --limit-rate,\n"
           "       --connections, --retries and --run-installers, with --unattended only)\n"
           "\n"
           "Downloads the QD Duoplan product package, its manual and the Gridbind driver\n"
           "installers for AutoCAD without any window, for scripted installs. Progress\n"
           "goes to standard error, results to standard output.\n"
           "\n"
           "  --list             connect, then print the items with their sizes and the\n"
           "                     languages the server offers\n"
           "  --unattended       download the items of --items\n"
           "  --verify           check what lies in the download folder for the items of\n"
           "                     --items against the server, fetching nothing\n"
           "  --items KEY,...    product, manual, drv2000 (AutoCAD 2000(i)/2002), drv2004,\n"
           "                     drvr14, drvr13, lt2004, lt2002, lt2000, lt9798\n"
           "  --language LETTER  language of the product and the manual, as --list shows\n"
           "                     it (default E); not used for driver installers\n"
           "  --acad2004         with product: also the AutoCAD 2004 data file\n"
           "  --run-installers   start the downloaded driver installers and the product's\n"
           "                     setup program, each after the other, waiting for each to\n"
           "                     end; without it they are only announced\n"
           "  --temp DIR         download folder (default $DOREVID_TEMP, else\n"
           "                     $XDG_CACHE_HOME/DOrevid/ or ~/.cache/DOrevid/)\n"
           "  --server URL       the server's base URL (default $DOREVID_SERVER, else the\n"
           "                     built-in one)\n"
           "  --limit-rate RATE  at most RATE bytes a second (K and M suffixes: 500K, 2M)\n"
           "  --retries N        fetch a part or a file again up to N times when its\n"
           "                     connection broke, stalled or the server answered 408, 429\n"
           "                     or 5xx, after 1, 2, 4 ... s or the server's Retry-After\n"
           "                     (default 3; 0: one attempt)\n"
           "  --connections N    fetch up to N parts of a file at once, each on a\n"
           "                     connection of its own, 1 to 8 (default\n"
           "                     $DOREVID_CONNECTIONS, else 1)\n"
           "  --connect-timeout S\n"
           "                     give up connecting after S seconds (default 30)\n"
           "  --stall-timeout S  give up a request when nothing arrives for S seconds\n"
           "                     (default 60); the time-outs hold for every mode\n"
           "  --signing-key FILE the publisher's public key (PEM): the server's files must\n"
           "                     be signed with it (default $DOREVID_SIGNING_KEY, else the\n"
           "                     built-in one, if any; without a key the signatures are\n"
           "                     not checked)\n"
           "  -q, --quiet        print errors only\n"
           "  --json             standard output is one JSON document on every exit: the\n"
           "                     list, the check, the closing summary, or the failure\n"
           "                     (\"result\", \"exit\", \"failure\", \"message\"); everything\n"
           "                     else goes to standard error\n"
           "  --                 ends the options\n"
           "\n"
           "Exit codes: 0 done; 2 bad arguments; 3 start-up failure (no connection, a\n"
           "damaged catalogue, files not signed with the publisher's key, an unusable\n"
           "download folder); 4 a transfer failed or a file was not as signed, the\n"
           "package did not unpack, or --verify found a file not complete; 5 a file is\n"
           "not on the server; 7 standard output could not be written; 8 an installer\n"
           "of --run-installers could not be started or ended with an error. SIGINT and\n"
           "SIGTERM stop the transfer safely and then end the program by that signal\n"
           "(130 or 143 in a shell); a new run resumes where this one stopped.\n";
}

std::string VersionText()
{
    return std::string("DOrevid ") + DOREVID_VERSION + "\n";
}

bool AsksForJson(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--")
            return false;
        if (strArg == "--json")
            return true;
    }
    return false;
}

int RunCommandLine(int argc, char** argv)
{
    // A reader that goes away (DOrevid --help | head -1) makes a write fail
    // with EPIPE, which ends the program with EXIT_OUTPUT_FAILED below,
    // rather than killing it with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    CommandLineOptions options;
    std::string strError;
    if (!ParseCommandLine(argc, argv, options, strError)) {
        std::fprintf(stderr, "DOrevid: %s (see DOrevid --help)\n", strError.c_str());
        // A script that asked for JSON gets it for a command line that
        // could not be read too.
        if (AsksForJson(argc, argv)) {
            NoteCommandFailure("bad-arguments", strError);
            std::fputs(FailureDocument(EXIT_BAD_ARGUMENTS).c_str(), stdout);
            std::fflush(stdout);
        }
        return EXIT_BAD_ARGUMENTS;
    }
    if (options.bJson)
        ArmCancelledDocument();
    int nExit = EXIT_BAD_ARGUMENTS;
    switch (options.nMode) {
    case CommandMode::Help:
        std::fputs(UsageText().c_str(), stdout);
        nExit = EXIT_DONE;
        break;
    case CommandMode::Version:
        std::fputs(VersionText().c_str(), stdout);
        nExit = EXIT_DONE;
        break;
    case CommandMode::List:
        nExit = RunList(options);
        break;
    case CommandMode::Unattended:
        nExit = RunUnattended(options);
        break;
    case CommandMode::Verify:
        nExit = RunVerify(options);
        break;
    }
    if (options.bJson && !JsonWritten() && nExit != EXIT_DONE &&
        (options.nMode == CommandMode::List || options.nMode == CommandMode::Unattended ||
         options.nMode == CommandMode::Verify))
        std::fputs(FailureDocument(nExit).c_str(), stdout);
    // A result that did not reach its reader (a full disk, a closed pipe)
    // is a failure, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "DOrevid: cannot write to standard output: %s\n", std::strerror(errno));
        return EXIT_OUTPUT_FAILED;
    }
    return nExit;
}
