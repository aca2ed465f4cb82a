// A held Enter (or Esc, or Space) acts once: the repeats of the press that
// ended one dialog must not act in the dialog that follows it.
#include "platform/system/System.h"
#include "platform/window/Window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Sends a key press (a repeat of a held key, or a new press) to the focus
// widget of the active dialog, as the window system delivers it.
void Press(QWidget* pWindow, int nKey, bool bRepeat)
{
    QWidget* pTarget = pWindow->focusWidget() != nullptr ? pWindow->focusWidget() : pWindow;
    const QString text = nKey == Qt::Key_Space ? QStringLiteral(" ") : nKey == Qt::Key_Escape ? QString(QChar(27)) : QStringLiteral("\r");
    QKeyEvent press(QEvent::KeyPress, nKey, Qt::NoModifier, text, bRepeat);
    QApplication::sendEvent(pTarget, &press);
    if (!bRepeat) {
        QKeyEvent release(QEvent::KeyRelease, nKey, Qt::NoModifier, text, false);
        QApplication::sendEvent(pTarget, &release);
    }
}

TEST(WindowHeldKey, RepeatsOfAHeldKeyDoNotActInTheNextDialog)
{
    for (const int nKey : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape)}) {
        SCOPED_TRACE(nKey);
        // The AutoCAD 2004 page: its default button is Yes/OK, Esc cancels.
        CDialog dlg(IDD_ACADFILES);
        int nRepeatsSeenOpen = 0;
        QTimer::singleShot(0, [&] {
            QWidget* pWindow = dlg.GetWidget();
            ASSERT_NE(pWindow, nullptr);
            for (int i = 0; i < 10; ++i) {
                Press(pWindow, nKey, true);  // the held key of the dialog before
                if (dlg.IsWindowVisible())
                    ++nRepeatsSeenOpen;
            }
            Press(pWindow, nKey, false);  // a new press acts
        });
        const INT_PTR nResult = dlg.DoModal();
        EXPECT_EQ(nRepeatsSeenOpen, 10) << "a repeated key press ended the dialog";
        EXPECT_EQ(nResult, nKey == Qt::Key_Escape ? IDCANCEL : IDOK);
    }
}

// An X server sends each repeat as a release and a press of the same moment,
// which Qt does not always mark as a repeat.
TEST(WindowHeldKey, ReleaseAndPressOfTheSameMomentIsARepeat)
{
    CDialog dlg(IDD_ACADFILES);
    int nRepeatsSeenOpen = 0;
    QTimer::singleShot(0, [&] {
        QWidget* pWindow = dlg.GetWidget();
        ASSERT_NE(pWindow, nullptr);
        QWidget* pTarget = pWindow->focusWidget() != nullptr ? pWindow->focusWidget() : pWindow;
        quint64 nTime = 5000;
        for (int i = 0; i < 10; ++i, nTime += 40) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
            release.setTimestamp(nTime);
            QApplication::sendEvent(pTarget, &release);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
            press.setTimestamp(nTime);
            QApplication::sendEvent(pTarget, &press);
            if (dlg.IsWindowVisible())
                ++nRepeatsSeenOpen;
        }
        // Released, and pressed again a moment later: a press of its own.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
        release.setTimestamp(nTime);
        QApplication::sendEvent(pTarget, &release);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
        press.setTimestamp(nTime + 120);
        QApplication::sendEvent(pTarget, &press);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(nRepeatsSeenOpen, 10) << "a repeat that came as a release and a press ended the dialog";
}

TEST(WindowHeldKey, RepeatsDoNotAnswerAMessageBox)
{
    int nRepeatsSeenOpen = -1;
    QTimer::singleShot(50, [&] {
        QWidget* pBox = QApplication::activeModalWidget();
        ASSERT_NE(pBox, nullptr);
        nRepeatsSeenOpen = 0;
        for (int i = 0; i < 5; ++i) {
            Press(pBox, Qt::Key_Return, true);
            if (QApplication::activeModalWidget() == pBox)
                ++nRepeatsSeenOpen;
        }
        Press(pBox, Qt::Key_Escape, false);
    });
    const int nAnswer = MessageBox(nullptr, "Do you want to run the installation?", "DOrevid", MB_YESNO);
    EXPECT_EQ(nRepeatsSeenOpen, 5);
    EXPECT_EQ(nAnswer, IDNO);
}

}  // namespace
