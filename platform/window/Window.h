// Windows and dialogs of the program: an application object with its message
// loop, dialogs built from the numbered templates of res/, their controls by
// id, dialog data exchange, progress bars and message boxes. Built on Qt
// Widgets; no Qt header is included here.
//
// Threads: windows belong to the main (window) thread. Every operation below
// may also be called from another thread; it is then carried out on the
// window thread and returns only when that thread has handled it.
#pragma once

#include "../system/WinTypes.h"
#include "../../res/Resources.h"
#include "../../res/Strings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QWidget;
class QDialog;

// ---------------------------------------------------------------- Constants

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int ID_HELP = 0xE146;

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;

constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT ICON_SMALL = 0;
constexpr UINT ICON_BIG = 1;
constexpr UINT PBM_SETRANGE = 0x0401;  // lParam: MAKELPARAM(lower, upper)
constexpr UINT PBM_SETPOS = 0x0402;    // wParam: position; returns the previous one
constexpr UINT PBM_GETPOS = 0x0408;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT BST_INDETERMINATE = 2;

struct IconHandle;  // a loaded picture
using HICON = IconHandle*;

// ---------------------------------------------------------------- Thread bridge

// Runs fn on the window thread and waits until it has run. Runs it at once
// when called on the window thread.
void RunOnWindowThread(const std::function<void()>& fn);
// Queues fn for the window thread and returns at once.
void PostToWindowThread(std::function<void()> fn);
// The same after nMilliseconds, from the window thread's own event loop
// (called from another thread: as PostToWindowThread).
void PostToWindowThreadAfter(int nMilliseconds, std::function<void()> fn);
bool IsWindowThread();
// Handles pending window events for up to nMilliseconds (0: only those
// pending). Used while the window thread waits for something, so that calls
// from other threads are still served.
void PumpWindowEvents(int nMilliseconds);

// ---------------------------------------------------------------- CWnd

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The control with that id (a child of this window), or nullptr.
    CWnd* GetDlgItem(int nID) const;
    void SetDlgItemText(int nID, const char* lpszString);
    std::string GetDlgItemText(int nID) const;
    void SetWindowText(const char* lpszString);
    std::string GetWindowText() const;

    BOOL EnableWindow(BOOL bEnable = TRUE);  // returns TRUE if it was disabled
    // The name screen readers announce (a flag picture has none of its own;
    // a label such as "ENG" is not what a listener should hear).
    void SetAccessibleName(const char* pszName);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int nCmdShow);           // SW_SHOWNORMAL or SW_HIDE; returns TRUE if it was visible
    BOOL IsWindowVisible() const;            // the window's own visibility flag
    void UpdateWindow();                     // repaint now
    void BringWindowToTop();
    // When the window is minimised, hidden or not the active one: asks for
    // the user's attention (the window's urgency hint, until it is
    // activated) and, where a desktop notification service runs on the
    // session bus, shows a notification with pszSummary and pszBody.
    // Nothing when the user looks at it already.
    void AlertIfUnwatched(const char* pszSummary = nullptr, const char* pszBody = nullptr);
    // Only WM_CLOSE is posted: it reaches OnClose of a dialog from the window
    // thread's event loop.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // WM_SETICON, PBM_SETRANGE, PBM_SETPOS, PBM_GETPOS.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL DestroyWindow();

    DWORD GetStyle() const;
    // Adds and removes style bits (PBS_SMOOTH on a progress bar).
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd);

    // Buttons.
    UINT IsDlgButtonChecked(int nIDButton) const;
    void CheckDlgButton(int nIDButton, UINT nCheck);
    // Checks nIDCheckButton and clears every other button of the range.
    void CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
    // The first checked button of the range, or 0.
    int GetCheckedRadioButton(int nIDFirstButton, int nIDLastButton) const;
    // For a control: its id; -1 for controls without one, 0 for a top-level window.
    int GetDlgCtrlID() const;

    // The underlying widget, for tests and for this layer; nullptr before creation.
    QWidget* GetWidget() const { return m_pWidget; }
    BOOL IsCreated() const { return m_pWidget != nullptr; }

protected:
    friend class CDialog;
    friend class CProgressCtrl;
    friend struct WindowBridge;
    QWidget* m_pWidget = nullptr;
    int m_nID = 0;
    DWORD m_dwStyle = 0;
};

// ---------------------------------------------------------------- Message maps

class CDialog;
using AFX_PMSG = void (CDialog::*)();
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // BN_CLICKED for a button click, WM_CLOSE for the close handler
    int nID;        // control id (0 for WM_CLOSE)
    AFX_PMSG pfn;
};
constexpr UINT BN_CLICKED = 0;

// A message map is a table of (id, handler), ended by an entry with pfn nullptr:
//   BEGIN_MESSAGE_MAP(CSelectionDlg, CDialog)
//       ON_BN_CLICKED(1022, &CSelectionDlg::OnProduct)
//   END_MESSAGE_MAP()
// and in the class: DECLARE_MESSAGE_MAP()
#define DECLARE_MESSAGE_MAP()                                 \
protected:                                                    \
    static const AFX_MSGMAP_ENTRY* GetThisMessageMap();       \
    const AFX_MSGMAP_ENTRY* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                \
    const AFX_MSGMAP_ENTRY* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP_ENTRY* theClass::GetThisMessageMap()                                    \
    {                                                                                         \
        using ThisClass [[maybe_unused]] = theClass;                                          \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define ON_BN_CLICKED(id, memberFxn) {BN_CLICKED, (id), static_cast<AFX_PMSG>(memberFxn)},
#define ON_WM_CLOSE() {WM_CLOSE, 0, static_cast<AFX_PMSG>(&ThisClass::OnClose)},
#define END_MESSAGE_MAP()   \
    {0, 0, nullptr}         \
    }                       \
    ;                       \
    return entries;         \
    }

// ---------------------------------------------------------------- Data exchange

class CDataExchange {
public:
    CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls to members
    CDialog* m_pDlgWnd;
};

// Loading stores 0 into value when it is outside 0..2, then sets the box;
// saving reads 0 or 1 (2 for an indeterminate box).
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
class CProgressCtrl;
// Binds rControl to the dialog's control nIDC (on loading).
void DDX_Control(CDataExchange* pDX, int nIDC, CProgressCtrl& rControl);

// ---------------------------------------------------------------- CDialog

class CDialog : public CWnd {
public:
    explicit CDialog(int nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;
    // The text screen readers announce for the picture control that shows
    // bitmap nImage (pictures have no control id of their own).
    void DescribePicture(int nImage, const char* pszText);

    // Modal: builds the window from the template, runs OnInitDialog, shows it
    // centred and runs until EndDialog. Returns IDOK, IDCANCEL or the value
    // given to EndDialog; -1 when the template does not exist.
    virtual INT_PTR DoModal();
    // Modeless: builds the window from template nIDTemplate, runs
    // OnInitDialog and shows it when the template has WS_VISIBLE.
    virtual BOOL Create(int nIDTemplate, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);

    // TRUE: controls to members (DoDataExchange with saving); FALSE: members to controls.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    virtual BOOL OnInitDialog();  // base: UpdateData(FALSE); returns TRUE
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();          // base: UpdateData(TRUE), EndDialog(IDOK)
    virtual void OnCancel();      // base: EndDialog(IDCANCEL)
    virtual void OnClose();       // base: OnCancel for a modal dialog, DestroyWindow for a modeless one
    virtual void PostNcDestroy(); // after a modeless window is destroyed; base does nothing

    int GetTemplateID() const { return m_nIDTemplate; }
    BOOL IsModal() const { return m_bModal; }

    // Test seam: called on the window thread once a dialog has been built
    // and initialised (modal ones just before they run), so that a test can
    // look at it and answer it (click buttons, EndDialog). nullptr restores.
    static void SetShowHook(std::function<void(CDialog*)> hook);
    // Acts as the user's click on a control: toggles an auto box or radio,
    // runs the message-map handler, or OnOK/OnCancel for IDOK/IDCANCEL.
    void ClickDlgItem(int nID);

protected:
    virtual const AFX_MSGMAP_ENTRY* GetMessageMap() const;
    // Runs the message-map entry for (nMessage, nID); FALSE when there is none.
    BOOL DispatchMessage(UINT nMessage, int nID);

private:
    friend struct WindowBridge;
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    int m_nIDTemplate;
    CWnd* m_pParentWnd;
    BOOL m_bModal = FALSE;
};

// ---------------------------------------------------------------- Progress bar

class CProgressCtrl : public CWnd {
public:
    CProgressCtrl() = default;
    ~CProgressCtrl() override;
    void SetRange(short nLower, short nUpper);
    int SetPos(int nPos);  // returns the previous position
    int GetPos() const;

private:
    friend void DDX_Control(CDataExchange*, int, CProgressCtrl&);
    CWnd* m_pBound = nullptr;  // the dialog's control this one stands for
};

// ---------------------------------------------------------------- Application

class CWinApp {
public:
    explicit CWinApp(const char* lpszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();  // base: TRUE
    virtual int ExitInstance();   // base: 0
    // The message loop: runs until the main window is destroyed; then
    // ExitInstance. Returns ExitInstance's result.
    virtual int Run();
    void Enable3dControlsStatic() {}
    void OnHelp() {}
    HICON LoadIcon(int nIDResource) const;

    CWnd* m_pMainWnd = nullptr;
    // The application title: the executable's file name without extension.
    const char* m_pszAppName = nullptr;

private:
    std::string m_strAppName;
};

CWinApp* AfxGetApp();
// The application title; the executable's name when no CWinApp exists.
const char* AfxGetAppName();

// The framework's entry point, called by main: creates the Qt application,
// runs the one CWinApp's InitInstance, then Run when it returned TRUE, else
// ExitInstance. Returns the process exit code.
int AfxWinMain(int argc, char** argv);
// Creates the Qt application object if there is none yet (tests call it).
void AfxEnsureApplication(int& argc, char** argv);
// Whether the windows can be shown at all: a display to show them on (X11's
// DISPLAY, Wayland's WAYLAND_DISPLAY) or a window platform chosen with
// QT_QPA_PLATFORM. Without one, Qt would end the process at its start.
bool AfxHasDisplay();

// ---------------------------------------------------------------- Strings, boxes

// The string table (LoadString, SetStringOverride) is res/Strings.h's.

struct MessageBoxCall {
    std::string text;
    std::string caption;
    UINT type;
    CWnd* owner;
};
// Shows a message box on the window thread and returns IDOK, IDYES or IDNO.
// pOwner nullptr: no owner. lpszCaption nullptr: the application title.
int MessageBox(CWnd* pOwner, const char* lpszText, const char* lpszCaption, UINT nType);
// The text as a message box lays it out: a path or URL (a word with a '/')
// in a line too long for one line of the box gets a line of its own, and
// the word joiner U+2060 after each of its '/', '-', '.', '?', '&', '=' and
// '_' keeps the word wrap from breaking inside it.
std::string MessageBoxLayoutText(const std::string& strText);
// Test seam: when set, MessageBox shows nothing and returns what the
// responder returns (it runs on the window thread). nullptr restores.
void SetMessageBoxResponder(std::function<int(const MessageBoxCall&)> responder);
