#pragma once

#include <QValidator>

namespace kestrix::pages {

// Digits 0-9 only (an empty text too), as a numbers-only edit takes them. A regular expression
// would do the same, but compiling one at start-up brings in PCRE2 for a few edits.
class DigitsValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

}  // namespace kestrix::pages
