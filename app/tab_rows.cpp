/*
 * Builds and drives a strip of tabs, in one or more rows, for the pages of a QStackedWidget. A
 * click goes through the button group to the switch function, and the strip then selects whichever
 * page the stack really shows. Page changes made elsewhere arrive through the stack's own signal
 * and end in the same showCurrent(), which also moves the selected tab's row to the bottom. Two
 * accessibility classes, handed out by a factory, present the rows as one flat list of tabs.
 */
#include "app/tab_rows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <algorithm>
#include <QHBoxLayout>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrix::app {

namespace {

// Shared by sizeHint() and paintEvent(), so that a tab is measured with the same state it is drawn
// with. A tab gets the Middle position wherever it stands in its row.
void initTabOption(const RowTab* tab, QStyleOptionTab& option) {
    option.initFrom(tab);
    option.text = tab->text();
    option.shape = QTabBar::RoundedNorth;
    option.position = QStyleOptionTab::Middle;
    if (tab->isChecked()) option.state |= QStyle::State_Selected;
    if (tab->hasFocus()) option.state |= QStyle::State_HasFocus;
}

// The strip as a screen reader sees it: a page tab list whose children are the tabs, whatever
// row they sit in.
class TabRowsAccessible : public QAccessibleWidget {
public:
    explicit TabRowsAccessible(TabRows* rows) : QAccessibleWidget(rows, QAccessible::PageTabList) {}
    TabRows* rows() const { return static_cast<TabRows*>(object()); }
    int childCount() const override { return rows()->count(); }
    QAccessibleInterface* child(int index) const override {
        // tab() indexes its vector unchecked, so an index out of range has to stop here.
        if (index < 0 || index >= rows()->count()) return nullptr;
        return QAccessible::queryAccessibleInterface(rows()->tab(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; child && i < rows()->count(); ++i)
            if (child->object() == rows()->tab(i)) return i;
        return -1;
    }
};

// A page tab: its caption, selected when its page is shown, and a press that switches to it
// as a click does.
class RowTabAccessible : public QAccessibleWidget {
public:
    explicit RowTabAccessible(RowTab* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}
    RowTab* tab() const { return static_cast<RowTab*>(object()); }
    // The direct widget parent is a plain row widget. The walk passes over it to the strip, so
    // that this agrees with TabRowsAccessible::child().
    QAccessibleInterface* parent() const override {
        for (QWidget* w = tab()->parentWidget(); w; w = w->parentWidget())
            if (auto* rows = qobject_cast<TabRows*>(w)) return QAccessible::queryAccessibleInterface(rows);
        return QAccessibleWidget::parent();
    }
    QString text(QAccessible::Text t) const override {
        // An accessible name set on the widget wins over the caption.
        if (t == QAccessible::Name && tab()->accessibleName().isEmpty()) return tab()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = tab()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Queued: the page left may show a message box, which must not run inside the call.
        if (name == pressAction() && tab()->isEnabled())
            QMetaObject::invokeMethod(tab(), &QAbstractButton::click, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The casts rest on the full class names, so a class that is renamed or moved to another namespace
// needs its string changed too. Null leaves the object to Qt's other factories.
QAccessibleInterface* tabFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("kestrix::app::RowTab"))
        return new RowTabAccessible(static_cast<RowTab*>(object));
    if (className == QLatin1String("kestrix::app::TabRows"))
        return new TabRowsAccessible(static_cast<TabRows*>(object));
    return nullptr;
}

}  // namespace

RowTab::RowTab(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize RowTab::sizeHint() const {
    QStyleOptionTab option;
    initTabOption(this, option);
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text());
    const int hframe = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, this);
    const int vframe = style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, this);
    return style()->sizeFromContents(QStyle::CT_TabBarTab, &option,
                                     textSize + QSize(hframe, vframe), this);
}

void RowTab::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTab option;
    initTabOption(this, option);
    option.rect = rect();
    painter.drawControl(QStyle::CE_TabBarTab, option);
}

TabRows::TabRows(QStackedWidget* pages, const QStringList& captions, int rows, QWidget* parent,
                 std::function<bool(int)> switchTo)
    : QWidget(parent), pages_(pages), switchTo_(std::move(switchTo)),
      group_(new QButtonGroup(this)) {
    // A static local is initialised once, so further strips do not install the factory again.
    static const bool accessible = (QAccessible::installFactory(tabFactory), true);
    (void)accessible;
    if (!switchTo_) {
        switchTo_ = [this](int index) {
            pages_->setCurrentIndex(index);
            return pages_->currentIndex() == index;
        };
    }
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // A page without a caption, or a caption without a page, gets no tab.
    const int n = static_cast<int>(std::min<qsizetype>(pages->count(), captions.size()));
    // Rounded up: 7 tabs in 3 rows give (7 + 2) / 3 = 3 per row, laid out as 3, 3 and 1. This can
    // yield fewer rows than asked: 5 tabs in 4 rows give 2 per row, so 3 rows. The minimum of 1
    // keeps perRow_ usable as a divisor when there are no tabs.
    perRow_ = std::max(1, rows > 0 ? (n + rows - 1) / rows : n);
    QHBoxLayout* row = nullptr;
    for (int i = 0; i < n; ++i) {
        if (i % perRow_ == 0) {
            auto* rowWidget = new QWidget(this);
            row = new QHBoxLayout(rowWidget);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            column_->addWidget(rowWidget);
            rows_.push_back(rowWidget);
        }
        auto* tab = new RowTab(captions[i], rows_.back());
        // The button id is the page index, which idClicked hands back.
        group_->addButton(tab, i);
        row->addWidget(tab);
        tabs_.push_back(tab);
    }
    group_->setExclusive(true);
    // A click asks for the switch; a page that refuses to be left keeps its tab selected.
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
        // The result is not needed here: the stack's index afterwards decides which tab is
        // checked, undoing the check the click itself made if the page stayed.
        switchTo_(index);
        showCurrent(pages_->currentIndex());
    });
    connect(pages, &QStackedWidget::currentChanged, this, &TabRows::showCurrent);
    showCurrent(pages->currentIndex());
}

void TabRows::showCurrent(int index) {
    if (index < 0 || index >= count()) return;
    // setChecked() emits no click, so this cannot ask for another switch; the exclusive group
    // unchecks the former tab.
    tab(index)->setChecked(true);
    // The row of the selected tab sits next to the page, as stacked tabs do; the others keep
    // their order above it.
    QWidget* current = rows_[static_cast<std::size_t>(index / perRow_)];
    // Nothing moves if the row is already last. Otherwise the column is refilled from rows_, whose
    // order never changes: with rows A, B, C, selecting in B shows A, C, B, and selecting in C
    // after that shows A, B, C again.
    if (column_->indexOf(current) != column_->count() - 1) {
        for (QWidget* row : rows_) column_->removeWidget(row);
        for (QWidget* row : rows_) {
            if (row != current) column_->addWidget(row);
        }
        column_->addWidget(current);
        // Lays the rows out at once instead of waiting for the posted layout request.
        column_->activate();
    }
    for (RowTab* t : tabs_) t->update();
}

}  // namespace kestrix::app
