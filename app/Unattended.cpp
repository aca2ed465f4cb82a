#include "app/Unattended.h"

#include "app/DownloadJob.h"
#include "app/SetupApp.h"
#include "app/WindowObserver.h"
#include "engine/DownloadEngine.h"
#include "engine/Items.h"
#include "res/Languages.h"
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
// written and the program ends at once.
volatile sig_atomic_t g_bStopRequested = 0;
std::atomic<bool> g_bJobRunning{false};
std::atomic<std::atomic<int>*> g_pCancelFlag{nullptr};

void OnStopSignal(int)
{
    g_bStopRequested = 1;
    if (!g_bJobRunning.load()) {
        static const char kText[] = "Cancelled.\n";
        [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
        _exit(EXIT_CANCELLED);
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
    // The string table and the application object come from the window
    // layer, which must not need a display here.
    AfxEnsureHeadlessApplication();
}

// The engine's news before the job: nothing to show while connecting.
class CQuietObserver : public CEngineObserver {};

// Connects and reads the catalogue, as the interactive start-up does.
// EXIT_DONE, or EXIT_STARTUP_FAILED after the start-up message.
int Connect(CUnattendedApp& app, CEngineObserver& observer)
{
    app.Enable3dControlsStatic();
    const int nResult = app.ConnectToServer(&observer);
    if (nResult != ENGINE_STARTED) {
        std::fprintf(stderr, "%s\n", CSetupApp::StartupFailureText(nResult).c_str());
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

// A size as the selection dialog shows its total.
std::string SizeText(int64_t nSize)
{
    if (nSize < 0)
        return "not available";
    return MegabyteText(nSize);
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

CProgressPrinter::CProgressPrinter(FILE* pOut, bool bTerminal, int64_t nTotalBytes)
    : m_pOut(pOut), m_bTerminal(bTerminal), m_nTotalBytes(nTotalBytes), m_timeStart(std::chrono::steady_clock::now())
{
    struct winsize size {};
    if (m_bTerminal && ioctl(fileno(pOut), TIOCGWINSZ, &size) == 0)
        m_nColumns = size.ws_col;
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
    const double dElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_timeStart).count();
    std::string strLeft = "--:--:--";
    if (m_nBytesDone > 0 && dElapsed >= 1.0) {
        const double dLeft = dElapsed * static_cast<double>(m_nTotalBytes - m_nBytesDone) / static_cast<double>(m_nBytesDone);
        strLeft = TimeText(std::clamp(dLeft, 0.0, 1e9));
    }
    return StrFormat("overall %.1f %%, time left %s", dFraction * 100.0, strLeft.c_str());
}

void CProgressPrinter::Draw(const std::string& strLine)
{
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

void CProgressPrinter::EndLine()
{
    if (!m_bLineOpen)
        return;
    std::fputc('\n', m_pOut);
    std::fflush(m_pOut);
    m_bLineOpen = false;
    m_nDrawnLength = 0;
}

void CProgressPrinter::SetStep(int nStep, int nSteps)
{
    EndLine();
    m_nStep = nStep;
    m_nSteps = nSteps;
    m_nStepBytes = 0;
    m_strFile.clear();
    m_bFileStarted = false;
    m_nTenths = 0;
    m_bLineDone = false;
    if (m_bTerminal)
        Draw(StepText());
}

void CProgressPrinter::Report(const std::string& strFile, int nBytes, double dPercent)
{
    m_nBytesDone += nBytes;
    m_nStepBytes += nBytes;
    if (std::isnan(dPercent))
        dPercent = 0.0;

    const bool bNewFile = !m_bFileStarted || strFile != m_strFile;
    if (bNewFile) {
        // A second file in one step (the English manual) gets a line of its own.
        if (m_bFileStarted)
            EndLine();
        m_strFile = strFile;
        m_bFileStarted = true;
        m_nTenths = 0;
        m_bLineDone = false;
        if (!m_bTerminal) {
            std::fprintf(m_pOut, "%s %s\n", StepText().c_str(), m_strFile.c_str());
            std::fflush(m_pOut);
        }
    }

    if (m_bTerminal) {
        if (m_bLineDone)
            return;
        const bool bComplete = dPercent >= 100.0;
        if (bNewFile || bComplete || std::chrono::steady_clock::now() - m_timeLastDraw >= kRedrawInterval) {
            Draw(StrFormat("%s %s  %5.1f %%  %s", StepText().c_str(), m_strFile.c_str(), std::min(dPercent, 100.0),
                           OverallText().c_str()));
        }
        if (bComplete) {
            // The line stands; what follows (the archive's unpacking, the
            // next step) begins below it.
            EndLine();
            m_bLineDone = true;
        }
        return;
    }

    const int nTenths = static_cast<int>(std::clamp(std::floor(dPercent / 10.0), 0.0, 10.0));
    if (nTenths > m_nTenths) {
        m_nTenths = nTenths;
        std::fprintf(m_pOut, "  %s %d %% (%s)\n", m_strFile.c_str(), nTenths * 10, OverallText().c_str());
        std::fflush(m_pOut);
    }
}

// ---------------------------------------------------------------- CUnattendedObserver

void CUnattendedObserver::FileStarted(const char* pszFileName, const char* /*pszFolder*/)
{
    m_strFile = pszFileName != nullptr ? pszFileName : "";
}

int CUnattendedObserver::ReportProgress(int nBytes, double dPercent)
{
    RenewCancel();
    m_printer.Report(m_strFile, nBytes, dPercent);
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

void CUnattendedObserver::TransferFailed(int nResult, const char* pszFileName)
{
    m_printer.EndLine();
    std::fprintf(stderr, "%s\n", CWindowEngineObserver::TransferErrorText(nResult, pszFileName).c_str());
    std::fflush(stderr);
}

void CUnattendedObserver::UnpackText(const char* pszText)
{
    m_printer.EndLine();
    std::fputs(pszText, stdout);
    std::fflush(stdout);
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
    std::fprintf(stdout, "%s\nAnswer: %s\n\n", lpszText, bYes ? "Yes" : "No");
    std::fflush(stdout);
    return bYes ? IDYES : IDNO;
}

void CUnattendedHost::Tell(const char* lpszText, const char* /*lpszCaption*/, UINT nType)
{
    m_printer.EndLine();
    if ((nType & 0xF0) == MB_ICONERROR) {
        std::fprintf(stderr, "%s\n", lpszText);
        std::fflush(stderr);
        return;
    }
    std::fprintf(stdout, "%s\n\n", lpszText);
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
    std::fprintf(stdout, "Starting %s\n", args[0].c_str());
    std::fflush(stdout);
    return WinExec(lpszCmdLine, SW_SHOWNORMAL);
}

void CUnattendedHost::EndJob()
{
    m_printer.EndLine();
}

// ---------------------------------------------------------------- --list

int RunList(const CommandLineOptions& options)
{
    InstallStopSignals();
    ApplyEnvironment(options);
    CQuietObserver quiet;
    CUnattendedApp app;
    if (const int nCode = Connect(app, quiet))
        return nCode;
    app.ApplyLanguageSetting();

    std::printf("Items:\n");
    for (const DownloadItemInfo& item : g_downloadItems) {
        const int64_t nSize = g_pEngine->GetItemSize(item.nItem);
        std::printf("  %-9s %-22s %13s\n", item.pszKey, TemplateText(IDD_SELECTION, item.nCheckBoxID).c_str(),
                    SizeText(nSize).c_str());
    }
    std::printf("With product, --acad2004:\n  %-32s %13s\n", TemplateText(IDD_ACADFILES, IDC_ACAD_DOWNLOAD).c_str(),
                SizeText(g_pEngine->GetItemSize(ITEM_ACAD2004_DATA)).c_str());

    std::printf("Languages:\n");
    if (g_nLanguageCount >= 2) {
        for (const LanguageInfo& language : g_languages)
            if (IsOfferable(language) && (g_nLanguageMask & language.nMaskBit))
                std::printf("  %-4s %c\n", TemplateText(IDD_LANGUAGE, language.nRadioID).c_str(),
                            language.chLetter);
    } else {
        // No choice: the product and the manual come in this one language.
        std::printf("  %-4s %c\n", RadioLabel(app.m_chLanguage).c_str(), app.m_chLanguage);
    }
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
    if (const int nCode = Connect(app, quiet))
        return nCode;
    app.ApplyLanguageSetting();

    // The choice, as the selection dialogs would have left it.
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

    // The byte total, as the selection dialog adds it up, with the AutoCAD
    // 2004 data file when it is fetched.
    int64_t nTotal = 0;
    for (const DownloadItemInfo& item : g_downloadItems)
        if (g_nItems & item.nItem)
            nTotal += g_pEngine->GetItemSize(item.nItem);
    if (g_bAcad2004Files)
        nTotal += g_pEngine->GetItemSize(ITEM_ACAD2004_DATA);

    CProgressPrinter printer(stdout, isatty(STDOUT_FILENO) != 0, nTotal);
    CUnattendedObserver observer(printer);
    g_pEngine->m_pObserver = &observer;
    CUnattendedHost host(options, printer, observer);

    g_pCancelFlag.store(&observer.m_bCancel);
    g_bJobRunning.store(true);
    const JobOutcome outcome = RunDownloadJob(host);
    g_bJobRunning.store(false);
    g_pCancelFlag.store(nullptr);
    g_pEngine->m_pObserver = &quiet;

    if (StopRequested()) {
        std::fprintf(stderr, "Cancelled. Run the same command again to resume the download.\n");
        return EXIT_CANCELLED;
    }
    const std::string strStep = StrFormat(LoadString(IDS_STEP_FORMAT).c_str(), outcome.nStep, outcome.nSteps);
    switch (outcome.nResult) {
    case JobResult::Done:
        // The reason an archive did not unpack is out on standard error.
        return outcome.nUnpackResult == 0 ? EXIT_DONE : EXIT_TRANSFER_FAILED;
    case JobResult::Cancelled:
        return EXIT_CANCELLED;
    case JobResult::FolderRefused:
        // The reason is out on standard error already.
        return EXIT_STARTUP_FAILED;
    case JobResult::TransferFailed:
        // So is the transfer error.
        return EXIT_TRANSFER_FAILED;
    case JobResult::Incomplete:
        std::fprintf(stderr, "%s The download of %s did not complete.\n", strStep.c_str(),
                     ItemLabel(outcome.pItem).c_str());
        return EXIT_TRANSFER_FAILED;
    case JobResult::NotOnServer:
        std::fprintf(stderr, "%s %s is not on the server.\n", strStep.c_str(), ItemLabel(outcome.pItem).c_str());
        return EXIT_FILE_MISSING;
    }
    return EXIT_DONE;
}
