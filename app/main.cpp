#include <QApplication>
#include <QStandardPaths>
#include <cstdio>
#include <filesystem>

#include "app/language.h"
#include "app/sheet.h"
#include "link/com_port_map.h"

namespace {

// Takes every "--com n=DEVICE" (or "--com=n=DEVICE") out of the arguments into `ports`.
bool takeComMappings(QStringList& arguments, kestrix::link::ComPortMap& ports) {
    const QString option = QStringLiteral("--com");
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        QString mapping;
        if (i > 0 && a == option) {
            if (i + 1 >= arguments.size()) {
                std::fprintf(stderr, "kestrix: --com needs n=DEVICE\n");
                return false;
            }
            mapping = arguments[++i];
        } else if (i > 0 && a.startsWith(option + QLatin1Char('='))) {
            mapping = a.mid(option.size() + 1);
        } else {
            rest << a;
            continue;
        }
        std::string error;
        if (!ports.add(mapping.toStdString(), &error)) {
            std::fprintf(stderr, "kestrix: %s\n", error.c_str());
            return false;
        }
    }
    arguments = rest;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrix"));
    QString missing;
    if (!kestrix::app::installTranslations(kestrix::app::Language::Chinese, &missing)) {
        // Still usable: Qt's own texts stay in English.
        std::fprintf(stderr, "kestrix: cannot load Qt's translation %s\n",
                     missing.toLocal8Bit().constData());
    }
    QStringList arguments = QApplication::arguments();
    kestrix::link::ComPortMap ports;
    if (!takeComMappings(arguments, ports)) return 2;
    // In the user's configuration folder (~/.config/kestrix/kestrix.ini).
    const QString preferences =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/kestrix/kestrix.ini");
    kestrix::app::Sheet sheet({std::filesystem::current_path(), arguments, ports, preferences});
    sheet.exec();
    return 0;
}
