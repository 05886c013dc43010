#pragma once

// Answers the next modal window (message box, file dialog, settings dialog) that a click opens,
// from inside that window's own event loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace kestrix::testing {

// Parent of the waiting timers, so that a test can drop the waits it no longer needs.
inline QObject& pendingModalWaits() {
    static QObject holder;
    return holder;
}

// Drops every wait that has not met its window yet (call at the end of a test).
inline void cancelPendingModals() {
    for (QObject* child : pendingModalWaits().children()) delete child;
}

// Calls `act` with the next modal window of type T once it is shown; gives up after ten seconds,
// so that a window that never appears fails the test's own checks instead of hanging it.
template <typename T>
void onNextModal(std::function<void(T*)> act) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // Only once the window's own event loop runs: a window answered while it is still being
    // shown would leave its loop waiting for an answer that has already come.
    const int level = QThread::currentThread()->loopLevel();
    auto* timer = new QTimer(&pendingModalWaits());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, level, act = std::move(act)] {
        T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (modal && modal->isVisible() && QThread::currentThread()->loopLevel() > level) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (clock->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

}  // namespace kestrix::testing
