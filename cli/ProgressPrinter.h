#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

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
    void Received(int nBytes)
    {
        m_nBytesFetched += nBytes;
        m_nFileBytesFetched += nBytes;
    }
    // The current file was refused or broke off: the summary counts none of
    // it, also when all of it had arrived.
    void FileFailed();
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
    // Of the whole job, 0 to 1 (m_nTotalBytes > 0).
    double OverallFraction() const;
    // "0:05", or "--:--" before there is a rate.
    std::string TimeLeftText() const;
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
    int64_t m_nFileBytesFetched = 0;  // of the current file
    bool m_bCountedFetched = false;   // the current file is counted among the files fetched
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
