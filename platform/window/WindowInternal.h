// Inside the window layer: the widgets that stand for the template controls,
// the bookkeeping that ties CWnd objects to widgets, and the one place that
// carries calls over to the window thread. Not for use above platform/.
#pragma once

#include "Window.h"

#include <QCheckBox>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>

#include <map>
#include <memory>
#include <type_traits>
#include <vector>

// ---------------------------------------------------------------- Thread bridge

// Runs f on the window thread, waits, and hands back its result.
template <class F>
auto OnWindowThread(F&& f) -> decltype(f())
{
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        RunOnWindowThread([&] { f(); });
    } else {
        R result{};
        RunOnWindowThread([&] { result = f(); });
        return result;
    }
}

// ---------------------------------------------------------------- Widgets

struct IconHandle {
    QIcon icon;
};

class DialogWidget;

// An auto radio button of a template: a click checks it and clears the other
// radios of its group (the run of controls that starts at a WS_GROUP
// control); the arrow keys move through the group in template order,
// skipping disabled and hidden ones, and check the radio they land on. The
// group is one stop of Tab: Tab and Shift+Tab enter it at its checked radio
// and leave it for the next tab stop outside it.
class RadioWidget : public QRadioButton {
public:
    RadioWidget(const QString& text, QWidget* parent, bool bAuto) : QRadioButton(text, parent), m_bAuto(bAuto)
    {
        setAutoExclusive(false);
    }
    std::vector<RadioWidget*>* m_pGroup = nullptr;

protected:
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    bool focusNextPrevChild(bool bNext) override;

private:
    bool InMyGroup(const QWidget* pWidget) const;
    bool m_bAuto;
};

// An auto check box: a click toggles between cleared and ticked (an
// indeterminate box set by the program becomes ticked).
class CheckWidget : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override;
};

// The window of a CDialog. Esc, the close box and the controls' clicks are
// handed to the dialog object while it is attached.
class DialogWidget : public QDialog {
public:
    DialogWidget(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}
    CDialog* m_pOwner = nullptr;
    void OnControlClicked(int nID);

    void reject() override;  // Esc
    void accept() override;

protected:
    void closeEvent(QCloseEvent* e) override;
};

// ---------------------------------------------------------------- Bookkeeping

struct CDialog::Impl {
    QPointer<DialogWidget> widget;
    // One CWnd per control id; they live as long as the dialog object, so
    // that a CProgressCtrl bound to one never points at freed memory.
    std::map<int, std::unique_ptr<CWnd>> controls;
    std::vector<std::unique_ptr<std::vector<RadioWidget*>>> radioGroups;
    const DlgTemplate* pTemplate = nullptr;
    class QEventLoop* pLoop = nullptr;
    bool bEnded = false;
    int nResult = IDCANCEL;
    bool bCentred = false;
    // Expires with the object, so that queued work for it is dropped.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

struct WindowBridge {
    // CWnd objects that stand for a widget: the dialog, its controls and
    // progress bars bound with DDX_Control.
    static void Attach(CWnd* pWnd, QWidget* w);
    static void Detach(CWnd* pWnd);
    // Detaches every CWnd of the widget and its children.
    static void DetachTree(QWidget* root);

    static int& IdOf(CWnd* pWnd) { return pWnd->m_nID; }
    static CDialog::Impl& ImplOf(CDialog* pDlg) { return *pDlg->m_pImpl; }

    static bool Build(CDialog* pDlg);
    static void InitAndShow(CDialog* pDlg, bool bShow);
    static void ShowCentred(CDialog* pDlg);
    // Destroys the window of the dialog: hides it, detaches every CWnd and
    // frees the widgets (later when the call came from one of them). Ends
    // the message loop when it was the main window.
    static void DestroyWidgets(CDialog* pDlg);

    // A command from a control, Esc or the program: the message map entry,
    // else OnOK for IDOK and OnCancel for IDCANCEL.
    static void Command(CDialog* pDlg, int nID);
    static void Close(CDialog* pDlg);

    static void RunShowHook(CDialog* pDlg);
    static DWORD StyleOf(const CWnd* pWnd);
};

// Paints a visible top-level window now if the window system shows it, and
// queues the paint for when it does otherwise. Never waits.
void PaintNow(QWidget* w);
// A notice that must be on the screen before the window thread blocks (the
// connecting notice while the catalogue is read): waits up to a second for
// the window system to map it, paints it and hands the picture over.
void ShowNoticeNow(QWidget* w);

// Counts the calls into dialog code from widget signals and queued work;
// while it is above zero a destroyed window is freed only later, because a
// widget of it may still be on the stack.
extern int g_nDispatchDepth;

// Makes sure the embedded pictures are registered.
void EnsurePictures();
// Makes sure screen readers get the dialogs' own descriptions of their
// controls (the radio buttons as radio buttons).
void EnsureAccessibility();
// Drops the description Qt made of w while it was being constructed, so
// that the next one is made for the complete control.
void DescribeAsBuilt(QWidget* w);
// Makes a held key act once in the window (a dialog, a message box) and its
// controls: its repeats are dropped, so that they cannot act in the window
// that follows.
void WatchHeldKeys(QWidget* pWindow);

// Ends the application's message loop (the main window is gone).
void EndMessageLoop();

// Widget property holding the window style bits of the template.
inline constexpr const char* kStyleProperty = "dorevidStyle";
// The bitmap a picture control shows.
inline constexpr const char* kImageProperty = "dorevidImage";
// A one-line text control: its template width, and the whole text it was
// given (what it shows may be shortened).
inline constexpr const char* kLineWidthProperty = "dorevidLineWidth";
inline constexpr const char* kFullTextProperty = "dorevidFullText";

// Shows text in a one-line text control: the control grows to the right
// for it, up to the dialog's edge, and never below its template width; a
// text longer still is shortened in the middle, so that its end (a file,
// the last folder) stays in sight, and shown whole as the tool tip.
void ShowOneLine(QLabel* label, const QString& text);
