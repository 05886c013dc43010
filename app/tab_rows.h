#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

class QButtonGroup;
class QVBoxLayout;
class QStackedWidget;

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

// The tabs of a stack of pages, in rows, as a multi-row property sheet shows them, so that every
// caption is visible at once also at large scale factors. The stack stays the owner of the
// pages and of the current index.
class TabRows : public QWidget {
    Q_OBJECT
public:
    // One tab for each page of `pages`, under `captions`. `switchTo` switches pages for a click
    // (or a screen reader's press) on a tab and says whether it did; by default the stack's
    // current index is set.
    TabRows(QStackedWidget* pages, const QStringList& captions, int rows, QWidget* parent = nullptr,
            std::function<bool(int)> switchTo = {});

    int count() const { return static_cast<int>(tabs_.size()); }
    RowTab* tab(int index) const { return tabs_[static_cast<std::size_t>(index)]; }

private:
    void showCurrent(int index);

    QStackedWidget* pages_;
    std::function<bool(int)> switchTo_;
    QButtonGroup* group_;
    QVBoxLayout* column_ = nullptr;
    int perRow_ = 1;
    std::vector<QWidget*> rows_;  // in their own order; the current one is laid out last
    std::vector<RowTab*> tabs_;
};

}  // namespace kestrix::app
