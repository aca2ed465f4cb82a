// The window layer with real widgets: dialogs built from the templates,
// radio groups, data exchange, the thread bridge, message boxes, strings,
// the keyboard and the application's message loop.
#include "platform/window/Window.h"
#include "platform/system/System.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Pixels per dialog unit, across and down, as the built dialog shows them:
// its size in pixels over the template's size in dialog units.
struct Scale {
    // Measured from the finished dialog, so the tests need no font figures of their own. A dialog
    // 400 pixels wide from a template 200 units wide gives x = 2.0, and a control at unit 7 is
    // expected at pixel 14. The template's cx and cy must not be zero.
    double x, y;
    Scale(const QWidget* dlg, const DlgTemplate& t) : x(double(dlg->width()) / t.cx), y(double(dlg->height()) / t.cy) {}
    // Where a rectangle of the template lands, to within the rounding to
    // whole pixels.
    QRectF Of(int nX, int nY, int nCx, int nCy) const { return QRectF(nX * x, nY * y, nCx * x, nCy * y); }
};

// Pixels a control may be off the template's rectangle scaled: the rounding
// of its corner and of its size.
constexpr double kRounding = 1.5;

// The widget of each control, in template order.
std::vector<QWidget*> ControlsOf(const CDialog& dlg, const DlgTemplate& t)
{
    // Slot i belongs to t.controls[i]. A control for which no widget turns up keeps its null, so a
    // caller can tell it apart instead of reading a shifted list.
    std::vector<QWidget*> controls(t.controlCount, nullptr);
    // Only direct children count: a control may hold widgets of its own, and those are not
    // controls of the template.
    for (QWidget* child : dlg.GetWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const int i = child->property("dorevidIndex").toInt();
        // The index comes from a property of the widget, so it is checked against the template
        // before it is used to write into the vector.
        if (i >= 0 && i < t.controlCount)
            controls[i] = child;
    }
    return controls;
}

// Names a control in failure messages. The id alone is not enough, since controls without one
// carry -1, and a null text has to be replaced because appending a null pointer to a std::string
// is undefined.
std::string Describe(const DlgControl& c)
{
    return std::to_string(c.id) + " " + (c.text != nullptr ? c.text : "(no text)");
}

// QWidget has no common text accessor, so each family is tried in turn. QAbstractButton covers
// push buttons, check boxes and radio buttons alike; a widget of no listed family, such as a
// progress bar, gives an empty string.
QString WidgetText(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return {};
}

// Pumps events until cond holds; bounded, so a fault fails instead of hanging.
template <class Cond>
bool PumpUntil(Cond cond, int nMaxMs = 10000)
{
    // Counts the time asked of the pump, not the clock, so a slow handler stretches the real wait.
    // With the default of 10000 the loop pumps 2001 times, at 0, 5, up to 10000, and gives up at
    // 10005. The condition is tested before the first pump and once more after the last.
    for (int waited = 0; !cond(); waited += 5) {
        if (waited > nMaxMs)
            return false;
        // Pumping, rather than sleeping, is what lets calls queued by a worker run on this thread
        // and so make the condition come true.
        PumpWindowEvents(5);
    }
    return true;
}

// The hook is one static setting shared by all dialogs. The destructor also runs when an ASSERT
// leaves the test early, so no later test meets a hook whose captured locals are gone. It clears
// the hook instead of restoring an earlier one, so guards do not nest. Declare the guard after the
// variables its lambda captures.
class ShowHookGuard {
public:
    explicit ShowHookGuard(std::function<void(CDialog*)> hook) { CDialog::SetShowHook(std::move(hook)); }
    ~ShowHookGuard() { CDialog::SetShowHook(nullptr); }
};

// Same rule as ShowHookGuard, for the process-wide message box responder: left in place, it would
// answer the boxes that RealBoxWithButtonsAndIcon needs to see on the screen.
class ResponderGuard {
public:
    explicit ResponderGuard(std::function<int(const MessageBoxCall&)> r) { SetMessageBoxResponder(std::move(r)); }
    ~ResponderGuard() { SetMessageBoxResponder(nullptr); }
};

// The template tests loop over this list, so a new template is checked by them only once its id is
// added here.
const int kAllTemplates[] = {IDD_SELECTION, IDD_STATUS, IDD_CONNECTING, IDD_ACADFILES, IDD_LANGUAGE};

}  // namespace

// ---------------------------------------------------------------- Templates

// Every control of every template becomes a widget at its place, with its
// text and its enabled and visible state, in template order.
TEST(WindowTemplates, EveryControlAtItsPlaceWithTextAndState)
{
    for (int id : kAllTemplates) {
        SCOPED_TRACE(id);
        const DlgTemplate* t = FindDialogTemplate(id);
        ASSERT_NE(t, nullptr);
        CDialog dlg(id);
        // Create builds the dialog without a modal loop, so the test can inspect it directly and
        // let the destructor clean up.
        ASSERT_TRUE(dlg.Create(id));
        QWidget* w = dlg.GetWidget();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(dlg.GetWindowText(), t->caption);
        EXPECT_EQ(dlg.IsWindowVisible(), (t->style & WS_VISIBLE) ? TRUE : FALSE);

        // The dialog grows with its font: a dialog unit is about a quarter of
        // the font's average letter across and an eighth of its line down.
        // For the 8-point dialog font at 96 dpi that is 5 to 8 pixels a
        // letter and 11 to 16 a line.
        const Scale scale(w, *t);
        const QFontMetrics fm(w->font());
        // The string holds 52 letters, so the division gives the average width. If they take 312
        // pixels together, a letter is 6.0, and the 15 percent tolerance accepts four horizontal
        // units between 5.1 and 6.9 pixels.
        const double dLetter = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
        EXPECT_NEAR(scale.x * 4, dLetter, dLetter * 0.15);
        EXPECT_NEAR(scale.y * 8, fm.height(), fm.height() * 0.1);
        // Scales the limits below to the screen. At 96 dpi the factor is 1 and a letter may take
        // 4.6 to 8.4 pixels; at 192 dpi it is 2 and the range becomes 9.6 to 16.4.
        const double dDpiX = w->logicalDpiX() / 96.0;
        const double dDpiY = w->logicalDpiY() / 96.0;
        EXPECT_GE(scale.x * 4, 5 * dDpiX - 0.4);
        EXPECT_LE(scale.x * 4, 8 * dDpiX + 0.4);
        EXPECT_GE(scale.y * 8, 11 * dDpiY - 0.8);
        EXPECT_LE(scale.y * 8, 16 * dDpiY + 0.8);

        QList<QWidget*> children = w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Exactly one widget per control and no extra ones. Together with the search by index
        // below, this rules out both a forgotten control and a stray child.
        ASSERT_EQ(children.size(), t->controlCount);
        for (int i = 0; i < t->controlCount; ++i) {
            const DlgControl& c = t->controls[i];
            SCOPED_TRACE(c.text != nullptr ? c.text : "(no text)");
            QWidget* ctl = nullptr;
            for (QWidget* child : children)
                if (child->property("dorevidIndex").toInt() == i)
                    ctl = child;
            // Fatal on purpose: the checks that follow dereference the widget.
            ASSERT_NE(ctl, nullptr);
            // The template's proportions are kept: every control is its
            // rectangle scaled as the whole dialog is. A one-line text may be
            // wider (see OneLineTextsShowWhole); a picture has its own size.
            const QRectF expected = scale.Of(c.x, c.y, c.cx, c.cy);
            EXPECT_NEAR(ctl->x(), expected.x(), kRounding);
            EXPECT_NEAR(ctl->y(), expected.y(), kRounding);
            if (c.kind == CtlKind::Picture) {
                EXPECT_EQ(ctl->size(), QSize(60, 40));  // the flag at its own size
            } else {
                EXPECT_NEAR(ctl->height(), expected.height(), kRounding);
                if (c.kind == CtlKind::Static)
                    EXPECT_GE(ctl->width(), expected.width() - kRounding);
                else
                    EXPECT_NEAR(ctl->width(), expected.width(), kRounding);
            }
            // Asks for the state relative to the dialog, so only the control and what lies between
            // it and the dialog can make the answer false, not a disabled window further up.
            EXPECT_EQ(ctl->isEnabledTo(w), (c.style & WS_DISABLED) == 0);
            // isHidden reports whether the control itself was hidden. isVisible would be false for
            // every control as long as the dialog is not shown, and could not tell the two states
            // apart.
            EXPECT_EQ(ctl->isHidden(), (c.style & WS_VISIBLE) == 0);
            if (c.text != nullptr) {
                EXPECT_EQ(WidgetText(ctl).toStdString(), c.text);
            }
            // A control with id -1 cannot be named, so the lookups by id are left out for it; its
            // widget has been checked above all the same.
            if (c.id != -1) {
                CWnd* item = dlg.GetDlgItem(c.id);
                ASSERT_NE(item, nullptr);
                EXPECT_EQ(item->GetWidget(), ctl);
                EXPECT_EQ(item->GetDlgCtrlID(), c.id);
                EXPECT_EQ(item->IsWindowEnabled(), (c.style & WS_DISABLED) ? FALSE : TRUE);
                // The expected value comes from the control's own style, whether or not its dialog
                // is on the screen. The status dialog, for one, is still unshown here, yet its
                // visible controls must answer TRUE.
                EXPECT_EQ(item->IsWindowVisible(), (c.style & WS_VISIBLE) ? TRUE : FALSE);
                if (c.text != nullptr) {
                    EXPECT_EQ(dlg.GetDlgItemText(c.id), c.text);
                }
            }
            switch (c.kind) {
            case CtlKind::PushButton:
                EXPECT_NE(qobject_cast<QPushButton*>(ctl), nullptr);
                // Qt can make a dialog's push button the default by itself. Only the template's
                // DefPushButton may be one, or Enter would press a different button.
                EXPECT_FALSE(qobject_cast<QPushButton*>(ctl)->isDefault());
                break;
            case CtlKind::DefPushButton:
                ASSERT_NE(qobject_cast<QPushButton*>(ctl), nullptr);
                EXPECT_TRUE(qobject_cast<QPushButton*>(ctl)->isDefault());
                break;
            case CtlKind::AutoCheckBox:
                EXPECT_NE(qobject_cast<QCheckBox*>(ctl), nullptr);
                break;
            case CtlKind::AutoRadioButton:
                EXPECT_NE(qobject_cast<QRadioButton*>(ctl), nullptr);
                break;
            case CtlKind::Static:
                EXPECT_NE(qobject_cast<QLabel*>(ctl), nullptr);
                break;
            case CtlKind::GroupBox:
                EXPECT_NE(qobject_cast<QGroupBox*>(ctl), nullptr);
                break;
            case CtlKind::Progress:
                EXPECT_NE(qobject_cast<QProgressBar*>(ctl), nullptr);
                break;
            case CtlKind::Picture: {
                auto* label = qobject_cast<QLabel*>(ctl);
                ASSERT_NE(label, nullptr);
                // A picture that failed to load leaves the label with a null pixmap, which would
                // look like a plain gap in the dialog.
                EXPECT_FALSE(label->pixmap().isNull()) << "bitmap " << c.image;
                break;
            }
            }
        }
        // An id the dialog does not have must give null, which callers such as FocusedId rely on
        // when they probe whole ranges of ids.
        EXPECT_EQ(dlg.GetDlgItem(4711), nullptr);
    }
}

// What a user sees of every template: no two shown controls overlap (but
// for a frame around the controls inside it), and none reaches past the
// dialog's edge.
TEST(WindowTemplates, ShownControlsNeitherOverlapNorLeaveTheDialog)
{
    for (int id : kAllTemplates) {
        SCOPED_TRACE(id);
        const DlgTemplate* t = FindDialogTemplate(id);
        ASSERT_NE(t, nullptr);
        CDialog dlg(id);
        ASSERT_TRUE(dlg.Create(id));
        const std::vector<QWidget*> controls = ControlsOf(dlg, *t);
        // rect() starts at 0,0 and a child's geometry() is given in the same coordinates, so the
        // two can be compared without mapping.
        const QRect inside = dlg.GetWidget()->rect();
        for (int i = 0; i < t->controlCount; ++i) {
            // Hidden controls may share a place with shown ones, so they take no part. Controls
            // without a widget are reported by the test before this one.
            if (controls[i] == nullptr || controls[i]->isHidden())
                continue;
            const QRect a = controls[i]->geometry();
            EXPECT_TRUE(inside.contains(a)) << Describe(t->controls[i]);
            // Starting at i + 1 compares each pair once. The order within a pair is then fixed by
            // the template, which is why the frame test below is made both ways round.
            for (int j = i + 1; j < t->controlCount; ++j) {
                if (controls[j] == nullptr || controls[j]->isHidden())
                    continue;
                const QRect b = controls[j]->geometry();
                // A control may run to the frame's very edge: a pixel over
                // it is the rounding.
                const auto frames = [&](int f, const QRect& frame, const QRect& other) {
                    // Grows the frame by one pixel on each side: a frame at x = 10 with width 100
                    // covers 10 to 109 and accepts controls from 9 to 110. Only a group box may
                    // contain another control; any other kind that does so counts as an overlap.
                    return t->controls[f].kind == CtlKind::GroupBox && frame.adjusted(-1, -1, 1, 1).contains(other);
                };
                if (!frames(i, a, b) && !frames(j, b, a)) {
                    // QRect counts whole pixels, so neighbours that touch are fine: one ending at
                    // pixel 49 and the next starting at 50 do not intersect.
                    EXPECT_FALSE(a.intersects(b)) << Describe(t->controls[i]) << " and " << Describe(t->controls[j]);
                }
            }
        }
    }
}

// The stand-in font need not be the one the templates were drawn for: a
// text of one line is never cut, its control grows to the right as far as
// the dialog goes.
TEST(WindowTemplates, OneLineTextsShowWhole)
{
    for (int id : kAllTemplates) {
        SCOPED_TRACE(id);
        const DlgTemplate* t = FindDialogTemplate(id);
        ASSERT_NE(t, nullptr);
        CDialog dlg(id);
        ASSERT_TRUE(dlg.Create(id));
        const std::vector<QWidget*> controls = ControlsOf(dlg, *t);
        const QFontMetrics fm(dlg.GetWidget()->font());
        for (int i = 0; i < t->controlCount; ++i) {
            const DlgControl& c = t->controls[i];
            // Leaves out texts that are meant to take several lines: those with a line break, and
            // those whose control is two lines high or more and so has room to wrap. With a
            // 13-pixel font that means heights from 26.
            if (c.kind != CtlKind::Static || c.text == nullptr || std::strchr(c.text, '\n') != nullptr ||
                controls[i]->height() >= 2 * fm.height())
                continue;
            SCOPED_TRACE(c.text);
            const QRect r = controls[i]->geometry();
            // QRect::right() is the last pixel inside, hence the + 1. A label at x = 10 with width
            // 90 ends at 99; in a dialog 100 wide it has reached the edge and could not grow
            // further, so its width is not judged. Its height still is.
            if (r.right() + 1 < dlg.GetWidget()->width()) {
                EXPECT_GE(r.width(), fm.horizontalAdvance(QString::fromUtf8(c.text)));
            }
            EXPECT_GE(r.height(), fm.height());
        }
    }
}

TEST(WindowTemplates, UnknownTemplateBuildsNothing)
{
    // Both ways of opening must fail without leaving a window behind. DoModal has to return here
    // without entering a loop, since there would be no dialog to end it; -1 cannot be mistaken for
    // a button id such as IDOK or IDCANCEL.
    CDialog dlg(999);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(dlg.Create(999));
    EXPECT_EQ(dlg.GetWidget(), nullptr);
}

// The bare dialogs as pictures, to be looked at.
TEST(WindowTemplates, SavesPicturesOfTheBareDialogs)
{
    // mkpath creates the parent directories too and succeeds if the directory is already there, so
    // a repeated run simply overwrites the pictures.
    QDir().mkpath(DOREVID_PNG_DIR);
    for (int id : kAllTemplates) {
        CDialog dlg(id);
        ASSERT_TRUE(dlg.Create(id));
        // grab renders the widget into a pixmap even when it is not on the screen, so dialogs that
        // Create leaves hidden can be saved as well.
        QPixmap shot = dlg.GetWidget()->grab();
        ASSERT_FALSE(shot.isNull());
        QString path = QStringLiteral(DOREVID_PNG_DIR "/template%1.png").arg(id);
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
    }
}

// The connecting notice is painted before Create returns: the window
// thread blocks in a network read right after.
TEST(WindowTemplates, ConnectingNoticePaintsAtOnce)
{
    // Counts paint events of the notice's label. The filter sits on the application because the
    // label does not exist until Create runs, and by the time Create returns it would be too late
    // to watch.
    struct PaintCounter : QObject {
        int nPaints = 0;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            // An application-wide filter sees the events of every object, so the cast and the text
            // pick out the one label that matters.
            auto* label = qobject_cast<QLabel*>(o);
            if (e->type() == QEvent::Paint && label != nullptr && label->text().startsWith("DOrevid establishes"))
                ++nPaints;
            // False passes the event on; true would swallow it and stop the painting being tested.
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    {
        CDialog notice(IDD_CONNECTING);
        ASSERT_TRUE(notice.Create(IDD_CONNECTING));
        EXPECT_TRUE(notice.IsWindowVisible());
        // No events are pumped between Create and this line, so a count above zero can only come
        // from painting done inside Create.
        EXPECT_GT(counter.nPaints, 0);
    }
    qApp->removeEventFilter(&counter);
}

// ---------------------------------------------------------------- Radios and boxes

TEST(WindowControls, AutoRadiosOfOneGroupClearEachOther)
{
    CDialog dlg(IDD_LANGUAGE);
    ASSERT_TRUE(dlg.Create(IDD_LANGUAGE));
    // A click on a disabled radio does nothing, as shown further down, so the whole range is
    // enabled first, including the hidden 1013.
    for (int id = 1001; id <= 1013; ++id)
        dlg.GetDlgItem(id)->EnableWindow(TRUE);
    dlg.CheckRadioButton(1001, 1013, 1001);
    EXPECT_EQ(dlg.GetCheckedRadioButton(1001, 1013), 1001);

    dlg.ClickDlgItem(1002);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1002), BST_CHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1001), BST_UNCHECKED);
    EXPECT_EQ(dlg.GetCheckedRadioButton(1001, 1013), 1002);
    // The hidden radio belongs to the same group.
    dlg.ClickDlgItem(1013);
    // Sets 1007 from the program after the user's click on 1013. Whichever of the two is checked
    // by now, the click on 1010 has to leave both clear.
    dlg.CheckDlgButton(1007, BST_CHECKED);
    dlg.ClickDlgItem(1010);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1007), BST_UNCHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1013), BST_UNCHECKED);
    // Clicking the checked radio keeps it checked.
    dlg.ClickDlgItem(1010);
    EXPECT_EQ(dlg.GetCheckedRadioButton(1001, 1013), 1010);

    // A disabled radio cannot be clicked; the program can still check one,
    // and it can clear them all.
    dlg.GetDlgItem(1004)->EnableWindow(FALSE);
    // The click must be ignored completely: 1004 stays clear and 1010, checked before, stays
    // checked.
    dlg.ClickDlgItem(1004);
    EXPECT_EQ(dlg.GetCheckedRadioButton(1001, 1013), 1010);
    dlg.CheckRadioButton(1001, 1013, 1004);
    EXPECT_EQ(dlg.GetCheckedRadioButton(1001, 1013), 1004);
    // 0 lies outside 1001 to 1013, so no radio matches and all of them end up clear.
    // GetCheckedRadioButton uses the same 0 to say that none is checked.
    dlg.CheckRadioButton(1001, 1013, 0);
    EXPECT_EQ(dlg.GetCheckedRadioButton(1001, 1013), 0);
}

TEST(WindowControls, RadioGroupsEndAtTheNextGroupStart)
{
    // In the selection dialog the product radio and the viewer radio form
    // one group; nothing else is cleared by them.
    CDialog dlg(IDD_SELECTION);
    ASSERT_TRUE(dlg.Create(IDD_SELECTION));
    dlg.GetDlgItem(1026)->EnableWindow(TRUE);
    dlg.GetDlgItem(1025)->EnableWindow(TRUE);
    // A check box set beforehand as a witness: clicking the radios must not clear it.
    dlg.CheckDlgButton(1022, BST_CHECKED);
    // Both radios are clicked in turn, so the second click has a checked neighbour to clear.
    dlg.ClickDlgItem(1025);
    dlg.ClickDlgItem(1026);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1026), BST_CHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1025), BST_UNCHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1022), BST_CHECKED);
    // Check boxes toggle.
    dlg.ClickDlgItem(1022);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1022), BST_UNCHECKED);
    dlg.ClickDlgItem(1022);
    EXPECT_EQ(dlg.IsDlgButtonChecked(1022), BST_CHECKED);
}

namespace {

// One DDX_Check line serves both directions. Loading copies the member to the box when the dialog
// is initialised; saving, by UpdateData(TRUE) or the OK button, copies the box to the member.
class CheckDlg : public CDialog {
public:
    CheckDlg() : CDialog(IDD_ACADFILES) {}
    int m_bDownload = 0;
    void DoDataExchange(CDataExchange* pDX) override { DDX_Check(pDX, 1040, m_bDownload); }
};

}  // namespace

TEST(WindowDataExchange, CheckLoadsAndSaves)
{
    struct Case {
        int value;        // member before loading
        int loaded;       // member after loading (outside 0..2 becomes 0)
        UINT shown;       // the box
    };
    const Case cases[] = {
        {0, 0, BST_UNCHECKED}, {1, 1, BST_CHECKED}, {2, 2, BST_INDETERMINATE},
        {3, 0, BST_UNCHECKED}, {-1, 0, BST_UNCHECKED}, {1000, 0, BST_UNCHECKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CheckDlg dlg;
        dlg.m_bDownload = c.value;
        ASSERT_TRUE(dlg.Create(IDD_ACADFILES));  // OnInitDialog loads
        // Loading corrects the member as well as the box: 3 becomes 0 and the box is unchecked,
        // while 2 stays 2 and shows as indeterminate.
        EXPECT_EQ(dlg.m_bDownload, c.loaded);
        EXPECT_EQ(dlg.IsDlgButtonChecked(1040), c.shown);
        // 77 is a value no box state stands for, so the comparison after UpdateData proves that
        // the member was really written and did not just keep what loading left there.
        dlg.m_bDownload = 77;
        EXPECT_TRUE(dlg.UpdateData(TRUE));
        // The three box states have the numbers 0, 1 and 2, the same values the member takes, so
        // they compare directly.
        EXPECT_EQ(dlg.m_bDownload, static_cast<int>(c.shown));
    }

    // The user's click is what is saved; an indeterminate box becomes ticked.
    CheckDlg dlg;
    dlg.m_bDownload = 2;
    ASSERT_TRUE(dlg.Create(IDD_ACADFILES));
    // Starting from indeterminate, the first click gives 1 and the second 0: a user's click never
    // leads back to the third state here.
    dlg.ClickDlgItem(1040);
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.m_bDownload, 1);
    dlg.ClickDlgItem(1040);
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.m_bDownload, 0);
}

namespace {

// DDX_Control ties the member to the control's widget while Create runs. The member and the object
// from GetDlgItem(1043) then stand for the same bar, so a change made through one shows through
// the other.
class ProgressDlg : public CDialog {
public:
    ProgressDlg() : CDialog(IDD_STATUS) {}
    CProgressCtrl m_ctlFile;
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 1043, m_ctlFile); }
};

}  // namespace

TEST(WindowControls, ProgressBarBoundByDataExchange)
{
    ProgressDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_STATUS));
    ASSERT_TRUE(dlg.m_ctlFile.IsCreated());
    EXPECT_EQ(dlg.m_ctlFile.GetWidget(), dlg.GetDlgItem(1043)->GetWidget());
    auto* bar = qobject_cast<QProgressBar*>(dlg.m_ctlFile.GetWidget());
    ASSERT_NE(bar, nullptr);

    // The range's halves are unsigned 16-bit numbers: 65000 is a valid bound.
    dlg.m_ctlFile.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 65000));
    // The high half of the parameter is the upper bound. Read as a signed 16-bit number, 65000
    // would turn into -536.
    EXPECT_EQ(bar->maximum(), 65000);
    // SetPos returns the position it replaces, so each call also checks the one before: 0, then
    // 21677, then 64993.
    EXPECT_EQ(dlg.m_ctlFile.SetPos(21677), 0);
    EXPECT_EQ(dlg.m_ctlFile.SetPos(64993), 21677);
    EXPECT_EQ(dlg.GetDlgItem(1043)->SendMessage(PBM_GETPOS), 64993);
    // Positions outside the range stop at its ends.
    EXPECT_EQ(dlg.m_ctlFile.SetPos(70000), 64993);
    // 70000 was stored as 65000, which is why the next SetPos returns 65000 and not the number
    // that was asked for.
    EXPECT_EQ(dlg.m_ctlFile.GetPos(), 65000);
    EXPECT_EQ(dlg.m_ctlFile.SetPos(-5), 65000);
    EXPECT_EQ(dlg.m_ctlFile.GetPos(), 0);
    dlg.m_ctlFile.SetRange(10, 20);
    // The position was 0 when the range became 10 to 20, so it is pulled up to the new lower end
    // without a SetPos.
    EXPECT_EQ(dlg.m_ctlFile.GetPos(), 10);

    EXPECT_EQ(dlg.m_ctlFile.GetStyle() & PBS_SMOOTH, 0u);
    // The first argument lists the bits to remove, the second those to add. The result is read
    // back through the other object to show that the style belongs to the control, not to the
    // wrapper.
    EXPECT_TRUE(dlg.m_ctlFile.ModifyStyle(0, PBS_SMOOTH));
    EXPECT_NE(dlg.GetDlgItem(1043)->GetStyle() & PBS_SMOOTH, 0u);

    // The icon of the window.
    CWinApp* app = AfxGetApp();
    // Constructing a CWinApp makes it the current application, so the current one is read
    // beforehand. The local object only steps in when the test runs without any.
    CWinApp local;
    HICON icon = (app != nullptr ? app : &local)->LoadIcon(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    dlg.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    EXPECT_FALSE(dlg.GetWidget()->windowIcon().isNull());

    // Destroying the window unbinds the bar.
    dlg.DestroyWindow();
    // The member outlives the window. Once unbound, it must take calls without a widget and answer
    // 0 instead of reaching for the destroyed bar.
    EXPECT_FALSE(dlg.m_ctlFile.IsCreated());
    EXPECT_EQ(dlg.m_ctlFile.SetPos(5), 0);
}

// ---------------------------------------------------------------- Modal dialogs and message maps

namespace {

// Counts which handler a way out went through. OnOK is a virtual override, whereas OnBack is an
// ordinary method that only the message map connects to button 1040.
class LanguageLikeDlg : public CDialog {
public:
    LanguageLikeDlg() : CDialog(IDD_LANGUAGE) {}
    int m_nBack = 0;
    int m_nOK = 0;
    bool m_bClosed = false;
    void OnBack()
    {
        ++m_nBack;
        // The value given to EndDialog is what DoModal returns, so the caller can tell this way
        // out from OK and Cancel.
        EndDialog(1040);
    }
    void OnOK() override
    {
        ++m_nOK;
        // The base method is what ends the dialog with IDOK; without this call it would stay open
        // and DoModal would not return.
        CDialog::OnOK();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(LanguageLikeDlg, CDialog)
    ON_BN_CLICKED(1040, &LanguageLikeDlg::OnBack)
END_MESSAGE_MAP()

}  // namespace

TEST(WindowModal, ResultsOfTheWaysOut)
{
    // Each case gives the action, the value DoModal must return and how often OnBack and OnOK must
    // have run. Ending the dialog directly or closing it must not pass through either handler.
    struct Case {
        const char* name;
        std::function<void(CDialog*)> answer;
        INT_PTR result;
        int nBack, nOK;
    };
    const Case cases[] = {
        {"OK button", [](CDialog* d) { d->ClickDlgItem(IDOK); }, IDOK, 0, 1},
        {"Cancel button", [](CDialog* d) { d->ClickDlgItem(IDCANCEL); }, IDCANCEL, 0, 0},
        {"message map", [](CDialog* d) { d->ClickDlgItem(1040); }, 1040, 1, 0},
        {"EndDialog", [](CDialog* d) { d->EndDialog(4242); }, 4242, 0, 0},
        {"close box", [](CDialog* d) { d->PostMessage(WM_CLOSE); }, IDCANCEL, 0, 0},
        {"window system close", [](CDialog* d) { d->GetWidget()->close(); }, IDCANCEL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool bShownInHook = false;
        QPoint offCentre;
        // The hook runs inside DoModal once the dialog is up. The posted call takes d by value
        // because the hook's parameter is gone when it runs; c may be a reference, since DoModal
        // returns before the loop moves to the next case.
        ShowHookGuard hook([&](CDialog* d) {
            bShownInHook = d->IsWindowVisible() != FALSE;
            QWidget* w = d->GetWidget();
            offCentre = w->frameGeometry().center() - w->screen()->availableGeometry().center();
            // Answered from the modal loop, as a user would.
            PostToWindowThread([d, &c] { c.answer(d); });
        });
        LanguageLikeDlg dlg;
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_TRUE(bShownInHook);
        // The Manhattan length adds the distances across and down, so one pixel in one direction
        // is allowed. That covers the rounding when a size is odd.
        EXPECT_LE(offCentre.manhattanLength(), 1);  // shown centred
        EXPECT_EQ(dlg.m_nBack, c.nBack);
        EXPECT_EQ(dlg.m_nOK, c.nOK);
        EXPECT_EQ(dlg.GetWidget(), nullptr);  // the window is gone
    }
}

TEST(WindowModal, HookThatAnswersAtOnceNeedsNoLoop)
{
    // The dialog is ended before the modal loop would begin. DoModal has to notice this: a loop
    // started afterwards would wait for an end that has already happened.
    ShowHookGuard hook([](CDialog* d) { d->ClickDlgItem(IDCANCEL); });
    CDialog dlg(IDD_ACADFILES);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // The object can show its dialog again.
    CDialog::SetShowHook([](CDialog* d) { d->ClickDlgItem(IDOK); });
    // The second run must return its own result, not the IDCANCEL left from the first. The guard
    // above clears this replaced hook as well.
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

// ---------------------------------------------------------------- Keyboard

namespace {

// Sends a press and a release to the widget that has the focus. Qt reports a focus widget only
// while one of its windows is active, so callers wait for activation first. The ASSERT leaves only
// this helper; the calling test goes on.
void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
}

// Finds the id by comparing widgets, for ids 0 to 1999. Controls with id -1 are not covered, so -1
// as the result means that the focus is on none of the numbered controls.
int FocusedId(CDialog* d)
{
    QWidget* f = QApplication::focusWidget();
    for (int id = 0; id < 2000; ++id)
        if (CWnd* c = d->GetDlgItem(id); c != nullptr && c->GetWidget() == f)
            return id;
    return -1;
}

}  // namespace

// The radio group is one tab stop, as WS_GROUP and WS_TABSTOP mean: Tab
// and Shift+Tab enter it at its checked radio (at the first enabled one when
// none is checked) and leave it for the buttons; disabled and hidden
// controls are skipped.
TEST(WindowKeyboard, TabTreatsTheRadioGroupAsOneStopEnteredAtItsCheckedRadio)
{
    struct Case {
        const char* name;
        int nChecked;  // 0: none
        std::vector<int> keys;
        std::vector<int> expected;  // the focus before each key and after the last
    };
    const int Tab = Qt::Key_Tab;
    const int Backtab = Qt::Key_Backtab;
    const Case cases[] = {
        {"Checked", 1012, {Tab, Tab, Tab, Tab, Tab}, {1012, 1040, 1, 2, 1012, 1040}},
        {"CheckedBackwards", 1011, {Backtab, Backtab, Backtab, Backtab}, {1011, 2, 1, 1040, 1011}},
        {"NoneChecked", 0, {Tab, Tab, Tab, Tab}, {1001, 1040, 1, 2, 1001}},
        // A checked radio that is greyed cannot take the focus.
        {"CheckedIsGreyed", 1002, {Tab, Tab, Tab, Tab}, {1001, 1040, 1, 2, 1001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> order;
        ShowHookGuard hook([&](CDialog* d) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(d->GetWidget()));
            // Only some languages on offer.
            for (int id : {1001, 1003, 1012, 1011, 1009})
                d->GetDlgItem(id)->EnableWindow(TRUE);
            if (c.nChecked != 0)
                d->CheckRadioButton(1001, 1013, c.nChecked);
            const int nStart = c.nChecked != 0 && c.nChecked != 1002 ? c.nChecked : 1001;
            d->GetDlgItem(nStart)->GetWidget()->setFocus();
            for (int key : c.keys) {
                order.push_back(FocusedId(d));
                Key(key == Backtab ? Qt::Key_Tab : key, key == Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            }
            order.push_back(FocusedId(d));
            d->EndDialog(IDCANCEL);
        });
        CDialog dlg(IDD_LANGUAGE);
        dlg.DoModal();
        EXPECT_EQ(order, c.expected);
    }
}

TEST(WindowKeyboard, FocusStartsOnTheFirstTabStop)
{
    {
        int focused = 0;
        ShowHookGuard hook([&](CDialog* d) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(d->GetWidget()));
            focused = FocusedId(d);
            d->EndDialog(IDCANCEL);
        });
        CDialog selection(IDD_SELECTION);
        selection.DoModal();
        EXPECT_EQ(focused, 1022);
    }
    CDialog status(IDD_STATUS);
    ASSERT_TRUE(status.Create(IDD_STATUS));
    // Create leaves the status dialog hidden, so it has to be shown before it can become active
    // and take the focus.
    status.ShowWindow(SW_SHOWNORMAL);
    EXPECT_TRUE(QTest::qWaitForWindowActive(status.GetWidget()));
    EXPECT_EQ(FocusedId(&status), IDCANCEL);
}

TEST(WindowKeyboard, ArrowsMoveWithinTheRadioGroup)
{
    std::vector<int> checked;
    ShowHookGuard hook([&](CDialog* d) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(d->GetWidget()));
        for (int id : {1001, 1012, 1013})  // ENG, SWE, JPN; the rest greyed
            d->GetDlgItem(id)->EnableWindow(TRUE);
        d->CheckRadioButton(1001, 1013, 1001);
        d->GetDlgItem(1001)->GetWidget()->setFocus();
        // Down and Right step forwards, Up and Left backwards. From 1001 the steps give 1012,
        // 1013, round to 1001, back round to 1013, then 1012.
        for (int key : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Up, Qt::Key_Left}) {
            Key(key);
            checked.push_back(d->GetCheckedRadioButton(1001, 1013));
            // An arrow moves the check mark and the focus together; if only one moved, the next
            // arrow would start from the wrong radio.
            EXPECT_EQ(FocusedId(d), checked.back());
        }
        d->EndDialog(IDCANCEL);
    });
    CDialog dlg(IDD_LANGUAGE);
    dlg.DoModal();
    // Template order, skipping the greyed ones and the hidden TRK, wrapping.
    const std::vector<int> expected = {1012, 1013, 1001, 1013, 1012};
    EXPECT_EQ(checked, expected);
}

TEST(WindowKeyboard, SpaceEnterEscAndMnemonic)
{
    // The keys are sent from the show hook with the check box focused. The field box is the value
    // the member must have after OK.
    struct Case {
        const char* name;
        std::function<void(CDialog*)> keys;
        INT_PTR result;
        int box;
    };
    const Case cases[] = {
        {"Enter on the box presses the default button", [](CDialog*) { Key(Qt::Key_Return); }, IDOK, 0},
        {"Space ticks the box, Enter", [](CDialog*) { Key(Qt::Key_Space); Key(Qt::Key_Enter); }, IDOK, 1},
        {"Esc is Cancel", [](CDialog*) { Key(Qt::Key_Space); Key(Qt::Key_Escape); }, IDCANCEL, 0},
        {"Enter on the Cancel button presses it",
         [](CDialog* d) { d->GetDlgItem(IDCANCEL)->GetWidget()->setFocus(); Key(Qt::Key_Return); }, IDCANCEL, 0},
        {"Alt+D ticks the box",
         [](CDialog* d) {
             Key(Qt::Key_D, Qt::AltModifier);
             // The mnemonic may take effect only after the key call has returned. Enter sent
             // straight away could close the dialog with the box still empty, so the tick is
             // awaited first.
             EXPECT_TRUE(QTest::qWaitFor([d] { return d->IsDlgButtonChecked(1040) == BST_CHECKED; }));
             Key(Qt::Key_Return);
         },
         IDOK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowHookGuard hook([&](CDialog* d) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(d->GetWidget()));
            d->GetDlgItem(1040)->GetWidget()->setFocus();
            c.keys(d);
        });
        CheckDlg dlg;
        EXPECT_EQ(dlg.DoModal(), c.result);
        // Only the OK way out is expected to save the box into the member, so the member is
        // compared for those cases alone.
        if (c.result == IDOK) {
            EXPECT_EQ(dlg.m_bDownload, c.box);
        }
    }
}

// ---------------------------------------------------------------- Threads

namespace {

// Plays the window thread's side of a job. m_pWorkerDone belongs to the test and is set only when
// OnClose should wait; while it is null, a close destroys the window at once.
class WorkerDlg : public CDialog {
public:
    WorkerDlg() : CDialog(IDD_STATUS) {}
    std::thread::id m_clickThread;
    std::atomic<bool>* m_pWorkerDone = nullptr;
    bool m_bDestroyed = false;
    int m_nCloses = 0;
    void OnClick() { m_clickThread = std::this_thread::get_id(); }
    void OnClose() override
    {
        // OnClose pumps events itself, so another close could arrive while it is still waiting.
        // The count shows that it was entered once.
        ++m_nCloses;
        // Wait for the worker while still serving its calls.
        while (m_pWorkerDone != nullptr && !m_pWorkerDone->load())
            PumpWindowEvents(10);
        // Comes after the wait, so the widgets still exist for the worker's last calls.
        DestroyWindow();
    }
    void PostNcDestroy() override { m_bDestroyed = true; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(WorkerDlg, CDialog)
    ON_BN_CLICKED(IDCANCEL, &WorkerDlg::OnClick)
    ON_WM_CLOSE()
END_MESSAGE_MAP()

}  // namespace

TEST(WindowThreads, WorkerCallsRunOnTheWindowThread)
{
    // The test body is itself the window thread. The worker's calls run here only while PumpUntil
    // pumps.
    WorkerDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_STATUS));
    const std::thread::id windowThread = std::this_thread::get_id();
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    std::string text;
    // Starts as TRUE so that the FALSE expected later must have come from ShowWindow, which
    // returns whether the window was visible before the call.
    BOOL wasVisible = TRUE;
    std::thread worker([&] {
        EXPECT_FALSE(IsWindowThread());
        // Returns after the call has run, not merely after it was queued; the lambda writes to a
        // local of the test by reference and depends on that.
        RunOnWindowThread([&] { ranOn = std::this_thread::get_id(); });
        dlg.SetDlgItemText(1042, "setupwE.pak");
        text = dlg.GetDlgItemText(1042);
        wasVisible = dlg.ShowWindow(SW_SHOWNORMAL);
        // The message map sends this click to OnClick, which only notes its thread. The dialog
        // therefore stays open, as the last check of the test expects.
        dlg.ClickDlgItem(IDCANCEL);
        done = true;
    });
    // The pumping has to come before the join. A join first would block the very thread that must
    // serve the worker's calls, and both would wait for ever.
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, windowThread);
    EXPECT_EQ(dlg.m_clickThread, windowThread);
    EXPECT_EQ(text, "setupwE.pak");
    EXPECT_FALSE(wasVisible);
    EXPECT_TRUE(dlg.IsWindowVisible());
}

// The worker posts the close and goes on calling into the window; the close
// handler waits for it and must keep serving those calls.
TEST(WindowThreads, CloseThatWaitsForTheWorkerKeepsServingIt)
{
    WorkerDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_STATUS));
    dlg.ShowWindow(SW_SHOWNORMAL);
    std::atomic<bool> done{false};
    // Must be set before the worker starts, because the close it posts may be handled at any time
    // after that.
    dlg.m_pWorkerDone = &done;
    std::atomic<int> served{0};
    std::thread worker([&] {
        // The close is posted first, so the 200 rounds of calls are still to be made when OnClose
        // can begin. They are then served from the pump inside OnClose, nested in the one of
        // PumpUntil.
        dlg.PostMessage(WM_CLOSE);
        for (int i = 0; i < 200; ++i) {
            dlg.SetDlgItemText(1046, std::to_string(i).c_str());
            dlg.UpdateWindow();
            ++served;
        }
        done = true;
    });
    // The flag is set by PostNcDestroy, after OnClose has seen the worker finish. Reaching it
    // proves that neither side blocked the other.
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_bDestroyed; }));
    worker.join();
    EXPECT_EQ(served.load(), 200);
    EXPECT_EQ(dlg.m_nCloses, 1);
    EXPECT_EQ(dlg.GetWidget(), nullptr);
}

// ---------------------------------------------------------------- Message boxes

TEST(WindowMessageBox, ResponderSeesTheBoxOnTheWindowThread)
{
    // Filled by the responder and read by PumpUntil, both on the window thread, so the vectors
    // need no lock.
    std::vector<MessageBoxCall> calls;
    std::vector<std::thread::id> threads;
    ResponderGuard responder([&](const MessageBoxCall& call) {
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
        // The low four bits of the type hold the button set and the icon lies above them. For
        // MB_OK | MB_ICONERROR the mask leaves MB_OK, so the answer is IDOK.
        return (call.type & 0x0F) == MB_YESNO ? IDYES : IDOK;
    });
    CDialog owner(IDD_STATUS);
    ASSERT_TRUE(owner.Create(IDD_STATUS));
    int answers[2] = {0, 0};
    // MessageBox holds the worker until the box is answered, which fixes the order: calls[0] is
    // the question and calls[1] the error.
    std::thread worker([&] {
        answers[0] = MessageBox(&owner, "Do you really want to abort the download?", nullptr, MB_YESNO);
        answers[1] = MessageBox(nullptr, "An error occurred", "Transfer Error", MB_OK | MB_ICONERROR);
    });
    ASSERT_TRUE(PumpUntil([&] { return calls.size() == 2; }));
    // The second call may be recorded before the worker has stored its answer, so answers is read
    // only after the join.
    worker.join();
    EXPECT_EQ(answers[0], IDYES);
    EXPECT_EQ(answers[1], IDOK);
    EXPECT_EQ(calls[0].text, "Do you really want to abort the download?");
    // The first box was given a null caption, and the application's name takes its place before
    // the responder sees the call.
    EXPECT_EQ(calls[0].caption, AfxGetAppName());
    EXPECT_EQ(calls[0].type, MB_YESNO);
    EXPECT_EQ(calls[0].owner, &owner);
    EXPECT_EQ(calls[1].caption, "Transfer Error");
    EXPECT_EQ(calls[1].type, MB_OK | MB_ICONERROR);
    EXPECT_EQ(calls[1].owner, nullptr);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], std::this_thread::get_id());
}

// Without a responder a real box is shown; here a "user" presses a button.
TEST(WindowMessageBox, RealBoxWithButtonsAndIcon)
{
    struct Case {
        UINT type;
        QMessageBox::StandardButton press;
        int result;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, IDYES, QMessageBox::Question},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO, QMessageBox::Question},
        {MB_OK | MB_ICONWARNING, QMessageBox::Ok, IDOK, QMessageBox::Warning},
        {MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK, QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QString seenText, seenCaption;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        int nButtons = 0;
        // Must be queued before MessageBox is called, since that call blocks until the box is
        // answered. The lambda then runs in the box's own event loop, where the box is the active
        // modal widget.
        PostToWindowThread([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seenText = box->text();
            seenCaption = box->windowTitle();
            seenIcon = box->icon();
            nButtons = static_cast<int>(box->buttons().size());
            // Comes last: the click ends the box, so everything to be compared has been copied out
            // before it.
            box->button(c.press)->click();
        });
        EXPECT_EQ(MessageBox(nullptr, "Line one\nLine two", "Caption", c.type), c.result);
        EXPECT_EQ(seenText, "Line one\nLine two");
        EXPECT_EQ(seenCaption, "Caption");
        EXPECT_EQ(seenIcon, c.icon);
        // The icon bits are masked away first, so only the button set decides: two buttons for
        // MB_YESNO, one for MB_OK.
        EXPECT_EQ(nButtons, (c.type & 0x0F) == MB_YESNO ? 2 : 1);
    }
}

// A path or URL in a long line of a box gets a line of its own and is never
// broken inside; short lines and texts without one stay as they are.
TEST(WindowMessageBox, PathsAndUrlsKeepALineOfTheirOwn)
{
    const std::string wj = "\xE2\x81\xA0";
    struct Case {
        const char* name;
        std::string text;
        std::string laidOut;
    };
    const Case cases[] = {
        {"NoPath", "Do you really want to abort the download?", "Do you really want to abort the download?"},
        {"ShortLineWithAPath", "cannot write /tmp/x", "cannot write /" + wj + "tmp/" + wj + "x"},
        {"LongCauseLine",
         "cannot write /tmp/dorevid-sample/QD_WIN_E/qddata.z: No space left on device",
         "cannot write\n/" + wj + "tmp/" + wj + "dorevid-" + wj + "sample/" + wj + "QD_" + wj + "WIN_" + wj + "E/" + wj +
             "qddata." + wj + "z:\nNo space left on device"},
        {"UrlAndCause",
         "http://127.0.0.1:8080/ftp/a.z: HTTP 404 Not Found, retrying in a while please",
         "http:/" + wj + "/" + wj + "127." + wj + "0." + wj + "0." + wj + "1:8080/" + wj + "ftp/" + wj + "a." + wj +
             "z:\nHTTP 404 Not Found, retrying in a while please"},
        {"OtherLinesKept", "Error: 4\n\nFile: qddata.z", "Error: 4\n\nFile: qddata.z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageBoxLayoutText(c.text), c.laidOut);
    }

    // In the real box the path is one line of the label's layout, whatever
    // width the box gives its label (the offscreen screen is a small one).
    const std::string strPath = "/tmp/x/QD_WIN_E/q.z:";
    const std::string strText = "An error occurred.\n\ncannot write " + strPath + " No space left on the device here";
    std::vector<QString> lines;
    PostToWindowThread([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        for (const QString& strParagraph : label->text().split('\n')) {
            QTextLayout layout(strParagraph, label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(label->contentsRect().width());
                lines.push_back(strParagraph.mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).trimmed());
            }
            layout.endLayout();
        }
        box->button(QMessageBox::Ok)->click();
    });
    MessageBox(nullptr, strText.c_str(), "Transfer Error", MB_OK);
    EXPECT_NE(std::find(lines.begin(), lines.end(), QString::fromStdString(strPath)), lines.end())
        << "the lines: " << QStringList(lines.begin(), lines.end()).join(" | ").toStdString();
}

// ---------------------------------------------------------------- Strings

TEST(WindowStrings, TableTextsAndOverrides)
{
    // Starts from a known environment, whatever the shell that runs the tests has set.
    unsetenv("DOREVID_SERVER");
    EXPECT_EQ(LoadString(IDS_PRODUCT_FOLDER), "ftp/freedownload_713");
    EXPECT_EQ(LoadString(IDS_DRIVER_FOLDER), "ftp/GBND");
    EXPECT_EQ(LoadString(IDS_LANGUAGE), "ALL");
    EXPECT_EQ(LoadString(IDS_DOCS_FOLDER), "ftp/Docu");
    EXPECT_EQ(LoadString(IDS_STATUS_CAPTION), "Download Status");
    EXPECT_EQ(LoadString(IDS_STEP_FORMAT), "Downloading file %d of %d :");
    const std::string error = LoadString(IDS_TRANSFER_ERROR);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The rest of the text, a contact address, is checked only for its @ sign.
    EXPECT_EQ(error.rfind("An error occurred during file transfer:\n\nError: %d\n\nFile: %s\n\n"
                          "Please try again. If the errors persists please contact us at:\n\n",
                          0),
              0u);
    EXPECT_NE(error.find('@'), std::string::npos);
    // An id without a string gives an empty text instead of an error, for a small number as well
    // as a large one.
    EXPECT_EQ(LoadString(4), "");
    EXPECT_EQ(LoadString(12345), "");

    // String 1 is the build's server; the string table knows nothing of
    // the program's settings.
    setenv("DOREVID_SERVER", "http://127.0.0.1:8080/", 1);
    // Loaded while the variable names a different server, and kept for the comparison once the
    // override has been removed.
    const std::string built = LoadString(IDS_SERVER_URL);
    EXPECT_EQ(built, FindStringResource(IDS_SERVER_URL));
    EXPECT_EQ(built.rfind("http", 0), 0u);
    // The table's address has no slash at the end, unlike the one in the variable set above.
    EXPECT_NE(built.back(), '/');
    unsetenv("DOREVID_SERVER");

    // The test seam replaces a string, and goes again.
    SetStringOverride(IDS_SERVER_URL, "http://127.0.0.1:9999");
    SetStringOverride(IDS_LANGUAGE, "G");
    EXPECT_EQ(LoadString(IDS_SERVER_URL), "http://127.0.0.1:9999");
    EXPECT_EQ(LoadString(IDS_LANGUAGE), "G");
    // A null pointer removes the override and the table's text shows again. Overrides outlast the
    // test, so each one set here has to be taken back.
    SetStringOverride(IDS_SERVER_URL, nullptr);
    SetStringOverride(IDS_LANGUAGE, nullptr);
    EXPECT_EQ(LoadString(IDS_SERVER_URL), built);
    EXPECT_EQ(LoadString(IDS_LANGUAGE), "ALL");
}

// ---------------------------------------------------------------- Application

namespace {

// Walks through an application's life without a user: InitInstance builds the main window and
// starts a thread that closes it, the loop ends when that window is destroyed, and ExitInstance
// supplies the exit code 7. The flags live in the application object because the dialog has
// deleted itself by the time they are read.
class TestApp : public CWinApp {
public:
    bool m_bInitResult = true;
    int m_nExits = 0;
    bool m_bDestroyed = false;

    // The dialog owns itself: it is made with new and deletes itself once its window is gone. It
    // must not be placed on the stack, and the flag it sets has to lie outside it.
    class MainDlg : public CDialog {
    public:
        explicit MainDlg(bool* pDestroyed) : CDialog(IDD_STATUS), m_pDestroyed(pDestroyed) {}
        void PostNcDestroy() override
        {
            *m_pDestroyed = true;
            // Has to stay the last statement, as no member may be touched after it.
            delete this;
        }
        bool* m_pDestroyed;
    };

    BOOL InitInstance() override
    {
        Enable3dControlsStatic();
        // Leaves before a window exists, so after a failed start there is nothing to destroy and
        // m_bDestroyed stays false.
        if (!m_bInitResult)
            return FALSE;
        auto* dlg = new MainDlg(&m_bDestroyed);
        dlg->Create(IDD_STATUS);
        dlg->ShowWindow(SW_SHOWNORMAL);
        // Names the window whose destruction ends the loop. The pointer is expected to be null
        // again afterwards, as the object behind it has been deleted.
        m_pMainWnd = dlg;
        // A worker ends the program by closing the main window.
        std::thread([dlg] { dlg->PostMessage(WM_CLOSE); }).detach();
        // The close may be posted before the loop has started; it waits in the queue until then.
        // The detached thread holds only a copy of the pointer and does nothing after the post.
        return TRUE;
    }
    int ExitInstance() override
    {
        // Counted because it must run once on each path, after a normal loop and after a failed
        // start.
        ++m_nExits;
        return 7;
    }
};

}  // namespace

TEST(WindowApplication, MessageLoopEndsWhenTheMainWindowIsDestroyed)
{
    TestApp app;
    // Constructing the object is enough to make it the current application; no call registers it.
    EXPECT_EQ(AfxGetApp(), &app);
    // The name is already known before AfxWinMain gets its arguments, so it does not come from the
    // argv built below.
    EXPECT_STREQ(app.m_pszAppName, "window_tests");
    EXPECT_STREQ(AfxGetAppName(), "window_tests");
    // argv has the type char**, which a string literal cannot supply, hence the writable array.
    // The list ends with a null pointer, as main's does.
    char arg0[] = "window_tests";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(AfxWinMain(1, argv), 7);
    EXPECT_TRUE(app.m_bDestroyed);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(app.m_nExits, 1);
    // This Qt setting holds for the whole process. It is put back to Qt's default so that the
    // tests after this one do not depend on what the run left behind.
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST(WindowApplication, FailedStartRunsNoLoop)
{
    TestApp app;
    app.m_bInitResult = false;
    char arg0[] = "window_tests";
    char* argv[] = {arg0, nullptr};
    // Even a failed start passes through ExitInstance, so the exit code is again 7. A loop entered
    // here would have no main window to end it.
    EXPECT_EQ(AfxWinMain(1, argv), 7);
    EXPECT_EQ(app.m_nExits, 1);
    EXPECT_FALSE(app.m_bDestroyed);
    // A second object takes over as the current application although the first still exists, and a
    // name given to it replaces the default one.
    CWinApp named("DOrevid Setup");
    EXPECT_STREQ(AfxGetAppName(), "DOrevid Setup");
}

TEST(WindowApplication, EachApplicationObjectRunsItsOwnLoop)
{
    // Tests start several application objects in one process: once the loop
    // of the first has ended, a later one must still run until its own main
    // window is destroyed, not return at once.
    for (int round = 0; round < 2; ++round) {
        // A new object for each round, in the same process and with the same QApplication
        // settings, so anything the first loop left behind would show in the second.
        TestApp app;
        ASSERT_TRUE(app.InitInstance());
        // Run is called directly, without AfxWinMain, and still returns the value of ExitInstance.
        EXPECT_EQ(app.Run(), 7);
        // Tells a loop that waited for its window from one that returned at once: both could give
        // 7, but only the first leaves the window destroyed.
        EXPECT_TRUE(app.m_bDestroyed) << "round " << round;
    }
    QApplication::setQuitOnLastWindowClosed(true);
}
