// Helpers of the dialog tests: answering a modal dialog from inside it, and
// saving a picture of a dialog into the build tree.
#pragma once

#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

// What RunModal returns when the answer failed to end the dialog.
constexpr INT_PTR kNotAnswered = -99;

// Runs dlg modally; answer runs once the dialog is built and initialised
// and must end it (a click on a button, a key, or EndDialog). A dialog that
// the answer left open is ended after a few seconds with kNotAnswered, so
// that a broken answer fails its test instead of hanging it.
inline INT_PTR RunModal(CDialog& dlg, const std::function<void(CDialog&)>& answer)
{
    bool bAnswered = false;
    QObject watchdog;
    CDialog::SetShowHook([&](CDialog* pShown) {
        if (pShown != &dlg || bAnswered)
            return;
        bAnswered = true;
        answer(dlg);
        QTimer::singleShot(5000, &watchdog, [&dlg] { dlg.EndDialog(static_cast<int>(kNotAnswered)); });
    });
    const INT_PTR nResult = dlg.DoModal();
    CDialog::SetShowHook(nullptr);
    EXPECT_TRUE(bAnswered) << "the dialog was never shown";
    return nResult;
}

// Saves a picture of the window as it is drawn now, as NAME.png in the
// build tree, and returns its size in pixels.
inline QSize SaveDialogPicture(CWnd& wnd, const char* name)
{
    QWidget* pWidget = wnd.GetWidget();
    if (pWidget == nullptr) {
        ADD_FAILURE() << "no widget to picture";
        return {};
    }
    const QPixmap picture = pWidget->grab();
    const std::string path = std::string(DOREVID_UI_PICTURE_DIR) + "/" + name + ".png";
    EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
    return picture.size();
}

inline std::string Text(const CWnd& wnd, int nID)
{
    return wnd.GetDlgItemText(nID);
}

inline bool IsEnabled(const CWnd& wnd, int nID)
{
    CWnd* pItem = wnd.GetDlgItem(nID);
    return pItem != nullptr && pItem->IsWindowEnabled();
}

// Runs fn once the modal dialog runs its own loop and is shown and active,
// for keys that depend on it (the mnemonics of its buttons).
inline void WhenActive(CDialog& dlg, std::function<void()> fn)
{
    QTimer::singleShot(0, dlg.GetWidget(), [pWidget = dlg.GetWidget(), fn = std::move(fn)] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(pWidget));
        fn();
    });
}

// Handles events until done() holds or a few seconds have passed; a button
// pressed by its mnemonic clicks itself a moment later.
template <class Done>
bool WaitFor(Done done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        QTest::qWait(10);
    return done();
}

// Where the window's key presses go: its focused control, else the window.
inline QWidget* Focused(const CWnd& wnd)
{
    QWidget* pFocus = wnd.GetWidget()->focusWidget();
    return pFocus != nullptr ? pFocus : wnd.GetWidget();
}
