#pragma once

// Waiting in a widget test for what the window's thread and a worker bring about: the events
// are handled meanwhile, so that answers reach the pages.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace kestrix::testing {

// True once `done` holds, false when it still does not after `limitMs` (a bound that only
// catches a hang, not a timing).
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

}  // namespace kestrix::testing
