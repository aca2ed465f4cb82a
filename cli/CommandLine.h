// The command line of DOrevid. Without arguments the program is the
// interactive downloader; with arguments it lists what the server offers or
// downloads without any window, for scripted installs:
//
//   DOrevid --list [--json] [--server URL]
//   DOrevid --unattended --items KEY[,KEY...] [--language LETTER] [--acad2004]
//           [--run-installers] [--temp DIR] [--server URL] [-q] [--json]
//           [--retries N] [--connect-timeout S] [--stall-timeout S] [--connections N]
//   DOrevid --verify --items KEY[,KEY...] [--language LETTER] [--acad2004]
//           [--temp DIR] [--server URL] [--json]
//   DOrevid --help | --version
// --signing-key FILE goes with --list, --unattended and --verify.
#pragma once

#include <cstdint>
#include <string>

// Exit codes of the command line. 1 is not used, so that a crash or an
// unexpected end of the process cannot be taken for one of these.
enum CommandExit {
    EXIT_DONE = 0,
    EXIT_BAD_ARGUMENTS = 2,  // with the usage text on standard error
    EXIT_STARTUP_FAILED = 3, // no connection, a damaged catalogue, files not signed by the publisher,
                             // an unusable download folder
    EXIT_TRANSFER_FAILED = 4,
    EXIT_FILE_MISSING = 5,   // a manual or driver installer is not on the server
    EXIT_CANCELLED = 6,      // stopped, where the stop signal itself cannot end the process
    EXIT_OUTPUT_FAILED = 7,  // standard output could not be written (a full disk, a closed pipe)
    EXIT_INSTALLER_FAILED = 8,  // --run-installers: an installer could not be started or ended with an error
};

enum class CommandMode {
    Help,
    Version,
    List,
    Unattended,
    Verify,
};

struct CommandLineOptions {
    CommandMode nMode = CommandMode::Help;
    uint32_t nItems = 0;       // DownloadItem bits of --items
    char chLanguage = 0;       // upper-case letter of --language, 0 when not given
    bool bAcad2004 = false;
    bool bRunInstallers = false;
    std::string strTemp;       // --temp, made absolute; empty when not given
    std::string strServer;     // --server; empty when not given
    std::string strSigningKey; // --signing-key, made absolute; empty when not given
    bool bQuiet = false;       // -q, --quiet: errors only
    bool bJson = false;        // --json: results as JSON on standard output
    int64_t nLimitRate = 0;    // --limit-rate in bytes per second; 0: no limit
    int nRetries = -1;              // --retries; -1 when not given (the engine's 3)
    uint32_t dwConnectTimeoutMs = 0;  // --connect-timeout; 0 when not given (30 s)
    uint32_t dwStallTimeoutMs = 0;    // --stall-timeout; 0 when not given (60 s)
    int nConnections = 0;  // --connections; 0 when not given ($DOREVID_CONNECTIONS, else 1)
};

// "0" to "100": the retries of --retries. -1 for anything else.
int ParseRetries(const std::string& strRetries);
// ParseConnections, of --connections and $DOREVID_CONNECTIONS, is
// job/StartUp.h's.
// "30", "0.5": seconds of a time-out, from 0.1 s to a day, in milliseconds.
// -1 for anything else.
int64_t ParseSeconds(const std::string& strSeconds);

// "500K", "1M", "2.5M", "100000": bytes per second, K and M as 1024 and
// 1048576 (k and m too). -1 for anything else.
int64_t ParseRate(const std::string& strRate);

// Reads argv[1..argc-1]. false with strError (one line, without the usage
// text) for anything that is not a valid command line.
bool ParseCommandLine(int argc, char** argv, CommandLineOptions& options, std::string& strError);

// Whether --json is among the options of argv (before a "--"), also in a
// command line that cannot be read.
bool AsksForJson(int argc, char** argv);

// The usage text, ending with a newline.
std::string UsageText();
// "DOrevid VERSION", ending with a newline.
std::string VersionText();

// The program with arguments: parses them and runs the mode they name.
// Returns the process exit code.
int RunCommandLine(int argc, char** argv);
