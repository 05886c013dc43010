#pragma once

#include "pages/plain_label.h"

namespace kestrix::pages {

// A read-only text that the mouse can select and copy, as a QLabel with
// Qt::TextSelectableByMouse, which keeps a whole text document (and lays it out) for each
// label. This one is a plain label, measured and painted as one, until the pointer first comes
// over it; only then does it take the selectable flag. Its size never depends on which it is,
// and it paints the same either way while nothing is selected. It measures its text once
// (PlainLabel), with or without the document.
class SelectableLabel : public PlainLabel {
    Q_OBJECT
public:
    explicit SelectableLabel(QWidget* parent = nullptr);

    // Whether the text document is there yet, that is whether the pointer has been over it.
    bool selectable() const { return textInteractionFlags().testFlag(Qt::TextSelectableByMouse); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrix::pages
