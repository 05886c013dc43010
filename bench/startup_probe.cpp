// The sheet's start-up as the tool runs it (the application object, the Chinese translations of
// Qt's own texts, the real sheet with its eleven pages, settings loaded from the current
// directory, the modal loop), ended right after its first paint. Paired with minimal_qt.cpp,
// measured by the same probe.
//
// With KESTRIX_BENCH_VISIT=INDEX it then shows page INDEX for the first time, as a click on
// its tab does, and prints "visited NS" (nanoseconds from the tab change until the event that
// painted the page has been handled: building, laying out and painting it) before ending.
#include <QApplication>
#include <QEvent>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/language.h"
#include "app/sheet.h"
#include "bench/first_paint.h"
#include "pages/sheet_page.h"

namespace {

class PaintSeen : public QObject {
  public:
    bool seen = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen = true;
        return QObject::eventFilter(watched, event);
    }
};

// The time from the tab change to the page painted, in ns.
long long firstVisit(kestrix::app::Sheet& sheet, int index) {
    PaintSeen paint;
    sheet.page(index)->installEventFilter(&paint);
    const long long start = kestrix::bench::monotonicNs();
    sheet.setCurrentPage(index);
    while (!paint.seen) QCoreApplication::processEvents(QEventLoop::AllEvents);
    const long long ns = kestrix::bench::monotonicNs() - start;
    sheet.page(index)->removeEventFilter(&paint);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrix"));
    QString problem;
    if (!kestrix::app::installTranslations(kestrix::app::Language::Chinese, &problem))
        std::fprintf(stderr, "kestrix-bench-startup: %s\n", problem.toLocal8Bit().constData());
    const char* visit = std::getenv("KESTRIX_BENCH_VISIT");
    kestrix::app::Sheet sheet(
        {std::filesystem::current_path(), QApplication::arguments()});
    kestrix::bench::FirstPaintProbe probe(&sheet, [&sheet, visit] {
        if (visit) {
            const int index = std::atoi(visit);
            if (index > 0 && index < sheet.pageCount()) {
                std::printf("visited %lld\n", firstVisit(sheet, index));
                std::fflush(stdout);
            }
        }
        sheet.reject();
    });
    sheet.exec();
    return 0;
}
