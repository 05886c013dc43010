#pragma once

// Start-up probe shared by the sheet and the minimal Qt program, so that both are measured
// the same way: at the first paint of the top-level window it prints one line
//   shown MONOTONIC_NS PEAK_RSS_KB WIDTH HEIGHT
// (CLOCK_MONOTONIC is one clock for every process, so the parent that started this process
// subtracts its own start time) and then lets `finish` end the program normally.

#include <QCoreApplication>
#include <algorithm>
#include <cstddef>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

namespace kestrix::bench {

// A "kB" field of /proc/self/status ("VmRSS:", "VmHWM:"), -1 when it cannot be read.
inline long statusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, length) == 0) {
            kb = std::strtol(line + length, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// VmHWM of this process in kB, 0 when /proc cannot be read.
inline long peakResidentKb() { return std::max(statusKb("VmHWM:"), 0L); }

inline long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

class FirstPaintProbe : public QObject {
  public:
    FirstPaintProbe(QWidget* window, std::function<void()> finish)
        : window_(window), finish_(std::move(finish)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint) {
            done_ = true;
            const long long now = monotonicNs();
            std::printf("shown %lld %ld %d %d\n", now, peakResidentKb(), window_->width(),
                        window_->height());
            std::fflush(stdout);
            // After this paint has been delivered, not inside it.
            QMetaObject::invokeMethod(
                this, [this] { finish_(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* window_;
    std::function<void()> finish_;
    bool done_ = false;
};

}  // namespace kestrix::bench
