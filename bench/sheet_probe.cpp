// Processor time of the tool itself: the real sheet (offscreen), its link settings from the
// current directory, in one of two situations, measured over SECONDS after a settling second:
//   continuous  the PI page's "连续读" ticked, so answers arrive at the settings' interval
//   idle        "连接" pressed on the system page, so only the TCP keep-alive runs
// Prints "cpu CPU_SECONDS WALL_SECONDS" (getrusage of this process: every thread is ours; the
// controller simulator runs in its own process).
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/sheet.h"
#include "bench/bench_support.h"
#include "pages/module_page.h"
#include "pages/system_page.h"

namespace {

constexpr int kSettleMs = 1000;

QPushButton* buttonWithText(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrix"));
    const std::string mode = argc > 1 ? argv[1] : "";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
    if ((mode != "continuous" && mode != "idle") || seconds <= 0) {
        std::fprintf(stderr, "usage: kestrix-bench-sheet continuous|idle SECONDS\n");
        return 2;
    }

    kestrix::app::Sheet sheet(
        {std::filesystem::current_path(), QApplication::arguments()});
    auto* pi =
        dynamic_cast<kestrix::pages::ModulePage*>(sheet.pageByCode(kestrix::link::PageCode::Pi));
    int status = 0;
    double cpu0 = 0, wall0 = 0;

    QTimer::singleShot(200, &sheet, [&] {
        if (mode == "continuous") {
            for (int i = 0; i < sheet.pageCount(); ++i)
                if (sheet.page(i) == pi) sheet.setCurrentPage(i);
            pi->continuousReadBox()->click();
        } else if (QPushButton* connect =
                       buttonWithText(sheet.systemPage(), QStringLiteral("连接"))) {
            connect->click();
        } else {
            status = 1;
        }
        QTimer::singleShot(kSettleMs, &sheet, [&] {
            cpu0 = kestrix::bench::processCpuSeconds();
            wall0 = kestrix::bench::monotonicSeconds();
            QTimer::singleShot(static_cast<int>(seconds * 1000), &sheet, [&] {
                const double cpu = kestrix::bench::processCpuSeconds() - cpu0;
                const double wall = kestrix::bench::monotonicSeconds() - wall0;
                std::printf("cpu %.6f %.6f\n", cpu, wall);
                std::fflush(stdout);
                if (mode == "continuous") pi->continuousReadBox()->click();
                sheet.reject();
            });
        });
    });
    sheet.exec();
    return status;
}
