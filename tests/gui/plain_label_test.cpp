// Labels that measure their one line of text once: the same sizes as QLabel's, which lays the
// text out up to three times.
#include <gtest/gtest.h>

#include <QLabel>

#include "pages/plain_label.h"
#include "tests/support/label_case.h"

namespace kp = kestrix::pages;

namespace {

using kestrix::testing::LabelCase;
using kestrix::testing::setUpLabel;

// Text, sunken, least width, margin, indent, alignment.
const LabelCase kCases[] = {
    {"站  号:", false},
    {"IO模块(0-254)/RTU(255)", false},
    {"192.168.1.100", true, 110},
    {"串口 COM1 (/dev/ttyUSB0)", true},
    {"(毫秒)", false, 0, 3, -1, Qt::AlignRight | Qt::AlignTop},
    {"ms", true, 0, 2, 5, Qt::AlignCenter},
    {"Station no.: 12", false, 40, 0, 7, Qt::AlignLeft | Qt::AlignBottom},
    {"R&D", false, 0, 0, -1, Qt::AlignLeft},
};

}  // namespace

TEST(PlainLabel, AsksForTheSizesQLabelAsksFor) {
    for (const LabelCase& c : kCases) {
        SCOPED_TRACE(c.text);
        QLabel reference;
        kp::PlainLabel label;
        setUpLabel(reference, c);
        setUpLabel(label, c);
        EXPECT_EQ(label.sizeHint(), reference.sizeHint());
        EXPECT_EQ(label.minimumSizeHint(), reference.minimumSizeHint());
    }
}

// What the size comes from changes: the size follows, as QLabel's does.
TEST(PlainLabel, MeasuresAgainWhenTheTextFontOrFrameChanges) {
    QLabel reference(QStringLiteral("站号"));
    kp::PlainLabel label(QStringLiteral("站号"));
    const auto expectSame = [&](const char* what) {
        EXPECT_EQ(label.sizeHint(), reference.sizeHint()) << what;
        EXPECT_EQ(label.minimumSizeHint(), reference.minimumSizeHint()) << what;
    };
    expectSame("at first");
    for (QLabel* l : {static_cast<QLabel*>(&label), &reference}) l->setText(QStringLiteral("模块地址: 254"));
    expectSame("another text");
    QFont bigger = label.font();
    bigger.setPointSize(bigger.pointSize() * 2);
    for (QLabel* l : {static_cast<QLabel*>(&label), &reference}) l->setFont(bigger);
    expectSame("a larger font");
    for (QLabel* l : {static_cast<QLabel*>(&label), &reference}) {
        l->setFrameShape(QFrame::Box);
        l->setLineWidth(3);
    }
    expectSame("a wider frame");
    for (QLabel* l : {static_cast<QLabel*>(&label), &reference}) l->setContentsMargins(4, 1, 9, 2);
    expectSame("contents margins");
    // Left to QLabel: several lines that wrap, rich text, no text.
    for (QLabel* l : {static_cast<QLabel*>(&label), &reference}) {
        l->setWordWrap(true);
        l->setText(QStringLiteral("一行放不下的很长很长的一段说明文字, 会折成几行显示"));
    }
    expectSame("word wrap");
    for (QLabel* l : {static_cast<QLabel*>(&label), &reference}) {
        l->setWordWrap(false);
        l->setText(QStringLiteral("<b>粗体</b> 文字"));
    }
    expectSame("rich text");
    for (QLabel* l : {static_cast<QLabel*>(&label), &reference}) l->clear();
    expectSame("no text");
}
