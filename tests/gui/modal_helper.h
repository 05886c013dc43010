#pragma once

// Answers the next modal window (message box, file dialog, settings dialog) that a click opens,
// from inside that window's own event loop.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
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

// Calls `act` with the next modal window of type T once it is shown. A window that is still
// shown a second after `act` (a file dialog under load can miss its first accept) gets `act`
// again; after ten seconds the wait gives up and closes whatever modal window is left, so that a
// window that never appears or never closes fails the test's own checks instead of hanging it.
template <typename T>
void onNextModal(std::function<void(T*)> act) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto actedAt = std::make_shared<qint64>(-1);
    // Only once the window's own event loop runs: a window answered while it is still being
    // shown would leave its loop waiting for an answer that has already come.
    const int level = QThread::currentThread()->loopLevel();
    auto* timer = new QTimer(&pendingModalWaits());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, actedAt, level, act = std::move(act)] {
        T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        const bool ready =
            modal && modal->isVisible() && QThread::currentThread()->loopLevel() > level;
        if (*actedAt >= 0 && !ready) {  // answered and gone
            timer->stop();
            timer->deleteLater();
        } else if (clock->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
            if (QWidget* left = QApplication::activeModalWidget()) left->close();
        } else if (ready && (*actedAt < 0 || clock->elapsed() - *actedAt > 1000)) {
            *actedAt = clock->elapsed();
            act(modal);
        }
    });
    timer->start();
}

// Chooses `path` in the next file dialog by typing it into the dialog's file name box, as a
// user does. The dialog may still be loading its folder and clear the box; the answer is then
// repeated until the dialog closes.
inline void chooseInNextFileDialog(const QString& path) {
    onNextModal<QFileDialog>([path](QFileDialog* d) {
        const auto answer = [d, path] {
            if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            static_cast<QDialog*>(d)->accept();
        };
        auto* retry = new QTimer(d);
        retry->setInterval(20);
        QObject::connect(retry, &QTimer::timeout, d, answer);
        answer();
        retry->start();
    });
}

}  // namespace kestrix::testing
