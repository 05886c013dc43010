#pragma once

// Hands a call from a worker thread to the thread of a Qt object (the user-interface thread)
// through Qt's event queue.

#include <QMetaObject>
#include <QObject>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define KESTRIX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRIX_THREAD_SANITIZER 1
#endif
#endif

#ifdef KESTRIX_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kestrix::pages {

namespace detail {

// Qt's event queue is guarded by Qt's own lock, which ThreadSanitizer cannot see in a Qt that
// was not built with it: without these notes every queued call from a worker is reported as a
// race on what the call captured. One token stands for the queue, as Qt has one lock per
// receiving thread.
inline char queueToken;

inline void noteQueued() {
#ifdef KESTRIX_THREAD_SANITIZER
    __tsan_release(&queueToken);
#endif
}

inline void noteTaken() {
#ifdef KESTRIX_THREAD_SANITIZER
    __tsan_acquire(&queueToken);
#endif
}

template <typename F>
class QueuedCall {
public:
    explicit QueuedCall(F call) : call_(std::move(call)) {}
    // Qt moves the call into its queue entry: from here on it belongs to the receiving thread.
    QueuedCall(QueuedCall&& other) : call_(std::move(other.call_)) { noteQueued(); }
    QueuedCall(const QueuedCall&) = delete;
    QueuedCall& operator=(const QueuedCall&) = delete;
    QueuedCall& operator=(QueuedCall&&) = delete;
    // Also a call that is dropped (its context gone) is destroyed only after the hand-over.
    ~QueuedCall() { noteTaken(); }

    void operator()() {
        noteTaken();
        call_();
    }

private:
    F call_;
};

}  // namespace detail

// Queues `call` for the thread of `context`; dropped when `context` is destroyed first.
template <typename F>
void postToThreadOf(QObject* context, F call) {
    QMetaObject::invokeMethod(context, detail::QueuedCall<F>(std::move(call)),
                              Qt::QueuedConnection);
}

}  // namespace kestrix::pages
