#include "app/Unattended.h"

#include "app/DownloadJob.h"
#include "app/Globals.h"
#include "app/SetupApp.h"
#include "engine/DownloadEngine.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"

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

constexpr int IDC_CURRENT_FILE = 1042;  // of the status window's template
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
    // The window layer is needed (the engine's connecting notice, the
    // status window's texts) but must not need a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Standard error carries the program's own messages only; Qt's remarks
    // about the session it finds itself in are of no use to a script.
    if (getenv("QT_LOGGING_RULES") == nullptr)
        setenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false", 1);
    static int s_argc = 1;
    static char s_szName[] = "DOrevid";
    static char* s_argv[] = {s_szName, nullptr};
    AfxEnsureApplication(s_argc, s_argv);
}

// Connects and reads the catalogue, as the interactive start-up does.
// EXIT_DONE, or EXIT_STARTUP_FAILED after the start-up message.
int Connect(CUnattendedApp& app)
{
    app.Enable3dControlsStatic();
    int nResult = 0;
    g_pEngine = new CDownloadEngine(&nResult, &g_pCatalogue);
    if (nResult != 0) {
        std::fprintf(stderr, "%s\n", CSetupApp::StartupFailureText(nResult).c_str());
        return EXIT_STARTUP_FAILED;
    }
    return EXIT_DONE;
}

// The language setting (string 5): every language of the catalogue, or the
// one it names.
void ApplyLanguageSetting(CUnattendedApp& app)
{
    std::string strLanguage = LoadString(IDS_LANGUAGE);
    for (char& ch : strLanguage)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (strLanguage.empty() || strLanguage == "ALL") {
        g_nLanguageMask = CSetupApp::ScanLanguages();
    } else {
        app.m_chLanguage = strLanguage[0];
        g_nLanguageCount = 1;
    }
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

// The languages as the language dialog offers them: LanguageMask bit,
// letter and radio button. The hidden "TRK" is left out: the language scan
// never offers it.
struct LanguageRow {
    uint32_t nBit;
    char chLetter;
    int nRadioID;
};
const LanguageRow kLanguages[] = {
    {0x0001, 'E', 1001}, {0x0002, 'G', 1002}, {0x0004, 'F', 1004}, {0x0008, 'I', 1003},
    {0x0010, 'P', 1006}, {0x0020, 'S', 1005}, {0x0080, 'B', 1008}, {0x0100, 'C', 1009},
    {0x0200, 'J', 1013}, {0x0400, 'K', 1010}, {0x0800, 'W', 1012}, {0x1000, 'T', 1011},
};

std::string RadioLabel(char chLetter)
{
    for (const LanguageRow& row : kLanguages)
        if (row.chLetter == chLetter)
            return TemplateText(IDD_LANGUAGE, row.nRadioID);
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
        for (const LanguageRow& row : kLanguages)
            if (g_nLanguageMask & row.nBit)
                add(row.chLetter);
    } else {
        add(chWorkingLetter);
    }
    return s;
}

bool IsLanguageOffered(char chLetter)
{
    for (const LanguageRow& row : kLanguages)
        if (row.chLetter == chLetter && (g_nLanguageMask & row.nBit))
            return true;
    return false;
}

// A size as the selection dialog shows its total.
std::string SizeText(int64_t nSize)
{
    if (nSize < 0)
        return "not available";
    return StrFormat("%.2f MB", static_cast<double>(nSize) * 9.5367431640625e-07);
}

// What each step of the job fetches, in the job's order: the product
// package's files, the manual, then the drivers in the order the job takes
// them. Used to name a step that failed without a message of its own.
std::vector<std::string> StepLabels()
{
    static const uint32_t kDriverOrder[] = {ITEM_DRV_2000,   ITEM_DRV_2004,   ITEM_DRV_R14,    ITEM_DRV_LT9798,
                                            ITEM_DRV_R13,    ITEM_DRV_LT2000, ITEM_DRV_LT2002, ITEM_DRV_LT2004};
    std::vector<std::string> labels;
    if (g_nItems & ITEM_PRODUCT_WIN)
        labels.insert(labels.end(), g_bAcad2004Files ? 7 : 6, "the product package");
    if (g_nItems & ITEM_MANUAL_WIN)
        labels.push_back("the manual");
    for (uint32_t nBit : kDriverOrder) {
        if (!(g_nItems & nBit))
            continue;
        for (const CommandItem& item : g_commandItems)
            if (item.nItem == nBit)
                labels.push_back("the Gridbind driver for " + TemplateText(IDD_SELECTION, item.nLabelID));
    }
    return labels;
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

// ---------------------------------------------------------------- CUnattendedSink

CUnattendedSink::CUnattendedSink(CProgressPrinter& printer) : CStatusSink(IDD_STATUS, nullptr), m_printer(printer) {}

int CUnattendedSink::ReportProgress(int nBytes, double dPercent)
{
    RenewCancel();
    m_printer.Report(GetDlgItemText(IDC_CURRENT_FILE), nBytes, dPercent);
    return m_bCancel ? -1 : 0;
}

void CUnattendedSink::RenewCancel()
{
    if (StopRequested())
        m_bCancel = 1;
}

// ---------------------------------------------------------------- CUnattendedHost

CUnattendedHost::CUnattendedHost(const CommandLineOptions& options, CProgressPrinter& printer, CUnattendedSink& sink)
    : m_options(options), m_printer(printer), m_sink(sink)
{
}

void CUnattendedHost::SetStep(int nStep, int nSteps)
{
    m_sink.RenewCancel();
    m_printer.SetStep(nStep, nSteps);
}

void CUnattendedHost::ShowStatus(int nCmdShow)
{
    m_bStatusShown = nCmdShow != SW_HIDE;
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
        if (m_printer.CurrentStep() == 0)
            m_outcome.bFolderRefused = true;
        return;
    }
    std::fprintf(stdout, "%s\n\n", lpszText);
    std::fflush(stdout);
}

void CUnattendedHost::Run(const char* lpszCmdLine)
{
    // An unattended run opens no file manager: there may be no desktop, and
    // the folder has been announced.
    const std::vector<std::string> args = SplitCommandLine(lpszCmdLine);
    if (args.empty() || args[0] == "explorer.exe")
        return;
    if (!m_options.bRunInstallers || StopRequested())
        return;
    m_printer.EndLine();
    std::fprintf(stdout, "Starting %s\n", args[0].c_str());
    std::fflush(stdout);
    WinExec(lpszCmdLine, SW_SHOWNORMAL);
}

void CUnattendedHost::EndJob()
{
    m_printer.EndLine();
    m_outcome.bEnded = true;
    if (m_bStatusShown) {
        m_outcome.bStepFailed = true;
        m_outcome.nFailedStep = m_printer.CurrentStep();
        m_outcome.nSteps = m_printer.StepCount();
        m_outcome.nFailedStepBytes = m_printer.StepBytes();
    }
}

// ---------------------------------------------------------------- --list

int RunList(const CommandLineOptions& options)
{
    InstallStopSignals();
    ApplyEnvironment(options);
    CUnattendedApp app;
    if (const int nCode = Connect(app))
        return nCode;
    ApplyLanguageSetting(app);

    std::printf("Items:\n");
    for (const CommandItem& item : g_commandItems) {
        const int64_t nSize = g_pEngine->GetItemSize(item.nItem);
        std::printf("  %-9s %-22s %13s\n", item.pszKey, TemplateText(IDD_SELECTION, item.nLabelID).c_str(),
                    SizeText(nSize).c_str());
    }
    std::printf("With product, --acad2004:\n  %-32s %13s\n", TemplateText(IDD_ACADFILES, IDC_ACAD_DOWNLOAD).c_str(),
                SizeText(g_pEngine->GetItemSize(ITEM_ACAD2004_DATA)).c_str());

    std::printf("Languages:\n");
    if (g_nLanguageCount >= 2) {
        for (const LanguageRow& row : kLanguages)
            if (g_nLanguageMask & row.nBit)
                std::printf("  %-4s %c\n", TemplateText(IDD_LANGUAGE, row.nRadioID).c_str(), row.chLetter);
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
    CUnattendedApp app;
    if (const int nCode = Connect(app))
        return nCode;
    ApplyLanguageSetting(app);

    // The choice, as the selection dialogs would have left it.
    const uint32_t nItems = options.nItems;
    app.m_bProduct = (nItems & ITEM_PRODUCT_WIN) ? 1 : 0;
    app.m_bProductWin = 1;  // the selection dialog always sets it
    app.m_bManualWin = (nItems & ITEM_MANUAL_WIN) ? 1 : 0;
    app.m_bDrv2004 = (nItems & ITEM_DRV_2004) ? 1 : 0;
    app.m_bDrv2000 = (nItems & ITEM_DRV_2000) ? 1 : 0;
    app.m_bDrvR14 = (nItems & ITEM_DRV_R14) ? 1 : 0;
    app.m_bDrvR13 = (nItems & ITEM_DRV_R13) ? 1 : 0;
    app.m_bDrvLT2004 = (nItems & ITEM_DRV_LT2004) ? 1 : 0;
    app.m_bDrvLT2002 = (nItems & ITEM_DRV_LT2002) ? 1 : 0;
    app.m_bDrvLT2000 = (nItems & ITEM_DRV_LT2000) ? 1 : 0;
    app.m_bDrvLT9798 = (nItems & ITEM_DRV_LT9798) ? 1 : 0;
    // The AutoCAD 2004 files are asked for only with the full product.
    g_bAcad2004Files = (app.m_bProduct && options.bAcad2004) ? 1 : 0;

    // Only the product and the manual come in languages, and a language is
    // chosen only when the catalogue offers more than one.
    if (app.m_bProduct || app.m_bManualWin) {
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
    for (const CommandItem& item : g_commandItems)
        if (g_nItems & item.nItem)
            nTotal += g_pEngine->GetItemSize(item.nItem);
    if (g_bAcad2004Files)
        nTotal += g_pEngine->GetItemSize(ITEM_ACAD2004_DATA);

    CProgressPrinter printer(stdout, isatty(STDOUT_FILENO) != 0, nTotal);
    CUnattendedSink sink(printer);
    sink.Create(IDD_STATUS, nullptr);
    sink.ShowWindow(SW_HIDE);
    g_pEngine->m_pStatus = &sink;
    CUnattendedHost host(options, printer, sink);
    UnattendedOutcome& outcome = host.Outcome();

    // The engine's own message (the transfer error) in the same words on
    // standard error.
    SetMessageBoxResponder([&](const MessageBoxCall& call) {
        printer.EndLine();
        std::fprintf(stderr, "%s\n", call.text.c_str());
        std::fflush(stderr);
        if (call.caption == "Transfer Error")
            outcome.bTransferError = true;
        return (call.type & 0x0F) == MB_YESNO ? IDNO : IDOK;
    });

    g_pCancelFlag.store(&sink.m_bCancel);
    g_bJobRunning.store(true);
    RunDownloadJob(host);
    g_bJobRunning.store(false);
    g_pCancelFlag.store(nullptr);

    SetMessageBoxResponder(nullptr);
    g_pEngine->m_pStatus = nullptr;
    sink.DestroyWindow();

    if (StopRequested()) {
        std::fprintf(stderr, "Cancelled. Run the same command again to resume the download.\n");
        return EXIT_CANCELLED;
    }
    if (outcome.bFolderRefused)
        return EXIT_STARTUP_FAILED;
    if (outcome.bTransferError)
        return EXIT_TRANSFER_FAILED;
    if (outcome.bStepFailed) {
        const std::vector<std::string> labels = StepLabels();
        const std::string strWhat = outcome.nFailedStep >= 1 && outcome.nFailedStep <= static_cast<int>(labels.size())
                                        ? labels[static_cast<size_t>(outcome.nFailedStep - 1)]
                                        : std::string("a file");
        const std::string strStep =
            StrFormat(LoadString(IDS_STEP_FORMAT).c_str(), outcome.nFailedStep, outcome.nSteps);
        if (outcome.nFailedStepBytes > 0) {
            std::fprintf(stderr, "%s The download of %s did not complete.\n", strStep.c_str(), strWhat.c_str());
            return EXIT_TRANSFER_FAILED;
        }
        std::fprintf(stderr, "%s %s is not on the server.\n", strStep.c_str(), strWhat.c_str());
        return EXIT_FILE_MISSING;
    }
    return EXIT_DONE;
}
