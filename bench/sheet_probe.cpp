// Processor time of the tool itself: the real sheet (offscreen), its link settings from the
// current directory, in one of these situations, measured over SECONDS after a settling second
// (in the reading ones, a settling second after the PI page took its first answer):
//   continuous  the PI page's "连续读" ticked, so answers arrive at the settings' interval
//   idle        "连接" pressed on the system page, so only the TCP keep-alive runs
//   flood       "连续读" at interval 0, as fast as the simulator answers
//   monitor     flood with the traffic monitor "通讯监视" open beside it
//   trend       continuous with the trend window open, a series for each of 8 PI cells (added
//               at the first answer); adds a line "trend SERIES POINTS REDRAWS PAINTS": its
//               series, the points of the first, its redraws and its chart's paints
// Prints "cpu CPU_SECONDS WALL_SECONDS" (getrusage of this process: every thread is ours; the
// controller simulator runs in its own process); flood adds a line "flood RSS_START_KB
// RSS_END_KB PEAK_KB STOP_MS": resident memory over the run, and the time from an untick of
// "连续读" queued behind the answers until the worker has ended; monitor adds, before it, a line
// "monitor ROWS CAPACITY MISSED": the monitor's rows at the end, its bound, the events it missed.
// A run that cannot be measured prints "error REASON" instead and exits with 1.
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <QElapsedTimer>
#include <QLineEdit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/sheet.h"
#include "app/sheet_link.h"
#include "app/traffic_model.h"
#include "app/traffic_monitor.h"
#include "bench/bench_support.h"
#include "bench/first_paint.h"
#include "pages/live_values.h"
#include "pages/module_page.h"
#include "pages/system_page.h"
#include "pages/trend_plot.h"
#include "pages/trend_window.h"

namespace {

constexpr int kSettleMs = 1000;
constexpr int kFirstAnswerLimitMs = 60'000;

QPushButton* buttonWithText(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

using kestrix::bench::statusKb;

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrix"));
    const std::string mode = argc > 1 ? argv[1] : "";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
    const bool monitor = mode == "monitor";
    const bool trend = mode == "trend";
    if ((mode != "continuous" && mode != "idle" && mode != "flood" && !monitor && !trend) ||
        seconds <= 0) {
        std::fprintf(stderr,
                     "usage: kestrix-bench-sheet continuous|idle|flood|monitor|trend SECONDS\n");
        return 2;
    }

    kestrix::app::Sheet sheet(
        {std::filesystem::current_path(), QApplication::arguments()});
    auto* pi =
        dynamic_cast<kestrix::pages::ModulePage*>(sheet.pageByCode(kestrix::link::PageCode::Pi));
    int status = 0;
    double cpu0 = 0, wall0 = 0;
    long rss0 = 0;
    const bool flood = mode == "flood" || monitor;
    const bool reading = mode == "continuous" || flood || trend;

    // Ends the run with a reason instead of figures: the bench shows it.
    auto fail = [&](const char* why) {
        std::printf("error %s\n", why);
        std::fflush(stdout);
        status = 1;
        sheet.reject();
    };
    auto measure = [&] {
        QTimer::singleShot(kSettleMs, &sheet, [&] {
            cpu0 = kestrix::bench::processCpuSeconds();
            wall0 = kestrix::bench::monotonicSeconds();
            rss0 = statusKb("VmRSS:");
            QTimer::singleShot(static_cast<int>(seconds * 1000), &sheet, [&] {
                const double cpu = kestrix::bench::processCpuSeconds() - cpu0;
                const double wall = kestrix::bench::monotonicSeconds() - wall0;
                std::printf("cpu %.6f %.6f\n", cpu, wall);
                std::fflush(stdout);
                if (trend) {
                    const kestrix::pages::TrendWindow* t = sheet.trendWindow();
                    std::printf("trend %d %zu %d %d\n", t ? t->seriesCount() : 0,
                                t && t->seriesCount() > 0 ? t->points(0).size() : 0,
                                t ? t->redrawCount() : 0, t ? t->plot()->paintCount() : 0);
                    std::fflush(stdout);
                }
                if (monitor) {
                    const auto* m = sheet.trafficMonitor();
                    std::printf("monitor %d %zu %llu\n", m->model()->rowCount(),
                                m->model()->capacity(),
                                static_cast<unsigned long long>(m->missedEvents()));
                }
                if (!flood) {
                    if (reading) pi->continuousReadBox()->click();
                    sheet.reject();
                    return;
                }
                const long rss1 = statusKb("VmRSS:");
                // Queued as a click is, behind whatever the worker has queued.
                auto* clock = new QElapsedTimer;
                clock->start();
                QMetaObject::invokeMethod(pi->continuousReadBox(), "click", Qt::QueuedConnection);
                auto* poll = new QTimer(&sheet);
                QObject::connect(poll, &QTimer::timeout, &sheet, [&sheet, poll, clock, rss0, rss1] {
                    if (sheet.deviceLink()->deviceLink().transactionEngine().busy()) return;
                    poll->stop();
                    std::printf("flood %ld %ld %ld %.3f\n", rss0, rss1, statusKb("VmHWM:"),
                                static_cast<double>(clock->nsecsElapsed()) / 1e6);
                    std::fflush(stdout);
                    delete clock;
                    sheet.reject();
                });
                poll->start(1);
            });
        });
    };

    int answersTaken = 0;
    QTimer::singleShot(200, &sheet, [&] {
        if (!reading) {
            QPushButton* connect = buttonWithText(sheet.systemPage(), QStringLiteral("连接"));
            if (!connect) return fail("no 连接 button on the system page");
            connect->click();
            measure();
            return;
        }
        if (monitor) sheet.showTrafficMonitor();
        if (flood) sheet.systemPage()->intervalEdit()->setText(QStringLiteral("0"));
        for (int i = 0; i < sheet.pageCount(); ++i)
            if (sheet.page(i) == pi) sheet.setCurrentPage(i);
        // The page builds its cells when first shown; they are there once it takes an answer,
        // and only then can the trend window have its series.
        if (!pi->liveValues() || !pi->continuousReadBox())
            return fail("the PI page was not built when shown");
        QObject::connect(
            pi->liveValues(), &kestrix::pages::LiveValues::answerTaken, &sheet,
            [&] {
                if (++answersTaken != 1) return;
                if (trend) {
                    sheet.addToTrend(pi, 0, 8);
                    const kestrix::pages::TrendWindow* t = sheet.trendWindow();
                    if (!t || t->seriesCount() != 8) return fail("the trend window has not 8 series");
                }
                measure();
            },
            Qt::SingleShotConnection);
        pi->continuousReadBox()->click();
        // Only a hang: the first answer comes within the link's time-out.
        QTimer::singleShot(kFirstAnswerLimitMs, &sheet, [&] {
            if (answersTaken == 0) fail("the PI page took no answer");
        });
    });
    sheet.exec();
    return status;
}
