// A held key acts once. The key press that ends one dialog (Enter on its
// default button, Esc, Space on a focused button) keeps repeating while the
// key is held, and each repeat would reach the dialog that comes next: a
// held Enter would run through every page of the selection and start the
// download. Repeats of those keys are dropped in every dialog and message
// box; the next press of the key acts as usual.
#include "WindowInternal.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace {

class HeldKeyFilter : public QObject {
protected:
    bool eventFilter(QObject* pWatched, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
            return false;
        const auto* pKey = static_cast<QKeyEvent*>(e);
        if (!pKey->isAutoRepeat())
            return false;
        switch (pKey->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Space:
            break;
        default:
            return false;
        }
        auto* pWidget = qobject_cast<QWidget*>(pWatched);
        return pWidget != nullptr && qobject_cast<QDialog*>(pWidget->window()) != nullptr;
    }
};

}  // namespace

void EnsureHeldKeysActOnce()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        static HeldKeyFilter* s_pFilter = nullptr;
        if (s_pFilter == nullptr) {
            s_pFilter = new HeldKeyFilter;
            s_pFilter->setParent(app);
            app->installEventFilter(s_pFilter);
        }
    }
}
