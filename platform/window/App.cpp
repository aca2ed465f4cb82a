// The application object over QApplication, the framework's entry point,
// the string table with its run-time overrides, icons and message boxes.
#include "WindowInternal.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

static void InitPictureResources()
{
    // The pictures are compiled into this library; a static library's
    // resources must be registered by hand.
    Q_INIT_RESOURCE(dorevid_pictures);
}

void EnsurePictures()
{
    static std::once_flag once;
    std::call_once(once, InitPictureResources);
}

namespace {

CWinApp* g_pApp = nullptr;
bool g_bLoopEnded = false;

// The executable's file name without its extension.
std::string ExecutableTitle()
{
    std::string name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

}  // namespace

void EndMessageLoop()
{
    g_bLoopEnded = true;
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::exit(0);
}

// ---------------------------------------------------------------- CWinApp

CWinApp::CWinApp(const char* lpszAppName)
    : m_strAppName(lpszAppName != nullptr ? std::string(lpszAppName) : ExecutableTitle())
{
    m_pszAppName = m_strAppName.c_str();
    g_pApp = this;
    // A new application object starts afresh: the loop of an earlier one
    // (tests run several in one process) has nothing to say about this one.
    g_bLoopEnded = false;
}

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

int CWinApp::Run()
{
    // Nothing to wait for when there is no main window or it is gone already.
    if (m_pMainWnd != nullptr && m_pMainWnd->IsCreated() && !g_bLoopEnded && QCoreApplication::instance() != nullptr)
        QApplication::exec();
    return ExitInstance();
}

HICON CWinApp::LoadIcon(int nIDResource) const
{
    return OnWindowThread([&]() -> HICON {
        static std::map<int, std::unique_ptr<IconHandle>> icons;
        auto it = icons.find(nIDResource);
        if (it != icons.end())
            return it->second.get();
        if (nIDResource != IDR_MAINFRAME)
            return nullptr;
        EnsurePictures();
        QPixmap pm(QStringLiteral(":/res/icon128.xpm"));
        if (pm.isNull())
            return nullptr;
        auto handle = std::make_unique<IconHandle>();
        handle->icon = QIcon(pm);
        return (icons[nIDResource] = std::move(handle)).get();
    });
}

CWinApp* AfxGetApp()
{
    return g_pApp;
}

const char* AfxGetAppName()
{
    if (g_pApp != nullptr)
        return g_pApp->m_pszAppName;
    static const std::string title = ExecutableTitle();
    return title.c_str();
}

void AfxEnsureApplication(int& argc, char** argv)
{
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);  // lives until the process ends
}

bool AfxHasDisplay()
{
    for (const char* pszName : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* pszValue = std::getenv(pszName);
        if (pszValue != nullptr && pszValue[0] != '\0')
            return true;
    }
    return false;
}

int AfxWinMain(int argc, char** argv)
{
    static int s_argc;
    s_argc = argc;
    AfxEnsureApplication(s_argc, argv);
    // The program ends when its main window is destroyed, not when the last
    // window closes (between the dialogs of the start there is none).
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromUtf8(AfxGetAppName()));
    // Lets the desktop (a Wayland compositor above all) match the windows
    // to the program's desktop entry, dorevid.desktop, and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("dorevid"));
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
    if (HICON icon = app->LoadIcon(IDR_MAINFRAME))
        QApplication::setWindowIcon(icon->icon);
    g_bLoopEnded = false;
    if (!app->InitInstance()) {
        if (app->m_pMainWnd != nullptr)
            app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

// ---------------------------------------------------------------- Message boxes

namespace {

std::mutex g_responderMutex;
std::function<int(const MessageBoxCall&)> g_responder;

QMessageBox::Icon IconFor(UINT nType)
{
    switch (nType & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case 0x40:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

}  // namespace

namespace {

// A line longer than this wraps in a message box.
constexpr size_t kBoxLineChars = 60;
constexpr char kWordJoiner[] = "\xE2\x81\xA0";
// Pixels a box's text gets beyond what it measures (see MessageBox).
constexpr int kBoxTextSlack = 3;
// A box's width beside its text: the icon and the margins.
constexpr int kBoxChrome = 120;

bool IsPathWord(const std::string& strWord)
{
    return strWord.find('/') != std::string::npos && strWord.size() > 1;
}

std::string JoinedWord(const std::string& strWord)
{
    std::string strJoined;
    for (size_t i = 0; i < strWord.size(); ++i) {
        strJoined += strWord[i];
        if (i + 1 < strWord.size() && std::strchr("/-.?&=_", strWord[i]) != nullptr)
            strJoined += kWordJoiner;
    }
    return strJoined;
}

std::string LayoutLine(const std::string& strLine)
{
    std::vector<std::string> words;
    for (size_t i = 0; i < strLine.size();) {
        const size_t nEnd = strLine.find(' ', i);
        words.push_back(strLine.substr(i, nEnd == std::string::npos ? std::string::npos : nEnd - i));
        if (nEnd == std::string::npos)
            break;
        i = nEnd + 1;
    }
    const bool bAnyPath = std::any_of(words.begin(), words.end(), IsPathWord);
    if (!bAnyPath)
        return strLine;
    const bool bOwnLines = strLine.size() > kBoxLineChars && words.size() > 1;
    std::string strOut;
    bool bLineOpen = false;  // strOut's last line has words
    for (const std::string& strWord : words) {
        const bool bPath = IsPathWord(strWord);
        if (bPath && bOwnLines) {
            if (bLineOpen)
                strOut += '\n';
            strOut += JoinedWord(strWord) + "\n";
            bLineOpen = false;
            continue;
        }
        if (bLineOpen)
            strOut += ' ';
        strOut += bPath ? JoinedWord(strWord) : strWord;
        bLineOpen = true;
    }
    if (!strOut.empty() && strOut.back() == '\n')
        strOut.pop_back();
    return strOut;
}

}  // namespace

std::string MessageBoxLayoutText(const std::string& strText)
{
    std::string strOut;
    for (size_t i = 0; i <= strText.size();) {
        size_t nEnd = strText.find('\n', i);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        strOut += LayoutLine(strText.substr(i, nEnd - i));
        if (nEnd < strText.size())
            strOut += '\n';
        i = nEnd + 1;
    }
    return strOut;
}

void SetMessageBoxResponder(std::function<int(const MessageBoxCall&)> responder)
{
    std::lock_guard<std::mutex> lock(g_responderMutex);
    g_responder = std::move(responder);
}

int MessageBox(CWnd* pOwner, const char* lpszText, const char* lpszCaption, UINT nType)
{
    MessageBoxCall call{lpszText != nullptr ? lpszText : "",
                        lpszCaption != nullptr ? lpszCaption : AfxGetAppName(), nType, pOwner};
    return OnWindowThread([&]() -> int {
        std::function<int(const MessageBoxCall&)> responder;
        {
            std::lock_guard<std::mutex> lock(g_responderMutex);
            responder = g_responder;
        }
        if (responder)
            return responder(call);

        bool bYesNo = (nType & 0x0F) == MB_YESNO;
        QWidget* parent = pOwner != nullptr ? pOwner->GetWidget() : nullptr;
        QMessageBox box(IconFor(nType), QString::fromUtf8(call.caption.c_str()),
                        QString::fromStdString(MessageBoxLayoutText(call.text)),
                        bYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        // At a fractional scale the box measures its text a pixel short, and
        // a path that must not wrap loses its last letter, an underscore on
        // the last line its stroke: a little room on the right and below.
        // The box is never wider than the screen less 480 pixels, nor than
        // 1000, its icon and margins taken off: a path wider than that
        // breaks at its slashes after all, rather than anywhere or cut off.
        if (auto* pLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            pLabel->setContentsMargins(0, 0, kBoxTextSlack, kBoxTextSlack);
            const QFontMetrics metrics(pLabel->font());
            int nWidest = 0;
            // Only the lines that must not wrap: those with a joined word.
            for (const QString& strLine : pLabel->text().split('\n'))
                if (strLine.contains(QChar(0x2060)))
                    nWidest = std::max(nWidest, metrics.horizontalAdvance(strLine) + 2 * kBoxTextSlack);
            const QScreen* pScreen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
            const int nScreen = pScreen != nullptr ? pScreen->availableGeometry().width() : 1280;
            const int nRoom = std::min(nScreen - 480, 1000) - kBoxChrome;
            if (nWidest > nRoom)
                box.setText(QString::fromStdString(call.text));
        }
        box.setWindowModality(Qt::ApplicationModal);
        if (bYesNo) {
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
        }
        WatchHeldKeys(&box);
        ++g_nDispatchDepth;
        int answer = box.exec();
        --g_nDispatchDepth;
        if (bYesNo)
            return answer == QMessageBox::Yes ? IDYES : IDNO;
        return IDOK;
    });
}
