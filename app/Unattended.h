// DOrevid without windows: --list prints what the server offers, and
// --unattended runs the download job with the choice taken from the command
// line. The job is the interactive program's own (RunDownloadJob); here it
// gets a host that answers its questions from the options and prints what
// the status window and the message boxes would show. Nothing is shown on a
// display: the window layer runs on Qt's offscreen platform.
#pragma once

#include "app/CommandLine.h"
#include "app/JobHost.h"
#include "engine/EngineObserver.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// The progress of the job on standard output. On a terminal each step has
// one line that is redrawn in place (step, file, file percent, overall
// percent, time left) and left standing when the file is complete; into a
// pipe or a file it writes one line when a file begins and one each time the
// file passes another tenth.
class CProgressPrinter {
public:
    CProgressPrinter(FILE* pOut, bool bTerminal, int64_t nTotalBytes);

    void SetStep(int nStep, int nSteps);
    // nBytes just handled of strFile, dPercent of that file, as the engine
    // reports them.
    void Report(const std::string& strFile, int nBytes, double dPercent);
    // Ends a line being redrawn, so that other output starts on a line of
    // its own.
    void EndLine();

    int CurrentStep() const { return m_nStep; }
    int StepCount() const { return m_nSteps; }
    // Bytes reported since the current step began.
    int64_t StepBytes() const { return m_nStepBytes; }

private:
    std::string StepText() const;
    std::string OverallText() const;
    void Draw(const std::string& strLine);

    FILE* m_pOut;
    bool m_bTerminal;
    int m_nColumns = 0;  // of the terminal; 0 when unknown
    int64_t m_nTotalBytes;
    int64_t m_nBytesDone = 0;
    int64_t m_nStepBytes = 0;
    std::chrono::steady_clock::time_point m_timeStart;
    std::chrono::steady_clock::time_point m_timeLastDraw;
    int m_nStep = 0;
    int m_nSteps = 0;
    std::string m_strFile;       // the file of the current step's line
    bool m_bFileStarted = false; // the line or header for m_strFile is out
    int m_nTenths = 0;           // tenths of m_strFile already printed (pipe)
    bool m_bLineOpen = false;    // a terminal line waits to be redrawn or ended
    bool m_bLineDone = false;    // m_strFile reached 100 % and its line stands
    size_t m_nDrawnLength = 0;
    std::string m_strDrawn;
};

// The engine's news in a download without windows: progress to the
// printer, a transfer error on standard error in the words of its box, and a
// stop signal as the user's Cancel.
class CUnattendedObserver : public CEngineObserver {
public:
    explicit CUnattendedObserver(CProgressPrinter& printer) : m_printer(printer) {}

    void FileStarted(const char* pszFileName, const char* pszFolder) override;
    int ReportProgress(int nBytes, double dPercent) override;
    bool IsCancelled() const override { return m_bCancel.load() != 0; }
    // A stopped run must not go on to the next file: the flag stays up once
    // a stop signal has come.
    void ClearCancel() override;
    void TransferFailed(int nResult, const char* pszFileName) override;
    void UnpackText(const char* pszText) override;

    // Raises the cancel flag when a stop signal has come.
    void RenewCancel();

    // Raised by the stop signals' handler.
    std::atomic<int> m_bCancel{0};

private:
    CProgressPrinter& m_printer;
    std::string m_strFile;  // the file of the transfer under way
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
    int Ask(const char* lpszText, const char* lpszCaption, UINT nType, bool bStatusOwner) override;
    void Tell(const char* lpszText, const char* lpszCaption, UINT nType) override;
    UINT Run(const char* lpszCmdLine) override;
    void EndJob() override;

private:
    const CommandLineOptions& m_options;
    CProgressPrinter& m_printer;
    CUnattendedObserver& m_observer;
};

// DOrevid --list. Returns the exit code.
int RunList(const CommandLineOptions& options);
// DOrevid --unattended. Returns the exit code.
int RunUnattended(const CommandLineOptions& options);

// Whether a stop signal (SIGINT, SIGTERM) has come during the job.
bool StopRequested();
