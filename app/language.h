#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace kestrix::app {

// The texts are written in Chinese, the source and the default; English comes from
// res/kestrix_en.ts.
enum class Language { Chinese, English };

// Puts the translations of `language` in place of those installed before, into the running
// application: in Chinese, Qt's own texts (file dialogs, message box buttons, edit menus) from
// Qt's translation folder; in English, the tool's texts from its built-in translation (Qt's own
// are English already). The program and the tests' application both start with it. Returns
// false when a translation file could not be loaded; `error` then names it.
bool installTranslations(Language language, QString* error = nullptr);

// Takes "--lang en|zh" (or "--lang=en") out of `arguments` (program name first). Without it,
// English when the system locale's language is English, else Chinese. False, with `error`, for
// a language other than these two or a missing value.
bool takeLanguage(QStringList& arguments, const QLocale& system, Language& language,
                  QString* error = nullptr);

}  // namespace kestrix::app
