#include "pages/plain_label.h"

#include <QStyle>
#include <QTextDocument>

namespace kestrix::pages {

bool PlainLabel::oneLineOfPlainText() const {
    if (wordWrap() || buddy() || text().isEmpty()) return false;
    return textFormat() == Qt::PlainText ||
           (textFormat() != Qt::RichText && !Qt::mightBeRichText(text()));
}

Qt::Alignment PlainLabel::visualAlignment() const {
    return QStyle::visualAlignment(text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight,
                                   alignment());
}

// As QLabel measures one line of plain text: the text's box, twice the margin, the indent (an
// "x" beside a frame when none is set) on the aligned sides, and the contents margins (which
// hold the frame), at least the minimum size.
QSize PlainLabel::sizeHint() const {
    if (!oneLineOfPlainText()) return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    const Qt::Alignment align = visualAlignment();
    Inputs now{text(), font(), margins, margin(), indent(), frameWidth(), align, minimumSize()};
    if (measuredFrom_ == now) return measured_;
    const QFontMetrics metrics = fontMetrics();
    int hextra = 2 * now.margin;
    int vextra = hextra;
    int shift = now.indent;
    if (shift < 0 && now.frameWidth > 0)
        shift = metrics.horizontalAdvance(QLatin1Char('x')) - now.margin * 2;
    if (shift > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) hextra += shift;
        if (align & (Qt::AlignTop | Qt::AlignBottom)) vextra += shift;
    }
    const int width = std::max(2000, minimumWidth()) - hextra - margins.left() - margins.right();
    const int flags = static_cast<int>(align & ~(Qt::AlignVCenter | Qt::AlignHCenter));
    const QRect box = metrics.boundingRect(0, 0, width, 2000, flags, now.text);
    measured_ = (QSize(box.width() + hextra, box.height() + vextra) +
                 QSize(margins.left() + margins.right(), margins.top() + margins.bottom()))
                    .expandedTo(now.minimum);
    measuredFrom_ = std::move(now);
    return measured_;
}

// One line is as narrow as it is wide.
QSize PlainLabel::minimumSizeHint() const {
    return oneLineOfPlainText() ? sizeHint() : QLabel::minimumSizeHint();
}

}  // namespace kestrix::pages
