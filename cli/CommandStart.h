// The start every command-line mode shares: the settings of the options
// (the environment filling in what they leave out), the engine connected
// and its catalogue read, the languages on offer and, for a job, the job
// description of the options.
#pragma once

#include "cli/CommandLine.h"
#include "job/DownloadJob.h"
#include "job/StartUp.h"

#include <string>

#include "engine/EngineObserver.h"

// The engine's news where a mode shows none of it (--list, --verify, and
// the start of --unattended).
class CQuietObserver : public CEngineObserver {};

struct CommandStart {
    StartSettings settings;
    EngineStart engine;  // engine.pEngine once started
    LanguageOffer languages;
    JobDescription job;
    CDownloadEngine& Engine() const { return *engine.pEngine; }
};

StartSettings StartSettingsOf(const CommandLineOptions& options);

// Connects and reads the catalogue, telling observer what the engine does,
// and for a job (bJob) makes the job description. EXIT_DONE, or the exit
// code after its message on standard error.
int StartCommand(const CommandLineOptions& options, CEngineObserver& observer, bool bJob, CommandStart& start);

// The letters a user could choose in this run, in the order of their bits
// (the hidden "TRK" is never offered).
std::vector<char> LanguageChoices(const LanguageOffer& languages);
