// The job and the engine without windows: the engine's news to the progress
// printer and standard error, the job's questions answered from the options
// and its notes worded for a terminal.
#pragma once

#include "cli/CommandLine.h"
#include "cli/ProgressPrinter.h"
#include "engine/EngineObserver.h"
#include "job/JobHost.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

// The engine's news in a download without windows: progress to the
// printer, a transfer error on standard error in the words of its box, and a
// stop signal as the user's Cancel.
class CUnattendedObserver : public CEngineObserver {
public:
    CUnattendedObserver(CProgressPrinter& printer, bool bQuiet) : m_printer(printer), m_bQuiet(bQuiet) {}

    void FileStarted(const char* pszFileName, const char* pszFolder) override;
    void CheckStarted(const char* pszFileName) override;
    void CheckEnded(const char* pszFileName, bool bComplete) override;
    int ReportProgress(int nBytes, double dPercent) override;
    void Received(int nBytes) override { m_printer.Received(nBytes); }
    bool IsCancelled() const override { return m_bCancel.load() != 0; }
    // A stopped run must not go on to the next file: the flag stays up once
    // a stop signal has come.
    void ClearCancel() override;
    void RetryScheduled(const char* pszUrl, const char* pszCause, int nRetry, int nRetries, double dSeconds) override;
    void TransferFailed(int nResult, const char* pszFileName, const EngineFailure& failure) override;
    void UnpackText(const char* pszText) override;

    // Raises the cancel flag when a stop signal has come.
    void RenewCancel();

    // Raised by the stop signals' handler.
    std::atomic<int> m_bCancel{0};

private:
    CProgressPrinter& m_printer;
    bool m_bQuiet;  // errors only
};

// The job's surroundings from the command line: questions answered from the
// options, announcements on standard output, error announcements on standard
// error, programs started only with --run-installers.
class CUnattendedHost : public CJobHost {
public:
    CUnattendedHost(const CommandLineOptions& options, CProgressPrinter& printer, CUnattendedObserver& observer);

    void SetStep(int nStep, int nSteps) override;
    void BringStatusToTop() override {}
    void ShowStatus(int /*nCmdShow*/) override {}
    // The questions that offer to start what was downloaded are answered
    // as --run-installers says; the one that offers the English manual
    // with Yes. A stop answers No.
    bool Ask(JobQuestion nQuestion, const JobMessage& message) override;
    // Failures on standard error, announcements on standard output (on
    // standard error with --json, whose standard output is the document).
    void Tell(JobNote nNote, const JobMessage& message) override;
    // With --run-installers: starts the program and waits for it to end.
    UINT Run(const char* lpszCmdLine) override;
    void EndJob() override;

    // The programs --run-installers could not start or that ended with an
    // error, as "gbnd2000.exe (could not be started)", "setup.exe (exit
    // status 1)".
    const std::vector<std::string>& FailedPrograms() const { return m_failedPrograms; }

private:
    // Where the job's questions and announcements go.
    FILE* Announcements() const { return m_options.bJson ? stderr : stdout; }

    std::vector<std::string> m_failedPrograms;
    const CommandLineOptions& m_options;
    CProgressPrinter& m_printer;
    CUnattendedObserver& m_observer;
};

// What a failure came from, after the program's words: "DOrevid: URL:
// cause" on a line of its own of standard error. Nothing for an empty failure.
void PrintFailureLine(const EngineFailure& failure);
