#pragma once

#include <QStackedWidget>

class QStyleOptionTabWidgetFrame;

namespace kestrix::app {

// The sheet's pages, one shown at a time in a tab widget's pane, switched by TabRows above it.
// A stacked widget rather than a QTabWidget with its bar hidden: that bar measured every
// caption anew for each tab added, about an eighth of the window's start, for tabs never shown.
class PageStack : public QStackedWidget {
    Q_OBJECT
  public:
    explicit PageStack(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void initFrameOption(QStyleOptionTabWidgetFrame& option) const;
    void updateMargins();
};

}  // namespace kestrix::app
