/*
 * Settles the language of the texts and installs its translators. takeLanguage starts from the
 * system locale, lets the option override it and strips the option from the arguments;
 * installTranslations then swaps the translators, remembering its own in a static list for the
 * next call. The application object must exist by then, as it becomes their parent.
 */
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
    // The application owns the translators and may delete them first; the QPointer then reads
    // null, and installTranslations skips it instead of deleting twice.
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
    // The old translators are gone before the new one is loaded, so after a failed load none from
    // this list is active.
    installed().clear();
    if (language == Language::English) {
        // Qt's own texts are English already.
        return install(QStringLiteral("kestrix_en"), QStringLiteral(":/i18n"), error);
    }
    return install(QStringLiteral("qtbase_zh_CN"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath), error);
}

bool takeLanguage(QStringList& arguments, const QLocale& system, Language& language,
                  QString* error) {
    language = system.language() == QLocale::English ? Language::English : Language::Chinese;
    const QString option = QStringLiteral("--lang");
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        QString value;
        // Index 0 is the program name and is kept whatever it says.
        if (i > 0 && a == option) {
            if (i + 1 >= arguments.size()) {
                if (error) *error = QStringLiteral("--lang needs en or zh");
                return false;
            }
            value = arguments[++i];
        } else if (i > 0 && a.startsWith(option + QLatin1Char('='))) {
            // "--lang=en" loses its first 7 characters, leaving "en". When the option is repeated,
            // the last value wins.
            value = a.mid(option.size() + 1);
        } else {
            rest << a;
            continue;
        }
        if (value == QLatin1String("en")) {
            language = Language::English;
        } else if (value == QLatin1String("zh")) {
            language = Language::Chinese;
        } else {
            if (error) *error = QStringLiteral("--lang %1: expected en or zh").arg(value);
            return false;
        }
    }
    // Replaced only on success: after an error the caller's list is as it was, though `language`
    // may have changed.
    arguments = rest;
    return true;
}

}  // namespace kestrix::app
