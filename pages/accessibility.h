#pragma once

#include "pages/selectable_label.h"

namespace kestrix::pages {

// Installs, once, the accessibility interfaces of the tool's widgets: buttons, check boxes and
// radio buttons whose press and toggle actions work as a click (a check box toggled through
// Qt's own interface changes its tick without the click that its page acts on), and the value
// labels below. Every page runs it when it is built.
void installAccessibility();

// A value shown read-only beside its label (the system page's settings): a screen reader gets
// the label as the name and the shown text as the value.
class ValueLabel : public SelectableLabel {
    Q_OBJECT
public:
    ValueLabel(const QString& name, QWidget* parent);
    // Shows `text` and tells a screen reader that the value changed.
    void setValue(const QString& text);
};

// A caption without its mnemonic marks ("保存(&S)" -> "保存(S)", "&&" -> "&"), as read out.
QString withoutMnemonic(const QString& text);

}  // namespace kestrix::pages
