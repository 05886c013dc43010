#pragma once

#include <QString>

namespace kestrix::app {

enum class Language { Chinese, English };

// Puts the translations of `language` in place of those installed before, into the running
// application: in Chinese, Qt's own texts (file dialogs, message box buttons, edit menus) from
// Qt's translation folder. The program and the tests' application both start with it. Returns
// false when a translation file could not be loaded; `error` then names it.
bool installTranslations(Language language, QString* error = nullptr);

}  // namespace kestrix::app
