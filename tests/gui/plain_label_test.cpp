// Labels that measure their one line of text once: the same sizes as QLabel's, which lays the
// text out up to three times.
#include <gtest/gtest.h>

#include <QLabel>

#include "pages/plain_label.h"

namespace kp = kestrix::pages;

namespace {

struct Case {
    const char* text;
    bool sunken;
    int margin;
    int indent;
    int minimumWidth;
    Qt::Alignment alignment;
};

constexpr Case kCases[] = {
    {"站  号:", false, 0, -1, 0, Qt::AlignLeft | Qt::AlignVCenter},
    {"IO模块(0-254)/RTU(255)", false, 0, -1, 0, Qt::AlignLeft | Qt::AlignVCenter},
    {"192.168.1.100", true, 0, -1, 110, Qt::AlignLeft | Qt::AlignVCenter},
    {"串口 COM1 (/dev/ttyUSB0)", true, 0, -1, 0, Qt::AlignLeft | Qt::AlignVCenter},
    {"(毫秒)", false, 3, -1, 0, Qt::AlignRight | Qt::AlignTop},
    {"ms", true, 2, 5, 0, Qt::AlignCenter},
    {"Station no.: 12", false, 0, 7, 40, Qt::AlignLeft | Qt::AlignBottom},
    {"R&D", false, 0, -1, 0, Qt::AlignLeft},
};

template <typename Label>
void setUp(Label& label, const Case& c) {
    label.setText(QString::fromUtf8(c.text));
    if (c.sunken) {
        label.setFrameShape(QFrame::Panel);
        label.setFrameShadow(QFrame::Sunken);
    }
    label.setMargin(c.margin);
    label.setIndent(c.indent);
    label.setMinimumWidth(c.minimumWidth);
    label.setAlignment(c.alignment);
}

}  // namespace

TEST(PlainLabel, AsksForTheSizesQLabelAsksFor) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        QLabel reference;
        kp::PlainLabel label;
        setUp(reference, c);
        setUp(label, c);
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
