// CWnd: the operations on a window or a control, carried out on the widget
// that stands for it, always on the window thread.
#include "WindowInternal.h"

#include "../system/System.h"

#include <cstdlib>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace {


// Carries out window and control operations on Qt widgets. The public calls wrap their work in
// OnWindowThread, which switches to the window thread, waits and brings the result back, so
// arguments may be captured by reference. Calls that name a control by id go through GetDlgItem,
// which searches the map in the dialog's Impl. The helpers here then pick the Qt call by the
// widget's type. State lives in the widget, and m_dwStyle stands in while there is none. A CWnd
// without a widget answers with FALSE, 0 or empty text.
QString FromText(const char* s)
{
    return s != nullptr ? QString::fromUtf8(s) : QString();
}

// The window test comes first because a top-level widget shows its text in the title bar. Check
// boxes and radio buttons are reached through QAbstractButton. A child of another type is left as
// it is, and a null text counts as empty.
void SetWidgetText(QWidget* w, const char* text)
{
    if (w == nullptr)
        return;
    if (w->isWindow())
        w->setWindowTitle(FromText(text));
    else if (auto* label = qobject_cast<QLabel*>(w)) {
        // A label with a template width must go through ShowOneLine, which may shorten what is
        // shown and keeps the whole text in a property for WidgetText.
        if (label->property(kLineWidthProperty).isValid())
            ShowOneLine(label, FromText(text));
        else
            label->setText(FromText(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(FromText(text));
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setTitle(FromText(text));
}

// Mirrors SetWidgetText. For a one-line label it prefers the stored full text, since label->text()
// may hold the version shortened in the middle.
std::string WidgetText(const QWidget* w)
{
    QString s;
    if (w == nullptr)
        return {};
    if (w->isWindow())
        s = w->windowTitle();
    else if (auto* label = qobject_cast<const QLabel*>(w))
        s = label->property(kFullTextProperty).isValid() ? label->property(kFullTextProperty).toString() : label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w))
        s = button->text();
    else if (auto* group = qobject_cast<const QGroupBox*>(w))
        s = group->title();
    return s.toStdString();
}

// Whether the widget itself is enabled, whatever its parent is.
bool OwnEnabled(const QWidget* w)
{
    // isEnabled() would also be false when a parent is disabled. Asking relative to the direct
    // parent ignores that: an enabled button in a disabled dialog still counts as enabled.
    return w->isWindow() || w->parentWidget() == nullptr ? w->isEnabled() : w->isEnabledTo(w->parentWidget());
}

QAbstractButton* ButtonOf(const CWnd* pDlg, int nID)
{
    CWnd* c = pDlg->GetDlgItem(nID);
    return c != nullptr ? qobject_cast<QAbstractButton*>(c->GetWidget()) : nullptr;
}

// The check box must be tested first: isChecked() is also true for a partially checked box, so the
// last line alone would report it as BST_CHECKED.
UINT ButtonState(const QAbstractButton* b)
{
    if (auto* box = qobject_cast<const QCheckBox*>(b)) {
        switch (box->checkState()) {
        case Qt::Checked:
            return BST_CHECKED;
        case Qt::PartiallyChecked:
            return BST_INDETERMINATE;
        default:
            return BST_UNCHECKED;
        }
    }
    return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

// Progress bars keep their range in the widget; the position is clamped to
// it, as the original control does.
LRESULT ProgressMessage(QProgressBar* bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case PBM_SETRANGE: {
        // The bounds are two unsigned 16-bit halves: 0..65000 is a valid range.
        LRESULT previous = MAKELPARAM(static_cast<WORD>(bar->minimum()), static_cast<WORD>(bar->maximum()));
        int lower = LOWORD(static_cast<uintptr_t>(lParam));
        int upper = HIWORD(static_cast<uintptr_t>(lParam));
        // The position is saved before setRange, because Qt resets a bar whose value falls outside
        // the new range. At 80 of 0..100, a new range of 0..50 ends at 50. An upper bound below
        // the lower one is raised to it.
        int pos = bar->value();
        bar->setRange(lower, std::max(lower, upper));
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
        return previous;
    }
    case PBM_SETPOS: {
        int previous = bar->value();
        // Going through intptr_t brings back the sign that WPARAM lost, so a position of -5
        // arrives as -5 and is clamped to the minimum.
        int pos = static_cast<int>(static_cast<intptr_t>(wParam));
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
        return previous;
    }
    case PBM_GETPOS:
        return bar->value();
    default:
        return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- CWnd

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    if (m_pWidget != nullptr)
        WindowBridge::Detach(this);
}

// Visibility and enabling are read from the live widget, as Qt calls may have changed them since
// the property was stored. The other bits come from the property, or from m_dwStyle when there is
// no widget.
DWORD WindowBridge::StyleOf(const CWnd* pWnd)
{
    QWidget* w = pWnd->m_pWidget;
    if (w == nullptr)
        return pWnd->m_dwStyle;
    DWORD style = w->property(kStyleProperty).toUInt();
    style &= ~(WS_VISIBLE | WS_DISABLED);
    // isHidden() speaks of the control itself, so a control that was not hidden keeps WS_VISIBLE
    // while its dialog is still off the screen.
    if (!w->isHidden())
        style |= WS_VISIBLE;
    if (!OwnEnabled(w))
        style |= WS_DISABLED;
    return style;
}

// Works for a CDialog with a live window and gives null otherwise. The dialog's map owns the
// returned CWnd, so callers must not delete it. An entry can outlast its widget, which is why the
// widget is checked too.
CWnd* CWnd::GetDlgItem(int nID) const
{
    return OnWindowThread([&]() -> CWnd* {
        auto* dlg = dynamic_cast<CDialog*>(const_cast<CWnd*>(this));
        if (dlg == nullptr || m_pWidget == nullptr)
            return nullptr;
        auto& controls = WindowBridge::ImplOf(dlg).controls;
        auto it = controls.find(nID);
        if (it == controls.end() || it->second->GetWidget() == nullptr)
            return nullptr;
        return it->second.get();
    });
}

void CWnd::SetDlgItemText(int nID, const char* lpszString)
{
    // GetDlgItem enters OnWindowThread again from inside this lambda, so RunOnWindowThread has to
    // work when the caller is already on the window thread.
    OnWindowThread([&] {
        if (CWnd* c = GetDlgItem(nID))
            SetWidgetText(c->m_pWidget, lpszString);
    });
}

std::string CWnd::GetDlgItemText(int nID) const
{
    return OnWindowThread([&]() -> std::string {
        CWnd* c = GetDlgItem(nID);
        return c != nullptr ? WidgetText(c->m_pWidget) : std::string();
    });
}

void CWnd::SetWindowText(const char* lpszString)
{
    OnWindowThread([&] { SetWidgetText(m_pWidget, lpszString); });
}

std::string CWnd::GetWindowText() const
{
    return OnWindowThread([&] { return WidgetText(m_pWidget); });
}

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    return OnWindowThread([&]() -> BOOL {
        if (m_pWidget == nullptr)
            return FALSE;
        // The old state is read before the change because the result tells whether the window was
        // disabled before the call, not whether the call succeeded.
        BOOL wasDisabled = OwnEnabled(m_pWidget) ? FALSE : TRUE;
        m_pWidget->setEnabled(bEnable != FALSE);
        return wasDisabled;
    });
}

BOOL CWnd::IsWindowEnabled() const
{
    return OnWindowThread([&]() -> BOOL { return m_pWidget != nullptr && OwnEnabled(m_pWidget) ? TRUE : FALSE; });
}

// A command other than SW_HIDE simply shows the window; there is no separate minimised or
// maximised state here. A dialog goes through ShowCentred. The result is the visibility before the
// call.
BOOL CWnd::ShowWindow(int nCmdShow)
{
    return OnWindowThread([&]() -> BOOL {
        if (m_pWidget == nullptr)
            return FALSE;
        BOOL wasVisible = m_pWidget->isHidden() ? FALSE : TRUE;
        if (nCmdShow == static_cast<int>(SW_HIDE)) {
            m_pWidget->hide();
        } else if (auto* dlg = dynamic_cast<CDialog*>(this)) {
            WindowBridge::ShowCentred(dlg);
        } else {
            m_pWidget->show();
        }
        return wasVisible;
    });
}

BOOL CWnd::IsWindowVisible() const
{
    return OnWindowThread([&]() -> BOOL { return m_pWidget != nullptr && !m_pWidget->isHidden() ? TRUE : FALSE; });
}

void CWnd::UpdateWindow()
{
    OnWindowThread([&] {
        // isVisible() is used here, not isHidden(): a control whose dialog is not shown has
        // nothing to paint, even though it is not hidden itself.
        if (m_pWidget == nullptr || !m_pWidget->isVisible())
            return;
        if (m_pWidget->isWindow())
            PaintNow(m_pWidget);
        else
            m_pWidget->repaint();
    });
}

void CWnd::BringWindowToTop()
{
    OnWindowThread([&] {
        if (m_pWidget == nullptr)
            return;
        m_pWidget->window()->raise();
        m_pWidget->window()->activateWindow();
    });
}

namespace {

// A desktop notification (the freedesktop Notify call), sent without
// waiting for an answer: nothing happens where no session bus or no
// notification service is, and a slow one cannot hold up the download.
void SendDesktopNotification(const QString& strSummary, const QString& strBody)
{
    const char* pszBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (pszBus == nullptr || pszBus[0] == '\0')
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("DOrevid") << 0u << QStringLiteral("dorevid") << strSummary << strBody << QStringList()
         << QVariantMap() << -1;
    bus.send(call);
}

}  // namespace

void CWnd::AlertIfUnwatched(const char* pszSummary, const char* pszBody)
{
    OnWindowThread([&] {
        if (m_pWidget == nullptr)
            return;
        QWidget* pWindow = m_pWidget->window();
        if (pWindow->isActiveWindow() && pWindow->isVisible() && !pWindow->isMinimized())
            return;
        QApplication::alert(pWindow, 0);
        if (pszSummary != nullptr)
            SendDesktopNotification(QString::fromUtf8(pszSummary),
                                    QString::fromUtf8(pszBody != nullptr ? pszBody : ""));
    });
}

// Handles WM_CLOSE for a dialog that has a window, and answers FALSE for the rest. The close runs
// later on the window thread, so TRUE means queued, not closed.
BOOL CWnd::PostMessage(UINT message, WPARAM, LPARAM)
{
    auto* dlg = dynamic_cast<CDialog*>(this);
    if (message != WM_CLOSE || dlg == nullptr)
        return FALSE;
    // With no widget the lambda returns an empty pointer, so the weak one is expired at once and
    // nothing is queued.
    std::weak_ptr<int> alive = OnWindowThread([&] {
        return m_pWidget != nullptr ? WindowBridge::ImplOf(dlg).alive : std::shared_ptr<int>();
    });
    if (alive.expired())
        return FALSE;
    PostToWindowThread([alive, dlg] {
        // The dialog object or its window may be gone by the time this runs. The token must be
        // tested before dlg is touched, since dlg is a plain pointer.
        if (!alive.expired() && dlg->GetWidget() != nullptr)
            WindowBridge::Close(dlg);
    });
    return TRUE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return OnWindowThread([&]() -> LRESULT {
        if (m_pWidget == nullptr)
            return 0;
        if (message == WM_SETICON) {
            // For WM_SETICON, lParam is a pointer to an IconHandle, and null clears the icon. The
            // result is 0, not the previous icon.
            auto* icon = reinterpret_cast<IconHandle*>(lParam);
            if (m_pWidget->isWindow())
                m_pWidget->setWindowIcon(icon != nullptr ? icon->icon : QIcon());
            return 0;
        }
        if (auto* bar = qobject_cast<QProgressBar*>(m_pWidget))
            return ProgressMessage(bar, message, wParam, lParam);
        return 0;
    });
}

BOOL CWnd::DestroyWindow()
{
    return OnWindowThread([&]() -> BOOL {
        if (m_pWidget == nullptr)
            return FALSE;
        if (auto* dlg = dynamic_cast<CDialog*>(this)) {
            // Asked before the teardown, and kept in a local because PostNcDestroy may delete this
            // object. Nothing after that call may use a member.
            bool bModeless = !dlg->IsModal();
            WindowBridge::DestroyWidgets(dlg);
            if (bModeless)
                dlg->PostNcDestroy();  // may delete the object
            return TRUE;
        }
        // The pointer is copied first, since DetachTree unties this CWnd from its widget.
        // deleteLater leaves the widget alive until control returns to the event loop, in case one
        // of its own handlers is running.
        QWidget* w = m_pWidget;
        WindowBridge::DetachTree(w);
        w->hide();
        w->deleteLater();
        return TRUE;
    });
}

DWORD CWnd::GetStyle() const
{
    return OnWindowThread([&] { return WindowBridge::StyleOf(this); });
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd)
{
    return OnWindowThread([&]() -> BOOL {
        // The old style must be read before m_dwStyle is overwritten, because StyleOf falls back
        // on that field when there is no widget.
        DWORD before = WindowBridge::StyleOf(this);
        // Adding comes after removing, so a bit named in both arguments ends up set.
        DWORD after = (before & ~dwRemove) | dwAdd;
        m_dwStyle = after;
        if (m_pWidget == nullptr)
            return before != after;
        m_pWidget->setProperty(kStyleProperty, QVariant::fromValue<uint>(after));
        // The exclusive or picks out the bits that changed, so enabling and showing are touched
        // just when their own bit flips.
        if ((before ^ after) & WS_DISABLED)
            m_pWidget->setEnabled((after & WS_DISABLED) == 0);
        if ((before ^ after) & WS_VISIBLE)
            m_pWidget->setVisible((after & WS_VISIBLE) != 0);
        if (auto* bar = qobject_cast<QProgressBar*>(m_pWidget)) {
            // A smooth bar fills continuously; the other kind in blocks.
            bar->setProperty("smooth", (after & PBS_SMOOTH) != 0);
        }
        return before != after;
    });
}

UINT CWnd::IsDlgButtonChecked(int nIDButton) const
{
    return OnWindowThread([&]() -> UINT {
        QAbstractButton* b = ButtonOf(this, nIDButton);
        return b != nullptr ? ButtonState(b) : BST_UNCHECKED;
    });
}

void CWnd::CheckDlgButton(int nIDButton, UINT nCheck)
{
    OnWindowThread([&] {
        QAbstractButton* b = ButtonOf(this, nIDButton);
        if (b == nullptr)
            return;
        // A check box takes the indeterminate state, and a value other than the two tested clears
        // it. For other checkable buttons a value other than BST_UNCHECKED sets the mark.
        if (auto* box = qobject_cast<QCheckBox*>(b)) {
            box->setCheckState(nCheck == BST_INDETERMINATE ? Qt::PartiallyChecked
                               : nCheck == BST_CHECKED   ? Qt::Checked
                                                         : Qt::Unchecked);
        } else if (b->isCheckable()) {
            b->setChecked(nCheck != BST_UNCHECKED);
        }
    });
}

void CWnd::CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton)
{
    OnWindowThread([&] {
        // Both ends of the id range are included, and ids without a checkable button are skipped.
        // The loop clears the other radios itself because RadioWidget turns Qt's own exclusivity
        // off. If nIDCheckButton lies outside the range, the whole range ends up cleared.
        for (int id = nIDFirstButton; id <= nIDLastButton; ++id) {
            QAbstractButton* b = ButtonOf(this, id);
            if (b != nullptr && b->isCheckable())
                b->setChecked(id == nIDCheckButton);
        }
    });
}

// Returns the lowest checked id in the range, or 0 when none is checked.
int CWnd::GetCheckedRadioButton(int nIDFirstButton, int nIDLastButton) const
{
    return OnWindowThread([&]() -> int {
        for (int id = nIDFirstButton; id <= nIDLastButton; ++id) {
            QAbstractButton* b = ButtonOf(this, id);
            if (b != nullptr && ButtonState(b) != BST_UNCHECKED)
                return id;
        }
        return 0;
    });
}

int CWnd::GetDlgCtrlID() const
{
    return OnWindowThread([&]() -> int {
        if (m_pWidget == nullptr || m_pWidget->isWindow())
            return 0;
        return m_nID;
    });
}

// ---------------------------------------------------------------- Progress bar

CProgressCtrl::~CProgressCtrl() = default;

void CProgressCtrl::SetRange(short nLower, short nUpper)
{
    // The cast to WORD keeps the 16 bits unsigned: an upper bound of 65000 reaches the short as
    // -536 and leaves here as 65000 again.
    SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(nLower), static_cast<WORD>(nUpper)));
}

int CProgressCtrl::SetPos(int nPos)
{
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(static_cast<intptr_t>(nPos)), 0));
}

// SendMessage is not const, hence the cast; PBM_GETPOS just reads the bar's value.
int CProgressCtrl::GetPos() const
{
    return static_cast<int>(const_cast<CProgressCtrl*>(this)->SendMessage(PBM_GETPOS, 0, 0));
}
