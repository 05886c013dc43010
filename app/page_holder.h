#pragma once

#include <QWidget>

class QScrollArea;

namespace kestrix::app {

// The place of one page in the sheet's stack. The page fills it while it has the room; given
// less height than the page needs (a small screen, a large scale, a window made short), the
// page scrolls, in a scroll area made then. Its sizes are a scroll area's around the page
// either way, so that the window is laid out the same: a scroll area made for the first page at
// every start cost a tenth of the window's start.
class PageHolder : public QWidget {
    Q_OBJECT
  public:
    explicit PageHolder(QWidget* parent = nullptr);

    // Puts the page in, once, when it is built.
    void setPage(QWidget* page);
    QWidget* page() const { return page_; }
    // The scroll area, once the page has needed one.
    QScrollArea* scrollArea() const { return scroll_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void scrollWhenShort();

    QWidget* page_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace kestrix::app
