// The baseline of the start-up figures: the least a Qt Widgets program with the sheet's shape
// costs on this machine (one QTabWidget with eleven empty tabs under the sheet's captions,
// shown), measured by the same probe as the sheet. KESTRIX_BENCH_WINDOW_SIZE=WIDTHxHEIGHT opens
// it at that size instead of its own, to tell what the sheet's larger window costs by itself.
#include <QApplication>
#include <QTabWidget>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "bench/first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTabWidget tabs;
    // The sheet's own captions, so that both programs load the same Chinese font.
    for (const char* caption :
         {"系统信息", "RTD通道标定参数", "RTD通道采集参数", "AI通道采集及标定",
          "AO通道标定及输出设置", "PI通道参数设置", "RTD通道工程值", "AI通道工程值及量程转换",
          "AO标定", "AI标定", "电表标定"})
        tabs.addTab(new QWidget, QString::fromUtf8(caption));
    int width = 0, height = 0;
    if (const char* size = std::getenv("KESTRIX_BENCH_WINDOW_SIZE");
        size && std::sscanf(size, "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
        tabs.resize(width, height);
    kestrix::bench::FirstPaintProbe probe(&tabs, [] { QApplication::quit(); });
    tabs.show();
    return app.exec();
}
