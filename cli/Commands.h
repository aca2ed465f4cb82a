// DOrevid without windows: --list prints what the server offers,
// --unattended runs the download job with the choice taken from the command
// line, --verify checks what lies in the download folder. The job is the
// interactive program's own (RunDownloadJob); here it gets a host that
// answers its questions from the options and words for a terminal what the
// status window and the message boxes would show. No window system is used.
#pragma once

#include "cli/CommandLine.h"

#include <cstdint>
#include <string>
#include <vector>

// DOrevid --list. Returns the exit code.
int RunList(const CommandLineOptions& options);
// DOrevid --unattended. Returns the exit code.
int RunUnattended(const CommandLineOptions& options);
// DOrevid --verify. Returns the exit code.
int RunVerify(const CommandLineOptions& options);
// Part numbers (ascending) as --verify names them: "part 3", "parts 3 and 5",
// "parts 1, 3 and 7 to 32".
std::string PartListText(const std::vector<int32_t>& parts);
