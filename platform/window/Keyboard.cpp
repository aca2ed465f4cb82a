// A held key acts once. The key press that ends one dialog (Enter on its
// default button, Esc, Space on a focused button) keeps repeating while the
// key is held, and each repeat would reach the dialog that comes next: a
// held Enter would run through every page of the selection and start the
// download. Repeats of those keys are dropped in every dialog and message
// box; the next press of the key acts as usual.
//
// An X server sends a repeat as a release and a press of the same moment.
// Qt marks it as a repeat only when both have arrived together, so a press
// that follows a release of the same key within a couple of milliseconds
// counts as a repeat too.
#include "WindowInternal.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace {

// A release followed this soon by a press of the same key is a repeat.
constexpr quint64 kRepeatGapMs = 2;

class HeldKeyFilter : public QObject {
protected:
    bool eventFilter(QObject* pWatched, QEvent* e) override
    {
        const QEvent::Type type = e->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return false;
        const auto* pKey = static_cast<QKeyEvent*>(e);
        switch (pKey->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Space:
            break;
        default:
            return false;
        }
        if (type == QEvent::KeyRelease) {
            // A release reaches the focus widget and its parents: noted once.
            m_nReleasedKey = pKey->key();
            m_nReleaseTime = pKey->timestamp();
            return false;
        }
        const bool bRepeat = pKey->isAutoRepeat() || (pKey->timestamp() != 0 && m_nReleaseTime != 0 &&
                                                       pKey->key() == m_nReleasedKey &&
                                                       pKey->timestamp() - m_nReleaseTime <= kRepeatGapMs);
        if (!bRepeat)
            return false;
        auto* pWidget = qobject_cast<QWidget*>(pWatched);
        return pWidget != nullptr && qobject_cast<QDialog*>(pWidget->window()) != nullptr;
    }

private:
    int m_nReleasedKey = 0;
    quint64 m_nReleaseTime = 0;
};

}  // namespace

void WatchHeldKeys(QWidget* pWindow)
{
    // On the window and its controls only, where keys arrive: a filter on
    // the application would also see every call other threads post.
    static HeldKeyFilter* s_pFilter = nullptr;
    if (s_pFilter == nullptr) {
        s_pFilter = new HeldKeyFilter;
        if (QCoreApplication* app = QCoreApplication::instance())
            s_pFilter->setParent(app);
    }
    if (pWindow == nullptr)
        return;
    pWindow->installEventFilter(s_pFilter);
    for (QWidget* pChild : pWindow->findChildren<QWidget*>())
        pChild->installEventFilter(s_pFilter);
}
