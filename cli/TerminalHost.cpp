#include "cli/TerminalHost.h"

#include "cli/StopSignals.h"
#include "cli/TerminalTexts.h"
#include "platform/system/Launch.h"
#include "platform/system/System.h"

#include <cstdio>
#include <string>
#include <vector>

void PrintFailureLine(const EngineFailure& failure)
{
    if (failure.Empty())
        return;
    std::fprintf(stderr, "DOrevid: %s\n", failure.Text().c_str());
    std::fflush(stderr);
}

// ---------------------------------------------------------------- CUnattendedObserver

void CUnattendedObserver::FileStarted(const char* pszFileName, const char* /*pszFolder*/)
{
    m_printer.BeginFile(pszFileName != nullptr ? pszFileName : "");
}

void CUnattendedObserver::CheckStarted(const char* /*pszFileName*/)
{
    m_printer.CheckStarted();
}

void CUnattendedObserver::CheckEnded(const char* /*pszFileName*/, bool bComplete)
{
    m_printer.CheckEnded(bComplete);
}

int CUnattendedObserver::ReportProgress(int nBytes, double dPercent)
{
    RenewCancel();
    m_printer.Report(nBytes, dPercent);
    return m_bCancel.load() != 0 ? -1 : 0;
}

void CUnattendedObserver::ClearCancel()
{
    m_bCancel.store(StopRequested() ? 1 : 0);
}

void CUnattendedObserver::RenewCancel()
{
    if (StopRequested())
        m_bCancel.store(1);
}

void CUnattendedObserver::RetryScheduled(const char* pszUrl, const char* pszCause, int nRetry, int nRetries,
                                         double dSeconds)
{
    // A warning rather than progress: it is printed with -q too.
    m_printer.EndLine();
    std::fprintf(stderr, "DOrevid: %s: %s; retrying in %s (%d of %d)\n", DisplayUrl(pszUrl).c_str(),
                 DisplayText(pszCause).c_str(),
                 SecondsText(dSeconds).c_str(), nRetry, nRetries);
    std::fflush(stderr);
}

void CUnattendedObserver::TransferFailed(int nResult, const char* pszFileName, const EngineFailure& failure)
{
    m_printer.FileFailed();
    std::fprintf(stderr, "%s\n", TerminalTransferErrorText(nResult, pszFileName).c_str());
    PrintFailureLine(failure);
}

void CUnattendedObserver::UnpackText(const char* pszText)
{
    // The archive's lines are progress too.
    m_printer.EndLine();
    if (m_bQuiet)
        return;
    std::fputs(pszText, stderr);
    std::fflush(stderr);
}

// ---------------------------------------------------------------- CUnattendedHost

CUnattendedHost::CUnattendedHost(const CommandLineOptions& options, CProgressPrinter& printer,
                                 CUnattendedObserver& observer)
    : m_options(options), m_printer(printer), m_observer(observer)
{
}

void CUnattendedHost::SetStep(int nStep, int nSteps)
{
    m_observer.RenewCancel();
    m_printer.SetStep(nStep, nSteps);
}

bool CUnattendedHost::Ask(JobQuestion nQuestion, const JobMessage& message)
{
    bool bYes = nQuestion == JobQuestion::EnglishManual || m_options.bRunInstallers;
    if (StopRequested())
        bYes = false;
    m_printer.EndLine();
    if (!m_options.bQuiet) {
        std::fprintf(Announcements(), "%s\nAnswer: %s\n\n", TerminalQuestionText(nQuestion, message).c_str(),
                     bYes ? "Yes" : "No");
        std::fflush(Announcements());
    }
    return bYes;
}

void CUnattendedHost::Tell(JobNote nNote, const JobMessage& message)
{
    m_printer.EndLine();
    if (IsFailureNote(nNote)) {
        std::fprintf(stderr, "%s\n", TerminalNoteText(nNote, message).c_str());
        std::fflush(stderr);
        return;
    }
    if (m_options.bQuiet)
        return;
    std::fprintf(Announcements(), "%s\n\n", TerminalNoteText(nNote, message).c_str());
    std::fflush(Announcements());
}

UINT CUnattendedHost::Run(const char* lpszCmdLine)
{
    // An unattended run opens no file manager: there may be no desktop, and
    // the folder has been announced.
    const std::vector<std::string> args = SplitCommandLine(lpszCmdLine);
    if (args.empty() || args[0] == "explorer.exe")
        return WINEXEC_STARTED;
    if (!m_options.bRunInstallers || StopRequested())
        return WINEXEC_STARTED;
    m_printer.EndLine();
    const std::string strName = args[0].substr(args[0].find_last_of('/') + 1);
    if (!m_options.bQuiet) {
        std::fprintf(Announcements(), "Starting %s\n", DisplayText(args[0]).c_str());
        std::fflush(Announcements());
    }
    // A script goes on only once the installation has ended, and learns
    // from the exit code whether it went well.
    int nStatus = -1;
    const UINT nResult = RunAndWait(lpszCmdLine, &nStatus, m_options.bJson);
    if (nResult != WINEXEC_STARTED) {
        m_failedPrograms.push_back(strName + " (could not be started)");
        return nResult;
    }
    if (nStatus != 0) {
        std::fprintf(stderr, "DOrevid: %s ended with exit status %d\n", DisplayText(strName).c_str(), nStatus);
        std::fflush(stderr);
        m_failedPrograms.push_back(StrFormat("%s (exit status %d)", strName.c_str(), nStatus));
    }
    return WINEXEC_STARTED;
}

void CUnattendedHost::EndJob()
{
    m_printer.EndLine();
}
