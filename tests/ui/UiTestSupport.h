// Helpers of the dialog tests: answering a modal dialog from inside it, and
// saving a picture of a dialog into the build tree.
#pragma once

#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <string>

// Runs dlg modally; answer runs once the dialog is built and initialised
// and must end it (a click on a button, or EndDialog).
inline INT_PTR RunModal(CDialog& dlg, const std::function<void(CDialog&)>& answer)
{
    bool bAnswered = false;
    CDialog::SetShowHook([&](CDialog* pShown) {
        if (pShown != &dlg || bAnswered)
            return;
        bAnswered = true;
        answer(dlg);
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

// Where the window's key presses go: its focused control, else the window.
inline QWidget* Focused(const CWnd& wnd)
{
    QWidget* pFocus = wnd.GetWidget()->focusWidget();
    return pFocus != nullptr ? pFocus : wnd.GetWidget();
}
