#include "app/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <vector>

namespace kestrix::app {

namespace {

// The translators installed last, removed before another language's go in.
std::vector<QPointer<QTranslator>>& installed() {
    static std::vector<QPointer<QTranslator>> translators;
    return translators;
}

bool install(const QString& name, const QString& folder, QString* error) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(name, folder)) {
        delete translator;
        if (error) *error = folder + QLatin1Char('/') + name + QStringLiteral(".qm");
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed().emplace_back(translator);
    return true;
}

}  // namespace

bool installTranslations(Language language, QString* error) {
    for (const QPointer<QTranslator>& t : installed()) {
        if (t) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
    installed().clear();
    if (language == Language::English) return true;  // Qt's own texts are English already
    return install(QStringLiteral("qtbase_zh_CN"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath), error);
}

}  // namespace kestrix::app
