// The module page framework on the real sheet: grid, requests, answer rules, leaving the page.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "accessible_name.h"
#include "app/sheet.h"
#include "blocks/block_layout.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "pages/csv_log_box.h"
#include "pages/module_pages.h"
#include "pages/system_page.h"
#include "tests/gui/question_helper.h"
#include "tests/gui/sheet_fixture.h"

namespace kb = kestrix::blocks;
namespace kl = kestrix::link;
using kestrix::pages::ModulePage;

using kestrix::testing::gbkBytes;
using kestrix::testing::readAnswer;

namespace {

// Position of the PI page in the sheet, as open() takes it; piPage() looks the same page up by its
// page code instead. The two must keep meaning the same page, so a page inserted before it in the
// sheet changes this number.
constexpr int kPiPageIndex = 5;

class ModulePageTest : public kestrix::testing::SheetFixture {
protected:
    // Gives null when the page under the PI code is not a ModulePage, so the caller asserts on the
    // pointer first.
    ModulePage* piPage() {
        return qobject_cast<ModulePage*>(built(sheet_->pageByCode(kl::PageCode::Pi)));
    }
    // A PI block with distinct values in every field and both module texts.
    static std::vector<std::uint8_t> samplePiBlock() {
        // 88 bytes in all: five columns of four channels in bytes 0 to 47, a 24-byte text at 48
        // and a 16-byte text at 72. Bytes not set below stay zero, so both texts end in NULs.
        std::vector<std::uint8_t> b(88, 0);
        for (int ch = 0; ch < 4; ++ch) {
            kl::putU16le(b, 0 + 2 * ch, static_cast<std::uint16_t>(100 + ch));
            // 4000000000 lies above 2147483647, so a cell that treated the 32-bit count as signed
            // would show a negative number. The 65535 further down does the same for 16 bits.
            kl::putU32le(b, 8 + 4 * ch, 4000000000u + static_cast<std::uint32_t>(ch));
            kl::putU16le(b, 24 + 2 * ch, static_cast<std::uint16_t>(ch));
            kl::putU16le(b, 32 + 2 * ch, static_cast<std::uint16_t>(10 + ch));
            kl::putU16le(b, 40 + 2 * ch, 65535);
        }
        const std::string first = gbkBytes(QStringLiteral("脉冲模块"));
        // Four Chinese characters take 8 bytes in GBK, which leaves 16 zero bytes before the
        // second text.
        std::copy(first.begin(), first.end(), b.begin() + 48);
        const std::string second = "V2.1";
        std::copy(second.begin(), second.end(), b.begin() + 72);
        return b;
    }
};

// Checks the page before its first read: rows are channels numbered from 1 on screen, while cell()
// counts both column and channel from 0. The accessible name joins the two, so cell(0, 0) is "PI计数
// 1".
TEST_F(ModulePageTest, PiGridHasFourChannelsAndFiveEditableColumns) {
    ModulePage* pi = piPage();
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->caption(), QStringLiteral("PI通道参数设置"));
    const QStringList headings{"PI计数", "PI总计数", "清零标志", "读后清零标志", "保存数据标志"};
    QStringList labels;
    for (QLabel* l : pi->findChildren<QLabel*>()) labels << l->text();
    for (const QString& h : headings + QStringList{"通道", "1", "2", "3", "4"})
        EXPECT_TRUE(labels.contains(h)) << h.toStdString();
    EXPECT_FALSE(labels.contains("5"));
    for (int c = 0; c < 5; ++c) {
        for (int ch = 0; ch < 4; ++ch) {
            QLineEdit* e = pi->cell(c, ch);
            ASSERT_NE(e, nullptr);
            EXPECT_FALSE(e->isReadOnly());
            EXPECT_TRUE(e->alignment() & Qt::AlignRight);
            EXPECT_EQ(e->accessibleName(), headings[c] + " " + QString::number(ch + 1));
            EXPECT_TRUE(e->text().isEmpty()) << "empty until the first read";
        }
    }
    // One past the last column or channel gives null instead of a neighbouring cell; valid indexes
    // end at cell(4, 3).
    EXPECT_EQ(pi->cell(5, 0), nullptr);
    EXPECT_EQ(pi->cell(0, 4), nullptr);
    EXPECT_TRUE(pi->moduleTextEdit()->isReadOnly());
    for (std::uint8_t b : pi->block()) ASSERT_EQ(b, 0) << "the block starts all zero";
}

// Uses the AI page and compares every cell with its column's editable flag, so the expectation
// moves with the layout table and needs no edit when a column changes.
TEST_F(ModulePageTest, ReadOnlyColumnsFollowTheLayout) {
    auto* ai = qobject_cast<ModulePage*>(built(sheet_->pageByCode(kl::PageCode::AiAcquisition)));
    ASSERT_NE(ai, nullptr);
    const auto& layout = kb::aiAcquisitionLayout();
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        for (int ch = 0; ch < layout.channels; ++ch)
            EXPECT_EQ(ai->cell(static_cast<int>(c), ch)->isReadOnly(), !layout.columns[c].editable)
                << layout.columns[c].heading;
    }
}

// Walks the layout table, so a layout added there without a matching page in the sheet fails here.
// The cell in the last column and last channel shows that the grid reaches its full size.
TEST_F(ModulePageTest, EverySheetModulePageIsItsLayout) {
    for (const kb::PageLayout* layout : kb::modulePageLayouts()) {
        auto* page = qobject_cast<ModulePage*>(built(sheet_->pageByCode(layout->pageCode)));
        ASSERT_NE(page, nullptr) << layout->className;
        EXPECT_EQ(page->caption(), QString::fromUtf8(layout->caption));
        EXPECT_EQ(static_cast<int>(page->block().size()), layout->blockSize);
        EXPECT_NE(page->cell(static_cast<int>(layout->columns.size()) - 1, layout->channels - 1),
                  nullptr);
    }
}

// One button press and the frame it must build. The button is a pointer to a member function, so a
// single loop can press all three buttons, with the FLASH box set or clear.
struct RequestCase {
    const char* name;
    QPushButton* (ModulePage::*button)() const;
    bool flash;
    std::uint8_t command;
    int length;
    int expectedAnswer;
};

// A frame is an 8-byte head, the data and a 2-byte CRC: 10 bytes without data, 8 + 88 + 2 = 98
// with the PI block. Reads send 10 and expect 98, writes the reverse. FLASH changes the command of
// a read from 1 to 3 and of a write from 2 to 4, but initialising sends 5 either way.
TEST_F(ModulePageTest, ButtonsBuildTheirRequests) {
    const RequestCase cases[] = {
        {"读", &ModulePage::readButton, false, 1, 10, 98},
        {"读 FLASH", &ModulePage::readButton, true, 3, 10, 98},
        {"写", &ModulePage::writeButton, false, 2, 98, 10},
        {"写 FLASH", &ModulePage::writeButton, true, 4, 98, 10},
        {"初始化", &ModulePage::initialiseButton, false, 5, 10, 10},
        {"初始化 FLASH", &ModulePage::initialiseButton, true, 5, 10, 10},
    };
    sheet_->linkSettings().station = 0x1203;  // low eight bits only
    ModulePage* pi = open(kPiPageIndex);
    pi->showBlock();  // every cell a number: a write is checked first
    for (const RequestCase& c : cases) {
        pi->flashBox()->setChecked(c.flash);
        kestrix::testing::clickAnswering((pi->*c.button)());
        const auto& r = pi->lastRequest().bytes;
        ASSERT_EQ(static_cast<int>(r.size()), c.length) << c.name;
        // Station 0x1203 keeps only its low byte, 0x03.
        EXPECT_EQ(r[0], 0x03) << c.name;
        EXPECT_EQ(r[1], 137) << c.name;
        EXPECT_EQ(r[2], 0) << c.name;
        EXPECT_EQ(r[3], 167) << c.name;
        EXPECT_EQ(r[4], c.command) << c.name;
        // Byte 7 holds the data length: 88 for the two writes, 0 for requests that are only head
        // and CRC.
        EXPECT_EQ(r[7], c.length == 10 ? 0 : 88) << c.name;
        EXPECT_TRUE(kl::answerIsSound(r)) << c.name << ": CRC closes the frame";
        EXPECT_EQ(pi->lastRequest().expectedAnswerLength, c.expectedAnswer) << c.name;
    }
}

TEST_F(ModulePageTest, ReadShowsItsMessageAndStepsTheIndicator) {
    ModulePage* pi = open(kPiPageIndex);
    pi->readButton()->click();
    EXPECT_TRUE(pi->readingFlag());
    EXPECT_EQ(pi->indicator().statusText(), QStringLiteral("正在读控制器......"));
    EXPECT_EQ(pi->indicator().digit()->text(), "2");
}

// Cells accept surrounding blanks, leading zeros and a sign. Negative entries go out as two's
// complement: "-1" becomes 4294967295 and "-2147483648" becomes 2147483648, so a 32-bit column
// takes both the signed and the unsigned spelling.
TEST_F(ModulePageTest, WriteSendsEveryFieldInItsRangeAndTheModuleTextsAsRead) {
    ModulePage* pi = open(kPiPageIndex);
    const auto sample = samplePiBlock();
    pi->readButton()->click();
    // The answer is handed over directly, and it fills the cells only because the click before it
    // set the reading flag. Without it the untyped cells would not hold the sample values checked
    // at the end.
    pi->onAnswer(readAnswer(kb::piLayout(), sample), 98, QStringLiteral("通讯正常"));

    struct Typed {
        int column, channel;
        const char* text;
        std::uint32_t sent;
    } typed[] = {
        {0, 0, "0", 0},                {0, 1, "65535", 65535},       {0, 2, " 4464 ", 4464},
        {1, 0, "-1", 4294967295u},     {1, 1, "4294967295", 4294967295u},
        {1, 2, "-2147483648", 2147483648u},                           {2, 0, "00012", 12},
        {2, 1, "\t12\n", 12},          {3, 3, "-0", 0},              {4, 2, "+7", 7},
    };
    for (const Typed& t : typed) pi->cell(t.column, t.channel)->setText(t.text);
    pi->writeButton()->click();
    EXPECT_FALSE(pi->readingFlag());
    const auto& r = pi->lastRequest().bytes;
    ASSERT_EQ(r.size(), 98u);
    // Skips the 8-byte head and stops before the CRC, so offsets here equal offsets in the block.
    // The span only points into the last request and must not be used after another button press.
    const std::span<const std::uint8_t> data(r.data() + 8, 88);
    for (const Typed& t : typed) {
        const auto& col = kb::piLayout().columns[static_cast<std::size_t>(t.column)];
        EXPECT_EQ(kb::getFieldBits(data, col, t.channel), t.sent) << t.text;
    }
    // Untouched cells go back as shown, the texts as read.
    EXPECT_EQ(kl::getU32le(data, 8 + 4 * 3), 4000000003u);
    // Offset 46 is column 4, channel 3, which the table above leaves alone.
    EXPECT_EQ(kl::getU16le(data, 40 + 2 * 3), 65535);
    EXPECT_TRUE(std::equal(sample.begin() + 48, sample.end(), data.begin() + 48));
}

// Read, show, parse and write must together lose nothing: all 88 bytes of the sample come back
// after the head, including counts above the signed range and the zero padding of the texts.
TEST_F(ModulePageTest, EveryShownValueGoesBackUnchanged) {
    ModulePage* pi = open(kPiPageIndex);
    const auto sample = samplePiBlock();
    pi->readButton()->click();
    pi->onAnswer(readAnswer(kb::piLayout(), sample), 98, QStringLiteral("通讯正常"));
    EXPECT_EQ(pi->cell(1, 0)->text(), "4000000000");
    EXPECT_EQ(pi->cell(4, 3)->text(), "65535");
    pi->writeButton()->click();
    const auto& r = pi->lastRequest().bytes;
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), r.begin() + 8));
}

struct AnswerCase {
    const char* name;
    bool reading;
    int received;  // bytes that arrived of the 98 the page waits for
    const char* outcome;
    bool fills;
};

// The block is filled only when the last request was a read and all 98 bytes arrived; a CRC error
// does not prevent it. The outcome text is shown and the indicator steps in every case, filled or
// not.
TEST_F(ModulePageTest, AnswerRules) {
    const AnswerCase cases[] = {
        {"full answer", true, 98, "通讯正常", true},
        {"full answer with a CRC error", true, 98, "CRC 校验错误", true},
        {"one byte short", true, 97, "超时", false},
        {"nothing", true, 0, "超时", false},
        {"after a write", false, 98, "通讯正常", false},
        {"acknowledgement", false, 10, "通讯正常", false},
    };
    const auto sample = samplePiBlock();
    auto answer = readAnswer(kb::piLayout(), sample);
    for (const AnswerCase& c : cases) {
        ModulePage* pi = open(kPiPageIndex);
        // The cases share one page, so an earlier filled block would hide whether this answer was
        // taken. Showing the zeros also gives each cell a number, which a write needs.
        for (std::uint8_t& b : pi->block()) b = 0;
        pi->showBlock();
        kestrix::testing::clickAnswering(c.reading ? pi->readButton() : pi->writeButton());
        // Taken after the click, because the click steps the digit too and only the answer's step
        // is measured.
        const QString digitBefore = pi->indicator().digit()->text();
        if (std::string(c.outcome) == "CRC 校验错误") answer.back() ^= 0x55;
        // Passes just the first bytes of the read answer, so the 10-byte case is a cut-off read
        // answer standing in for an acknowledgement.
        pi->onAnswer({answer.begin(), answer.begin() + c.received}, c.received,
                     QString::fromUtf8(c.outcome));
        EXPECT_EQ(pi->indicator().statusText(), QString::fromUtf8(c.outcome)) << c.name;
        // The digit runs from 1 to 8 and wraps: 3 % 8 + 1 = 4, and 8 % 8 + 1 = 1.
        EXPECT_EQ(pi->indicator().digit()->text().toInt(), digitBefore.toInt() % 8 + 1) << c.name;
        if (c.fills) {
            EXPECT_TRUE(std::equal(sample.begin(), sample.end(), pi->block().begin())) << c.name;
            EXPECT_EQ(pi->cell(0, 1)->text(), "101") << c.name;
            EXPECT_EQ(pi->moduleTextEdit()->text(), QStringLiteral("脉冲模块V2.1")) << c.name;
        } else {
            for (std::uint8_t b : pi->block()) ASSERT_EQ(b, 0) << c.name;
            EXPECT_EQ(pi->cell(0, 1)->text(), "0") << c.name;
        }
        // Undoes the flipped CRC byte, so the next case starts from a sound answer.
        answer = readAnswer(kb::piLayout(), sample);
    }
}

// With no NUL to stop at, each text must end by its field length: the first at byte 71, the second
// at byte 87, the last of the block. Running on would show the second text twice.
TEST_F(ModulePageTest, ModuleTextsEndAtTheirFieldWhenTheyHaveNoNul) {
    ModulePage* pi = open(kPiPageIndex);
    std::vector<std::uint8_t> b(88, 0);
    // First text: twelve Chinese characters fill all 24 bytes; the second starts right after.
    const std::string first = gbkBytes(QStringLiteral("一二三四五六七八九十百千"));
    ASSERT_EQ(first.size(), 24u);
    std::copy(first.begin(), first.end(), b.begin() + 48);
    const std::string second(16, 'Z');
    std::copy(second.begin(), second.end(), b.begin() + 72);
    pi->readButton()->click();
    pi->onAnswer(readAnswer(kb::piLayout(), b), 98, QStringLiteral("通讯正常"));
    EXPECT_EQ(pi->moduleTextEdit()->text(),
              QStringLiteral("一二三四五六七八九十百千") + QString(16, QChar('Z')));
}

// Ticking the box sends a read at once, command 1. Leaving the page unticks it, and returning does
// not restore the tick.
TEST_F(ModulePageTest, LeavingThePageClearsContinuousRead) {
    ModulePage* pi = open(kPiPageIndex);
    pi->continuousReadBox()->click();
    EXPECT_TRUE(pi->continuousReadBox()->isChecked());
    EXPECT_TRUE(pi->readingFlag());
    EXPECT_EQ(pi->lastRequest().bytes[4], 1);
    ASSERT_TRUE(sheet_->setCurrentPage(0));
    EXPECT_FALSE(pi->continuousReadBox()->isChecked());
    open(kPiPageIndex);
    EXPECT_FALSE(pi->continuousReadBox()->isChecked()) << "coming back shows the box clear";
}

// The flag follows the last press, not the state of the box: ticking sets it, the write clears it,
// and unticking sets it again although the box ends up clear.
TEST_F(ModulePageTest, UntickingContinuousReadSetsTheReadingFlagToo) {
    ModulePage* pi = open(kPiPageIndex);
    pi->continuousReadBox()->click();
    pi->showBlock();
    kestrix::testing::clickAnswering(pi->writeButton());
    EXPECT_FALSE(pi->readingFlag());
    pi->continuousReadBox()->click();
    EXPECT_FALSE(pi->continuousReadBox()->isChecked());
    EXPECT_TRUE(pi->readingFlag());
}

// The settings keep the full 256; only the address byte of the request is cut to its low eight
// bits, which gives 0. The second half goes back to the system page and reopens the PI page, so
// that the new address is taken over.
TEST_F(ModulePageTest, AddressOf256SendsZero) {
    auto* address = sheet_->systemPage()->findChild<QLineEdit*>("address");
    ASSERT_NE(address, nullptr);
    address->setText("256");
    ModulePage* pi = open(kPiPageIndex);
    EXPECT_EQ(sheet_->linkSettings().moduleAddress, 256);
    pi->readButton()->click();
    EXPECT_EQ(pi->lastRequest().bytes[2], 0);
    ASSERT_TRUE(sheet_->setCurrentPage(0));
    address->setText("17");
    open(kPiPageIndex);
    pi->readButton()->click();
    EXPECT_EQ(pi->lastRequest().bytes[2], 17);
}

TEST_F(ModulePageTest, FocusMovesInReadingOrder) {
    ModulePage* pi = open(kPiPageIndex);
    QList<QWidget*> expected;
    // The cells that can be typed into; the read-only texts (read-only cells, module text,
    // status line) are passed by.
    for (int ch = 0; ch < 4; ++ch)
        for (int c = 0; c < 5; ++c)
            if (!pi->cell(c, ch)->isReadOnly()) expected << pi->cell(c, ch);
    ASSERT_GT(expected.size(), 4);
    // The order goes channel by channel across the columns, then through the boxes and buttons
    // listed here. A control added to the page with Tab focus belongs in this list at its place.
    expected << pi->continuousReadBox() << pi->flashBox() << pi->csvLogBox()
             << pi->initialiseButton() << pi->readButton() << pi->writeButton();
    // What Tab reaches next: the next widget of the chain that takes focus by Tab.
    auto nextByTab = [pi](QWidget* w) {
        // Steps at least once, so a widget is not returned as its own successor while another
        // qualifies. Read-only fields are passed by only if they refuse focus by Tab; one that
        // accepts it makes the comparison below fail.
        do {
            w = w->nextInFocusChain();
        } while (!((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(pi) && w->isEnabled()));
        return w;
    };
    for (qsizetype i = 1; i < expected.size(); ++i)
        EXPECT_EQ(nextByTab(expected[i - 1]), expected[i]) << "after widget " << i - 1;
}

// Searches all descendants of the page, so line edits and buttons inside nested boxes are covered
// as well.
TEST_F(ModulePageTest, EveryControlHasAnAccessibleName) {
    ModulePage* pi = open(kPiPageIndex);
    for (QWidget* w : pi->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w)) {
            EXPECT_FALSE(kestrix::testing::spokenName(w).isEmpty()) << w->metaObject()->className();
        }
    }
}

}  // namespace
