// CDialog: dialogs built from the numbered templates of res/, modal with a
// local event loop or modeless, with their message maps and data exchange.
#include "WindowInternal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Guards g_showHook, which SetShowHook may replace from another thread while RunShowHook reads it.
std::mutex g_hookMutex;
std::function<void(CDialog*)> g_showHook;

// The template font "MS Sans Serif" 8 is not found on Linux desktops;
// DejaVu Sans at the same size stands in. Its texts run a little wider,
// for the width of its average character, than the old face's, so the
// letters are set 3% closer: every template text then fits its control.
QFont DialogFont(const DlgTemplate& t)
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(t.fontPointSize > 0 ? t.fontPointSize : 8);
    font.setLetterSpacing(QFont::PercentageSpacing, 97);
    return font;
}

// A group box drawn as the original platform draws it: an etched frame
// whose top line runs through the middle of the title.
class FrameWidget : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QFontMetrics fm(font());
        // Starting half a text height down puts the top edge behind the middle of the title. The
        // dark rectangle and the light one, a pixel further right and down, together give the
        // etched look; the cut of one pixel at the right and bottom keeps the light one inside the
        // widget.
        QRect frame = rect().adjusted(0, fm.height() / 2, -1, -1);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(frame.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(frame.adjusted(1, 1, 0, 0));
        QString text = title();
        if (text.isEmpty())
            return;
        QRect textRect(fm.averageCharWidth(), 0, fm.horizontalAdvance(text) + 4, fm.height());
        // Wipes out the piece of frame behind the title, so it has to come after both rectangles
        // and before the text.
        p.fillRect(textRect, palette().color(QPalette::Window));
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text);
    }
};

// Dialog units: a quarter of the font's average character width across,
// an eighth of its height down.
struct DialogUnits {
    int baseX;
    int baseY;
    explicit DialogUnits(const QFont& font)
    {
        QFontMetrics fm(font);
        // The 52 letters divided by 26 give twice the average width; adding 1 and halving rounds
        // it. A total of 364 pixels gives 14, then 15 / 2 = 7.
        int cx = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = (cx / 26 + 1) / 2;
        baseY = fm.height();
    }
    // Adding half the divisor rounds to the nearest pixel: with baseX 7, 50 units give (350 + 2) /
    // 4 = 88.
    int X(int du) const { return (du * baseX + 2) / 4; }
    int Y(int du) const { return (du * baseY + 4) / 8; }
    QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }
};

Qt::WindowFlags FlagsFor(const DlgTemplate& t)
{
    Qt::WindowFlags flags = (t.exStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
    // CustomizeWindowHint switches off Qt's default title bar hints, so a dialog gets a title or a
    // close button only where its template style asks for one below.
    flags |= Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint;
    if (t.style & WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return flags;
}

// A flag picture for a screen of dDpr device pixels to a pixel: the 60 x 40
// drawing itself unscaled, else its drawing at four times the size brought
// down to the device pixels, so that the flag is as crisp as the text.
QPixmap PicturePixmap(int nImage, double dDpr)
{
    QPixmap pm(QStringLiteral(":/res/bitmap%1.xpm").arg(nImage));
    if (pm.isNull() || dDpr <= 1.0)
        return pm;
    const QPixmap large(QStringLiteral(":/res/bitmap%1@4x.png").arg(nImage));
    if (large.isNull())
        return pm;
    const QSize size(qRound(pm.width() * dDpr), qRound(pm.height() * dDpr));
    QPixmap scaled = large.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dDpr);
    return scaled;
}

QWidget* MakeControl(const DlgControl& c, DialogWidget* parent)
{
    QString text = c.text != nullptr ? QString::fromUtf8(c.text) : QString();
    switch (c.kind) {
    case CtlKind::PushButton:
    case CtlKind::DefPushButton: {
        auto* b = new QPushButton(text, parent);
        b->setAutoDefault(true);
        if (c.kind == CtlKind::DefPushButton)
            b->setDefault(true);
        return b;
    }
    case CtlKind::AutoCheckBox:
        return new CheckWidget(text, parent);
    case CtlKind::AutoRadioButton:
    {
        auto* radio = new RadioWidget(text, parent, true);
        DescribeAsBuilt(radio);
        return radio;
    }
    case CtlKind::Static: {
        auto* l = new QLabel(parent);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setText(text);
        return l;
    }
    case CtlKind::GroupBox: {
        auto* g = new FrameWidget(text, parent);
        // A frame only: clicks go to the controls inside it.
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        return g;
    }
    case CtlKind::Progress: {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        p->setRange(0, 100);
        p->setValue(0);
        return p;
    }
    case CtlKind::Picture: {
        auto* l = new QLabel(parent);
        EnsurePictures();
        const QPixmap pm = PicturePixmap(c.image, qApp->devicePixelRatio());
        if (!pm.isNull())
            l->setPixmap(pm);
        return l;
    }
    }
    return new QWidget(parent);
}

void FocusFirstTabStop(const DlgTemplate& t, DialogWidget* w)
{
    QList<QWidget*> children = w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // Leads from the child back to its template entry. Position in the child list will not do,
        // because Build lowers the frames and that reorders the children.
        int index = child->property("dorevidIndex").toInt();
        if (index < 0 || index >= t.controlCount)
            continue;
        // isHidden asks for the control's own flag. isVisible would be false for all of them here,
        // since InitAndShow sets the focus before the dialog is on the screen.
        if ((t.controls[index].style & WS_TABSTOP) && child->isEnabled() && !child->isHidden()) {
            child->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- Widgets

void RadioWidget::nextCheckState()
{
    if (!m_bAuto) {
        QRadioButton::nextCheckState();
        return;
    }
    // A click on the checked button leaves it checked, and the others are cleared by hand because
    // the group is the template's. The vector is shared by all its members and filled by Build.
    setChecked(true);
    if (m_pGroup != nullptr)
        for (RadioWidget* other : *m_pGroup)
            if (other != this)
                other->setChecked(false);
}

void RadioWidget::keyPressEvent(QKeyEvent* e)
{
    int step = 0;
    switch (e->key()) {
    case Qt::Key_Down:
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
    case Qt::Key_Left:
        step = -1;
        break;
    default:
        QRadioButton::keyPressEvent(e);
        return;
    }
    // Accepted before the group is looked at, so an arrow key does not travel on to the dialog
    // even when there is no other button to go to.
    e->accept();
    if (m_pGroup == nullptr || m_pGroup->size() < 2)
        return;
    auto& group = *m_pGroup;
    int n = static_cast<int>(group.size());
    int at = static_cast<int>(std::find(group.begin(), group.end(), this) - group.begin());
    for (int i = 1; i < n; ++i) {
        // The double remainder keeps the index in range when stepping back: from button 0 of 3
        // with step -1 it is (-1 % 3 + 3) % 3 = 2. As i stays below n, the search ends before it
        // comes round to this button.
        RadioWidget* next = group[((at + step * i) % n + n) % n];
        if (next->isEnabled() && !next->isHidden()) {
            next->setFocus(Qt::OtherFocusReason);
            // The click both checks the button and sends its command, as the mouse would. Nothing
            // reads the group afterwards, since the command's handler may tear the dialog down and
            // DestroyWidgets frees the group.
            if (next->m_bAuto)
                next->click();
            return;
        }
    }
}

bool RadioWidget::InMyGroup(const QWidget* pWidget) const
{
    const auto* pRadio = dynamic_cast<const RadioWidget*>(pWidget);
    return pRadio != nullptr && m_pGroup != nullptr && pRadio->m_pGroup == m_pGroup;
}

void RadioWidget::focusInEvent(QFocusEvent* e)
{
    const bool bByTab = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
    if (bByTab && m_pGroup != nullptr && !isChecked()) {
        for (RadioWidget* pRadio : *m_pGroup) {
            if (pRadio != this && pRadio->isChecked() && pRadio->isEnabled() && pRadio->isVisibleTo(window()) &&
                (pRadio->focusPolicy() & Qt::TabFocus)) {
                pRadio->setFocus(e->reason());
                return;
            }
        }
    }
    QRadioButton::focusInEvent(e);
}

bool RadioWidget::focusNextPrevChild(bool bNext)
{
    if (m_pGroup == nullptr)
        return QRadioButton::focusNextPrevChild(bNext);
    // The next tab stop along the focus chain that is not of this group.
    QWidget* pWindow = window();
    QWidget* pAt = this;
    for (;;) {
        pAt = bNext ? pAt->nextInFocusChain() : pAt->previousInFocusChain();
        if (pAt == nullptr || pAt == this)
            break;
        if (pAt->window() != pWindow || InMyGroup(pAt))
            continue;
        if ((pAt->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && pAt->isEnabled() && pAt->isVisibleTo(pWindow)) {
            pAt->setFocus(bNext ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QRadioButton::focusNextPrevChild(bNext);
}

void CheckWidget::nextCheckState()
{
    // A partly checked box becomes checked. Dropping the tristate mode then leaves further clicks
    // just two states to move between, so the third one can be set by the program but not by the
    // user.
    Qt::CheckState next = checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    setTristate(false);
    setCheckState(next);
}

void DialogWidget::OnControlClicked(int nID)
{
    // DestroyWidgets clears the owner, so a click that arrives while the widget awaits its
    // deferred deletion is dropped.
    if (m_pOwner != nullptr)
        WindowBridge::Command(m_pOwner, nID);
}

void DialogWidget::reject()
{
    // Escape ends up here. The base class is not called: it would hide the window before the
    // dialog's own cancel handler could decide.
    if (m_pOwner != nullptr)
        WindowBridge::Command(m_pOwner, IDCANCEL);
}

void DialogWidget::accept()
{
    // Takes the same route as reject, so a handler mapped to IDOK or an overridden OnOK has the
    // say.
    if (m_pOwner != nullptr)
        WindowBridge::Command(m_pOwner, IDOK);
}

void DialogWidget::closeEvent(QCloseEvent* e)
{
    // The dialog decides: OnClose cancels a modal dialog and destroys a
    // modeless one, or does what the dialog's own handler says.
    e->ignore();
    if (m_pOwner != nullptr)
        WindowBridge::Close(m_pOwner);
}

// ---------------------------------------------------------------- Building

bool WindowBridge::Build(CDialog* pDlg)
{
    CDialog::Impl& impl = *pDlg->m_pImpl;
    const DlgTemplate* t = FindDialogTemplate(pDlg->m_nIDTemplate);
    if (t == nullptr || impl.widget != nullptr)
        return false;
    impl.pTemplate = t;
    impl.bEnded = false;
    impl.nResult = IDCANCEL;
    impl.bCentred = false;
    impl.radioGroups.clear();

    EnsureAccessibility();
    QWidget* parent = pDlg->m_pParentWnd != nullptr ? pDlg->m_pParentWnd->GetWidget() : nullptr;
    auto* w = new DialogWidget(parent, FlagsFor(*t));
    w->m_pOwner = pDlg;
    QFont font = DialogFont(*t);
    w->setFont(font);
    DialogUnits du(font);
    w->setFixedSize(du.X(t->cx), du.Y(t->cy));
    w->setWindowTitle(QString::fromUtf8(t->caption != nullptr ? t->caption : ""));
    w->setProperty(kStyleProperty, QVariant::fromValue<uint>(t->style));

    std::vector<RadioWidget*>* group = nullptr;
    QWidget* previousTabStop = nullptr;
    QList<QWidget*> frames;
    for (int i = 0; i < t->controlCount; ++i) {
        const DlgControl& c = t->controls[i];
        if (c.style & WS_GROUP)
            group = nullptr;
        QWidget* ctl = MakeControl(c, w);
        ctl->setProperty("dorevidIndex", i);
        if (c.kind == CtlKind::Picture)
            ctl->setProperty(kImageProperty, c.image);
        ctl->setProperty(kStyleProperty, QVariant::fromValue<uint>(c.style));
        QRect r = du.Rect(c.x, c.y, c.cx, c.cy);
        if (c.kind == CtlKind::Picture) {
            // A picture keeps its own size, drawn from the control's corner.
            auto* label = static_cast<QLabel*>(ctl);
            if (!label->pixmap().isNull())
                r.setSize(label->pixmap().deviceIndependentSize().toSize());
        }
        ctl->setGeometry(r);
        if (c.kind == CtlKind::Static && c.text != nullptr) {
            // A one-line text never wraps onto a second line out of sight,
            // neither the template's text nor any set later.
            auto* label = static_cast<QLabel*>(ctl);
            const QString line = label->text();
            if (!line.contains('\n') && r.height() < 2 * QFontMetrics(font).height()) {
                label->setWordWrap(false);
                label->setProperty(kLineWidthProperty, r.width());
                ShowOneLine(label, line);
            }
        }
        ctl->setEnabled((c.style & WS_DISABLED) == 0);
        if (!(c.style & WS_VISIBLE))
            ctl->hide();

        bool bButton = c.kind == CtlKind::PushButton || c.kind == CtlKind::DefPushButton ||
                       c.kind == CtlKind::AutoCheckBox || c.kind == CtlKind::AutoRadioButton;
        if (bButton) {
            ctl->setFocusPolicy((c.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
            int id = c.id;
            QObject::connect(static_cast<QAbstractButton*>(ctl), &QAbstractButton::clicked, w,
                             [w, id] { w->OnControlClicked(id); });
            if ((c.style & WS_TABSTOP) != 0) {
                if (previousTabStop != nullptr)
                    QWidget::setTabOrder(previousTabStop, ctl);
                previousTabStop = ctl;
            }
        } else {
            ctl->setFocusPolicy(Qt::NoFocus);
        }
        if (c.kind == CtlKind::AutoRadioButton) {
            if (group == nullptr) {
                impl.radioGroups.push_back(std::make_unique<std::vector<RadioWidget*>>());
                group = impl.radioGroups.back().get();
            }
            auto* radio = static_cast<RadioWidget*>(ctl);
            radio->m_pGroup = group;
            group->push_back(radio);
        }
        if (c.kind == CtlKind::GroupBox)
            frames.push_back(ctl);

        if (c.id != -1) {
            std::unique_ptr<CWnd>& slot = impl.controls[c.id];
            if (!slot)
                slot = std::make_unique<CWnd>();
            slot->m_nID = c.id;
            slot->m_dwStyle = c.style;
            Attach(slot.get(), ctl);
        }
    }
    // Frames lie beneath the controls they surround.
    for (QWidget* f : frames)
        f->lower();

    impl.widget = w;
    pDlg->m_nID = 0;
    pDlg->m_dwStyle = t->style;
    Attach(pDlg, w);
    WatchHeldKeys(w);
    return true;
}

void WindowBridge::ShowCentred(CDialog* pDlg)
{
    CDialog::Impl& impl = *pDlg->m_pImpl;
    DialogWidget* w = impl.widget;
    if (w == nullptr)
        return;
    // Centred just once per window: showing it again must not undo a move by the user.
    if (impl.bCentred) {
        w->show();
        return;
    }
    QRect area;
    QWidget* parent = w->parentWidget();
    if (parent != nullptr && parent->isVisible()) {
        area = parent->window()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // Centred with its frame; the frame is known once the window is shown,
    // so the first guess goes by the inner size and is corrected after.
    if (area.isValid())
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    w->show();
    if (area.isValid()) {
        QRect frame = w->frameGeometry();
        // A window 300 high aimed at y 540 is first put at 390. With a title bar of 30 its frame
        // spans 390 to 719, centre 554, so it moves up by 14.
        QPoint shift = area.center() - frame.center();
        if (!shift.isNull())
            w->move(w->pos() + shift);
    }
    impl.bCentred = true;
}

void WindowBridge::InitAndShow(CDialog* pDlg, bool bShow)
{
    CDialog::Impl& impl = *pDlg->m_pImpl;
    // The raised depth makes DestroyWidgets defer the deletion if OnInitDialog destroys its own
    // window, so the widget outlives the calls still running on it.
    ++g_nDispatchDepth;
    BOOL bFocus = pDlg->OnInitDialog();
    --g_nDispatchDepth;
    if (impl.widget == nullptr)
        return;
    // FALSE from OnInitDialog means it has placed the focus itself.
    if (bFocus)
        FocusFirstTabStop(*impl.pTemplate, impl.widget);
    // A dialog that called EndDialog while initialising is never shown.
    if (bShow && !impl.bEnded) {
        ShowCentred(pDlg);
        impl.widget->activateWindow();
    }
}

void WindowBridge::RunShowHook(CDialog* pDlg)
{
    std::function<void(CDialog*)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        // Called on a copy outside the lock, so the hook may itself call SetShowHook without a
        // deadlock. It may also end or destroy the dialog, and callers have to look at the widget
        // again.
        hook = g_showHook;
    }
    if (hook) {
        ++g_nDispatchDepth;
        hook(pDlg);
        --g_nDispatchDepth;
    }
}

void WindowBridge::DestroyWidgets(CDialog* pDlg)
{
    CDialog::Impl& impl = *pDlg->m_pImpl;
    DialogWidget* w = impl.widget;
    if (w == nullptr)
        return;
    // Both links are cut first: events still reaching the widget find no owner, and a nested call
    // finds no widget and returns.
    w->m_pOwner = nullptr;
    impl.widget = nullptr;
    impl.radioGroups.clear();
    // Without this a modal dialog destroyed from a handler would leave DoModal waiting in its
    // loop.
    if (impl.pLoop != nullptr)
        impl.pLoop->quit();
    // Clears the CWnd links of the whole tree while the child widgets still exist to be looked up.
    DetachTree(w);
    w->hide();
    // Inside a dispatch, a function of this widget or of its children may still be on the call
    // stack, so deletion waits for the event loop.
    if (g_nDispatchDepth > 0)
        w->deleteLater();
    else
        delete w;

    // Destroying the main window ends the message loop and the program.
    CWinApp* app = AfxGetApp();
    // EndMessageLoop also leaves a mark for CWinApp::Run, so a main window destroyed before Run
    // does not start a loop that nobody would end.
    if (app != nullptr && app->m_pMainWnd == pDlg) {
        app->m_pMainWnd = nullptr;
        EndMessageLoop();
    }
}

// ---------------------------------------------------------------- Commands

void WindowBridge::Command(CDialog* pDlg, int nID)
{
    ++g_nDispatchDepth;
    // The message map comes first, so an entry for IDOK or IDCANCEL replaces OnOK or OnCancel.
    // Other ids without an entry are ignored. Once a handler has run, only the depth counter is
    // touched, not pDlg.
    if (!pDlg->DispatchMessage(BN_CLICKED, nID)) {
        if (nID == IDOK)
            pDlg->OnOK();
        else if (nID == IDCANCEL)
            pDlg->OnCancel();
    }
    --g_nDispatchDepth;
}

void WindowBridge::Close(CDialog* pDlg)
{
    ++g_nDispatchDepth;
    // A WM_CLOSE entry carries id 0 and replaces OnClose entirely.
    if (!pDlg->DispatchMessage(WM_CLOSE, 0))
        pDlg->OnClose();
    --g_nDispatchDepth;
}

// ---------------------------------------------------------------- CDialog

CDialog::CDialog(int nIDTemplate, CWnd* pParentWnd)
    : m_pImpl(std::make_unique<Impl>()), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd)
{
}

CDialog::~CDialog()
{
    // The window goes with its object; the derived part is gone already, so
    // no PostNcDestroy of a derived class runs here.
    OnWindowThread([&] {
        m_pImpl->alive.reset();
        WindowBridge::DestroyWidgets(this);
    });
}

INT_PTR CDialog::DoModal()
{
    return OnWindowThread([&]() -> INT_PTR {
        // -1 tells the caller that no window was made: the template is unknown or the dialog is
        // already open.
        if (!WindowBridge::Build(this))
            return -1;
        m_bModal = TRUE;
        Impl& impl = *m_pImpl;
        // Set before the window is shown, because Qt does not apply a change of modality to a
        // visible window.
        impl.widget->setWindowModality(Qt::ApplicationModal);
        WindowBridge::InitAndShow(this, true);
        if (impl.widget != nullptr && !impl.bEnded)
            WindowBridge::RunShowHook(this);
        // Tested again after the hook. An EndDialog called before this point found pLoop null and
        // had nothing to quit, so entering the loop now would wait for ever.
        if (impl.widget != nullptr && !impl.bEnded) {
            QEventLoop loop;
            impl.pLoop = &loop;
            loop.exec(QEventLoop::DialogExec);
            // The loop lives on this stack frame; the pointer must be gone before DestroyWidgets,
            // which would otherwise use it.
            impl.pLoop = nullptr;
        }
        int result = impl.nResult;
        WindowBridge::DestroyWidgets(this);
        return result;
    });
}

BOOL CDialog::Create(int nIDTemplate, CWnd* pParentWnd)
{
    return OnWindowThread([&]() -> BOOL {
        // Checked before the members are overwritten, so a refused call leaves the open window's
        // template and parent as they were.
        if (m_pImpl->widget != nullptr)
            return FALSE;
        m_nIDTemplate = nIDTemplate;
        m_pParentWnd = pParentWnd;
        m_bModal = FALSE;
        if (!WindowBridge::Build(this))
            return FALSE;
        Impl& impl = *m_pImpl;
        bool bVisible = (impl.pTemplate->style & WS_VISIBLE) != 0;
        WindowBridge::InitAndShow(this, bVisible);
        // OnInitDialog may have destroyed the window, which counts as a failed creation.
        if (impl.widget == nullptr)
            return FALSE;
        // A notice shown while the window thread is about to block must be
        // on the screen before that happens.
        if (bVisible)
            ShowNoticeNow(impl.widget);
        // ShowNoticeNow can handle events while it waits, a close among them, so the widget may be
        // gone by now.
        if (impl.widget != nullptr)
            WindowBridge::RunShowHook(this);
        return TRUE;
    });
}

void CDialog::EndDialog(int nResult)
{
    OnWindowThread([&] {
        Impl& impl = *m_pImpl;
        // Records the result and hides the window but destroys nothing; DoModal does that once its
        // loop has returned. A modeless dialog keeps its widgets and is merely hidden.
        impl.nResult = nResult;
        impl.bEnded = true;
        if (impl.widget != nullptr)
            impl.widget->hide();
        if (impl.pLoop != nullptr)
            impl.pLoop->quit();
    });
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate)
{
    return OnWindowThread([&]() -> BOOL {
        if (m_pWidget == nullptr)
            return FALSE;
        // TRUE carries the controls' values into the members, FALSE the members' values into the
        // controls. DoDataExchange serves both directions.
        CDataExchange dx(this, bSaveAndValidate);
        DoDataExchange(&dx);
        return TRUE;
    });
}

BOOL CDialog::OnInitDialog()
{
    // Fills the controls from the members. An override that leaves out this call shows the
    // template's initial state instead.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK()
{
    // Without a window there is nothing to read, and the dialog is not ended.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::OnClose()
{
    // The modal case goes through OnCancel, so an override of it also sees the close button.
    if (m_bModal)
        OnCancel();
    else
        DestroyWindow();
}

void CDialog::PostNcDestroy() {}

void CDialog::SetShowHook(std::function<void(CDialog*)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_showHook = std::move(hook);
}

void CDialog::ClickDlgItem(int nID)
{
    OnWindowThread([&] {
        if (m_pWidget == nullptr)
            return;
        // A control that exists but is no button swallows the call. An id without a control goes
        // straight to Command, so IDCANCEL works in a dialog that has no such button.
        if (CWnd* c = GetDlgItem(nID)) {
            auto* b = qobject_cast<QAbstractButton*>(c->GetWidget());
            // As with the mouse: a greyed or hidden control does nothing.
            if (b == nullptr || !b->isEnabled() || b->isHidden())
                return;
            b->click();
            return;
        }
        WindowBridge::Command(this, nID);
    });
}

const AFX_MSGMAP_ENTRY* CDialog::GetMessageMap() const
{
    // The entry with a null pfn ends the table for DispatchMessage; a derived class without a map
    // thus handles nothing.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, nullptr}};
    return entries;
}

BOOL CDialog::DispatchMessage(UINT nMessage, int nID)
{
    for (const AFX_MSGMAP_ENTRY* e = GetMessageMap(); e != nullptr && e->pfn != nullptr; ++e) {
        // The first matching entry wins, and the function returns right after its handler without
        // touching the dialog again.
        if (e->nMessage == nMessage && e->nID == nID) {
            (this->*(e->pfn))();
            return TRUE;
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------- Data exchange

void DDX_Check(CDataExchange* pDX, int nIDC, int& value)
{
    CDialog* dlg = pDX->m_pDlgWnd;
    if (pDX->m_bSaveAndValidate) {
        value = static_cast<int>(dlg->IsDlgButtonChecked(nIDC));
    } else {
        // Corrects the caller's variable itself, not just what is shown: -1 or 3 becomes 0, while
        // 0, 1 and 2 pass.
        if (value < 0 || value > 2)
            value = 0;
        dlg->CheckDlgButton(nIDC, static_cast<UINT>(value));
    }
}

void DDX_Control(CDataExchange* pDX, int nIDC, CProgressCtrl& rControl)
{
    OnWindowThread([&] {
        CWnd* c = pDX->m_pDlgWnd->GetDlgItem(nIDC);
        // Every UpdateData comes through here, so an existing binding is left alone. After a new
        // Build the widget differs and the control is bound afresh.
        if (c == nullptr || rControl.GetWidget() == c->GetWidget())
            return;
        rControl.m_pBound = c;
        WindowBridge::IdOf(&rControl) = nIDC;
        // The dialog's own CWnd stays attached to the same widget. g_views allows several per
        // widget, and DetachTree clears them together.
        WindowBridge::Attach(&rControl, c->GetWidget());
    });
}
