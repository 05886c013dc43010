// A page's place in the sheet: laid out and painted as a scroll area around the page, which it
// makes only once it is shorter than the page.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/page_holder.h"

namespace ka = kestrix::app;

namespace {

// A page of `rows` labelled edits, `width` characters wide.
QWidget* makePage(int rows, int width) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    for (int i = 0; i < rows; ++i) {
        column->addWidget(new QLabel(QStringLiteral("站  号: %1").arg(i)));
        auto* edit = new QLineEdit(QString(width, QLatin1Char('0')));
        edit->setFocusPolicy(Qt::NoFocus);  // no cursor in one window and not the other
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(edit->text()));
        column->addWidget(edit);
    }
    return page;
}

// The page in a scroll area as the sheet made one for every page.
QScrollArea* makeScrollArea(QWidget* page) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    scroll->setMinimumWidth(page->minimumSizeHint().width() +
                            scroll->verticalScrollBar()->sizeHint().width());
    return scroll;
}

struct PageShape {
    int rows;
    int width;
};

constexpr PageShape kShapes[] = {{2, 10}, {12, 30}, {40, 8}, {3, 120}};

}  // namespace

TEST(PageHolder, AsksForTheSizesOfAScrollAreaAroundThePage) {
    for (const PageShape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.rows << " rows of " << s.width);
        std::unique_ptr<QScrollArea> scroll(makeScrollArea(makePage(s.rows, s.width)));
        ka::PageHolder holder;
        holder.setPage(makePage(s.rows, s.width));
        EXPECT_EQ(holder.sizeHint(), scroll->sizeHint());
        EXPECT_EQ(holder.minimumSizeHint(),
                  QSize(scroll->minimumWidth(), scroll->minimumSizeHint().height()));
    }
}

TEST(PageHolder, PaintsAsTheScrollAreaAndScrollsOnlyWhenShorterThanThePage) {
    const PageShape s{12, 30};
    std::unique_ptr<QScrollArea> scroll(makeScrollArea(makePage(s.rows, s.width)));
    ka::PageHolder holder;
    QWidget* page = makePage(s.rows, s.width);
    holder.setPage(page);
    const QSize whole(holder.minimumSizeHint().width() + 20, page->minimumSizeHint().height() + 30);
    for (QWidget* w : {static_cast<QWidget*>(scroll.get()), static_cast<QWidget*>(&holder)}) {
        w->resize(whole);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    EXPECT_EQ(holder.scrollArea(), nullptr);
    EXPECT_EQ(page->geometry(), holder.rect());
    EXPECT_EQ(holder.grab().toImage(), scroll->grab().toImage());

    // As tall as the page needs: still no scroll area.
    holder.resize(whole.width(), page->minimumSizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_EQ(holder.scrollArea(), nullptr);

    // Shorter: the page scrolls at its own height, as in the scroll area.
    const QSize shortSize(whole.width(), page->minimumSizeHint().height() / 2);
    holder.resize(shortSize);
    scroll->resize(shortSize);
    QCoreApplication::processEvents();
    ASSERT_NE(holder.scrollArea(), nullptr);
    EXPECT_EQ(holder.scrollArea()->widget(), page);
    EXPECT_TRUE(holder.scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_EQ(page->height(), page->minimumSizeHint().height());
    EXPECT_EQ(holder.grab().toImage(), scroll->grab().toImage());
    EXPECT_EQ(holder.minimumSizeHint(),
              QSize(scroll->minimumWidth(), scroll->minimumSizeHint().height()));
}
