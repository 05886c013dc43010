// The sheet's start-up as the tool runs it (the application object, the real sheet with its
// eleven pages, settings loaded from the current directory, the modal loop), ended right after
// its first paint. Paired with minimal_qt.cpp, measured by the same probe.
#include <QApplication>
#include <filesystem>

#include "app/sheet.h"
#include "bench/first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrix"));
    kestrix::app::Sheet sheet(
        {std::filesystem::current_path(), QApplication::arguments()});
    kestrix::bench::FirstPaintProbe probe(&sheet, [&sheet] { sheet.reject(); });
    sheet.exec();
    return 0;
}
