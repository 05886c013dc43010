// Writes a PNG of the sheet on every page (and of the link settings dialog), to look at the
// layout: page_screenshots OUTPUT_FOLDER. Run with QT_QPA_PLATFORM=offscreen, and with
// QT_SCALE_FACTOR=2 for the doubled size; "--lang en" (or zh, the default) as the program takes it.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "app/language.h"
#include "app/sheet.h"
#include "pages/link_settings_dialog.h"
#include "pages/system_page.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList arguments = QApplication::arguments();
    kestrix::app::Language language = kestrix::app::Language::Chinese;
    if (!kestrix::app::takeLanguage(arguments, QLocale(QLocale::Chinese), language) ||
        arguments.size() != 2) {
        std::fprintf(stderr, "usage: page_screenshots [--lang en|zh] OUTPUT_FOLDER\n");
        return 2;
    }
    kestrix::app::installTranslations(language);
    const QDir out(arguments[1]);
    const auto work = std::filesystem::temp_directory_path();
    kestrix::app::Sheet sheet({work, {"kestrix"}});
    sheet.show();
    bool ok = true;
    std::printf("sheet: minimum %dx%d, shown %dx%d\n", sheet.minimumSizeHint().width(),
                sheet.minimumSizeHint().height(), sheet.width(), sheet.height());
    for (int i = 0; i < sheet.pageCount(); ++i) {
        sheet.setCurrentPage(i);  // builds the page on its first show
        QApplication::processEvents();
        const QSize m = sheet.page(i)->minimumSizeHint();
        std::printf("page %2d: minimum %dx%d  %s  (sheet %dx%d)\n", i, m.width(), m.height(),
                    sheet.page(i)->caption().toUtf8().constData(), sheet.width(), sheet.height());
        ok = sheet.grab().save(out.filePath(QStringLiteral("page%1.png").arg(i, 2, 10,
                                                                           QLatin1Char('0')))) &&
             ok;
    }
    sheet.setCurrentPage(0);
    kestrix::pages::LinkSettingsDialog dialog(sheet.systemPage(), &sheet);
    dialog.initializePage();
    dialog.show();
    QApplication::processEvents();
    ok = dialog.grab().save(out.filePath(QStringLiteral("link_settings_dialog.png"))) && ok;
    return ok ? 0 : 1;
}
