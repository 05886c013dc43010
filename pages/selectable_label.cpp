#include "pages/selectable_label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace kestrix::pages {

SelectableLabel::SelectableLabel(QWidget* parent) : PlainLabel(parent) {}

void SelectableLabel::enterEvent(QEnterEvent* event) {
    if (!selectable()) setTextInteractionFlags(Qt::TextSelectableByMouse);
    QLabel::enterEvent(event);
}

void SelectableLabel::paintEvent(QPaintEvent* event) {
    // A selection is drawn by the text document, and so is anything but one line of plain text
    // (rich text, wrapped lines, a picture), as QLabel does; a style sheet may restyle the text.
    if (hasSelectedText() || !oneLineOfPlainText() || !styleSheet().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    // As QLabel paints plain text without a document: the frame, then the text in the contents
    // less the margin and the indent (half an "x" beside a frame when none is set). The text is
    // drawn as it stands, '&' included, as the document shows it.
    QPainter painter(this);
    drawFrame(&painter);
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Qt::Alignment align = visualAlignment();
    int shift = indent();
    if (shift < 0 && frameWidth() > 0)
        shift = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
    if (shift > 0) {
        if (align & Qt::AlignLeft) area.setLeft(area.left() + shift);
        if (align & Qt::AlignRight) area.setRight(area.right() - shift);
        if (align & Qt::AlignTop) area.setTop(area.top() + shift);
        if (align & Qt::AlignBottom) area.setBottom(area.bottom() - shift);
    }
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, area, static_cast<int>(align), option.palette, isEnabled(),
                          text(), foregroundRole());
}

}  // namespace kestrix::pages
