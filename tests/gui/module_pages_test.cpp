// The six module pages of the AI, RTD and AO modules on the real sheet, offscreen, against the
// in-process simulator on TCP loopback: grid, reads, writes on the wire, answer rules, the
// conversions of every column type, and each page's own rules.
#include "accessible_name.h"
#include "pages/module_pages.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QtTest/QTest>
#include <bit>
#include <charconv>
#include <cstdio>
#include <set>

#include "blocks/block_layout.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "pages/ao_page.h"
#include "tests/gui/sheet_fixture.h"
#include "tests/support/conversion_cases.h"

namespace kb = kestrix::blocks;
namespace kl = kestrix::link;
namespace kt = kestrix::testing;
using kb::FieldType;
using kestrix::pages::AoPage;
using kestrix::pages::ModulePage;

namespace {

// What each page is, written out here from the pages' own descriptions rather than taken from
// the layout tables, so that a wrong offset, type or flag in a table shows.
struct ExpectedColumn {
    // Headings are UTF-8 literals, compared through QString::fromUtf8 with the page's labels, the
    // cells' accessible names and the refusal messages, so one spelling serves three checks.
    const char* heading;
    FieldType type;
    // Byte offset of channel 1 in the block. The other channels of the column follow directly
    // after it, 2 bytes apart for U16 and 4 for F32, as fieldOffset computes.
    int offset;
    bool editable;  // at start (the AO page starts in "电流")
};

struct ExpectedPage {
    const char* className;
    const char* caption;
    kl::PageCode code;
    // Position handed to the fixture's open(). The tables use 1 to 4, 6 and 7, so it is not an
    // index into kPages.
    int sheetIndex;
    // Expected at byte 3 of a request, and also the key under which the tests fetch the same block
    // from the simulator.
    std::uint8_t blockCode;
    int blockSize;
    // Number of leading block bytes that "写" puts on the wire. It equals blockSize except for AI
    // acquisition, which sends 96 of its 200 bytes.
    int writeLength;
    int channels;
    // Start of the two module texts, 24 and then 16 bytes. In each table these 40 bytes end the
    // block, for example 116 + 40 = 156.
    int moduleTextOffset;
    std::vector<ExpectedColumn> columns;
};

// Short names for the editable flag, so that the column tables below stay readable as tables.
constexpr bool E = true, R = false;
using enum FieldType;

// With five channels the columns cover bytes 0 to 59 and 104 to 113. Bytes 60 to 103 and 114 to
// 115 have no column, and a write must return them as read;
// RtdCalibrationSendsFieldsWithoutAColumnUnchanged checks that.
const ExpectedPage kRtdCalibration{"RtdCalibrationPage",
                                   "RTD通道标定参数",
                                   kl::PageCode::RtdCalibration,
                                   1,
                                   163,
                                   156,
                                   156,
                                   5,
                                   116,
                                   {{"零点", U16, 0, E},
                                    {"满度", U16, 10, E},
                                    {"电阻MAX", F32, 20, E},
                                    {"电阻MIN", F32, 40, E},
                                    {"原始值", U16, 104, E}}};
// The columns lie end to end here: four float columns of 20 bytes, then two 16-bit columns of 10
// bytes, reaching the module texts at 100 with no gap.
const ExpectedPage kRtdAcquisition{"RtdAcquisitionPage",
                                   "RTD通道采集参数",
                                   kl::PageCode::RtdAcquisition,
                                   2,
                                   164,
                                   140,
                                   140,
                                   5,
                                   100,
                                   {{"温度MAX", F32, 0, E},
                                    {"温度MIN", F32, 20, E},
                                    {"温度", F32, 40, E},
                                    {"电阻", F32, 60, E},
                                    {"温度整理值", U16, 80, E},
                                    {"电阻整理值", U16, 90, E}}};
// With eight channels the four editable columns end at 64 + 32 = 96, which is exactly the write
// length. The three read-only columns and the texts lie beyond it and are never part of a write.
const ExpectedPage kAiAcquisition{"AiAcquisitionPage",
                                  "AI通道采集及标定",
                                  kl::PageCode::AiAcquisition,
                                  3,
                                  161,
                                  200,
                                  96,
                                  8,
                                  160,
                                  {{"零点", U16, 0, E},
                                   {"满度", U16, 16, E},
                                   {"最大值", F32, 32, E},
                                   {"最小值", F32, 64, E},
                                   {"原始值", U16, 96, R},
                                   {"电流值", F32, 112, R},
                                   {"整理值", U16, 144, R}}};
// Bytes 0 to 3 come before the first column: the output mode word at 0 and a reserved word at 2.
// The flags describe the start mode only, since the mode buttons change which columns accept
// typing. The minimum comes before the maximum here, unlike on the AI pages.
const ExpectedPage kAo{"AoPage",
                       "AO通道标定及输出设置",
                       kl::PageCode::Ao,
                       4,
                       166,
                       124,
                       124,
                       4,
                       84,
                       {{"零点", U16, 4, R},
                        {"满度", U16, 12, R},
                        {"最小值", F32, 20, R},
                        {"最大值", F32, 36, R},
                        {"测试值", U16, 52, R},
                        {"整理值", U16, 60, R},
                        {"电流值", F32, 68, E}}};
// Six float columns of 20 bytes fill 0 to 119 and two 16-bit columns of 10 bytes fill 120 to 139,
// so the texts start at 140.
const ExpectedPage kRtdEngineering{"RtdEngineeringPage",
                                   "RTD通道工程值",
                                   kl::PageCode::RtdEngineering,
                                   6,
                                   165,
                                   180,
                                   180,
                                   5,
                                   140,
                                   {{"温度MAX", F32, 0, E},
                                    {"温度MIN", F32, 20, E},
                                    {"电阻MAX", F32, 40, E},
                                    {"电阻MIN", F32, 60, E},
                                    {"温度工程", F32, 80, E},
                                    {"电阻工程", F32, 100, E},
                                    {"温度整理", U16, 120, E},
                                    {"电阻整理", U16, 130, E}}};
// The last column is read-only but lies inside the write length of 152, so its cells are still
// sent. The flag R therefore does not mean that a column stays off the wire.
const ExpectedPage kAiEngineering{"AiEngineeringPage",
                                  "AI通道工程值及量程转换",
                                  kl::PageCode::AiEngineering,
                                  7,
                                  162,
                                  152,
                                  152,
                                  8,
                                  112,
                                  {{"工程最大值", F32, 0, E},
                                   {"工程最小值", F32, 32, E},
                                   {"工程值", F32, 64, E},
                                   {"整理值", U16, 96, R}}};

// The test parameters are pointers into this list. The pages they point to have static storage, so
// the pointers stay valid for the whole test run.
const ExpectedPage* const kPages[] = {&kRtdCalibration, &kRtdAcquisition, &kAiAcquisition, &kAo,
                                      &kRtdEngineering, &kAiEngineering};

// A block stores one column after another, not one channel after another. For the maximum of AI
// acquisition, zero-based channel 2 lies at 32 + 2 * 4 = 40.
int fieldOffset(const ExpectedColumn& c, int channel) {
    return c.offset + channel * (c.type == U16 ? 2 : 4);
}

// Gives the raw little-endian bits, with a 16-bit value widened to 32. Floats are compared through
// these bits, so a difference in the last place, or between 0 and -0, still counts as a mismatch.
std::uint32_t fieldBits(std::span<const std::uint8_t> block, const ExpectedColumn& c, int channel) {
    const auto at = static_cast<std::size_t>(fieldOffset(c, channel));
    return c.type == U16 ? kl::getU16le(block, at) : kl::getU32le(block, at);
}

// The cell text of a field: "%u" or "%.4f".
QString shownText(std::span<const std::uint8_t> block, const ExpectedColumn& c, int channel) {
    // The longest float in this format has a sign, 39 digits, a point, four decimals and the NUL,
    // 46 characters in all, so nothing is cut off.
    char buf[80];
    if (c.type == F32) {
        const float f = std::bit_cast<float>(fieldBits(block, c, channel));
        std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(f));
    } else {
        std::snprintf(buf, sizeof buf, "%u", fieldBits(block, c, channel));
    }
    return QString::fromLatin1(buf);
}

// Both module texts, each up to its NUL or the end of its field, decoded from GBK.
QString ModuleTexts(std::span<const std::uint8_t> block, int offset) {
    // strnlen stops at the field width, so a text that fills its field without a NUL does not run
    // on into the next field or past the block.
    auto part = [&](int at, int width) {
        const auto* p = reinterpret_cast<const char*>(block.data() + at);
        return QByteArray(p, static_cast<qsizetype>(strnlen(p, static_cast<std::size_t>(width))));
    };
    // Both parts are joined as bytes and decoded in one go, so the expected string has no
    // separator between the two texts.
    QStringDecoder gbk("GBK");
    return gbk(part(offset, 24) + part(offset + 24, 16));
}

// The comparison is for the whole text. The message after a successful write, "通讯正常, 已写入",
// therefore does not count, and this helper suits waiting for the end of a read.
bool isOutcome(const QString& t) {
    return t == QStringLiteral("通讯正常") || t == QStringLiteral("CRC 校验错误") ||
           t == QStringLiteral("超时");
}

// Fixture for the rules that hold on all six pages. Each TEST_P below runs once for each entry of
// kPages and takes its expectations from want(), so a new page needs a table and a list entry but
// no new test code.
class ModulePagesTest : public kt::SheetFixture,
                        public ::testing::WithParamInterface<const ExpectedPage*> {
  protected:
    const ExpectedPage& want() const { return *GetParam(); }
    int columnCount() const { return static_cast<int>(want().columns.size()); }

    ModulePage* openWanted() {
        ModulePage* page = open(want().sheetIndex);
        // A function that returns a value cannot use the ASSERT macros, so a null page is only
        // recorded here. Callers must check the result themselves before using it.
        EXPECT_NE(page, nullptr);
        return page;
    }

    // Reads the block from the simulator through the page; the request is taken off the list.
    std::vector<std::uint8_t> readThrough(ModulePage* page) {
        EXPECT_TRUE(clickAndAwaitOutcome(page, page->readButton()));
        EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常"));
        // Emptying the list lets the caller count only the requests that its own next step causes.
        sim_->takeReceivedRequests();
        // The bytes come from the simulator and not from page->block(), which keeps the expected
        // data independent of what the page stored.
        return sim_->block(0, want().blockCode);
    }

    // Column by column, and by channel within a column. Only equality between two such lists
    // matters, as a before and after picture of the grid.
    QStringList gridTexts(ModulePage* page) const {
        QStringList texts;
        for (int c = 0; c < columnCount(); ++c)
            for (int ch = 0; ch < want().channels; ++ch) texts << page->cell(c, ch)->text();
        return texts;
    }

    // Stops a test at the first mismatch instead of a screen of them.
    void expectGridShows(ModulePage* page, std::span<const std::uint8_t> block) {
        // ASSERT_EQ leaves this helper only. The calling test is marked as failed but carries on
        // with its next statement.
        for (int c = 0; c < columnCount(); ++c) {
            const ExpectedColumn& col = want().columns[static_cast<std::size_t>(c)];
            for (int ch = 0; ch < want().channels; ++ch)
                ASSERT_EQ(page->cell(c, ch)->text(), shownText(block, col, ch))
                    << col.heading << ' ' << ch + 1;
        }
    }
};

// Runs without a simulator connection, so it sees the page as built: a zero block, empty cells and
// the start-up read-only flags.
TEST_P(ModulePagesTest, GridHeadingsRowsAndEditableColumns) {
    ModulePage* page = openWanted();
    ASSERT_NE(page, nullptr);
    // Qt reports the class name with its namespace, which is why the prefix is added to the bare
    // name from the table.
    EXPECT_EQ(QString::fromLatin1(page->metaObject()->className()),
              QStringLiteral("kestrix::pages::") + want().className);
    EXPECT_EQ(page->caption(), QString::fromUtf8(want().caption));
    EXPECT_EQ(page->pageCode(), want().code);
    EXPECT_EQ(static_cast<int>(page->block().size()), want().blockSize);
    for (std::uint8_t b : page->block()) ASSERT_EQ(b, 0) << "the block starts all zero";

    QStringList labels;
    for (QLabel* l : page->findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("通道")));
    for (int ch = 1; ch <= want().channels; ++ch)
        EXPECT_TRUE(labels.contains(QString::number(ch))) << ch;
    // A label one above the channel count would mean an extra row; looking only for the expected
    // numbers would let that pass.
    EXPECT_FALSE(labels.contains(QString::number(want().channels + 1)));

    for (int c = 0; c < columnCount(); ++c) {
        const ExpectedColumn& col = want().columns[static_cast<std::size_t>(c)];
        EXPECT_TRUE(labels.contains(QString::fromUtf8(col.heading))) << col.heading;
        for (int ch = 0; ch < want().channels; ++ch) {
            QLineEdit* e = page->cell(c, ch);
            ASSERT_NE(e, nullptr) << col.heading;
            EXPECT_EQ(e->accessibleName(),
                      QString::fromUtf8(col.heading) + ' ' + QString::number(ch + 1));
            EXPECT_EQ(e->isReadOnly(), !col.editable) << col.heading << ' ' << ch + 1;
            EXPECT_TRUE(e->alignment() & Qt::AlignRight);
            EXPECT_TRUE(e->text().isEmpty()) << "empty until the first read";
        }
        // Typing reaches an editable cell only.
        QLineEdit* e = page->cell(c, 0);
        e->setFocus();
        // A read-only QLineEdit ignores key presses, so the cell must still be empty afterwards.
        // setText would not show this, because it also changes read-only cells.
        QTest::keyClicks(e, "9");
        EXPECT_EQ(e->text(), col.editable ? QStringLiteral("9") : QString()) << col.heading;
    }
    // One past the last column and one past the last channel must give null and not a neighbouring
    // cell.
    EXPECT_EQ(page->cell(columnCount(), 0), nullptr);
    EXPECT_EQ(page->cell(0, want().channels), nullptr);
    EXPECT_TRUE(page->moduleTextEdit()->isReadOnly());
}

TEST_P(ModulePagesTest, ReadFillsTheGridFromTheModuleBlock) {
    kestrix::sim::Simulator& sim = connectSimulator();
    ModulePage* page = openWanted();
    ASSERT_NE(page, nullptr);
    const QString digitBefore = page->indicator().digit()->text();
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->readButton()));
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常"));
    // The digit runs from 1 to 8 and one step is d % 8 + 1. Two steps give (d + 1) % 8 + 1: from 7
    // it goes to 8 and then 1, and (7 + 1) % 8 + 1 is also 1.
    EXPECT_EQ(page->indicator().digit()->text().toInt(), (digitBefore.toInt() + 1) % 8 + 1)
        << "the request and the answer step the indicator once each";

    const auto requests = sim.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // A request without data is 10 bytes long: 8 header bytes and 2 closing bytes. The checks
    // below cover the function code, the block code, the command at byte 4 and the data length at
    // byte 7.
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[1], kl::kFunctionCode);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], want().blockCode);
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(r[7], 0);
    // The answer to a read carries the whole block inside the same 10 bytes of framing, even on
    // the page that writes back only part of it.
    EXPECT_EQ(page->lastRequest().expectedAnswerLength, want().blockSize + 10);

    const auto block = sim.block(0, want().blockCode);
    ASSERT_EQ(static_cast<int>(block.size()), want().blockSize);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), page->block().begin()));
    expectGridShows(page, block);
    // Without this check, two empty strings would satisfy the comparison on the next line.
    EXPECT_FALSE(page->moduleTextEdit()->text().isEmpty());
    EXPECT_EQ(page->moduleTextEdit()->text(), ModuleTexts(block, want().moduleTextOffset));
}

TEST_P(ModulePagesTest, WritePutsTheExpectedBytesOnTheWire) {
    kestrix::sim::Simulator& sim = connectSimulator();
    ModulePage* page = openWanted();
    ASSERT_NE(page, nullptr);
    const std::vector<std::uint8_t> read = readThrough(page);

    // What "写" sends: the grid as shown (floats as their four decimals), the rest as read.
    std::vector<std::uint8_t> expected = read;
    for (int c = 0; c < columnCount(); ++c) {
        const ExpectedColumn& col = want().columns[static_cast<std::size_t>(c)];
        if (col.type != F32) continue;
        for (int ch = 0; ch < want().channels; ++ch) {
            // The expected value is taken from the displayed text and not from the float that was
            // read. A module value of 0.123456 is shown as 0.1235, so the bytes of 0.1235 must go
            // out.
            const std::string shown = shownText(read, col, ch).toStdString();
            double value = 0;
            std::from_chars(shown.data(), shown.data() + shown.size(), value);
            kl::putF32le(expected, static_cast<std::size_t>(fieldOffset(col, ch)),
                         static_cast<float>(value));
        }
    }
    // Type into the first channel of every editable column, from the keyboard.
    for (int c = 0; c < columnCount(); ++c) {
        const ExpectedColumn& col = want().columns[static_cast<std::size_t>(c)];
        if (!col.editable) continue;
        QLineEdit* e = page->cell(c, 0);
        e->setFocus();
        e->selectAll();
        // 65534 is FE FF in little-endian order, so swapped bytes would be noticed. 3.25 is exact
        // in binary and unchanged by four decimals, so the expected float needs no rounding.
        QTest::keyClicks(e, col.type == U16 ? "65534" : "3.25");
        // Only channel 1 is typed into, so the column offset is already the offset of the field.
        const auto at = static_cast<std::size_t>(col.offset);
        if (col.type == U16)
            kl::putU16le(expected, at, 65534);
        else
            kl::putF32le(expected, at, 3.25f);
    }
    // The AO page sends the output mode of its buttons: "电流" at start.
    if (want().code == kl::PageCode::Ao) kl::putU16le(expected, kb::kAoOutputModeOffset, 1);

    // Taken after the typing. The typed cells read "3.25" and not "3.2500", so a page that redrew
    // its grid on the acknowledgement would fail the comparison at the end.
    const QStringList gridBefore = gridTexts(page);
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->writeButton()));
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常, 已写入"));
    // A write must leave this flag clear, because it decides whether a later full-length answer is
    // stored as block data.
    EXPECT_FALSE(page->readingFlag());
    const auto requests = sim.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // The write length and not the block size sets the size of the frame, and it must also appear
    // in the single length byte. The largest value in the tables, 180, fits there.
    const int n = want().writeLength;
    ASSERT_EQ(static_cast<int>(r.size()), n + 10);
    EXPECT_EQ(r[3], want().blockCode);
    EXPECT_EQ(r[4], 2);
    EXPECT_EQ(r[7], n);
    // The request is put through the soundness check for answers, which works because both kinds
    // of frame are built alike.
    EXPECT_TRUE(kl::answerIsSound(r));
    // A write is acknowledged by a frame without data, so only the 10 framing bytes are expected
    // back.
    EXPECT_EQ(page->lastRequest().expectedAnswerLength, 10);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(r[static_cast<std::size_t>(8 + i)], expected[static_cast<std::size_t>(i)])
            << "data byte " << i;
    // The module took the bytes; the grid did not change with the acknowledgement.
    const auto stored = sim.block(0, want().blockCode);
    // Only the first n bytes are compared, since the module received nothing beyond the write
    // length.
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + n, stored.begin()));
    const QStringList gridAfter = gridTexts(page);
    EXPECT_EQ(gridAfter, gridBefore);
}

TEST_P(ModulePagesTest, FlashChoosesTheCommandOfEachRequest) {
    struct Case {
        bool flash;
        // Pointer to the accessor of a button, so that one loop can click different buttons of
        // whichever page is under test.
        QPushButton* (ModulePage::*button)() const;
        std::uint8_t command;
        int length;
    };
    // Only the two write commands carry data; the read and initialise requests stay at 10 bytes.
    const int w = want().writeLength + 10;
    // Ticking the flash box raises the command by two, from 1 to 3 for a read and from 2 to 4 for
    // a write. Initialise sends 5 in both states.
    const Case cases[] = {
        {false, &ModulePage::readButton, 1, 10},       {true, &ModulePage::readButton, 3, 10},
        {false, &ModulePage::writeButton, 2, w},       {true, &ModulePage::writeButton, 4, w},
        {false, &ModulePage::initialiseButton, 5, 10}, {true, &ModulePage::initialiseButton, 5, 10},
    };
    kestrix::sim::Simulator& sim = connectSimulator();
    ModulePage* page = openWanted();
    ASSERT_NE(page, nullptr);
    page->showBlock();  // every cell a number, so that "写" goes out
    for (const Case& c : cases) {
        page->flashBox()->setChecked(c.flash);
        ASSERT_TRUE(clickAndAwaitOutcome(page, (page->*c.button)())) << int(c.command);
        // The list is emptied on every pass, so a size of 1 proves that this one click sent
        // exactly one request.
        const auto requests = sim.takeReceivedRequests();
        ASSERT_EQ(requests.size(), 1u) << int(c.command);
        EXPECT_EQ(requests[0][4], c.command);
        EXPECT_EQ(static_cast<int>(requests[0].size()), c.length) << int(c.command);
    }
}

// Answers are handed straight to onAnswer here, which allows lengths and outcomes that the
// simulator would not produce on request. The block, the grid and the module texts must survive
// them.
TEST_P(ModulePagesTest, ShortOrUnaskedAnswerChangesOnlyStatusAndIndicator) {
    connectSimulator();
    ModulePage* page = openWanted();
    ASSERT_NE(page, nullptr);
    const auto before = readThrough(page);
    const QStringList gridBefore = gridTexts(page);
    const QString textsBefore = page->moduleTextEdit()->text();

    // The fill byte makes every field differ visibly from the block just read: a 16-bit cell would
    // show 23130. An answer taken by mistake cannot go unnoticed.
    std::vector<std::uint8_t> other(static_cast<std::size_t>(want().blockSize), 0x5A);
    const auto answer = kt::readAnswer(*kb::findLayout(want().code), other);
    const int full = want().blockSize + 10;
    struct Case {
        const char* outcome;
        // The first case is one byte short of a full answer, the edge of the length rule. The
        // others are no bytes at all and a fragment shorter than the framing.
        int received;
    } cases[] = {{"超时", full - 1}, {"超时", 0}, {"CRC 校验错误", 9}};
    for (const Case& c : cases) {
        // Read again on each pass, because every answer, even a refused one, moves the digit on by
        // one step.
        const int digit = page->indicator().digit()->text().toInt();
        page->onAnswer({answer.begin(), answer.begin() + c.received}, c.received,
                       QString::fromUtf8(c.outcome));
        EXPECT_EQ(page->indicator().statusText(), QString::fromUtf8(c.outcome));
        EXPECT_EQ(page->indicator().digit()->text().toInt(), digit % 8 + 1);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), page->block().begin()))
            << c.received << " bytes";
    }
    // A full answer after "写" (reading flag clear) is not taken either.
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->writeButton()));
    // A fresh copy is needed, since the write has just taken the grid into the block and rounded
    // its floats to four decimals. The earlier copy from the read may no longer match.
    const std::vector<std::uint8_t> written(page->block().begin(), page->block().end());
    page->onAnswer(answer, full, QStringLiteral("通讯正常"));
    EXPECT_TRUE(std::equal(written.begin(), written.end(), page->block().begin()));
    const QStringList gridAfter = gridTexts(page);
    EXPECT_EQ(gridAfter, gridBefore);
    EXPECT_EQ(page->moduleTextEdit()->text(), textsBefore);

    // ...while a full answer to a read is taken, whatever its outcome text.
    page->readButton()->click();
    // The simulator's own answer must be in before the next call, or it could arrive afterwards
    // and replace the bytes handed in. The call after it shows that the page still counts as
    // reading once that first answer has come.
    waitUntil([page] { return isOutcome(page->indicator().statusText()); });
    page->onAnswer(answer, full, QStringLiteral("CRC 校验错误"));
    EXPECT_TRUE(std::equal(other.begin(), other.end(), page->block().begin()));
    expectGridShows(page, other);
}

// The shared table of typed texts, through each column type of the page and readFields: a
// text is taken whole or refused, and a refused one leaves the block alone and says why.
TEST_P(ModulePagesTest, TypedTextIntoEveryColumnType) {
    // No simulator is connected, because readFields works on the cells and the block alone.
    ModulePage* page = openWanted();
    ASSERT_NE(page, nullptr);
    page->showBlock();  // every other cell holds a number
    std::set<FieldType> seen;
    for (int c = 0; c < columnCount(); ++c) {
        const ExpectedColumn& col = want().columns[static_cast<std::size_t>(c)];
        // One column of each type is enough, as the table of texts is run in full for it. Later
        // columns of a type already seen are skipped.
        if (!seen.insert(col.type).second) continue;
        const int ch = want().channels - 1;  // the last channel: its offset counts every width
        QLineEdit* cell = page->cell(c, ch);
        for (const auto& tc : kt::kCheckedTextCases) {
            // The same typed text can be accepted by one type and refused by another, so each case
            // holds an outcome for each type.
            const kt::CellOutcome& out = col.type == U16 ? tc.u16 : col.type == U32 ? tc.u32 : tc.f32;
            // Copied anew for every text, because an accepted one changes the block and would make
            // an older copy useless for the next refusal.
            const std::vector<std::uint8_t> before(page->block().begin(), page->block().end());
            cell->setText(QString::fromUtf8(tc.text));
            const QString what = QString::fromUtf8(col.heading) + " \"" + QString::fromUtf8(tc.text) + '"';
            if (out.taken) {
                EXPECT_TRUE(page->readFields()) << what.toStdString();
                EXPECT_EQ(fieldBits(page->block(), col, ch), out.bits) << what.toStdString();
                // The tooltip is searched for each refusal reason in turn and need not be empty,
                // so a page may keep other help text there.
                for (const char* reason : {kt::kNotANumber, kt::kDecimalComma, kt::kNotAnInteger,
                                           kt::kU16Range, kt::kU32Range, kt::kFloatRange,
                                           kt::kTooSmall})
                    EXPECT_FALSE(cell->toolTip().contains(QString::fromUtf8(reason)))
                        << what.toStdString() << ": the mark went with the valid text";
                continue;
            }
            EXPECT_FALSE(page->readFields()) << what.toStdString();
            EXPECT_TRUE(std::equal(before.begin(), before.end(), page->block().begin()))
                << what.toStdString() << ": the block is left alone";
            const QString reason = QString::fromUtf8(out.reason);
            // The message names the column and the one-based channel before the reason. For the
            // eighth channel of the first AI column it begins with "零点 8: ".
            EXPECT_EQ(page->indicator().statusText(),
                      QStringLiteral("%1 %2: %3").arg(QString::fromUtf8(col.heading)).arg(ch + 1).arg(reason))
                << what.toStdString();
            EXPECT_TRUE(cell->toolTip().contains(reason)) << what.toStdString();
            EXPECT_TRUE(cell->accessibleDescription().contains(reason)) << what.toStdString();
        }
        // readFields looks at every cell, so a refused text left behind here would make all cases
        // of the next column fail as well.
        cell->setText(QStringLiteral("0"));
    }
    EXPECT_EQ(seen.size(), 2u) << "every page has 16-bit and float columns";
}

// Values put into the block (as a parameter-file load does) are shown, and "写" sends what is
// shown: floats rounded to four decimals, 16-bit values unchanged.
TEST_P(ModulePagesTest, ShownValuesGoBackAsShown) {
    ModulePage* page = openWanted();
    ASSERT_NE(page, nullptr);
    // The test writes through this span into the page's own block, and it sees there what
    // readFields stores.
    const std::span<std::uint8_t> block = page->block();
    for (int c = 0; c < columnCount(); ++c) {
        const ExpectedColumn& col = want().columns[static_cast<std::size_t>(c)];
        if (col.type == F32) {
            for (const auto& fc : kt::kShownFloatCases) {
                kl::putF32le(block, static_cast<std::size_t>(col.offset), fc.read);
                // The order matters: showBlock turns the block into text, and readFields then
                // turns that text back into bytes. Without the first step the cell would still
                // hold the previous value.
                page->showBlock();
                EXPECT_EQ(page->cell(c, 0)->text(), QString::fromLatin1(fc.shown));
                page->readFields();
                // Compared as bits with the value expected after rounding, not with the value put
                // in, since the two may differ.
                EXPECT_EQ(fieldBits(block, col, 0), std::bit_cast<std::uint32_t>(fc.sent))
                    << col.heading << ' ' << fc.shown;
            }
        } else {
            // 16-bit values have no rounding step, so the number put in must come back unchanged.
            for (std::uint16_t v : kt::kShownU16Values) {
                kl::putU16le(block, static_cast<std::size_t>(col.offset), v);
                page->showBlock();
                EXPECT_EQ(page->cell(c, 0)->text(), QString::number(v));
                page->readFields();
                EXPECT_EQ(fieldBits(block, col, 0), v) << col.heading;
            }
        }
    }
}

TEST_P(ModulePagesTest, ModuleTextsWithoutNulEndAtTheirField) {
    ModulePage* page = openWanted();
    ASSERT_NE(page, nullptr);
    const std::span<std::uint8_t> block = page->block();
    // Twelve characters of two bytes each fill the 24-byte field completely, leaving no room for a
    // NUL. The size check guards this assumption about the encoding.
    const std::string first = kt::gbkBytes(QStringLiteral("一二三四五六七八九十百千"));
    ASSERT_EQ(first.size(), 24u);
    // Fills the second field up to the last byte of the block, so a reader that waited for a NUL
    // would run past the end.
    const std::string second(16, 'Z');
    std::copy(first.begin(), first.end(), block.begin() + want().moduleTextOffset);
    std::copy(second.begin(), second.end(), block.begin() + want().moduleTextOffset + 24);
    page->showBlock();
    EXPECT_EQ(page->moduleTextEdit()->text(),
              QStringLiteral("一二三四五六七八九十百千") + QString(16, QChar('Z')));
    // readFields leaves the texts as they are.
    page->readFields();
    // The comparison casts to an unsigned byte because char may be signed. GBK bytes above 0x7F
    // would then be negative and never equal the block's values.
    EXPECT_TRUE(
        std::equal(first.begin(), first.end(), block.begin() + want().moduleTextOffset,
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

// Creates one run of each test for each page. The class name serves as the name suffix, which
// GoogleTest requires to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(SixPages, ModulePagesTest, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<const ExpectedPage*>& param) {
                             return std::string(param.param->className);
                         });

// --- What single pages do beyond the generic page ---

using PageRulesTest = kt::SheetFixture;

TEST_F(PageRulesTest, AiAcquisitionWritesOnlyItsFirst96Bytes) {
    kestrix::sim::Simulator& sim = connectSimulator();
    ModulePage* page = openPage(kl::PageCode::AiAcquisition);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->readButton()));
    const auto read = sim.block(0, 161);
    // Taking the read request off the list here leaves only the write to be counted further down.
    sim.takeReceivedRequests();
    // Values in the read-only columns go into the block, but not on the wire.
    for (int c = 4; c < 7; ++c) page->cell(c, 0)->setText(QStringLiteral("777"));
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->writeButton()));
    const auto requests = sim.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 106u);
    EXPECT_EQ(requests[0][7], 96);
    // The float columns at 32 to 95 pass through their displayed text, so this equality also
    // relies on the simulator's values surviving four decimals unchanged.
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 96, requests[0].begin() + 8));
    // The same readFields step that prepares the write stores these cells in the page's block,
    // although the request stops before them.
    EXPECT_EQ(kl::getU16le(page->block(), 96), 777);
    EXPECT_EQ(kl::getF32le(page->block(), 112), 777.0f);
    EXPECT_EQ(kl::getU16le(page->block(), 144), 777);
    EXPECT_TRUE(std::equal(read.begin() + 160, read.end(), page->block().begin() + 160))
        << "module texts as read";
}

TEST_F(PageRulesTest, AiEngineeringWritesAll152BytesWithTheTextsAsRead) {
    kestrix::sim::Simulator& sim = connectSimulator();
    ModulePage* page = openPage(kl::PageCode::AiEngineering);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->readButton()));
    const auto read = sim.block(0, 162);
    sim.takeReceivedRequests();
    page->cell(0, 0)->setText("1");  // a maximum below the minimum is written as typed
    page->cell(1, 0)->setText("100");
    page->cell(3, 2)->setText("4321");  // read-only, but sent as the grid holds it
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->writeButton()));
    const auto requests = sim.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // 8 header bytes, 152 data bytes and 2 closing bytes.
    ASSERT_EQ(r.size(), 162u);
    EXPECT_EQ(r[7], 152);
    const std::span<const std::uint8_t> data(r.data() + 8, 152);
    EXPECT_EQ(kl::getF32le(data, 0), 1.0f);
    EXPECT_EQ(kl::getF32le(data, 32), 100.0f);
    // Third channel of the last column: 96 + 2 * 2 = 100.
    EXPECT_EQ(kl::getU16le(data, 96 + 4), 4321);
    EXPECT_TRUE(std::equal(read.begin() + 112, read.end(), data.begin() + 112));
}

TEST_F(PageRulesTest, RtdCalibrationSendsFieldsWithoutAColumnUnchanged) {
    kestrix::sim::Simulator& sim = connectSimulator();
    std::vector<std::uint8_t> block = sim.block(0, 163);
    ASSERT_EQ(block.size(), 156u);
    for (int k = 0; k < 5; ++k) {
        // These values have more decimals than a cell shows. Had they passed through text,
        // 150.123456 would have come back as 150.1235 and the byte comparison below would fail.
        kl::putF32le(block, static_cast<std::size_t>(60 + 4 * k),
                     150.123456f + static_cast<float>(k));  // temp. max
        kl::putF32le(block, static_cast<std::size_t>(80 + 4 * k),
                     -50.987654f - static_cast<float>(k));  // temp. min
    }
    const std::uint8_t reserved[] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::copy(std::begin(reserved), std::end(reserved), block.begin() + 100);
    // These two bytes sit between the last raw value, which ends at 104 + 5 * 2 = 114, and the
    // module texts at 116.
    block[114] = 0xC3;
    block[115] = 0x3C;
    // The block has to be in the simulator before the page reads it, since the page can only
    // return bytes it has received.
    sim.setBlock(0, 163, block);

    ModulePage* page = openPage(kl::PageCode::RtdCalibration);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->readButton()));
    const auto read = sim.block(0, 163);
    sim.takeReceivedRequests();
    // Every cell is changed, so any byte that still matches the block read was left alone and not
    // merely rewritten with its old value.
    for (int c = 0; c < 5; ++c)
        for (int ch = 0; ch < 5; ++ch) page->cell(c, ch)->setText("12");
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->writeButton()));
    const auto requests = sim.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 166u);
    const std::span<const std::uint8_t> data(requests[0].data() + 8, 156);
    // Temperature range and reserved bytes exactly as read, not rounded through any text.
    EXPECT_TRUE(std::equal(read.begin() + 60, read.begin() + 104, data.begin() + 60));
    // Covers the two bytes before the texts as well as both texts, up to the end of the block.
    EXPECT_TRUE(std::equal(read.begin() + 114, read.end(), data.begin() + 114));
    EXPECT_EQ(data[100], 0xDE);
    EXPECT_EQ(data[115], 0x3C);
    EXPECT_EQ(kl::getF32le(data, 60), 150.123456f);
    EXPECT_EQ(kl::getU16le(data, 104), 12);
}

// --- The AO page's mode buttons ---

class AoPageTest : public kt::SheetFixture {
  protected:
    // The cast gives null if the sheet's page is of another class, so each test checks the result
    // before using it.
    AoPage* Ao() { return qobject_cast<AoPage*>(openPage(kl::PageCode::Ao)); }
    static QRadioButton* button(AoPage* ao, AoPage::Mode m) {
        return ao->modeButton(m);
    }
    // Which of the seven columns accept typing, as a string of 'E' and '-'.
    static std::string Editable(AoPage* ao) {
        std::string s;
        for (int c = 0; c < 7; ++c) {
            // Both flags start true and every channel clears one of them. A column whose channels
            // disagree ends with both false and yields '?', which matches no expected string.
            bool all = true, none = true;
            for (int ch = 0; ch < 4; ++ch) {
                if (ao->cell(c, ch)->isReadOnly())
                    all = false;
                else
                    none = false;
            }
            s += all ? 'E' : none ? '-' : '?';
        }
        return s;
    }
    static std::string Ticked(AoPage* ao) {
        // One character for each button in the order calibration, processed, current, so "..x"
        // means that only the current button is ticked.
        std::string s;
        for (auto m : {AoPage::Mode::Calibration, AoPage::Mode::Processed,
                       AoPage::Mode::Current})
            s += ao->modeButton(m)->isChecked() ? 'x' : '.';
        return s;
    }
};

TEST_F(AoPageTest, StartsInCurrentModeWithNamedButtons) {
    AoPage* ao = Ao();
    ASSERT_NE(ao, nullptr);
    EXPECT_EQ(Ticked(ao), "..x");
    EXPECT_EQ(Editable(ao), "------E");
    const char* names[] = {"标定", "整理", "电流"};
    int i = 0;
    for (auto m : {AoPage::Mode::Calibration, AoPage::Mode::Processed,
                   AoPage::Mode::Current}) {
        QRadioButton* b = ao->modeButton(m);
        EXPECT_EQ(b->text(), QString::fromUtf8(names[i]));
        EXPECT_EQ(kestrix::testing::spokenName(b), QString::fromUtf8(names[i]));
        EXPECT_TRUE(b->isVisible());
        ++i;
    }
    for (QWidget* w : ao->findChildren<QWidget*>()) {
        // Covers every input cell and button on the page, not only the mode buttons, so a control
        // added later without a spoken name fails here.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w)) {
            EXPECT_FALSE(kestrix::testing::spokenName(w).isEmpty()) << w->metaObject()->className();
        }
    }
}

TEST_F(AoPageTest, ModeButtonsChooseTheColumnsAndTheModeWordOnTheWire) {
    struct Case {
        AoPage::Mode mode;
        const char* ticked;
        const char* editable;
        // The word on the wire does not follow the order of the buttons: calibration is 2,
        // processed is 0 and current is 1.
        std::uint16_t modeWord;
    } cases[] = {
        {AoPage::Mode::Calibration, "x..", "EEEEE--", 2},
        {AoPage::Mode::Processed, ".x.", "-----E-", 0},
        {AoPage::Mode::Current, "..x", "------E", 1},
        {AoPage::Mode::Calibration, "x..", "EEEEE--", 2},
        {AoPage::Mode::Calibration, "x..", "EEEEE--", 2},  // a second click keeps it
    };
    kestrix::sim::Simulator& sim = connectSimulator();
    AoPage* ao = Ao();
    ASSERT_NE(ao, nullptr);
    // The read fills every cell with a number; the writes in the loop would be refused with empty
    // cells.
    ASSERT_TRUE(clickAndAwaitOutcome(ao, ao->readButton()));
    sim.takeReceivedRequests();
    for (const Case& c : cases) {
        QTest::mouseClick(ao->modeButton(c.mode), Qt::LeftButton);
        EXPECT_EQ(Ticked(ao), c.ticked) << c.modeWord;
        EXPECT_EQ(Editable(ao), c.editable) << c.modeWord;
        EXPECT_TRUE(sim.takeReceivedRequests().empty()) << "a mode click sends nothing";
        ASSERT_TRUE(clickAndAwaitOutcome(ao, ao->writeButton()));
        const auto requests = sim.takeReceivedRequests();
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].size(), 134u);
        EXPECT_EQ(requests[0][7], 124);
        // subspan(8) skips the frame header, so offset 0 is the first data byte, where the mode
        // word lies.
        EXPECT_EQ(kl::getU16le(std::span(requests[0]).subspan(8), 0), c.modeWord);
    }
    // In "标定" the test value goes out with the block; beyond 16 bits it goes nowhere.
    QLineEdit* test = ao->cell(4, 1);
    test->setFocus();
    test->selectAll();
    // 65539 is 65536 + 3, so a conversion that merely cut it to 16 bits would send 3 instead of
    // refusing it.
    QTest::keyClicks(test, "65539");
    // A plain click, because a refused write starts no exchange and there would be no outcome to
    // wait for.
    ao->writeButton()->click();
    EXPECT_EQ(ao->indicator().statusText(), QStringLiteral("测试值 2: 超出范围 0–65535"));
    QApplication::processEvents();
    EXPECT_TRUE(sim.takeReceivedRequests().empty()) << "nothing on the wire";
    test->selectAll();
    QTest::keyClicks(test, "65535");
    ASSERT_TRUE(clickAndAwaitOutcome(ao, ao->writeButton()));
    const auto requests = sim.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    // Channel 2 of the test value lies at 52 + 2 = 54, and 65535 is the largest value the field
    // accepts.
    EXPECT_EQ(kl::getU16le(std::span(requests[0]).subspan(8), 52 + 2), 65535);
}

TEST_F(AoPageTest, ReadsAndLoadsLeaveTheModeAndTheReservedWordGoesBack) {
    kestrix::sim::Simulator& sim = connectSimulator();
    std::vector<std::uint8_t> block = sim.block(0, 166);
    ASSERT_EQ(block.size(), 124u);
    // The module's mode is made different from the button clicked below, so the checks can tell
    // which of the two ends up in the block and on the wire.
    kl::putU16le(block, 0, 2);       // the module is in calibration
    kl::putU16le(block, 2, 0xBEEF);  // reserved word
    sim.setBlock(0, 166, block);

    AoPage* ao = Ao();
    ASSERT_NE(ao, nullptr);
    QTest::mouseClick(ao->modeButton(AoPage::Mode::Processed), Qt::LeftButton);
    ASSERT_TRUE(clickAndAwaitOutcome(ao, ao->readButton()));
    EXPECT_EQ(kl::getU16le(ao->block(), 0), 2) << "the block holds the mode read";
    EXPECT_EQ(Ticked(ao), ".x.") << "a read leaves the buttons";
    EXPECT_EQ(Editable(ao), "-----E-") << "and the columns' read-only state";
    sim.takeReceivedRequests();

    // The grid edited; the reserved word and the module texts still go back as read.
    const auto read = sim.block(0, 166);
    ao->cell(5, 0)->setText("1000");
    ASSERT_TRUE(clickAndAwaitOutcome(ao, ao->writeButton()));
    auto requests = sim.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    // This span points into the requests list, which must stay unchanged while the span is in use.
    const std::span<const std::uint8_t> data(requests[0].data() + 8, 124);
    EXPECT_EQ(kl::getU16le(data, 0), 0) << "the mode of the buttons, not the one read";
    EXPECT_EQ(kl::getU16le(data, 2), 0xBEEF);
    EXPECT_EQ(kl::getU16le(data, 60), 1000);
    EXPECT_TRUE(std::equal(read.begin() + 84, read.end(), data.begin() + 84));

    // A load puts a block in and shows it: buttons and columns stay, the next save or write
    // takes the buttons' mode.
    std::vector<std::uint8_t> loaded(124, 0);
    // The loaded mode word is 1 while the processed button stands for 0, so the change made by
    // readFields can be seen.
    kl::putU16le(loaded, 0, 1);
    kl::putU16le(loaded, 2, 0x1234);
    std::copy(loaded.begin(), loaded.end(), ao->block().begin());
    ao->showBlock();
    EXPECT_EQ(Ticked(ao), ".x.");
    EXPECT_EQ(Editable(ao), "-----E-");
    // This is the step that puts the buttons' mode into the block; showBlock before it left the
    // loaded word alone. The reserved word 0x1234 must pass through untouched.
    ao->readFields();
    EXPECT_EQ(kl::getU16le(ao->block(), 0), 0);
    EXPECT_EQ(kl::getU16le(ao->block(), 2), 0x1234);

    // None of the three ticked means mode 0 as well.
    for (auto m : {AoPage::Mode::Calibration, AoPage::Mode::Processed,
                   AoPage::Mode::Current})
        ao->modeButton(m)->setChecked(false);
    kl::putU16le(ao->block(), 0, 2);
    ao->readFields();
    EXPECT_EQ(kl::getU16le(ao->block(), 0), 0);
}

}  // namespace
