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
#include <vector>

// The progress of the job, on standard error. On a terminal each file has
// one line that is redrawn in place ("[1/8] setupwE.pak  40%  total 12%
// ETA 0:05") and left standing when the file is done; into a pipe or a file
// it writes one line when a file begins and one each time the file passes
// another tenth. A file found complete on disk gets one line saying so.
class CProgressPrinter {
public:
    // pOut nullptr: prints nothing (--quiet), but still keeps the figures.
    CProgressPrinter(FILE* pOut, bool bTerminal, int64_t nTotalBytes);

    void SetStep(int nStep, int nSteps);
    // A transfer of strFile begins (a second one in a step: the English
    // manual after the chosen language's).
    void BeginFile(const std::string& strFile);
    // The file is checked on disk; CheckEnded says whether it was complete.
    void CheckStarted();
    void CheckEnded(bool bComplete);
    // nBytes just handled of the current file, dPercent of it, as the engine
    // reports them.
    void Report(int nBytes, double dPercent);
    // nBytes came from the server: what the summary counts as fetched.
    void Received(int nBytes) { m_nBytesFetched += nBytes; }
    // Ends a line being redrawn, so that other output starts on a line of
    // its own.
    void EndLine();

    // What the run did: files fetched and found complete, bytes fetched,
    // seconds since the printer was made.
    int FilesFetched() const { return m_nFilesFetched; }
    int FilesComplete() const { return m_nFilesComplete; }
    int64_t BytesFetched() const { return m_nBytesFetched; }
    double Seconds() const;
    // "3 files fetched (12.50 MiB in 0:04, 3.1 MiB/s), 5 already complete".
    std::string SummaryText() const;

private:
    std::string StepText() const;
    std::string OverallText() const;
    std::string TerminalLine(const std::string& strState) const;
    void Draw(const std::string& strLine);
    void Print(const std::string& strLine);
    void FileDone(bool bFetched);

    FILE* m_pOut;
    bool m_bTerminal;
    int m_nColumns = 0;  // of the terminal; 0 when unknown
    int64_t m_nTotalBytes;
    int64_t m_nBytesDone = 0;
    int64_t m_nBytesFetched = 0;
    int m_nFilesFetched = 0;
    int m_nFilesComplete = 0;
    std::chrono::steady_clock::time_point m_timeStart;
    std::chrono::steady_clock::time_point m_timeLastDraw;
    int m_nStep = 0;
    int m_nSteps = 0;
    std::string m_strFile;       // the file of the current line
    bool m_bFileOpen = false;    // a file has begun and not ended yet
    bool m_bChecking = false;    // its reports are the check of what lies on disk
    double m_dPercent = 0.0;     // of the current file, as last reported
    int m_nTenths = 0;           // tenths of m_strFile already printed (log)
    bool m_bLineOpen = false;    // a terminal line waits to be redrawn or ended
    size_t m_nDrawnLength = 0;
};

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
    int Ask(const char* lpszText, const char* lpszCaption, UINT nType, bool bStatusOwner) override;
    void Tell(const char* lpszText, const char* lpszCaption, UINT nType) override;
    UINT Run(const char* lpszCmdLine) override;
    void EndJob() override;
    // The download folder is the option's to choose.
    const char* FolderSetting() const override { return "--temp"; }

private:
    const CommandLineOptions& m_options;
    CProgressPrinter& m_printer;
    CUnattendedObserver& m_observer;
};

// DOrevid --list. Returns the exit code.
int RunList(const CommandLineOptions& options);
// DOrevid --unattended. Returns the exit code.
int RunUnattended(const CommandLineOptions& options);
// DOrevid --verify. Returns the exit code.
int RunVerify(const CommandLineOptions& options);
// Part numbers (ascending) as --verify names them: "part 3", "parts 3 and 5",
// "parts 1, 3 and 7 to 32".
std::string PartListText(const std::vector<int32_t>& parts);

// Whether a stop signal (SIGINT, SIGTERM) has come during the job.
bool StopRequested();
