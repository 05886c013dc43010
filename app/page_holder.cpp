#include "app/page_holder.h"

#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

namespace kestrix::app {

PageHolder::PageHolder(QWidget* parent) : QWidget(parent) {}

void PageHolder::setPage(QWidget* page) {
    if (page_ || !page) return;
    page_ = page;
    // Made now: most pages are never built in a run.
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    // Its least size is its own (minimumSizeHint), never the page's.
    fill->setSizeConstraint(QLayout::SetNoConstraint);
    // As a scroll area shows it: over its own background.
    page_->setAutoFillBackground(true);
    layout()->addWidget(page_);
    updateGeometry();
    if (!isVisible()) return;
    page_->show();
    // The page was shown already (as a child of this), so the layouts up to the window take
    // its size now, as showing a new widget has them do, not at the next turn of the loop.
    for (QWidget* w = this; w && w->isVisible(); w = w->parentWidget()) {
        if (w->layout()) w->layout()->activate();
        if (w->isWindow()) break;
    }
}

// What QScrollArea asks for around a resizable page with no frame: the page's size, at most
// 36 by 24 lines.
QSize PageHolder::sizeHint() const {
    if (scroll_) return scroll_->sizeHint();
    const int line = fontMetrics().height();
    const QSize page = page_ ? page_->sizeHint() : QSize(12 * line, 8 * line);
    return page.boundedTo(QSize(36 * line, 24 * line));
}

// A scroll area's least size: the page's width with room for the scroll bar (so that the
// page is never cut at the side), and the height of a vertical and a horizontal scroll bar,
// each as QScrollBar measures itself.
QSize PageHolder::minimumSizeHint() const {
    QStyleOptionSlider option;
    option.initFrom(this);
    option.orientation = Qt::Vertical;
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, &option, this);
    const int sliderMinimum = style()->pixelMetric(QStyle::PM_ScrollBarSliderMin, &option, this);
    const QSize bar = style()->sizeFromContents(QStyle::CT_ScrollBar, &option,
                                                QSize(extent, 2 * extent + sliderMinimum), this);
    const int width = page_ ? page_->minimumSizeHint().width() + bar.width() : 0;
    return {width, bar.height() + extent};
}

void PageHolder::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scrollWhenShort();
}

void PageHolder::scrollWhenShort() {
    if (scroll_ || !page_ || height() >= page_->minimumSizeHint().height()) return;
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout()->removeWidget(page_);
    scroll_->setWidget(page_);
    scroll_->setMinimumWidth(minimumSizeHint().width());
    layout()->addWidget(scroll_);
    if (isVisible()) scroll_->show();
}

}  // namespace kestrix::app
