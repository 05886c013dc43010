#include <QApplication>
#include <filesystem>

#include "app/sheet.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrix"));
    kestrix::app::CMyPropertySheetClass sheet(
        {std::filesystem::current_path(), QApplication::arguments()});
    sheet.exec();
    return 0;
}
