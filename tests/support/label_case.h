#pragma once

// A label as the tool sets them up (the system page's captions and values, the link status
// bar's parts), for tests that compare the tool's labels with QLabel.

#include <QLabel>
#include <QString>

namespace kestrix::testing {

struct LabelCase {
    const char* text;
    bool sunken;  // the system page's values and the status bar's parts are sunken panels
    int minimumWidth = 0;
    int margin = 0;
    int indent = -1;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

inline void setUpLabel(QLabel& label, const LabelCase& c) {
    label.setText(QString::fromUtf8(c.text));
    if (c.sunken) {
        label.setFrameShape(QFrame::Panel);
        label.setFrameShadow(QFrame::Sunken);
    }
    label.setMargin(c.margin);
    label.setIndent(c.indent);
    label.setMinimumWidth(c.minimumWidth);
    label.setAlignment(c.alignment);
}

}  // namespace kestrix::testing
