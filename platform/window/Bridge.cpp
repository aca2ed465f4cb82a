// The thread bridge: windows belong to the thread of the Qt application
// object; a call from any other thread is queued to it and waits there
// until it has run. Implemented once here, so no dialog or engine code knows
// about threads.
#include "WindowInternal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

int g_nDispatchDepth = 0;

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
    // The application object lives on the window thread, so a functor sent
    // to it runs there; the caller waits until it has.
    QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void PostToWindowThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn)] {
            ++g_nDispatchDepth;
            fn();
            --g_nDispatchDepth;
        },
        Qt::QueuedConnection);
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

void PaintNow(QWidget* w, bool bFlush)
{
    if (w == nullptr || !w->isVisible())
        return;
    QWindow* win = w->windowHandle();
    if (win != nullptr && !win->isExposed()) {
        QElapsedTimer timer;
        timer.start();
        while (!win->isExposed() && timer.elapsed() < 1000)
            PumpWindowEvents(10);
    }
    w->repaint();
    // Hands the picture to the window system before the thread blocks.
    if (bFlush)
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
