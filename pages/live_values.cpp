/*
 * Keeps the ordered list of a page's live cells and gives cells and headings a context menu that
 * passes a range of cell indices to the host. An index is a position in that list, so the order of
 * the addCell calls decides what each range means.
 */
#include "pages/live_values.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "pages/sheet_page.h"

namespace kestrix::pages {

LiveValues::LiveValues(SheetPage* page, PageHost* host)
    : QObject(page), page_(page), host_(host) {}

QString LiveValues::addToTrendText() { return tr("加入趋势图"); }

void LiveValues::addCell(const QString& heading, const QString& channel, QLineEdit* edit,
                         bool plottable) {
    cells_.append(LiveCell{heading, channel, edit, plottable});
    // The cell was just appended, so its index is size - 1: the third cell added gets 2.
    if (plottable) offerTrend(edit, static_cast<int>(cells_.size()) - 1, 1, true);
}

void LiveValues::addHeading(QWidget* label, int firstCell, int cellCount) {
    offerTrend(label, firstCell, cellCount, false);
}

// The menu opens without an event loop of its own (popup), and goes when it closes.
void LiveValues::offerTrend(QWidget* widget, int firstCell, int cellCount, bool withEditMenu) {
    // This policy replaces the line edit's built-in menu, so the handler rebuilds the standard
    // entries for cells; a heading gets the trend entry alone.
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this,
            [this, widget, firstCell, cellCount, withEditMenu](const QPoint& pos) {
                QMenu* menu = nullptr;
                auto* edit = qobject_cast<QLineEdit*>(widget);
                if (withEditMenu && edit) {
                    menu = edit->createStandardContextMenu();
                    menu->addSeparator();
                } else {
                    menu = new QMenu(widget);
                }
                menu->setAttribute(Qt::WA_DeleteOnClose);
                QAction* add = menu->addAction(addToTrendText());
                connect(add, &QAction::triggered, this, [this, firstCell, cellCount] {
                    host_->addToTrend(page_, firstCell, cellCount);
                });
                menu->popup(widget->mapToGlobal(pos));
            });
}

}  // namespace kestrix::pages
