#include "app/Unattended.h"

#include "app/DownloadJob.h"
#include "app/SetupApp.h"
#include "app/WindowObserver.h"
#include "engine/DownloadEngine.h"
#include "engine/Items.h"
#include "res/Languages.h"
#include "platform/system/Ascii.h"
#include "platform/system/Launch.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"
#include "ui/Globals.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int IDC_ACAD_DOWNLOAD = 1040; // of the AutoCAD 2004 files dialog
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// ---------------------------------------------------------------- Stop signals

// SIGINT and SIGTERM act as the status window's Cancel: the engine sees the
// flag at its next block or, while it waits on the network, at its next look
// at the session's abort check, and stops the transfer the way a Cancel
// does, so that a new run resumes. Before the job has begun nothing has been
// written and the program ends at once. Either way the program ends by the
// signal itself, as other tools do, so that the shell that started it sees
// it (130, 143) and stops its script too.
volatile sig_atomic_t g_bStopRequested = 0;
volatile sig_atomic_t g_nStopSignal = 0;
std::atomic<bool> g_bJobRunning{false};
std::atomic<std::atomic<int>*> g_pCancelFlag{nullptr};

// Ends the process by the signal that stopped it (async-signal-safe).
[[noreturn]] void EndBySignal(int nSignal)
{
    signal(nSignal, SIG_DFL);
    raise(nSignal);
    _exit(EXIT_CANCELLED);  // only if the signal did not end the process
}

void OnStopSignal(int nSignal)
{
    g_bStopRequested = 1;
    g_nStopSignal = nSignal;
    if (!g_bJobRunning.load()) {
        static const char kText[] = "Cancelled.\n";
        [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
        EndBySignal(nSignal);
    }
    if (std::atomic<int>* pFlag = g_pCancelFlag.load())
        pFlag->store(1);
}

void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// ---------------------------------------------------------------- Start-up

// The application object of a run without windows: the interactive one, so
// that the choice becomes the job description by the same code.
class CUnattendedApp : public CSetupApp {
public:
    using CSetupApp::MakeJobDescription;
};

void ApplyEnvironment(const CommandLineOptions& options)
{
    if (!options.strServer.empty())
        setenv("DOREVID_SERVER", options.strServer.c_str(), 1);
    if (!options.strTemp.empty())
        setenv("DOREVID_TEMP", options.strTemp.c_str(), 1);
    if (!options.strSigningKey.empty())
        setenv("DOREVID_SIGNING_KEY", options.strSigningKey.c_str(), 1);
    // The string table and the application object come from the window
    // layer, which must not need a display here.
    AfxEnsureHeadlessApplication();
}

std::string TerminalWords(std::string s);

// What a failure came from, after the dialog program's words:
// "DOrevid: URL: cause" on a line of its own. Nothing for an empty failure.
void PrintFailureLine(const EngineFailure& failure)
{
    if (failure.Empty())
        return;
    std::fprintf(stderr, "DOrevid: %s\n", failure.Text().c_str());
    std::fflush(stderr);
}

// Why the download folder cannot be used: "DOrevid: FOLDER: REASON".
void PrintFolderProblem()
{
    const TempFolderCheck check = CheckTempFolder();
    const std::string strProblem =
        check.strProblem.empty() ? "too long a path (more than 259 characters)" : check.strProblem;
    std::fprintf(stderr, "DOrevid: %s: %s\n", check.strFolder.c_str(), strProblem.c_str());
    std::fflush(stderr);
}

}  // namespace

std::string PartListText(const std::vector<int32_t>& parts)
{
    // Runs of three or more consecutive numbers, as "7 to 32".
    std::vector<std::string> runs;
    for (size_t i = 0; i < parts.size();) {
        size_t j = i;
        while (j + 1 < parts.size() && parts[j + 1] == parts[j] + 1)
            ++j;
        if (j >= i + 2) {
            runs.push_back(std::to_string(parts[i]) + " to " + std::to_string(parts[j]));
            i = j + 1;
        } else {
            runs.push_back(std::to_string(parts[i]));
            ++i;
        }
    }
    std::string strText = parts.size() == 1 ? "part " : "parts ";
    for (size_t k = 0; k < runs.size(); ++k)
        strText += (k == 0 ? "" : k + 1 == runs.size() ? " and " : ", ") + runs[k];
    return strText;
}

namespace {

// The engine's news before the job: nothing to show while connecting.
class CQuietObserver : public CEngineObserver {};

// The engine's retries, time-outs and receive rate as the options set them.
EngineSettings EngineSettingsOf(const CommandLineOptions& options)
{
    EngineSettings settings;
    if (options.nRetries >= 0)
        settings.nRetries = options.nRetries;
    settings.dwConnectTimeoutMs = options.dwConnectTimeoutMs;
    settings.dwStallTimeoutMs = options.dwStallTimeoutMs;
    settings.nMaxReceiveRate = options.nLimitRate;
    return settings;
}

// Connects and reads the catalogue, as the interactive start-up does.
// EXIT_DONE, or EXIT_STARTUP_FAILED after the start-up message.
int Connect(CUnattendedApp& app, CEngineObserver& observer, const CommandLineOptions& options)
{
    app.Enable3dControlsStatic();
    app.m_engineSettings = EngineSettingsOf(options);
    app.m_nConnections = options.nConnections;
    const int nResult = app.ConnectToServer(&observer);
    if (nResult != ENGINE_STARTED) {
        std::fprintf(stderr, "%s\n", TerminalWords(CSetupApp::StartupFailureText(nResult)).c_str());
        // A key that cannot be used stops the start before there is an engine.
        if (g_pEngine != nullptr)
            PrintFailureLine(g_pEngine->LastFailure());
        return EXIT_STARTUP_FAILED;
    }
    return EXIT_DONE;
}

// ---------------------------------------------------------------- Labels

// The text of a control of a dialog template, without its '&' marks.
std::string TemplateText(int nTemplate, int nID)
{
    const DlgTemplate* pTemplate = FindDialogTemplate(nTemplate);
    if (pTemplate == nullptr)
        return {};
    for (int i = 0; i < pTemplate->controlCount; ++i) {
        const DlgControl& control = pTemplate->controls[i];
        if (control.id != nID || control.text == nullptr)
            continue;
        std::string s;
        for (const char* p = control.text; *p; ++p)
            if (*p != '&')
                s += *p;
        return s;
    }
    return {};
}

// The languages the catalogue may offer, in the order of their bits (the
// hidden "TRK" is never offered).
bool IsOfferable(const LanguageInfo& language)
{
    return language.pszCatalogueFile != nullptr;
}

std::string RadioLabel(char chLetter)
{
    if (const LanguageInfo* pLanguage = FindOfferableLanguage(chLetter))
        return TemplateText(IDD_LANGUAGE, pLanguage->nRadioID);
    return std::string(1, chLetter);
}

// The letters a user could choose in this run, as "E (ENG), G (GER)".
std::string OfferedLanguages(char chWorkingLetter)
{
    std::string s;
    auto add = [&](char ch) {
        if (!s.empty())
            s += ", ";
        s += std::string(1, ch) + " (" + RadioLabel(ch) + ")";
    };
    if (g_nLanguageCount >= 2) {
        for (const LanguageInfo& language : g_languages)
            if (IsOfferable(language) && (g_nLanguageMask & language.nMaskBit))
                add(language.chLetter);
    } else {
        add(chWorkingLetter);
    }
    return s;
}

bool IsLanguageOffered(char chLetter)
{
    const LanguageInfo* pLanguage = FindOfferableLanguage(chLetter);
    return pLanguage != nullptr && (g_nLanguageMask & pLanguage->nMaskBit) != 0;
}

// A size for a terminal: MiB, as the figures are.
std::string SizeText(int64_t nSize)
{
    if (nSize < 0)
        return "not available";
    return StrFormat("%.2f MiB", static_cast<double>(nSize) / 1048576.0);
}

// The dialogs' texts in the words of a terminal: the program by its
// command's name, the installers by the names they have on disk, and the
// grammar mended.
std::string TerminalWords(std::string s)
{
    auto replace = [&s](const std::string& strFrom, const std::string& strTo) {
        for (size_t at = s.find(strFrom); at != std::string::npos; at = s.find(strFrom, at + strTo.size()))
            s.replace(at, strFrom.size(), strTo);
    };
    replace("\"DOrevid.exe\"", "DOrevid");
    replace("The downloaded file reside in", "The downloaded file resides in");
    replace("by executing SETUP.EXE", "by running setup.exe");
    for (const DownloadItemInfo& item : g_downloadItems)
        if (item.nKind == ItemKind::Driver)
            replace("by executing " + AsciiUpperCopy(item.pszRemoteName), std::string("by running ") + item.pszRemoteName);
    return s;
}

// A string as JSON writes it, in quotes.
std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (const unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20)
                out += StrFormat("\\u%04x", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A size for JSON: bytes, or null with the failure code beside it.
std::string JsonSize(int64_t nSize)
{
    return nSize >= 0 ? StrFormat("\"size\": %lld", static_cast<long long>(nSize))
                      : StrFormat("\"size\": null, \"failure\": %lld", static_cast<long long>(nSize));
}

// What a step of the job fetches, as an error names it.
std::string ItemLabel(const DownloadItemInfo* pItem)
{
    if (pItem == nullptr)
        return "a file";
    switch (pItem->nKind) {
    case ItemKind::Product:
        return "the product package";
    case ItemKind::Manual:
        return "the manual";
    case ItemKind::Driver:
        break;
    }
    return "the Gridbind driver for " + TemplateText(IDD_SELECTION, pItem->nCheckBoxID);
}

std::string TimeText(double dSeconds)
{
    const long long n = static_cast<long long>(dSeconds);
    return StrFormat("%lld:%02lld:%02lld", n / 3600, (n / 60) % 60, n % 60);
}

}  // namespace

bool StopRequested()
{
    return g_bStopRequested != 0;
}

// ---------------------------------------------------------------- CProgressPrinter

namespace {

// "0:05", "12:34", "1:02:03".
std::string ShortTime(double dSeconds)
{
    const long long n = static_cast<long long>(dSeconds);
    if (n >= 3600)
        return StrFormat("%lld:%02lld:%02lld", n / 3600, (n / 60) % 60, n % 60);
    return StrFormat("%lld:%02lld", n / 60, n % 60);
}

std::string MebibyteText(int64_t nBytes)
{
    return StrFormat("%.2f MiB", static_cast<double>(nBytes) / 1048576.0);
}

}  // namespace

CProgressPrinter::CProgressPrinter(FILE* pOut, bool bTerminal, int64_t nTotalBytes)
    : m_pOut(pOut), m_bTerminal(bTerminal), m_nTotalBytes(nTotalBytes), m_timeStart(std::chrono::steady_clock::now())
{
    struct winsize size {};
    if (m_pOut != nullptr && m_bTerminal && ioctl(fileno(pOut), TIOCGWINSZ, &size) == 0)
        m_nColumns = size.ws_col;
}

double CProgressPrinter::Seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_timeStart).count();
}

std::string CProgressPrinter::StepText() const
{
    return StrFormat(LoadString(IDS_STEP_FORMAT).c_str(), m_nStep, m_nSteps);
}

std::string CProgressPrinter::OverallText() const
{
    // A total made negative or zero by a failed size query gives no figure.
    if (m_nTotalBytes <= 0)
        return "overall --";
    const double dFraction =
        std::clamp(static_cast<double>(m_nBytesDone) / static_cast<double>(m_nTotalBytes), 0.0, 1.0);
    const double dElapsed = Seconds();
    std::string strLeft = "--:--:--";
    if (m_nBytesDone > 0 && dElapsed >= 1.0) {
        const double dLeft = dElapsed * static_cast<double>(m_nTotalBytes - m_nBytesDone) / static_cast<double>(m_nBytesDone);
        strLeft = TimeText(std::clamp(dLeft, 0.0, 1e9));
    }
    return StrFormat("overall %.1f %%, time left %s", dFraction * 100.0, strLeft.c_str());
}

std::string CProgressPrinter::TerminalLine(const std::string& strState) const
{
    // "[1/8] setupwE.pak  40%  total 12%  ETA 0:05": the figures always
    // stand whole; the name is shortened in the middle to fit the width.
    std::string strTotal = "total --  ETA --:--";
    if (m_nTotalBytes > 0) {
        const double dFraction =
            std::clamp(static_cast<double>(m_nBytesDone) / static_cast<double>(m_nTotalBytes), 0.0, 1.0);
        const double dElapsed = Seconds();
        std::string strEta = "--:--";
        if (m_nBytesDone > 0 && dElapsed >= 1.0)
            strEta = ShortTime(std::clamp(dElapsed * static_cast<double>(m_nTotalBytes - m_nBytesDone) /
                                              static_cast<double>(m_nBytesDone),
                                          0.0, 1e9));
        strTotal = StrFormat("total %.0f%%  ETA %s", std::floor(dFraction * 100.0), strEta.c_str());
    }
    const std::string strPrefix = StrFormat("[%d/%d] ", m_nStep, m_nSteps);
    const std::string strSuffix = "  " + strState + "  " + strTotal;
    std::string strName = m_strFile;
    if (m_nColumns > 1) {
        const size_t nRoom = static_cast<size_t>(m_nColumns - 1);
        const size_t nFixed = strPrefix.size() + strSuffix.size();
        const size_t nNameRoom = nRoom > nFixed ? nRoom - nFixed : 0;
        if (strName.size() > nNameRoom) {
            if (nNameRoom < 4) {
                strName.clear();
            } else {
                const size_t nKeep = nNameRoom - 3;
                strName = strName.substr(0, nKeep / 2) + "..." + strName.substr(strName.size() - (nKeep - nKeep / 2));
            }
        }
    }
    return strPrefix + strName + strSuffix;
}

void CProgressPrinter::Draw(const std::string& strLine)
{
    if (m_pOut == nullptr)
        return;
    std::string s = strLine;
    // A line wider than the terminal would wrap, and \r would then redraw
    // only its last row.
    if (m_nColumns > 1 && s.size() > static_cast<size_t>(m_nColumns - 1))
        s.resize(static_cast<size_t>(m_nColumns - 1));
    const size_t nLength = s.size();
    if (nLength < m_nDrawnLength)
        s.append(m_nDrawnLength - nLength, ' ');
    std::fputc('\r', m_pOut);
    std::fputs(s.c_str(), m_pOut);
    std::fflush(m_pOut);
    m_nDrawnLength = nLength;
    m_bLineOpen = true;
    m_timeLastDraw = std::chrono::steady_clock::now();
}

void CProgressPrinter::Print(const std::string& strLine)
{
    if (m_pOut == nullptr)
        return;
    std::fprintf(m_pOut, "%s\n", strLine.c_str());
    std::fflush(m_pOut);
}

void CProgressPrinter::EndLine()
{
    if (!m_bLineOpen)
        return;
    if (m_pOut != nullptr) {
        std::fputc('\n', m_pOut);
        std::fflush(m_pOut);
    }
    m_bLineOpen = false;
    m_nDrawnLength = 0;
}

void CProgressPrinter::SetStep(int nStep, int nSteps)
{
    EndLine();
    m_nStep = nStep;
    m_nSteps = nSteps;
    m_strFile.clear();
    m_bFileOpen = false;
    m_bChecking = false;
    m_dPercent = 0.0;
    m_nTenths = 0;
}

void CProgressPrinter::BeginFile(const std::string& strFile)
{
    // A second file in one step (the English manual) gets a line of its own.
    EndLine();
    m_strFile = strFile;
    m_bFileOpen = true;
    m_bChecking = false;
    m_dPercent = 0.0;
    m_nTenths = 0;
    if (m_bTerminal)
        Draw(TerminalLine("0%"));
    else
        Print(StepText() + " " + m_strFile);
}

void CProgressPrinter::CheckStarted()
{
    m_bChecking = true;
}

void CProgressPrinter::CheckEnded(bool bComplete)
{
    m_bChecking = false;
    if (bComplete) {
        // One line, not a replay of its tenths.
        if (m_bTerminal) {
            Draw(TerminalLine("already complete"));
            EndLine();
        } else {
            Print("  " + m_strFile + " already complete");
        }
        FileDone(false);
        return;
    }
    // Fetching goes on from what was found good: the tenths already passed
    // are not printed again.
    m_nTenths = static_cast<int>(std::clamp(std::floor(m_dPercent / 10.0), 0.0, 10.0));
}

void CProgressPrinter::FileDone(bool bFetched)
{
    if (!m_bFileOpen)
        return;
    m_bFileOpen = false;
    if (bFetched)
        ++m_nFilesFetched;
    else
        ++m_nFilesComplete;
}

void CProgressPrinter::Report(int nBytes, double dPercent)
{
    m_nBytesDone += nBytes;
    if (std::isnan(dPercent))
        dPercent = 0.0;
    dPercent = std::clamp(dPercent, 0.0, 100.0);
    m_dPercent = dPercent;
    if (!m_bFileOpen)
        return;
    const bool bComplete = dPercent >= 100.0 && !m_bChecking;

    if (m_bTerminal) {
        if (bComplete || std::chrono::steady_clock::now() - m_timeLastDraw >= kRedrawInterval) {
            const std::string strState = m_bChecking ? StrFormat("checking %.0f%%", std::floor(dPercent))
                                                     : StrFormat("%.0f%%", std::floor(dPercent));
            Draw(TerminalLine(strState));
        }
    } else if (!m_bChecking) {
        const int nTenths = static_cast<int>(std::clamp(std::floor(dPercent / 10.0), 0.0, 10.0));
        if (nTenths > m_nTenths) {
            m_nTenths = nTenths;
            Print(StrFormat("  %s %d %% (%s)", m_strFile.c_str(), nTenths * 10, OverallText().c_str()));
        }
    }
    if (bComplete) {
        // The line stands; what follows (the archive's unpacking, the next
        // step) begins below it.
        EndLine();
        FileDone(true);
    }
}

std::string CProgressPrinter::SummaryText() const
{
    const double dSeconds = Seconds();
    std::string s = StrFormat("%d %s fetched (%s in %s", m_nFilesFetched, m_nFilesFetched == 1 ? "file" : "files",
                              MebibyteText(m_nBytesFetched).c_str(), ShortTime(dSeconds).c_str());
    if (dSeconds > 0.0 && m_nBytesFetched > 0)
        s += StrFormat(", %.1f MiB/s", static_cast<double>(m_nBytesFetched) / 1048576.0 / dSeconds);
    s += StrFormat("), %d already complete", m_nFilesComplete);
    return s;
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
    std::fprintf(stderr, "DOrevid: %s: %s; retrying in %s (%d of %d)\n", pszUrl, pszCause,
                 SecondsText(dSeconds).c_str(), nRetry, nRetries);
    std::fflush(stderr);
}

void CUnattendedObserver::TransferFailed(int nResult, const char* pszFileName, const EngineFailure& failure)
{
    m_printer.EndLine();
    std::fprintf(stderr, "%s\n", TerminalWords(CWindowEngineObserver::TransferErrorText(nResult, pszFileName)).c_str());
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

int CUnattendedHost::Ask(const char* lpszText, const char* /*lpszCaption*/, UINT nType, bool /*bStatusOwner*/)
{
    // The questions with the question mark offer to start what was
    // downloaded; the other one offers the English manual, which an
    // unattended run takes.
    const bool bRunQuestion = (nType & 0xF0) == MB_ICONQUESTION;
    bool bYes = bRunQuestion ? m_options.bRunInstallers : true;
    if (StopRequested())
        bYes = false;
    m_printer.EndLine();
    if (!m_options.bQuiet) {
        std::fprintf(stdout, "%s\nAnswer: %s\n\n", TerminalWords(lpszText).c_str(), bYes ? "Yes" : "No");
        std::fflush(stdout);
    }
    return bYes ? IDYES : IDNO;
}

void CUnattendedHost::Tell(const char* lpszText, const char* /*lpszCaption*/, UINT nType)
{
    m_printer.EndLine();
    if ((nType & 0xF0) == MB_ICONERROR) {
        std::fprintf(stderr, "%s\n", TerminalWords(lpszText).c_str());
        std::fflush(stderr);
        return;
    }
    if (m_options.bQuiet)
        return;
    std::fprintf(stdout, "%s\n\n", TerminalWords(lpszText).c_str());
    std::fflush(stdout);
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
    if (!m_options.bQuiet) {
        std::fprintf(stdout, "Starting %s\n", args[0].c_str());
        std::fflush(stdout);
    }
    return WinExec(lpszCmdLine, SW_SHOWNORMAL);
}

void CUnattendedHost::EndJob()
{
    m_printer.EndLine();
}

namespace {

// The choice of the command line as the selection dialogs would have left
// it, made into the job description. EXIT_DONE, or EXIT_BAD_ARGUMENTS after
// its message.
int MakeJobOfOptions(CUnattendedApp& app, const CommandLineOptions& options)
{
    for (const DownloadItemInfo& item : g_downloadItems)
        app.Chosen(item) = (options.nItems & item.nItem) ? 1 : 0;
    app.m_bProductWin = 1;  // the selection dialog always sets it
    const bool bProduct = app.Chosen(*FindDownloadItem(ITEM_PRODUCT_WIN)) != 0;
    // The AutoCAD 2004 files are asked for only with the full product.
    g_bAcad2004Files = (bProduct && options.bAcad2004) ? 1 : 0;

    // Only the product and the manual come in languages, and a language is
    // chosen only when the catalogue offers more than one.
    bool bLanguageBound = false;
    for (const DownloadItemInfo& item : g_downloadItems)
        bLanguageBound |= item.IsLanguageBound() && app.Chosen(item);
    if (bLanguageBound) {
        const char chChosen = options.chLanguage;
        if (g_nLanguageCount >= 2) {
            if (chChosen != 0 && !IsLanguageOffered(chChosen)) {
                std::fprintf(stderr, "DOrevid: the language %c is not offered; the languages are %s.\n", chChosen,
                             OfferedLanguages(app.m_chLanguage).c_str());
                return EXIT_BAD_ARGUMENTS;
            }
            app.m_chLanguage = chChosen != 0 ? chChosen : 'E';
        } else if (chChosen != 0 && chChosen != app.m_chLanguage) {
            std::fprintf(stderr, "DOrevid: this server offers no choice of language; the download is in %s.\n",
                         OfferedLanguages(app.m_chLanguage).c_str());
            return EXIT_BAD_ARGUMENTS;
        }
    }
    app.MakeJobDescription();
    return EXIT_DONE;
}

// The start of every command-line mode: connect and read the catalogue,
// apply the language setting and, for a job (bJob), make the job
// description of the options. EXIT_DONE, or the exit code after its message.
int StartRun(CUnattendedApp& app, CEngineObserver& observer, const CommandLineOptions& options, bool bJob)
{
    if (const int nCode = Connect(app, observer, options))
        return nCode;
    app.ApplyLanguageSetting();
    return bJob ? MakeJobOfOptions(app, options) : EXIT_DONE;
}

const char* JobResultName(JobResult nResult)
{
    switch (nResult) {
    case JobResult::Done: return "done";
    case JobResult::Cancelled: return "cancelled";
    case JobResult::FolderRefused: return "folder refused";
    case JobResult::TransferFailed: return "transfer failed";
    case JobResult::NotOnServer: return "not on the server";
    case JobResult::Incomplete: return "incomplete";
    }
    return "done";
}

}  // namespace

// ---------------------------------------------------------------- --list

int RunList(const CommandLineOptions& options)
{
    InstallStopSignals();
    ApplyEnvironment(options);
    CQuietObserver quiet;
    CUnattendedApp app;
    if (const int nCode = StartRun(app, quiet, options, false))
        return nCode;

    // The languages a user could choose in this run.
    std::vector<char> languages;
    if (g_nLanguageCount >= 2) {
        for (const LanguageInfo& language : g_languages)
            if (IsOfferable(language) && (g_nLanguageMask & language.nMaskBit))
                languages.push_back(language.chLetter);
    } else {
        // No choice: the product and the manual come in this one language.
        languages.push_back(app.m_chLanguage);
    }
    const std::string strAcadLabel = TemplateText(IDD_ACADFILES, IDC_ACAD_DOWNLOAD);
    const int64_t nAcadSize = g_pEngine->GetItemSize(ITEM_ACAD2004_DATA);
    // Every item's size, asked together, in the order of the list.
    std::vector<uint32_t> items;
    for (const DownloadItemInfo& item : g_downloadItems)
        items.push_back(item.nItem);
    const std::vector<int64_t> sizes = g_pEngine->GetItemSizes(items);

    if (options.bJson) {
        std::printf("{\n  \"signed\": %s,\n  \"items\": [\n", g_pEngine->IsSigned() ? "true" : "false");
        for (size_t i = 0; i < DOWNLOAD_ITEM_COUNT; ++i) {
            const DownloadItemInfo& item = g_downloadItems[i];
            std::printf("    {\"key\": %s, \"label\": %s, %s}%s\n", JsonString(item.pszKey).c_str(),
                        JsonString(TemplateText(IDD_SELECTION, item.nCheckBoxID)).c_str(),
                        JsonSize(sizes[i]).c_str(), i + 1 < DOWNLOAD_ITEM_COUNT ? "," : "");
        }
        std::printf("  ],\n  \"acad2004\": {\"label\": %s, %s},\n  \"languages\": [\n",
                    JsonString(strAcadLabel).c_str(), JsonSize(nAcadSize).c_str());
        for (size_t i = 0; i < languages.size(); ++i)
            std::printf("    {\"letter\": \"%c\", \"label\": %s}%s\n", languages[i],
                        JsonString(RadioLabel(languages[i])).c_str(), i + 1 < languages.size() ? "," : "");
        std::printf("  ]\n}\n");
        return EXIT_DONE;
    }

    std::printf("%s\n", g_pEngine->IsSigned()
                            ? "The server's files are signed by the publisher; each is checked."
                            : "The server's files are not checked: DOrevid has no publisher's key (--signing-key).");
    std::printf("Items:\n");
    for (size_t i = 0; i < DOWNLOAD_ITEM_COUNT; ++i) {
        const DownloadItemInfo& item = g_downloadItems[i];
        std::printf("  %-9s %-22s %13s\n", item.pszKey, TemplateText(IDD_SELECTION, item.nCheckBoxID).c_str(),
                    SizeText(sizes[i]).c_str());
    }
    std::printf("With product, --acad2004:\n  %-32s %13s\n", strAcadLabel.c_str(), SizeText(nAcadSize).c_str());
    std::printf("Languages:\n");
    for (const char chLetter : languages)
        std::printf("  %-4s %c\n", RadioLabel(chLetter).c_str(), chLetter);
    std::fflush(stdout);
    return EXIT_DONE;
}

// ---------------------------------------------------------------- --unattended


int RunUnattended(const CommandLineOptions& options)
{
    InstallStopSignals();
    ApplyEnvironment(options);
    // The engine (owned by app) tells quiet until the job begins; declared
    // first, it outlives the engine.
    CQuietObserver quiet;
    CUnattendedApp app;
    if (const int nCode = StartRun(app, quiet, options, true))
        return nCode;

    // The byte total, as the selection dialog adds it up, with the AutoCAD
    // 2004 data file when it is fetched.
    std::vector<uint32_t> items;
    for (const DownloadItemInfo& item : g_downloadItems)
        if (g_nItems & item.nItem)
            items.push_back(item.nItem);
    int64_t nTotal = 0;
    for (const int64_t nSize : g_pEngine->GetItemSizes(items))
        nTotal += nSize;
    if (g_bAcad2004Files)
        nTotal += g_pEngine->GetItemSize(ITEM_ACAD2004_DATA);

    // Progress on standard error; the results stay on standard output.
    CProgressPrinter printer(options.bQuiet ? nullptr : stderr, isatty(STDERR_FILENO) != 0, nTotal);
    CUnattendedObserver observer(printer, options.bQuiet);
    g_pEngine->m_pObserver = &observer;
    CUnattendedHost host(options, printer, observer);

    g_pCancelFlag.store(&observer.m_bCancel);
    g_bJobRunning.store(true);
    const JobOutcome outcome = RunDownloadJob(host);
    g_bJobRunning.store(false);
    g_pCancelFlag.store(nullptr);
    g_pEngine->m_pObserver = &quiet;

    int nExit = EXIT_DONE;
    const std::string strStep = StrFormat(LoadString(IDS_STEP_FORMAT).c_str(), outcome.nStep, outcome.nSteps);
    if (StopRequested()) {
        std::fprintf(stderr, "Cancelled. Run the same command again to resume the download.\n");
        nExit = EXIT_CANCELLED;
    } else {
        switch (outcome.nResult) {
        case JobResult::Done:
            // The reason an archive did not unpack is out on standard error.
            nExit = outcome.nUnpackResult == 0 ? EXIT_DONE : EXIT_TRANSFER_FAILED;
            break;
        case JobResult::Cancelled:
            nExit = EXIT_CANCELLED;
            break;
        case JobResult::FolderRefused:
            // The reason is out on standard error already.
            nExit = EXIT_STARTUP_FAILED;
            break;
        case JobResult::TransferFailed:
            // So is the transfer error.
            nExit = EXIT_TRANSFER_FAILED;
            break;
        case JobResult::Incomplete:
            std::fprintf(stderr, "%s The download of %s did not complete.\n", strStep.c_str(),
                         ItemLabel(outcome.pItem).c_str());
            PrintFailureLine(g_pEngine->LastFailure());
            nExit = EXIT_TRANSFER_FAILED;
            break;
        case JobResult::NotOnServer:
            std::fprintf(stderr, "%s %s is not on the server.\n", strStep.c_str(), ItemLabel(outcome.pItem).c_str());
            PrintFailureLine(g_pEngine->LastFailure());
            nExit = EXIT_FILE_MISSING;
            break;
        }
    }

    // The closing summary: in words with the progress, as JSON with the results.
    if (!options.bQuiet && outcome.nResult != JobResult::FolderRefused) {
        std::fprintf(stderr, "%s\n", printer.SummaryText().c_str());
        std::fflush(stderr);
    }
    if (options.bJson) {
        std::printf("{\"result\": %s, \"exit\": %d, \"files_fetched\": %d, \"files_complete\": %d, "
                    "\"bytes_fetched\": %lld, \"seconds\": %.3f",
                    JsonString(StopRequested() ? "cancelled" : JobResultName(outcome.nResult)).c_str(), nExit,
                    printer.FilesFetched(), printer.FilesComplete(), static_cast<long long>(printer.BytesFetched()),
                    printer.Seconds());
        if (outcome.nUnpackResult != 0)
            std::printf(", \"unpack_result\": %d", outcome.nUnpackResult);
        if (outcome.pItem != nullptr && outcome.nResult != JobResult::Done)
            std::printf(", \"item\": %s, \"file\": %s", JsonString(outcome.pItem->pszKey).c_str(),
                        JsonString(outcome.strFile).c_str());
        std::printf("}\n");
    }
    std::fflush(stdout);

    // A stop ends the program by its signal, now that what is on disk is
    // safe: a calling shell sees it and stops its script as well.
    if (StopRequested() && g_nStopSignal != 0)
        EndBySignal(g_nStopSignal);
    return nExit;
}

// ---------------------------------------------------------------- --verify

int RunVerify(const CommandLineOptions& options)
{
    InstallStopSignals();
    ApplyEnvironment(options);
    CQuietObserver quiet;
    CUnattendedApp app;
    if (const int nCode = StartRun(app, quiet, options, true))
        return nCode;

    char szTemp[MAX_PATH] = "";
    const DWORD nTempLength = GetTempPath(MAX_PATH, szTemp);
    if (nTempLength == 0 || nTempLength >= static_cast<DWORD>(MAX_PATH)) {
        std::fprintf(stderr, "DOrevid cannot use its download folder.\n");
        PrintFolderProblem();
        return EXIT_STARTUP_FAILED;
    }
    const std::string strTemp(szTemp, nTempLength);
    const char chLanguage = g_chLanguage;

    struct FileState {
        std::string strPath;  // below the download folder
        int nState;           // a CheckResult
        int32_t nFirstBadPart;
        std::vector<int32_t> badParts;  // every missing or damaged part, ascending
    };
    std::vector<FileState> files;
    for (const DownloadItemInfo* pItem : DownloadItemsInOrder(&DownloadItemInfo::nJobOrder)) {
        if (!(g_nItems & pItem->nItem))
            continue;
        const std::string strFolder = ItemFileName(pItem->pszFolder, chLanguage);
        if (pItem->nKind == ItemKind::Product) {
            std::vector<std::string> names;
            for (const char* pszFile : g_productFiles)
                names.push_back(ItemFileName(pszFile, chLanguage));
            if (g_bAcad2004Files)
                names.push_back(g_pszAcad2004DataFile);
            for (const std::string& strName : names) {
                int32_t nFirstBad = 0;
                std::vector<int32_t> bad;
                const int nState =
                    g_pEngine->CheckFile(strName.c_str(), (strTemp + strFolder + "/").c_str(), &nFirstBad, &bad);
                files.push_back({strFolder + "/" + strName, nState, nFirstBad, bad});
            }
            continue;
        }
        // A single file is complete when it has the size the server gives it
        // (the English manual stands in for a missing one in the language).
        std::vector<std::string> names = {pItem->nKind == ItemKind::Manual
                                              ? ItemFileName(pItem->pszRemoteName, chLanguage)
                                              : std::string(pItem->pszRemoteName)};
        if (pItem->nKind == ItemKind::Manual && AsciiLowerCopy(names[0]) != "manual_e.pdf")
            names.push_back(ItemFileName(pItem->pszRemoteName, 'e'));
        const std::string& strFolderUrl = pItem->nKind == ItemKind::Manual ? g_pEngine->m_strDocsUrl : g_pEngine->m_strDriverUrl;
        FileState state{strFolder + "/" + names[0], CHECK_MISSING, 0, {}};
        for (const std::string& strName : names) {
            struct stat st {};
            const std::string strLocal = ResolvePathNoCase(strTemp + strFolder + "/" + strName);
            if (stat(strLocal.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            // With a manifest the size and the SHA-256 it gives decide.
            const int64_t nRemote = g_pEngine->IsSigned() ? static_cast<int64_t>(st.st_size)
                                                          : g_pEngine->QueryRemoteSize((strFolderUrl + "/" + strName).c_str());
            const bool bComplete = nRemote == static_cast<int64_t>(st.st_size) &&
                                   g_pEngine->SignedFileMatches(strFolderUrl, strName.c_str(), strLocal);
            state = {strFolder + "/" + strName, bComplete ? CHECK_COMPLETE : CHECK_DAMAGED, 0, {}};
            break;
        }
        files.push_back(state);
    }

    bool bAllComplete = true;
    for (const FileState& f : files)
        bAllComplete &= f.nState == CHECK_COMPLETE;
    auto stateName = [](int nState) {
        switch (nState) {
        case CHECK_COMPLETE: return "complete";
        case CHECK_DAMAGED: return "damaged";
        case CHECK_MISSING: return "missing";
        default: return "not listed";
        }
    };
    if (options.bJson) {
        std::printf("{\n  \"folder\": %s,\n  \"files\": [\n", JsonString(strTemp).c_str());
        for (size_t i = 0; i < files.size(); ++i) {
            std::printf("    {\"path\": %s, \"state\": %s", JsonString(files[i].strPath).c_str(),
                        JsonString(stateName(files[i].nState)).c_str());
            if (files[i].nState == CHECK_DAMAGED && files[i].nFirstBadPart > 0) {
                std::printf(", \"first_bad_part\": %d, \"bad_parts\": [", files[i].nFirstBadPart);
                for (size_t k = 0; k < files[i].badParts.size(); ++k)
                    std::printf("%s%d", k > 0 ? ", " : "", files[i].badParts[k]);
                std::printf("]");
            }
            std::printf("}%s\n", i + 1 < files.size() ? "," : "");
        }
        std::printf("  ],\n  \"complete\": %s\n}\n", bAllComplete ? "true" : "false");
    } else {
        // "complete  QD_WIN_E/setupwE.pak", "damaged   QD_WIN_E/qddata.z (parts 3 and 7 to 9)":
        // the parts a download fetches again.
        for (const FileState& f : files) {
            const std::string strParts = f.nState == CHECK_DAMAGED && !f.badParts.empty()
                                             ? " (" + PartListText(f.badParts) + ")"
                                             : std::string();
            std::printf("%-9s %s%s\n", stateName(f.nState), f.strPath.c_str(), strParts.c_str());
        }
    }
    std::fflush(stdout);
    return bAllComplete ? EXIT_DONE : EXIT_TRANSFER_FAILED;
}
