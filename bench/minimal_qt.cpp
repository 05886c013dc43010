// The baseline of the start-up figures: the least a Qt Widgets program with the sheet's shape
// costs on this machine (one QTabWidget with eleven empty tabs, shown), measured by the same
// probe as the sheet.
#include <QApplication>
#include <QTabWidget>
#include <QWidget>

#include "bench/first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTabWidget tabs;
    for (int i = 1; i <= 11; ++i) tabs.addTab(new QWidget, QStringLiteral("Tab %1").arg(i));
    kestrix::bench::FirstPaintProbe probe(&tabs, [] { QApplication::quit(); });
    tabs.show();
    return app.exec();
}
