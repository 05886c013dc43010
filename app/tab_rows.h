#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

class QButtonGroup;
class QVBoxLayout;
class QTabWidget;

namespace kestrix::app {

// One tab of TabRows, drawn by the style as a tab-bar tab.
class RowTab : public QAbstractButton {
    Q_OBJECT
public:
    RowTab(const QString& text, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows the tabs of a QTabWidget in rows, as a multi-row property sheet does, so that every
// caption is visible at once also at large scale factors. The tab widget's own bar is hidden;
// the tab widget stays the owner of the pages and of the current index.
class TabRows : public QWidget {
    Q_OBJECT
public:
    // `switchTo` switches pages for a click (or a screen reader's press) on a tab and says
    // whether it did; by default the tab widget's current index is set.
    TabRows(QTabWidget* tabs, int rows, QWidget* parent = nullptr,
            std::function<bool(int)> switchTo = {});

    int count() const { return static_cast<int>(tabs_.size()); }
    RowTab* tab(int index) const { return tabs_[static_cast<std::size_t>(index)]; }

private:
    void showCurrent(int index);

    QTabWidget* tabWidget_;
    std::function<bool(int)> switchTo_;
    QButtonGroup* group_;
    QVBoxLayout* column_ = nullptr;
    int perRow_ = 1;
    std::vector<QWidget*> rows_;  // in their own order; the current one is laid out last
    std::vector<RowTab*> tabs_;
};

}  // namespace kestrix::app
