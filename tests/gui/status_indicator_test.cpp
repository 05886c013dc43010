/*
 * Checks an indicator that pairs a status text with one of eight arrows and moves on one arrow
 * with each status shown. The arrows are judged by their pixels, first as bitmaps on their own and
 * then as the picture the indicator displays. Text and position can be set before any widget
 * exists and carry over when the widgets are made. From then on the digit's text is what the next
 * step counts from.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>
#include <cmath>

#include "pages/status_indicator.h"

using kestrix::pages::StatusIndicator;

namespace {

// Returns the displayed arrow, not a text. Images are used because QImage compares by content,
// which QPixmap does not offer.
QImage shownText(const StatusIndicator& s) { return s.picture()->pixmap().toImage(); }
QImage arrow(int index) { return QPixmap(StatusIndicator::arrowResource(index)).toImage(); }

TEST(StatusIndicator, ArrowsAreEightDistinctSixteenPixelBitmaps) {
    for (int i = 0; i < 8; ++i) {
        const QImage a = arrow(i);
        ASSERT_FALSE(a.isNull()) << "arrow " << i + 1 << " is a resource";
        EXPECT_EQ(a.size(), QSize(16, 16));
        EXPECT_LE(a.colorCount(), 16);
        // Comparing with the earlier arrows only still covers each of the 28 pairs once.
        for (int j = 0; j < i; ++j) EXPECT_NE(a, arrow(j)) << i + 1 << " vs " << j + 1;
    }
}

// Pixel colour (black arrow against the grey circle) at a point `r` pixels from the centre
// in the direction the arrow of `index` points.
bool blackTowards(const QImage& image, int index, double r) {
    // Index 0 is right, 1 up-right, 2 up, and so on in steps of 45 degrees.
    static const int dx[] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int dy[] = {0, -1, -1, -1, 0, 1, 1, 1};  // screen y grows downwards
    // Diagonals are shortened on both axes to keep the distance at r: index 1 with r = 4 gives
    // 2.83, rounded to 3, so pixel (11, 5). With the centre at 8, r may be 7 at most, or the pixel
    // falls outside the 16 by 16 image.
    const double scale = (dx[index] != 0 && dy[index] != 0) ? r / 1.4142 : r;
    const int x = 8 + static_cast<int>(std::lround(dx[index] * scale));
    const int y = 8 + static_cast<int>(std::lround(dy[index] * scale));
    // A transparent pixel can also read as black, hence the alpha check.
    return qGray(image.pixel(x, y)) < 40 && qAlpha(image.pixel(x, y)) == 255;
}

TEST(StatusIndicator, ArrowsTurnCounterClockwiseFromRight) {
    for (int i = 0; i < 8; ++i) {
        const QImage a = arrow(i).convertToFormat(QImage::Format_ARGB32);
        EXPECT_TRUE(blackTowards(a, i, 4.0)) << "arrow " << i + 1 << " points its way";
        // Adding 4 turns by 180 degrees: for arrow 0 the pixel at (1, 8) must not be black.
        EXPECT_FALSE(blackTowards(a, (i + 4) % 8, 7.0)) << "arrow " << i + 1 << " not backwards";
    }
}

TEST(StatusIndicator, StartsAtOneWithTheRightArrowAndHiddenDigit) {
    QWidget page;
    StatusIndicator s(&page);
    EXPECT_EQ(s.digit()->text(), "1");
    EXPECT_TRUE(s.digit()->isHidden());
    EXPECT_TRUE(s.statusLine()->isReadOnly());
    EXPECT_EQ(s.position(), 0);
    EXPECT_EQ(shownText(s), arrow(0));
}

TEST(StatusIndicator, StepsThroughAllEightAndWrapsAround) {
    QWidget page;
    StatusIndicator s(&page);
    // Sixteen steps go round twice. The digit is the position plus one, so step 8 is back at
    // position 0 and shows "1".
    for (int step = 1; step <= 16; ++step) {
        s.stepIndicator();
        const int p = step % 8;
        EXPECT_EQ(s.digit()->text(), QString::number(p + 1)) << "step " << step;
        EXPECT_EQ(shownText(s), arrow(p)) << "step " << step;
    }
}

TEST(StatusIndicator, ShowStatusSetsTheTextAndStepsOnce) {
    QWidget page;
    StatusIndicator s(&page);
    s.showStatus(QStringLiteral("通讯正常"));
    EXPECT_EQ(s.statusText(), QStringLiteral("通讯正常"));
    EXPECT_EQ(s.digit()->text(), "2");
    EXPECT_EQ(shownText(s), arrow(1)) << "up-right";
    s.showStatus(QString());
    EXPECT_EQ(s.statusText(), QString());
    EXPECT_EQ(s.digit()->text(), "3");
}

// A page not built yet has no indicator widgets; they show what came before they were made.
TEST(StatusIndicator, WidgetsMadeLaterShowTheTextAndPositionSoFar) {
    QWidget page;
    StatusIndicator s(&page);
    s.showStatus(QStringLiteral("通讯正常"));
    s.stepIndicator();
    EXPECT_TRUE(page.findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(s.statusText(), QStringLiteral("通讯正常"));
    EXPECT_EQ(s.position(), 2);
    // Making the row creates the widgets. Deleting the returned row leaves them alive, as the
    // accessors below still use them.
    delete s.makeRow();
    EXPECT_EQ(s.statusLine()->text(), QStringLiteral("通讯正常"));
    EXPECT_EQ(s.digit()->text(), "3");
    EXPECT_EQ(shownText(s), arrow(2));
    s.stepIndicator();
    EXPECT_EQ(s.digit()->text(), "4");
}

TEST(StatusIndicator, AnUnknownDigitStartsOverAtTheFirstArrow) {
    QWidget page;
    StatusIndicator s(&page);
    // "12" is a number but outside 1 to 8, so it counts as unknown like the others.
    for (const QString& bad : {QString("x"), QString(), QString("12")}) {
        s.digit()->setText(bad);
        s.stepIndicator();
        EXPECT_EQ(s.digit()->text(), "1") << bad.toStdString();
        EXPECT_EQ(shownText(s), arrow(0));
    }
}

}  // namespace
