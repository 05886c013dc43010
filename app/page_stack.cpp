#include "app/page_stack.h"

#include <QEvent>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>

namespace kestrix::app {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) { updateMargins(); }

// The frame option of a tab widget whose bar is not shown.
void PageStack::initFrameOption(QStyleOptionTabWidgetFrame& option) const {
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    option.shape = QTabBar::RoundedNorth;
    option.tabBarSize = QSize(0, 0);
}

// The pages sit where a tab widget puts them: inside its pane, by the style's margins.
void PageStack::updateMargins() {
    QStyleOptionTabWidgetFrame option;
    initFrameOption(option);
    option.rect = QRect(0, 0, 400, 400);
    const QRect contents = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
    setContentsMargins(contents.left(), contents.top(), option.rect.right() - contents.right(),
                       option.rect.bottom() - contents.bottom());
}

void PageStack::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame option;
    initFrameOption(option);
    option.rect = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, option);
}

void PageStack::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange) updateMargins();
    QStackedWidget::changeEvent(event);
}

}  // namespace kestrix::app
