// The thread bridge: windows belong to the thread of the Qt application
// object; a call from any other thread is queued to it and waits there
// until it has run. Implemented once here, so no dialog or engine code knows
// about threads.
#include "WindowInternal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

int g_nDispatchDepth = 0;

namespace {

// Calls that other threads hand to the window thread, in the order given.
// The hand-over goes through this queue and its lock rather than through a
// functor inside Qt's event queue, so that everything a call captured is
// published to the window thread before it runs, and a waiting caller sees
// everything the call did once it is marked done, by means that
// ThreadSanitizer can follow too (it cannot see into the Qt libraries). A
// bare event only wakes the window thread to run what is queued.
struct QueuedCall {
    std::function<void()> fn;
    bool bPosted = false;      // PostToWindowThread: counts as a dispatch
    bool* pDone = nullptr;     // RunOnWindowThread: set once fn has run
};

std::mutex g_callsMutex;
std::condition_variable g_callsDone;
std::deque<QueuedCall> g_calls;

constexpr QEvent::Type kRunCallsEvent = static_cast<QEvent::Type>(QEvent::User + 0x2C1);

void RunQueuedCalls()
{
    for (;;) {
        QueuedCall call;
        {
            std::lock_guard<std::mutex> lock(g_callsMutex);
            if (g_calls.empty())
                return;
            call = std::move(g_calls.front());
            g_calls.pop_front();
        }
        // A waiting caller is released even when the call throws.
        struct MarkDone {
            bool* pDone;
            ~MarkDone()
            {
                if (pDone == nullptr)
                    return;
                {
                    std::lock_guard<std::mutex> lock(g_callsMutex);
                    *pDone = true;
                }
                g_callsDone.notify_all();
            }
        } markDone{call.pDone};
        if (call.bPosted) {
            ++g_nDispatchDepth;
            call.fn();
            --g_nDispatchDepth;
        } else {
            call.fn();
        }
    }
}

// Lives on the window thread; each of its events runs the queued calls.
// The event itself is never looked at.
class CallRunner : public QObject {
protected:
    void customEvent(QEvent*) override { RunQueuedCalls(); }
};

void QueueForWindowThread(QCoreApplication* app, QueuedCall call)
{
    static CallRunner* const s_pRunner = [app] {
        auto* pRunner = new CallRunner;  // kept until the process ends
        pRunner->moveToThread(app->thread());
        return pRunner;
    }();
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_calls.push_back(std::move(call));
    }
    QCoreApplication::postEvent(s_pRunner, new QEvent(kRunCallsEvent));
}

}  // namespace

bool IsWindowThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnWindowThread(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // The caller waits until the window thread has run the call.
    bool bDone = false;
    QueuedCall call;
    call.fn = [&fn] { fn(); };
    call.pDone = &bDone;
    QueueForWindowThread(app, std::move(call));
    std::unique_lock<std::mutex> lock(g_callsMutex);
    g_callsDone.wait(lock, [&bDone] { return bDone; });
}

void PostToWindowThreadAfter(int nMilliseconds, std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !IsWindowThread()) {
        PostToWindowThread(std::move(fn));
        return;
    }
    QTimer::singleShot(nMilliseconds, app, std::move(fn));
}

void PostToWindowThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        fn();
        return;
    }
    QueuedCall call;
    call.fn = std::move(fn);
    call.bPosted = true;
    QueueForWindowThread(app, std::move(call));
}

void PumpWindowEvents(int nMilliseconds)
{
    if (!IsWindowThread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds > 0 ? nMilliseconds : 0));
        return;
    }
    if (nMilliseconds <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // A local event loop: calls that other threads send in are served while
    // the window thread waits.
    QEventLoop loop;
    QTimer::singleShot(nMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// How long a notice shown before the window thread blocks may wait for the
// window system to map it.
constexpr int kNoticeMapWaitMs = 1000;

void ShowOneLine(QLabel* label, const QString& text)
{
    label->setProperty(kFullTextProperty, text);
    const int nTemplateWidth = label->property(kLineWidthProperty).toInt();
    const QWidget* parent = label->parentWidget();
    const int nRoom = parent != nullptr ? parent->width() - label->x() : nTemplateWidth;
    const QFontMetrics fm(label->font());
    const int nNeed = fm.horizontalAdvance(text) + 1;
    const int nWidth = std::max(nTemplateWidth, std::min(nNeed, nRoom));
    if (nWidth != label->width())
        label->resize(nWidth, label->height());
    if (nNeed > nWidth) {
        label->setText(fm.elidedText(text, Qt::ElideMiddle, nWidth));
        label->setToolTip(text);
    } else {
        label->setText(text);
        label->setToolTip(QString());
    }
}

void PaintNow(QWidget* w)
{
    if (w == nullptr || !w->isVisible())
        return;
    QWindow* win = w->windowHandle();
    if (win != nullptr && !win->isExposed()) {
        // Minimised, or not mapped yet: it is painted when the window
        // system exposes it. Waiting for that here would run an event loop
        // inside whatever called, a close of this very window included.
        w->update();
        return;
    }
    w->repaint();
}

void ShowNoticeNow(QWidget* w)
{
    if (w == nullptr || !w->isVisible())
        return;
    // A close request handled in the loop below may take the window away;
    // the guard sees that.
    QPointer<QWidget> guard(w);
    QWindow* win = w->windowHandle();
    if (win != nullptr && !win->isExposed()) {
        QElapsedTimer timer;
        timer.start();
        while (guard && !win->isExposed() && timer.elapsed() < kNoticeMapWaitMs)
            PumpWindowEvents(10);
    }
    if (!guard)
        return;
    w->repaint();
    // Hands the picture to the window system before the thread blocks.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---------------------------------------------------------------- CWnd <-> widget

namespace {

std::mutex g_viewsMutex;
std::unordered_multimap<QWidget*, CWnd*> g_views;

}  // namespace

void WindowBridge::Attach(CWnd* pWnd, QWidget* w)
{
    Detach(pWnd);
    std::lock_guard<std::mutex> lock(g_viewsMutex);
    pWnd->m_pWidget = w;
    if (w != nullptr)
        g_views.emplace(w, pWnd);
}

void WindowBridge::Detach(CWnd* pWnd)
{
    std::lock_guard<std::mutex> lock(g_viewsMutex);
    if (pWnd->m_pWidget == nullptr)
        return;
    auto range = g_views.equal_range(pWnd->m_pWidget);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == pWnd) {
            g_views.erase(it);
            break;
        }
    }
    pWnd->m_pWidget = nullptr;
}

void WindowBridge::DetachTree(QWidget* root)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    std::lock_guard<std::mutex> lock(g_viewsMutex);
    for (QWidget* w : widgets) {
        auto range = g_views.equal_range(w);
        for (auto it = range.first; it != range.second; ++it)
            it->second->m_pWidget = nullptr;
        g_views.erase(range.first, range.second);
    }
}
