#pragma once

// The name a screen reader reads for a widget: its accessible name when one was set, else what
// Qt (or the tool's own interface) derives from its caption.
#include <QAccessible>
#include <QString>
#include <QWidget>

namespace kestrix::testing {

inline QString spokenName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

}  // namespace kestrix::testing
