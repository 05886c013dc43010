/*
 * Lets a line edit drop each keystroke that would bring in anything but an ASCII digit.
 */
#include "pages/digits_validator.h"

#include <algorithm>

namespace kestrix::pages {

QValidator::State DigitsValidator::validate(QString& input, int&) const {
    const bool digits = std::all_of(input.cbegin(), input.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // Size is not limited here.
    return digits ? Acceptable : Invalid;
}

}  // namespace kestrix::pages
