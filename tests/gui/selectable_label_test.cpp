// Value and status labels: selectable with the mouse, but a plain label (no text document)
// until the pointer first comes over one, with the same size and look either way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "pages/selectable_label.h"
#include "tests/support/label_case.h"

namespace kp = kestrix::pages;

namespace {

using kestrix::testing::LabelCase;
using kestrix::testing::setUpLabel;

// Text, sunken, least width.
const LabelCase kCases[] = {
    {"串口 COM1 (/dev/ttyUSB0)", true},
    {"192.168.1.100", true, 110},
    {"站号: 1", true},
    {"无", false},
    {"Station no.: 12", false, 60},
};

QImage painted(QWidget& w, QSize size) {
    w.resize(size);
    return w.grab().toImage();
}

void hover(QWidget& w) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&w, &enter);
}

}  // namespace

TEST(SelectableLabel, LooksAndMeasuresAsAPlainLabelBeforeAndAfterThePointerComes) {
    for (const LabelCase& c : kCases) {
        SCOPED_TRACE(c.text);
        QLabel plain;
        QLabel selectable;
        kp::SelectableLabel label;
        setUpLabel(plain, c);
        setUpLabel(selectable, c);
        setUpLabel(label, c);
        selectable.setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The size a QLabel with Qt's own selectable flag asks for, so nothing moves on hover.
        EXPECT_EQ(label.sizeHint(), selectable.sizeHint());
        EXPECT_EQ(label.minimumSizeHint(), selectable.minimumSizeHint());
        EXPECT_FALSE(label.selectable());
        // Painted at its own size and in a taller, wider cell of a layout.
        for (const QSize size : {plain.sizeHint(), plain.sizeHint() + QSize(40, 9)}) {
            const QImage before = painted(label, size);
            EXPECT_EQ(before, painted(plain, size));
            hover(label);
            EXPECT_TRUE(label.selectable());
            EXPECT_EQ(label.sizeHint(), selectable.sizeHint());
            EXPECT_EQ(painted(label, size), before);
        }
    }
}

TEST(SelectableLabel, OnceHoveredTheMouseSelectsAndTheSelectionIsShown) {
    kp::SelectableLabel label;
    setUpLabel(label, kCases[1]);
    label.resize(label.sizeHint());
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    const QImage unselected = label.grab().toImage();
    hover(label);
    EXPECT_EQ(label.textInteractionFlags(), Qt::TextSelectableByMouse);
    const int y = label.height() / 2;
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(1, y));
    QTest::mouseMove(&label, QPoint(label.width() - 1, y));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(label.width() - 1, y));
    EXPECT_EQ(label.selectedText(), QStringLiteral("192.168.1.100"));
    EXPECT_NE(label.grab().toImage(), unselected);
    label.setSelection(0, 0);
    EXPECT_FALSE(label.hasSelectedText());
}

// A device or file name with '&' shows it as it stands, before the hover as after it.
TEST(SelectableLabel, ShowsAmpersandsAsTheyStand) {
    kp::SelectableLabel label;
    label.setText(QStringLiteral("R&D"));
    QLabel written;
    written.setText(QStringLiteral("R&D"));
    written.setTextInteractionFlags(Qt::TextSelectableByMouse);
    EXPECT_EQ(label.sizeHint(), written.sizeHint());
    QLabel withoutIt;
    withoutIt.setText(QStringLiteral("RD"));
    const QSize size = written.sizeHint() + QSize(10, 4);
    EXPECT_NE(painted(label, size), painted(withoutIt, size));
}
