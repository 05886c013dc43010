// The three calibration pages inside the real sheet. Answers are driven into onAnswer directly
// where the test needs exact bytes; the simulator on TCP loopback checks what reaches the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <deque>
#include <filesystem>
#include <functional>
#include <numeric>

#include "accessible_name.h"
#include "app/sheet.h"
#include "app/sheet_link.h"
#include "blocks/calibration.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "pages/ai_calibration_page.h"
#include "pages/meter_calibration_page.h"
#include "pages/ao_calibration_page.h"
#include "pages/cell_mark.h"
#include "sim/simulator.h"
#include "tests/gui/question_helper.h"

using kestrix::app::Sheet;
using kestrix::pages::AiCalibrationPage;
using kestrix::pages::MeterCalibrationPage;
using kestrix::pages::AoCalibrationPage;
namespace fs = std::filesystem;
namespace kl = kestrix::link;
namespace cal = kestrix::blocks::calibration;
using MeterRow = cal::MeterRow;
using MeterColumn = cal::MeterColumn;

namespace {

// Positions of the three pages in the sheet, as passed to builtPage and setCurrentPage. The ai(),
// ao() and meter() accessors cast the result to a concrete page type without a check, so an index
// here must change together with the order of the pages.
constexpr int kAoPageIndex = 8;
constexpr int kAiPageIndex = 9;
constexpr int kMeterPageIndex = 10;

// An answer frame of `length` bytes: head, `data` from byte 8 (zero-padded), CRC at the end.
std::vector<std::uint8_t> answerFrame(std::uint8_t blockCode, std::uint8_t command, int length,
                                      std::span<const std::uint8_t> data = {}) {
    // The buffer first leaves out the two CRC bytes and is never shorter than the 8 head bytes, so
    // the head copy cannot run past its end. For length 26 it holds 24 bytes: 8 of head and 16 of
    // data.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(std::max(length - 2, 8)), 0);
    // Byte 3 is the block code and byte 4 the command, the same places the tests look at in
    // requests. The address byte 2 is 0, which is also the module address the base fixture sets.
    const std::uint8_t head[] = {1, kl::kFunctionCode, 0, blockCode, command, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), frame.begin());
    // Data that does not fit is cut instead of growing the frame. Length 265 leaves room for 255
    // bytes, so a 256-byte block loses its last one and the CRC is then computed over the
    // shortened frame.
    const std::size_t room = frame.size() - 8;
    std::copy_n(data.begin(), std::min(room, data.size()), frame.begin() + 8);
    kl::appendCrc(frame);
    // For lengths of 10 and more the frame has its size already. A smaller length would cut into
    // the CRC here.
    frame.resize(static_cast<std::size_t>(length), 0);
    return frame;
}

// Builds a raw value answer: channel ch sits little-endian at frame byte 8 + 2 * ch. Eight values
// take 16 bytes, so 8 + 16 + 2 gives the 26 bytes that the page expects for this read.
std::vector<std::uint8_t> rawAnswer(const std::array<std::uint16_t, 8>& values) {
    std::array<std::uint8_t, 16> data{};
    for (int ch = 0; ch < 8; ++ch) kl::putU16le(data, 2 * ch, values[ch]);
    return answerFrame(161, 1, 26, data);
}

// Builds a meter answer with the record starting at frame byte 8. A test passes another length to
// get an answer the page must not take; 137, for example, leaves one data byte less than 138 does.
std::vector<std::uint8_t> meterAnswer(
    const std::array<std::uint8_t, cal::kMeterRecordBytes>& record, int length = 138) {
    return answerFrame(169, 3, length, record);
}

// Every empty cell of a calibration page gets "0": an empty cell is refused, so a test of what
// a write sends fills them first.
void fillEmptyCells(QWidget* page) {
    // The search also finds disabled and hidden edits, so the power factor row of the meter page
    // is filled even while it is not shown. Cells that already hold text are left alone, which
    // lets a test type its bad value before or after this call.
    for (QLineEdit* e : page->findChildren<QLineEdit*>()) {
        if (kestrix::pages::CellMark::of(e) && !e->isReadOnly() && e->text().isEmpty())
            e->setText(QStringLiteral("0"));
    }
}

// Finds a loopback port with no listener. The zeroed port number in the bind lets the kernel pick
// a free one, getsockname reads back which, and since listen is never called, a connection to it
// is refused.
std::uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // Fallback when a socket call fails; the port number is then fixed instead of chosen by the
    // kernel.
    std::uint16_t port = 1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Gives each test a fresh sheet in a temporary directory of its own. By default its link points at
// a port that refuses connections, so tests read lastRequest() to see what a page built and call
// onAnswer() to play the module's part.
class CalibrationPagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestrix-cal-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        sheet_ = std::make_unique<Sheet>(
            Sheet::Options{dir_, {"kestrix"}});
        // Requests of the tests that drive onAnswer themselves go nowhere: a loopback port
        // that nobody listens on refuses the connection at once.
        useTcp(closedPort(), 0);
    }
    void TearDown() override {
        // The sheet was given this directory, so it is destroyed first; the directory is deleted
        // only when no sheet is left that could still use it.
        sheet_.reset();
        fs::remove_all(dir_);
    }

    // Points the sheet at a TCP port on loopback; `address` is the module address of the
    // requests that follow.
    void useTcp(std::uint16_t port, int address) {
        // The module address is not among the arguments of applyLinkSettings and is set separately
        // on the link settings afterwards.
        sheet_->applyLinkSettings(1, 1, 1, 9600, 2000, QStringLiteral("127.0.0.1"), port);
        sheet_->linkSettings().moduleAddress = address;
    }

    // The three accessors look the page up on each call and keep no pointer. The casts are
    // unchecked and rely on the page indexes at the top.
    AiCalibrationPage* ai() const { return static_cast<AiCalibrationPage*>(sheet_->builtPage(kAiPageIndex)); }
    AoCalibrationPage* ao() const { return static_cast<AoCalibrationPage*>(sheet_->builtPage(kAoPageIndex)); }
    MeterCalibrationPage* meter() const {
        return static_cast<MeterCalibrationPage*>(sheet_->builtPage(kMeterPageIndex));
    }

    fs::path dir_;
    std::unique_ptr<Sheet> sheet_;
};

// ---------------------------------------------------------------------------------------------
// AI标定

TEST_F(CalibrationPagesTest, PagesSitInTheSheetUnderTheirCaptions) {
    // Ties each index to its page by caption and page code. When this test fails, look at the
    // indexes first, because the other tests reach their pages through the same casts.
    EXPECT_EQ(ao()->caption(), "AO标定");
    EXPECT_EQ(ai()->caption(), "AI标定");
    EXPECT_EQ(meter()->caption(), "电表标定");
    EXPECT_EQ(ao()->pageCode(), kl::PageCode::AoCalibration);
    EXPECT_EQ(ai()->pageCode(), kl::PageCode::AiCalibration);
    EXPECT_EQ(meter()->pageCode(), kl::PageCode::PowerMeter);
}

// The page starts with the current type, so the channel boxes are disabled and the offset column
// is locked. The expected texts come from aiDefaultRow, the same source for all rows, and are
// compared as text, not as numbers.
TEST_F(CalibrationPagesTest, AiOpensWithCurrentTypeDefaultsAndDisabledBoxes) {
    AiCalibrationPage* page = ai();
    EXPECT_TRUE(page->currentTypeButton()->isChecked());
    EXPECT_FALSE(page->voltageTypeButton()->isChecked());
    EXPECT_FALSE(page->offsetBox()->isChecked());
    const cal::AiRow expected = cal::aiDefaultRow(cal::AiChannelType::Current);
    for (int k = 0; k < AiCalibrationPage::kChannels; ++k) {
        EXPECT_FALSE(page->channelBox(k)->isChecked());
        EXPECT_FALSE(page->channelBox(k)->isEnabled());
        EXPECT_FALSE(page->cell(k, cal::kAiOffset)->isEnabled());
        for (int c = 0; c < cal::kAiColumnCount; ++c)
            EXPECT_EQ(page->cell(k, static_cast<cal::AiColumn>(c))->text().toStdString(),
                      expected[c]);
    }
}

// With the voltage type chosen, a checked channel box gives its row the voltage defaults 0, 10, 0,
// 11 and an unchecked one the current defaults 4, 20, 3.5, 22.5. The type choice itself leaves all
// boxes clear, so the rows start with the current defaults even under type 1.
TEST_F(CalibrationPagesTest, AiChannelBoxChoosesTheDefaultsOfItsOwnRowOnly) {
    AiCalibrationPage* page = ai();
    page->voltageTypeButton()->click();
    EXPECT_EQ(page->channelType(), 1);
    for (int k = 0; k < AiCalibrationPage::kChannels; ++k) EXPECT_TRUE(page->channelBox(k)->isEnabled());

    // A typed value in another row shows whether a box click touches more than its own row. It has
    // to survive the clicks on box 3 and go only with the type choice further down.
    page->cell(5, cal::kAiCalLower)->setText("7.7");
    page->channelBox(2)->click();
    auto lastFour = [&](int k) {
        return QStringList{
            page->cell(k, cal::kAiCalLower)->text(), page->cell(k, cal::kAiCalUpper)->text(),
            page->cell(k, cal::kAiInputLower)->text(), page->cell(k, cal::kAiInputUpper)->text()};
    };
    EXPECT_EQ(lastFour(2), (QStringList{"0", "10", "0", "11"}));
    EXPECT_EQ(page->cell(5, cal::kAiCalLower)->text(), "7.7") << "other rows stay";
    page->channelBox(2)->click();
    EXPECT_EQ(lastFour(2), (QStringList{"4", "20", "3.5", "22.5"}));

    // Choosing a type again, even the same one, resets every row and clears every box.
    page->channelBox(4)->click();
    // The voltage button is already checked, so its state does not change with this click. The
    // reset therefore has to follow the click itself and not a change of the checked state.
    page->voltageTypeButton()->click();
    EXPECT_FALSE(page->channelBox(4)->isChecked());
    EXPECT_EQ(lastFour(4), (QStringList{"4", "20", "3.5", "22.5"}));
    EXPECT_EQ(page->cell(5, cal::kAiCalLower)->text(), "4");
    page->currentTypeButton()->click();
    EXPECT_EQ(page->channelType(), 0);
    EXPECT_FALSE(page->channelBox(0)->isEnabled());
}

// Two properties of the offset column are kept apart here: whether it can be edited, which the box
// decides, and what it holds, which the box never changes. On the AO page a click on the box does
// clear the texts.
TEST_F(CalibrationPagesTest, AiOffsetBoxOnlyEnablesTheColumnAndKeepsItsTexts) {
    AiCalibrationPage* page = ai();
    page->offsetBox()->click();
    page->cell(1, cal::kAiOffset)->setText("12");
    for (int k = 0; k < AiCalibrationPage::kChannels; ++k)
        EXPECT_TRUE(page->cell(k, cal::kAiOffset)->isEnabled());
    page->offsetBox()->click();
    EXPECT_FALSE(page->cell(1, cal::kAiOffset)->isEnabled());
    EXPECT_EQ(page->cell(1, cal::kAiOffset)->text(), "12");
    // A disabled offset still counts when the block is written.
    page->cell(1, cal::kAiRawLower)->setText("100");
    // readFields carries the cell texts into the block; the block is looked at only after it. Row
    // 2 starts at byte 32 and its raw lower value lies at byte 8 of the row, so 100 + 12 is found
    // there as 112.
    page->readFields();
    EXPECT_EQ(kl::getU16le(page->block(), 32 + 8), 112);

    // A type choice puts "0" back into every offset but leaves the box and the column's
    // enabled state as they were.
    page->offsetBox()->click();
    page->cell(6, cal::kAiOffset)->setText("-3");
    page->voltageTypeButton()->click();
    EXPECT_TRUE(page->offsetBox()->isChecked());
    for (int k = 0; k < AiCalibrationPage::kChannels; ++k) {
        EXPECT_EQ(page->cell(k, cal::kAiOffset)->text(), "0") << "row " << k + 1;
        EXPECT_TRUE(page->cell(k, cal::kAiOffset)->isEnabled()) << "row " << k + 1;
    }
}

// One raw read at a time: the other button is disabled while it runs, "停止" ends it, and both
// buttons show their captions again.
TEST_F(CalibrationPagesTest, AiRawReadButtonsRunOneReadAtATime) {
    AiCalibrationPage* page = ai();
    page->rawLowerButton()->click();
    EXPECT_EQ(page->rawLowerButton()->text(), "停止");
    EXPECT_FALSE(page->rawUpperButton()->isEnabled());
    EXPECT_TRUE(page->readingFlag());
    const auto& request = page->lastRequest().bytes;
    // A read carries no data: 8 head bytes and 2 CRC bytes.
    ASSERT_EQ(request.size(), 10u);
    EXPECT_EQ(request[3], 161);
    EXPECT_EQ(request[4], 1);
    EXPECT_EQ(request[7], 0);
    EXPECT_EQ(page->lastRequest().expectedAnswerLength, 26);
    // click() on a disabled button does nothing in Qt, so the caption has to stay as it was.
    page->rawUpperButton()->click();
    EXPECT_EQ(page->rawUpperButton()->text(), "读原始值上限") << "disabled while the lower runs";
    page->rawLowerButton()->click();
    EXPECT_EQ(page->rawLowerButton()->text(), "读原始值下限");
    EXPECT_TRUE(page->rawUpperButton()->isEnabled());
    // Ending the read on the page does not mean that its request has finished on the link. The
    // wait lets the refused transaction end, so that the second read starts with an idle engine.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !sheet_->deviceLink()->deviceLink().transactionEngine().busy(); }, 10'000));
    page->rawUpperButton()->click();
    EXPECT_EQ(page->rawUpperButton()->text(), "停止");
    EXPECT_FALSE(page->rawLowerButton()->isEnabled());
    page->rawUpperButton()->click();
    EXPECT_EQ(page->rawUpperButton()->text(), "读原始值上限");
    EXPECT_TRUE(page->rawLowerButton()->isEnabled());
}

// Replays the page's averaging with a window of its own and compares after every answer. The first
// answers give 1013, 1052 and 1020, so the cell goes from 1013 to 2065 / 2 = 1032 and then to 3085
// / 3 = 1028, with the fraction cut off.
TEST_F(CalibrationPagesTest, AiRawAnswersShowTheMeanOfAllSoFarThenOfTheLastTen) {
    AiCalibrationPage* page = ai();
    page->rawLowerButton()->click();
    std::deque<std::uint32_t> window;
    for (int i = 1; i <= 14; ++i) {
        // The remainder applies to 13 * i * i and not to the sum, so values lie between 1000 and
        // 1096. They jump up and down, which makes a window that is one reading too long or too
        // short show in the mean.
        const auto v = static_cast<std::uint16_t>(1000 + 13 * i * i % 97);
        std::array<std::uint16_t, 8> values{};
        // Each channel lies 1000 above the one before, so a value that lands in the wrong row is
        // seen. The largest possible value, 8096, fits 16 bits.
        for (int ch = 0; ch < 8; ++ch) values[ch] = static_cast<std::uint16_t>(v + 1000 * ch);
        page->onAnswer(rawAnswer(values), 26, "通讯正常");
        window.push_back(v);
        // From the 11th answer on the oldest reading leaves the window, and n stays at 10.
        if (window.size() > 10) window.pop_front();
        const auto sum = std::accumulate(window.begin(), window.end(), 0u);
        const auto n = static_cast<std::uint32_t>(window.size());
        for (int ch = 0; ch < 8; ++ch) {
            // The channel's constant shift enters the sum once per reading, so it is added n times
            // before the division. Integer division is applied to the whole sum, as a mean of
            // truncated parts could differ by one.
            EXPECT_EQ(page->cell(ch, cal::kAiRawLower)->text(),
                      QString::number((sum + 1000u * ch * n) / n))
                << "answer " << i << " channel " << ch + 1;
        }
        EXPECT_EQ(page->cell(0, cal::kAiRawUpper)->text(), "") << "upper stays";
    }
    EXPECT_EQ(page->indicator().statusText(), "通讯正常");
}

TEST_F(CalibrationPagesTest, AiMeansTruncateAndGoIntoTheColumnOfTheRunningRead) {
    AiCalibrationPage* page = ai();
    page->rawUpperButton()->click();
    ASSERT_EQ(page->rawUpperButton()->text(), "停止");
    // The three readings add up to 604, and 604 / 3 = 201.33 is shown as 201. The lower column
    // staying empty shows that the button which started the read picks the target column.
    for (std::uint16_t v : {std::uint16_t{200}, std::uint16_t{202}, std::uint16_t{202}})
        page->onAnswer(rawAnswer({v, v, v, v, v, v, v, v}), 26, "通讯正常");
    EXPECT_EQ(page->cell(0, cal::kAiRawUpper)->text(), "201");
    EXPECT_EQ(page->cell(7, cal::kAiRawUpper)->text(), "201");
    EXPECT_EQ(page->cell(0, cal::kAiRawLower)->text(), "");
}

// With a 16-bit sample count the 65 536th answer would bring the count back to 0: the mean would
// divide by zero or take a single slot. The page keeps reading with the mean of the last ten.
TEST_F(CalibrationPagesTest, AiRawReadThatOutlivesSixteenBitsOfAnswersKeepsACorrectMean) {
    AiCalibrationPage* page = ai();
    page->rawLowerButton()->click();
    std::deque<std::uint16_t> window;
    // Runs 25 answers past the 16-bit limit, so that the window at the end holds only readings
    // from after it.
    constexpr int kAnswers = 65536 + 25;
    for (int i = 0; i < kAnswers; ++i) {
        // The values stay between 20000 and 20999, and the product stays below the limit of a
        // 32-bit int: 65560 * 7919 is about 519 million.
        const auto v = static_cast<std::uint16_t>(20000 + (i * 7919) % 1000);
        // The last channel gets the mirror image of the others, 44536 to 45535. Ten such readings
        // add up to 10 * 65535 minus the sum of the first channel, which is where the 655350 below
        // comes from.
        page->onAnswer(rawAnswer({v, v, v, v, v, v, v, static_cast<std::uint16_t>(65535 - v)}), 26,
                       "通讯正常");
        window.push_back(v);
        if (window.size() > 10) window.pop_front();
        // Compares the answers 65531 to 65546, from shortly before the limit until the window has
        // been renewed after it. The first mismatch ends the test.
        if (i >= 65530 && i <= 65545) {
            // The start value 0u makes the sum an unsigned int. Ten readings of 20000 already give
            // 200000, which would not fit the 16-bit type of the elements.
            const auto sum = std::accumulate(window.begin(), window.end(), 0u);
            ASSERT_EQ(page->cell(0, cal::kAiRawLower)->text(), QString::number(sum / 10))
                << "answer " << i + 1;
            ASSERT_EQ(page->cell(7, cal::kAiRawLower)->text(),
                      QString::number((655350 - sum) / 10));
        }
    }
    const auto sum = std::accumulate(window.begin(), window.end(), 0u);
    EXPECT_EQ(page->cell(3, cal::kAiRawLower)->text(), QString::number(sum / 10));
    // The count must go on as 65561 and must not wrap to 25.
    EXPECT_EQ(page->sampleRing().samplesTaken(), static_cast<std::uint64_t>(kAnswers));
}

// Two conditions decide whether a FLASH answer reaches the cells: the reading flag must be set and
// the length must be exactly 266. The outcome text is not one of them; it only goes to the status
// line and, on a CRC error, leads to a question before the next write.
TEST_F(CalibrationPagesTest, AiTakesOnlyAnswersOfExactLengthWhileReading) {
    AiCalibrationPage* page = ai();
    cal::AiBlock block{};
    kl::putU16le(block, 2, 55);
    // As a float, 4.005 lies slightly above the decimal value, at about 4.0050001, so two decimals
    // show 4.01.
    kl::putF32le(block, 12, 4.005f);
    // Byte 10 of the last row, the raw upper value of channel 8. With the largest 16-bit number it
    // checks both the end of the block and that the value is read as unsigned.
    kl::putU16le(block, 32 * 7 + 10, 65535);

    // "初始化" (asked and confirmed) clears the reading flag: a FLASH block arriving then
    // changes nothing.
    EXPECT_TRUE(kestrix::testing::clickAnswering(page->initialiseButton()).asked);
    page->onAnswer(answerFrame(161, 3, 266, block), 266, "通讯正常");
    EXPECT_EQ(page->cell(0, cal::kAiDamping)->text(), "10");

    page->readFlashButton()->click();
    EXPECT_EQ(page->lastRequest().bytes[4], 3);
    EXPECT_EQ(page->lastRequest().expectedAnswerLength, 266);
    page->offsetBox()->click();
    // A typed offset must go back to "0" when the block is taken, while the column stays enabled,
    // as the checks after the full answer show.
    page->cell(0, cal::kAiOffset)->setText("9");
    // Short or long by one: only the status line and the indicator.
    const int before = page->indicator().position();
    page->onAnswer(answerFrame(161, 3, 265, block), 265, "超时");
    EXPECT_EQ(page->indicator().statusText(), "超时");
    // The indicator takes one step per answer and starts again after 8 positions, so the expected
    // position is wrapped too. It moves for a rejected answer as well, which shows that answers
    // still arrive.
    EXPECT_EQ(page->indicator().position(), (before + 1) % 8);
    EXPECT_EQ(page->cell(0, cal::kAiDamping)->text(), "10");
    // A full answer is taken whatever its outcome text.
    page->onAnswer(answerFrame(161, 3, 266, block), 266, "CRC 校验错误");
    EXPECT_EQ(page->indicator().statusText(), "CRC 校验错误");
    EXPECT_EQ(page->cell(0, cal::kAiDamping)->text(), "55");
    EXPECT_EQ(page->cell(0, cal::kAiCalLower)->text(), "4.01");
    EXPECT_EQ(page->cell(7, cal::kAiRawUpper)->text(), "65535");
    EXPECT_EQ(page->cell(0, cal::kAiOffset)->text(), "0");
    EXPECT_TRUE(page->cell(0, cal::kAiOffset)->isEnabled());

    // The cells came with a CRC error: "存入FLASH" asks first. After it the 10-byte
    // acknowledgement changes only the status line, which says what was done.
    page->cell(0, cal::kAiDamping)->setText("77");
    EXPECT_TRUE(kestrix::testing::clickAnswering(page->writeFlashButton()).asked);
    EXPECT_FALSE(page->readingFlag());
    // The outcome text passed in says nothing about writing. The page adds the second half of the
    // status itself, from the kind of request it is waiting on.
    page->onAnswer(answerFrame(161, 4, 10), 10, "通讯正常");
    EXPECT_EQ(page->cell(0, cal::kAiDamping)->text(), "77");
    EXPECT_EQ(page->indicator().statusText(), "通讯正常, 已写入FLASH");
}

// Offsets are added to the raw values modulo 65536. Row 1 gives 1000 + 5 = 1005 and 65534 + 5 =
// 65539, which wraps to 3; row 2 gives 995 and 65529. In the frame a value lies at 8 head bytes +
// 32 per row + its place in the row.
TEST_F(CalibrationPagesTest, AiWriteRequestCarriesTheBlockWithOffsetsAndLengthByteZero) {
    AiCalibrationPage* page = ai();
    page->offsetBox()->click();
    page->cell(0, cal::kAiOffset)->setText("5");
    page->cell(0, cal::kAiRawLower)->setText("1000");
    page->cell(0, cal::kAiRawUpper)->setText("65534");
    page->cell(1, cal::kAiOffset)->setText("-5");
    page->cell(1, cal::kAiRawLower)->setText("1000");
    page->cell(1, cal::kAiRawUpper)->setText("65534");
    page->cell(2, cal::kAiStandardLower)->setText("65535");
    // One empty cell is enough to stop the write, and the raw cells of the untouched rows start
    // out empty.
    fillEmptyCells(page);
    page->writeFlashButton()->click();
    const auto& r = page->lastRequest().bytes;
    ASSERT_EQ(r.size(), 266u);
    EXPECT_EQ(r[3], 161);
    EXPECT_EQ(r[4], 4);
    EXPECT_EQ(r[7], 0) << "length byte 0 also with data";
    EXPECT_TRUE(kl::answerIsSound(r)) << "CRC over the first 264 bytes";
    EXPECT_EQ(kl::getU16le(r, 8 + 8), 1005);
    EXPECT_EQ(kl::getU16le(r, 8 + 10), 3);
    EXPECT_EQ(kl::getU16le(r, 8 + 32 + 8), 995);
    EXPECT_EQ(kl::getU16le(r, 8 + 32 + 10), 65529);
    EXPECT_EQ(kl::getU16le(r, 8 + 64 + 4), 65535);
}

// Each refused text of an AI or AO cell: "存入FLASH" sends nothing and names the cell.
TEST_F(CalibrationPagesTest, CalibrationCellsAreCheckedBeforeAFlashWrite) {
    // Channels count from 0 here and from 1 in the status text, so channel 1 is reported as 偏移 2.
    // The cases cover range, decimal comma, non-finite, empty and malformed text, and a number
    // beyond the largest float, about 3.4e38.
    struct Case {
        bool aiPage;
        int channel, column;
        const char* text;
        const char* status;
    } cases[] = {
        {true, 0, cal::kAiDamping, "70000", "阻尼时间 1: 超出范围 0–65535"},
        {true, 1, cal::kAiOffset, "70000", "偏移 2: 超出范围 -65535–65535"},
        {true, 2, cal::kAiCalLower, "1,5", "标定n0 3: 小数点应为\".\", 不是\",\""},
        {true, 7, cal::kAiInputUpper, "inf", "输入a1 8: 不是数字"},
        {true, 4, cal::kAiRawLower, "", "原始a0 5: 不是数字"},
        {false, 0, cal::kAoStandardUpper, "-1", "标准n1 1: 超出范围 0–65535"},
        {false, 3, cal::kAoCalUpper, "1e39", "标定n1 4: 超出单精度浮点数范围"},
        {false, 2, cal::kAoOffset, "0.5.1", "偏移 3: 不是数字"},
    };
    for (const Case& c : cases) {
        kestrix::pages::CalibrationPage* page = c.aiPage ? static_cast<kestrix::pages::CalibrationPage*>(ai()) : ao();
        // Makes the rest of the page acceptable first, so that the cell under test is the only one
        // that can be refused and named.
        fillEmptyCells(page);
        QLineEdit* cell = c.aiPage ? ai()->cell(c.channel, static_cast<cal::AiColumn>(c.column))
                                   : ao()->cell(c.channel, static_cast<cal::AoColumn>(c.column));
        const QString before = cell->text();
        cell->setText(QString::fromUtf8(c.text));
        // A copy, because the click could replace the stored request and a reference would then
        // compare the new bytes with themselves.
        const std::vector<std::uint8_t> sentBefore = page->lastRequest().bytes;
        (c.aiPage ? ai()->writeFlashButton() : ao()->writeFlashButton())->click();
        EXPECT_EQ(page->lastRequest().bytes, sentBefore) << c.status << ": nothing sent";
        EXPECT_EQ(page->indicator().statusText(), QString::fromUtf8(c.status));
        EXPECT_TRUE(kestrix::pages::CellMark::of(cell)->refused()) << c.status;
        // Puts the accepted text back so that the next case on this page starts without a bad
        // cell. The refused mark has to go with the text change alone, without another write
        // attempt.
        cell->setText(before);
        EXPECT_FALSE(kestrix::pages::CellMark::of(cell)->refused()) << c.status;
    }
}

// The FLASH block's cells: unverified after a CRC error until a sound answer, a write of them
// asks; "初始化" asks on every calibration page, naming it and the module address.
TEST_F(CalibrationPagesTest, CalibrationPagesMarkSuspectCellsAndAskBeforeTheyReplaceValues) {
    // A recognisable address for the "地址 7" that the questions must contain further down.
    sheet_->linkSettings().moduleAddress = 7;
    cal::AoBlock block{};
    kl::putU16le(block, 4, 4321);
    AoCalibrationPage* page = ao();
    page->readFlashButton()->click();
    // The answer has its full length, so its values are shown in spite of the CRC error, but the
    // cells are marked unverified. That mark is what makes the write ask.
    page->onAnswer(answerFrame(166, 3, 138, block), 138, "CRC 校验错误");
    QLineEdit* cell = page->cell(0, cal::kAoStandardLower);
    EXPECT_EQ(cell->text(), "4321");
    EXPECT_TRUE(kestrix::pages::CellMark::of(cell)->unverified());
    const std::vector<std::uint8_t> before = page->lastRequest().bytes;
    const auto no = kestrix::testing::clickAnswering(page->writeFlashButton(), QMessageBox::NoRole);
    EXPECT_TRUE(no.asked);
    // Pressing Enter on the question must not send the doubtful values, so No has to be the
    // default.
    EXPECT_EQ(no.defaultButton, QMessageBox::No);
    EXPECT_EQ(page->lastRequest().bytes, before) << "No sends nothing";
    // The same block with a good outcome clears the mark, although no text changes. The next write
    // then goes out without a question.
    page->readFlashButton()->click();
    page->onAnswer(answerFrame(166, 3, 138, block), 138, "通讯正常");
    EXPECT_FALSE(kestrix::pages::CellMark::of(cell)->unverified());
    EXPECT_FALSE(kestrix::testing::clickAnswering(page->writeFlashButton(), QMessageBox::NoRole).asked);

    struct Init {
        kestrix::pages::CalibrationPage* page;
        QPushButton* button;
    } inits[] = {{ai(), ai()->initialiseButton()}, {ao(), ao()->initialiseButton()},
                 {meter(), meter()->initialiseButton()}};
    for (const Init& i : inits) {
        const std::vector<std::uint8_t> was = i.page->lastRequest().bytes;
        const auto asked = kestrix::testing::clickAnswering(i.button, QMessageBox::NoRole);
        EXPECT_TRUE(asked.asked) << i.page->caption().toStdString();
        EXPECT_TRUE(asked.text.contains(i.page->caption())) << asked.text.toStdString();
        EXPECT_TRUE(asked.text.contains(QStringLiteral("地址 7"))) << asked.text.toStdString();
        EXPECT_EQ(i.page->lastRequest().bytes, was) << "No sends nothing";
        kestrix::testing::clickAnswering(i.button, QMessageBox::YesRole);
        // at() is used because a page that has not sent anything has an empty request: if the
        // confirmed click built none, at() throws and the test fails instead of reading outside
        // the vector.
        EXPECT_EQ(i.page->lastRequest().bytes.at(4), 5) << i.page->caption().toStdString();
    }
}

// Typed cells are changed until the FLASH block replaces them; the sheet names the page when
// it is closed with them.
TEST_F(CalibrationPagesTest, CalibrationChangesShowAndCount) {
    AiCalibrationPage* page = ai();
    EXPECT_FALSE(page->hasUnwrittenChanges()) << "the defaults are not changes";
    QLineEdit* cell = page->cell(3, cal::kAiStandardUpper);
    cell->setText("40000");
    EXPECT_TRUE(cell->font().bold());
    EXPECT_TRUE(page->hasUnwrittenChanges());
    EXPECT_EQ(sheet_->pagesWithUnwrittenChanges(), QStringList{"AI标定"});
    cal::AiBlock block{};
    page->readFlashButton()->click();
    page->onAnswer(answerFrame(161, 3, 266, block), 266, "通讯正常");
    EXPECT_FALSE(cell->font().bold());
    EXPECT_TRUE(sheet_->pagesWithUnwrittenChanges().isEmpty());
    // The mask drops the vertical alignment bits, which would otherwise make the comparison fail.
    EXPECT_EQ(cell->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight) << "numbers right";
}

// ---------------------------------------------------------------------------------------------
// AO标定

TEST_F(CalibrationPagesTest, AoOpensWithDefaultsAndDefaultButtonRestoresThem) {
    AoCalibrationPage* page = ao();
    // Used for the opening state and again after the defaults button, so both must match in full,
    // including the unchecked offset box and the disabled offset column. A type choice on the AI
    // page, by contrast, leaves its offset box alone.
    auto expectDefaults = [&] {
        EXPECT_FALSE(page->offsetBox()->isChecked());
        const cal::AoRow expected = cal::aoDefaultRow();
        for (int k = 0; k < AoCalibrationPage::kChannels; ++k) {
            for (int c = 0; c < cal::kAoColumnCount; ++c)
                EXPECT_EQ(page->cell(k, static_cast<cal::AoColumn>(c))->text().toStdString(),
                          expected[c]);
            EXPECT_FALSE(page->cell(k, cal::kAoOffset)->isEnabled());
        }
    };
    expectDefaults();
    page->offsetBox()->click();
    page->cell(2, cal::kAoOffset)->setText("1.5");
    page->cell(1, cal::kAoRawLower)->setText("1");
    page->defaultsButton()->click();
    expectDefaults();
}

// Unlike on the AI page, both checking and unchecking the box put "0" into the whole column.
TEST_F(CalibrationPagesTest, AoEveryClickOnOffsetSetsAllOffsetsToZero) {
    AoCalibrationPage* page = ao();
    page->offsetBox()->click();
    for (int k = 0; k < AoCalibrationPage::kChannels; ++k) {
        EXPECT_TRUE(page->cell(k, cal::kAoOffset)->isEnabled());
        page->cell(k, cal::kAoOffset)->setText("2.5");
    }
    page->offsetBox()->click();
    for (int k = 0; k < AoCalibrationPage::kChannels; ++k) {
        EXPECT_FALSE(page->cell(k, cal::kAoOffset)->isEnabled());
        EXPECT_EQ(page->cell(k, cal::kAoOffset)->text(), "0");
    }
    // setText also works on a disabled cell. That gives the next click, which checks the box, a
    // text to clear.
    page->cell(0, cal::kAoOffset)->setText("2.5");
    page->offsetBox()->click();
    EXPECT_EQ(page->cell(0, cal::kAoOffset)->text(), "0");
}

TEST_F(CalibrationPagesTest, AoRawWriteRequestIsEighteenBytesFromOneColumn) {
    AoCalibrationPage* page = ao();
    // The offset of 9 is there to be ignored: a raw write sends 65000 and not 65009.
    page->offsetBox()->click();
    page->cell(0, cal::kAoOffset)->setText("9");
    page->rawUpperButton()->click();
    const auto& r = page->lastRequest().bytes;
    ASSERT_EQ(r.size(), 18u);
    EXPECT_EQ(r[3], 166);
    EXPECT_EQ(r[4], 2);
    EXPECT_EQ(r[7], 0);
    for (int k = 0; k < 4; ++k) {
        // E8 FD is 65000 in little-endian order, the default of the raw upper column. Four such
        // values between head and CRC make the 18 bytes: 8 + 4 * 2 + 2.
        EXPECT_EQ(r[8 + 2 * k], 0xE8);
        EXPECT_EQ(r[9 + 2 * k], 0xFD);
    }
    // Beyond 16 bits nothing goes out; the first bad cell is named.
    page->cell(0, cal::kAoRawLower)->setText("-1");
    page->cell(1, cal::kAoRawLower)->setText("65536");
    page->rawLowerButton()->click();
    EXPECT_EQ(page->lastRequest().bytes[8], 0xE8) << "still the upper write";
    EXPECT_EQ(page->indicator().statusText(), "原始a0 1: 超出范围 0–65535");
    EXPECT_TRUE(kestrix::pages::CellMark::of(page->cell(1, cal::kAoRawLower))->refused());
    // The limits 65535 and 0 themselves are accepted. Channel 3 was not touched and still sends
    // its default of 13000.
    page->cell(0, cal::kAoRawLower)->setText("65535");
    page->cell(1, cal::kAoRawLower)->setText("0");
    page->rawLowerButton()->click();
    EXPECT_EQ(kl::getU16le(page->lastRequest().bytes, 8), 65535);
    EXPECT_EQ(kl::getU16le(page->lastRequest().bytes, 10), 0);
    EXPECT_EQ(kl::getU16le(page->lastRequest().bytes, 12), 13000);
}

// The AO counterpart of the length and flag test. Values go into row 2, which starts at byte 32,
// with the standard lower value at byte 4 of the row and the calibration lower value at byte 12.
TEST_F(CalibrationPagesTest, AoFlashAnswerOnlyWhenReadingAndOfExactLength) {
    AoCalibrationPage* page = ao();
    cal::AoBlock block{};
    kl::putU16le(block, 32 + 4, 1234);
    kl::putF32le(block, 32 + 12, 4.5f);
    page->offsetBox()->click();
    page->cell(1, cal::kAoOffset)->setText("0.5");

    page->rawLowerButton()->click();  // clears the reading flag
    page->onAnswer(answerFrame(166, 3, 138, block), 138, "通讯正常");
    EXPECT_EQ(page->cell(1, cal::kAoStandardLower)->text(), "10000");

    // Sets the reading flag that the raw write cleared; without it the two answers that follow
    // would be turned away for the wrong reason.
    page->readFlashButton()->click();
    EXPECT_EQ(page->lastRequest().expectedAnswerLength, 138);
    page->onAnswer(answerFrame(166, 3, 137, block), 137, "超时");
    EXPECT_EQ(page->cell(1, cal::kAoStandardLower)->text(), "10000");
    EXPECT_EQ(page->indicator().statusText(), "超时");
    page->onAnswer(answerFrame(166, 3, 138, block), 138, "通讯正常");
    EXPECT_EQ(page->cell(1, cal::kAoStandardLower)->text(), "1234");
    EXPECT_EQ(page->cell(1, cal::kAoCalLower)->text(), "4.50");
    EXPECT_EQ(page->cell(1, cal::kAoOffset)->text(), "0");
    EXPECT_TRUE(page->cell(1, cal::kAoOffset)->isEnabled()) << "enabled state stays";
}

TEST_F(CalibrationPagesTest, AoFlashWriteAddsTheOffsetToBothCalibrationValues) {
    AoCalibrationPage* page = ao();
    page->offsetBox()->click();
    page->cell(0, cal::kAoOffset)->setText("0.5");
    page->cell(0, cal::kAoCalLower)->setText("4");
    page->cell(0, cal::kAoCalUpper)->setText("0");
    fillEmptyCells(page);
    page->writeFlashButton()->click();
    const auto& r = page->lastRequest().bytes;
    ASSERT_EQ(r.size(), 138u);
    EXPECT_EQ(r[4], 4);
    EXPECT_EQ(r[7], 0);
    EXPECT_TRUE(kl::answerIsSound(r));
    // The sums 4 + 0.5 and 0 + 0.5 have exact float values, so they can be compared without a
    // tolerance. A calibration value of 0 gets the offset like any other.
    EXPECT_EQ(kl::getF32le(r, 8 + 12), 4.5f);
    EXPECT_EQ(kl::getF32le(r, 8 + 16), 0.5f) << "标定n1 0 plus the offset";
    EXPECT_EQ(kl::getU16le(r, 8 + 8), 13000) << "raw values carry no offset";
}

// Every button but "从FLASH读取" clears the reading flag: neither its own 10-byte answer nor a
// late block answer changes the grid afterwards.
TEST_F(CalibrationPagesTest, AoButtonsOtherThanTheFlashReadLeaveTheGridToTheirAnswers) {
    AoCalibrationPage* page = ao();
    // Per button: the command byte, the length of its request and the status after its
    // acknowledgement. Both raw buttons share command 2, as they differ only in the column they
    // take the values from.
    struct Case {
        QPushButton* button;
        std::uint8_t command;
        std::size_t length;
        const char* status;
    } cases[] = {
        {page->initialiseButton(), 5, 10, "通讯正常, 已初始化"},
        {page->rawLowerButton(), 2, 18, "通讯正常, 已写入"},
        {page->rawUpperButton(), 2, 18, "通讯正常, 已写入"},
        {page->writeFlashButton(), 4, 138, "通讯正常, 已写入FLASH"},
    };
    // The raw writes and the FLASH write check their cells, and an empty one would keep the
    // request from being built.
    fillEmptyCells(page);
    cal::AoBlock block{};
    kl::putU16le(block, 4, 4321);
    for (const Case& c : cases) {
        const QString caption = c.button->text();
        // Sets the flag again in every pass, so that each button is shown to clear it by itself.
        page->readFlashButton()->click();
        ASSERT_TRUE(page->readingFlag());
        kestrix::testing::clickAnswering(c.button);  // "初始化" asks
        EXPECT_FALSE(page->readingFlag()) << caption.toStdString();
        const auto& r = page->lastRequest().bytes;
        ASSERT_EQ(r.size(), c.length) << caption.toStdString();
        EXPECT_EQ(r[3], 166);
        EXPECT_EQ(r[4], c.command) << caption.toStdString();
        EXPECT_EQ(r[7], 0);
        EXPECT_EQ(page->lastRequest().expectedAnswerLength, 10);
        page->onAnswer(answerFrame(166, c.command, 10), 10, "通讯正常");
        EXPECT_EQ(page->indicator().statusText(), c.status);
        // Plays a block answer that arrives late, after the acknowledgement. The acknowledgement
        // has used up the "what was done" text, so the status is the bare outcome this time, and
        // the cell keeps its default.
        page->onAnswer(answerFrame(166, 3, 138, block), 138, "通讯正常");
        EXPECT_EQ(page->cell(0, cal::kAoStandardLower)->text(), "10000") << caption.toStdString();
        EXPECT_EQ(page->indicator().statusText(), "通讯正常") << "an answer not asked for";
    }
}

// ---------------------------------------------------------------------------------------------
// 电表标定

TEST_F(CalibrationPagesTest, MeterPowerFactorRowAppearsWithExternalCalibration) {
    MeterCalibrationPage* page = meter();
    EXPECT_FALSE(page->externalBox()->isChecked());
    // isHidden tells whether the widget itself was hidden. isVisible would not do here, as it is
    // false for every widget of a page that is not on screen.
    EXPECT_TRUE(page->powerFactorButton()->isHidden());
    for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(page->referenceEdit(MeterCalibrationPage::kRefPowerFactor, p)->isHidden());
    EXPECT_FALSE(page->uipButton()->isHidden());

    page->externalBox()->click();
    EXPECT_FALSE(page->powerFactorButton()->isHidden());
    // The text must survive hiding the row, so switching the box off and on loses no typed
    // reference.
    page->referenceEdit(MeterCalibrationPage::kRefPowerFactor, 1)->setText("0.8");
    page->externalBox()->click();
    EXPECT_TRUE(page->referenceEdit(MeterCalibrationPage::kRefPowerFactor, 1)->isHidden());
    page->externalBox()->click();
    EXPECT_EQ(page->referenceEdit(MeterCalibrationPage::kRefPowerFactor, 1)->text(), "0.8");
}

TEST_F(CalibrationPagesTest, MeterReferenceRequests) {
    MeterCalibrationPage* page = meter();
    // Empty references would calibrate the meter to 0: nothing goes out, the first is named.
    page->uipButton()->click();
    EXPECT_TRUE(page->lastRequest().bytes.empty());
    EXPECT_EQ(page->indicator().statusText(), "电流(A) A相: 不是数字");
    // Focus can be tested only on a page that is on screen; otherwise the second half lets the
    // check pass.
    EXPECT_TRUE(page->referenceEdit(MeterCalibrationPage::kRefCurrent, 0)->hasFocus() ||
                !page->isVisible());
    // Below the normal range of a float, which ends near 1.2e-38. Current A is still empty and is
    // named first, so this text is reported only after the empty cells have been filled.
    page->referenceEdit(MeterCalibrationPage::kRefVoltage, 1)->setText("1e-40");
    page->uipButton()->click();
    EXPECT_TRUE(page->lastRequest().bytes.empty());
    fillEmptyCells(page);
    page->uipButton()->click();
    EXPECT_TRUE(page->lastRequest().bytes.empty());
    EXPECT_EQ(page->indicator().statusText(), "电压(U) B相: 太接近0, 单精度浮点数无法表示");
    page->referenceEdit(MeterCalibrationPage::kRefVoltage, 1)->setText("0");
    page->uipButton()->click();
    // A copy, which is assigned again after each later click. The frame holds nine floats, three
    // rows of three phases: 8 + 36 + 2 = 46 bytes.
    auto r = page->lastRequest().bytes;
    ASSERT_EQ(r.size(), 46u);
    EXPECT_EQ(r[3], 169);
    EXPECT_EQ(r[4], 2);
    EXPECT_EQ(r[7], 0);
    EXPECT_TRUE(std::all_of(r.begin() + 8, r.begin() + 44, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(kl::answerIsSound(r));

    page->referenceEdit(MeterCalibrationPage::kRefVoltage, 2)->setText("230.5");
    page->referenceEdit(MeterCalibrationPage::kRefActivePower, 0)->setText("1e3");
    page->uipButton()->click();
    r = page->lastRequest().bytes;
    // The floats go row by row: index = 3 * row + phase. Voltage C is 3 * 1 + 2 = 5 and active
    // power A is 3 * 2 + 0 = 6.
    EXPECT_EQ(kl::getF32le(r, 8 + 4 * 5), 230.5f);
    EXPECT_EQ(kl::getF32le(r, 8 + 4 * 6), 1000.0f);

    page->externalBox()->click();
    page->referenceEdit(MeterCalibrationPage::kRefPowerFactor, 2)->setText("0.5");
    page->powerFactorButton()->click();
    r = page->lastRequest().bytes;
    // Three floats between head and CRC: 8 + 12 + 2. Phase C is the third, at byte 16. Phase A has
    // the "0" that fillEmptyCells gave it while the row was still hidden.
    ASSERT_EQ(r.size(), 22u);
    EXPECT_EQ(r[4], 4);
    EXPECT_EQ(kl::getF32le(r, 8), 0.0f);
    EXPECT_EQ(kl::getF32le(r, 16), 0.5f);
    EXPECT_TRUE(kl::answerIsSound(r));
}

TEST_F(CalibrationPagesTest, MeterPhaseLossCellsFollowTheMask) {
    MeterCalibrationPage* page = meter();
    page->meterReadButton()->click();
    EXPECT_EQ(page->meterReadButton()->text(), "停止");
    EXPECT_EQ(page->lastRequest().bytes[4], 3);
    EXPECT_EQ(page->lastRequest().expectedAnswerLength, 138);
    const QString ok = "正常", lost = "断相";
    // Bit 0 stands for phase A, bit 1 for B and bit 2 for C, so 5 means A and C. Values outside 0
    // to 7 show no loss at all: with -1 the low three bits are set, yet all cells read normal, so
    // testing the bits alone would not be enough.
    struct Case {
        std::int32_t mask;
        QStringList cells;
    } cases[] = {
        {0, {ok, ok, ok}},   {1, {lost, ok, ok}},   {2, {ok, lost, ok}},   {3, {lost, lost, ok}},
        {4, {ok, ok, lost}}, {5, {lost, ok, lost}}, {6, {ok, lost, lost}}, {7, {lost, lost, lost}},
        {8, {ok, ok, ok}},   {-1, {ok, ok, ok}},
    };
    for (const Case& c : cases) {
        // Start from the opposite so that each case shows its own effect.
        std::array<std::uint8_t, cal::kMeterRecordBytes> record{};
        kl::putI32le(record, cal::kMeterPhaseLossOffset, 7);
        page->onAnswer(meterAnswer(record), 138, "通讯正常");
        kl::putI32le(record, cal::kMeterPhaseLossOffset, c.mask);
        page->onAnswer(meterAnswer(record), 138, "通讯正常");
        QStringList shown;
        for (MeterColumn col : {MeterColumn::A, MeterColumn::B, MeterColumn::C})
            shown << page->displayCell(MeterRow::PhaseLoss, col)->text();
        EXPECT_EQ(shown, c.cells) << "mask " << c.mask;
    }
    page->meterReadButton()->click();
    EXPECT_EQ(page->meterReadButton()->text(), "读取电表值");
}

TEST_F(CalibrationPagesTest, MeterShortAnswerChangesOnlyTheStatusLine) {
    MeterCalibrationPage* page = meter();
    page->meterReadButton()->click();
    std::array<std::uint8_t, cal::kMeterRecordBytes> record{};
    // Byte 0 is the current of phase A and byte 36 the frequency. The first answer is taken in
    // full, so the later ones have known texts to leave unchanged.
    kl::putF32le(record, 0, 1.5f);
    kl::putF32le(record, 36, 50.0f);
    page->onAnswer(meterAnswer(record), 138, "通讯正常");
    EXPECT_EQ(page->displayCell(MeterRow::Current, MeterColumn::A)->text(), "1.500000");
    EXPECT_EQ(page->displayCell(MeterRow::Frequency, MeterColumn::A)->text(), "50.000000");

    // Changes a value and the phase loss mask, so that both kinds of cell would show it if the
    // short answer were taken.
    kl::putF32le(record, 0, 9.25f);
    kl::putI32le(record, cal::kMeterPhaseLossOffset, 7);
    const int before = page->indicator().position();
    page->onAnswer(meterAnswer(record, 137), 137, "超时");
    EXPECT_EQ(page->indicator().statusText(), "超时");
    EXPECT_EQ(page->indicator().position(), (before + 1) % 8);
    EXPECT_EQ(page->displayCell(MeterRow::Current, MeterColumn::A)->text(), "1.500000");
    EXPECT_EQ(page->displayCell(MeterRow::PhaseLoss, MeterColumn::A)->text(), "正常");
    // An answer said to be 138 long whose bytes are fewer is not taken either.
    auto cut = meterAnswer(record);
    // The length argument and the vector are separate, so the page has to check both. Trusting the
    // 138 alone would mean reading past the 100 bytes that are there.
    cut.resize(100);
    page->onAnswer(cut, 138, "通讯正常");
    EXPECT_EQ(page->displayCell(MeterRow::Current, MeterColumn::A)->text(), "1.500000");

    // "校UIP" clears the reading flag: the running read only moves the status line.
    fillEmptyCells(page);
    page->uipButton()->click();
    page->onAnswer(meterAnswer(record), 138, "通讯正常");
    EXPECT_EQ(page->displayCell(MeterRow::Current, MeterColumn::A)->text(), "1.500000");
    // The flag and the running read are independent: the read goes on and its button still offers
    // to stop it, only the display no longer follows.
    EXPECT_EQ(page->meterReadButton()->text(), "停止");
}

// Each of the three sending buttons clears the reading flag with its own request; the meter
// read's answers then reach only the status line until "读取电表值" is clicked again.
TEST_F(CalibrationPagesTest, MeterSendingButtonsClearTheReadingFlag) {
    MeterCalibrationPage* page = meter();
    page->externalBox()->click();
    fillEmptyCells(page);
    struct Case {
        QPushButton* button;
        std::uint8_t command;
        std::size_t length;
    } cases[] = {
        {page->initialiseButton(), 5, 10},
        {page->uipButton(), 2, 46},
        {page->powerFactorButton(), 4, 22},
    };
    std::array<std::uint8_t, cal::kMeterRecordBytes> record{};
    // Grows by 1 per pass, so each pass first has to show a new value. That proves the meter
    // read's answers are taken again before the next button turns them off.
    float current = 1.0f;
    for (const Case& c : cases) {
        const std::string caption = c.button->text().toStdString();
        page->meterReadButton()->click();  // "读取电表值" or "停止": the flag is set either way
        ASSERT_TRUE(page->readingFlag());
        kl::putF32le(record, 0, current);
        page->onAnswer(meterAnswer(record), 138, "通讯正常");
        const QString shown = page->displayCell(MeterRow::Current, MeterColumn::A)->text();
        EXPECT_EQ(shown, QString::number(current, 'f', 6));
        kestrix::testing::clickAnswering(c.button);  // "初始化" asks
        EXPECT_FALSE(page->readingFlag()) << caption;
        const auto& r = page->lastRequest().bytes;
        ASSERT_EQ(r.size(), c.length) << caption;
        EXPECT_EQ(r[3], 169);
        EXPECT_EQ(r[4], c.command) << caption;
        EXPECT_EQ(r[7], 0);
        EXPECT_EQ(page->lastRequest().expectedAnswerLength, 10);
        // Half a unit away from what is shown, so that an answer taken by mistake would change the
        // text.
        kl::putF32le(record, 0, current + 0.5f);
        page->onAnswer(meterAnswer(record), 138, "CRC 校验错误");
        EXPECT_EQ(page->displayCell(MeterRow::Current, MeterColumn::A)->text(), shown) << caption;
        EXPECT_EQ(page->indicator().statusText(), "CRC 校验错误");
        current += 1.0f;
    }
}

// Every float of the record reaches a display cell of its own; none is lost to a missing cell.
TEST_F(CalibrationPagesTest, MeterAnswerFillsAllThirtyOneValueCells) {
    MeterCalibrationPage* page = meter();
    page->meterReadButton()->click();
    std::array<std::uint8_t, cal::kMeterRecordBytes> record{};
    // Each field gets its own record offset plus 0.25, so a value that ends up in the wrong cell
    // is recognised by its number. A field at offset 36 must show 36.250000. The quarter is exact
    // in a float, so the six decimals carry no rounding.
    for (const cal::MeterField& f : cal::meterFloatFields())
        kl::putF32le(record, f.offset, static_cast<float>(f.offset) + 0.25f);
    page->onAnswer(meterAnswer(record), 138, "通讯正常");
    for (const cal::MeterField& f : cal::meterFloatFields()) {
        // A field without a cell gives a null pointer here, and the ASSERT ends the test before it
        // is used.
        QLineEdit* cell = page->displayCell(f.row, f.column);
        ASSERT_NE(cell, nullptr) << "offset " << f.offset;
        EXPECT_EQ(cell->text(), QString::number(static_cast<double>(f.offset) + 0.25, 'f', 6))
            << "offset " << f.offset;
    }
}

TEST_F(CalibrationPagesTest, FocusFollowsReadingOrderAndEveryControlHasAName) {
    for (int index : {kAoPageIndex, kAiPageIndex, kMeterPageIndex}) {
        QWidget* page = sheet_->builtPage(index);
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // Checks the widgets a user can operate. QAbstractButton covers push buttons, check
            // boxes and radio buttons.
            if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
            EXPECT_FALSE(kestrix::testing::spokenName(w).isEmpty())
                << index << " " << w->metaObject()->className();
        }
    }
    AiCalibrationPage* page = ai();
    // The chain runs row by row: channel box, the cells from the damping time to the offset, then
    // the box of the next channel. The links checked are the entry into the first row, its start,
    // its end, and two pairs of buttons.
    EXPECT_EQ(page->offsetBox()->nextInFocusChain(), page->channelBox(0));
    EXPECT_EQ(page->channelBox(0)->nextInFocusChain(), page->cell(0, cal::kAiDamping));
    EXPECT_EQ(page->cell(0, cal::kAiOffset)->nextInFocusChain(), page->channelBox(1));
    EXPECT_EQ(page->voltageTypeButton()->nextInFocusChain(), page->initialiseButton());
    EXPECT_EQ(page->rawLowerButton()->nextInFocusChain(), page->rawUpperButton());
}

// ---------------------------------------------------------------------------------------------
// Over TCP loopback to the simulator. Module addresses of the simulator's default map: 2 an AI
// module and 5 an AO module that answer the calibration requests, 255 the controller with the
// power meter.

constexpr int kAiCalibrationAddress = 2;
constexpr int kAoCalibrationAddress = 5;
constexpr int kControllerAddress = 255;
constexpr int kWaitMs = 20000;  // bound of every wait; a pass takes a small part of it

// Adds a simulator that listens on loopback. The base fixture still points the sheet at the closed
// port, so a test has to call connect() before it expects traffic. Both take() and countReceived()
// empty the simulator into received_, so neither loses requests to the other.
class CalibrationWireTest : public CalibrationPagesTest {
  protected:
    void SetUp() override {
        CalibrationPagesTest::SetUp();
        port_ = sim_.listenTcp();
    }

    // Shows the page first: leaving the system page takes its own address and interval into
    // the link settings.
    void connect(int pageIndex, int address, int intervalMs = 20) {
        sheet_->setCurrentPage(pageIndex);
        useTcp(port_, address);
        sheet_->linkSettings().intervalMs = intervalMs;
    }

    // Clears the status line, runs `action` and waits (bounded) until an outcome shows.
    bool runOnce(kestrix::pages::CalibrationPage* page, const std::function<void()>& action) {
        // The last outcome has to go first, or the wait would end at once on the text of an
        // earlier request. An outcome other than 通讯正常 does not end the wait, so a failed exchange
        // returns false after kWaitMs.
        page->indicator().statusLine()->clear();
        action();
        // The outcome, after a write followed by what was done.
        return QTest::qWaitFor(
            [&] { return page->indicator().statusText().startsWith(QStringLiteral("通讯正常")); },
            kWaitMs);
    }

    // Requests received so far (taken from the simulator) with this command byte.
    std::vector<std::vector<std::uint8_t>> take(std::uint8_t command) {
        for (auto& r : sim_.takeReceivedRequests()) received_.push_back(std::move(r));
        std::vector<std::vector<std::uint8_t>> matching;
        // Searches everything received since the start of the test, not only what is new. A
        // request too short to have a command byte is passed over.
        for (const auto& r : received_)
            if (r.size() > 4 && r[4] == command) matching.push_back(r);
        return matching;
    }
    std::size_t countReceived() {
        for (auto& r : sim_.takeReceivedRequests()) received_.push_back(std::move(r));
        return received_.size();
    }

    // The eight raw values the simulated AI inputs give now (noise included).
    std::array<int, 8> rawValuesNow() {
        // Asks the simulator directly, without the sheet or the socket, using the same request
        // builder as the link code. Without a proper 26-byte answer the values stay 0.
        const auto request = kl::buildRequest(
            *kl::findRequest(kl::PageCode::AiCalibration, kl::RequestKind::ReadRawValues), 1,
            kAiCalibrationAddress);
        const auto answer = sim_.Answer(request.bytes);
        std::array<int, 8> values{};
        if (!answer || answer->size() != 26) return values;
        for (int ch = 0; ch < 8; ++ch) values[ch] = kl::getU16le(*answer, 8 + 2 * ch);
        return values;
    }

    kestrix::sim::Simulator sim_;
    std::uint16_t port_ = 0;
    std::vector<std::vector<std::uint8_t>> received_;
};

// The text must be a whole number. toInt gives 0 for an empty cell, so without the ok flag an
// empty cell would count as near any value close to 0.
bool near(const QString& text, int value, int within) {
    bool ok = false;
    const int shown = text.toInt(&ok);
    return ok && std::abs(shown - value) <= within;
}

TEST_F(CalibrationWireTest, AiRawReadShowsTheMeanOfTheLastTenReadings) {
    // Takes the reference values of both points beforehand. The lower point is set last, so the
    // page starts its read there.
    sim_.setAiInputPoint(kestrix::sim::AiInputPoint::Upper);
    const auto upper = rawValuesNow();
    sim_.setAiInputPoint(kestrix::sim::AiInputPoint::Lower);
    const auto lower = rawValuesNow();
    // Also stops the test if the simulator gave no values, as both sets would then be 0.
    ASSERT_GT(upper[0] - lower[0], 1000) << "the two points lie far apart";
    connect(kAiPageIndex, kAiCalibrationAddress);
    AiCalibrationPage* page = ai();

    page->rawLowerButton()->click();
    EXPECT_EQ(page->rawLowerButton()->text(), "停止");
    // The noise of the simulated inputs is a few counts; every mean lies near the point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->cell(0, cal::kAiRawLower)->text().isEmpty(); },
                                kWaitMs));
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_TRUE(near(page->cell(ch, cal::kAiRawLower)->text(), lower[ch], 10))
            << "channel " << ch + 1 << ": "
            << page->cell(ch, cal::kAiRawLower)->text().toStdString();
    // Counts requests so that the averaging window is about full with lower readings before the
    // inputs move.
    ASSERT_TRUE(QTest::qWaitFor([&] { return countReceived() >= 12; }, kWaitMs));

    // The inputs move to the upper point: a mean over all readings so far would stay far below
    // it; the mean of the last ten gets there once ten readings at the new point have come.
    sim_.setAiInputPoint(kestrix::sim::AiInputPoint::Upper);
    bool passedBetween = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const int shown = page->cell(0, cal::kAiRawLower)->text().toInt();
            // Each reading at the new point shifts a full window's mean by about a tenth of the
            // distance, so the cell passes through the middle. A page that showed single readings
            // would jump straight from one point to the other.
            if (shown > lower[0] + 100 && shown < upper[0] - 100) passedBetween = true;
            return near(page->cell(0, cal::kAiRawLower)->text(), upper[0], 10);
        },
        kWaitMs));
    EXPECT_TRUE(passedBetween) << "the mean moves through the values between the two points";
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_TRUE(near(page->cell(ch, cal::kAiRawLower)->text(), upper[ch], 10))
            << "channel " << ch + 1;
    EXPECT_TRUE(page->cell(0, cal::kAiRawUpper)->text().isEmpty());

    // Leaving the page does not stop the raw read, and the button still reads "停止" on return.
    sheet_->setCurrentPage(kMeterPageIndex);
    // Counted after the page change, so the three further requests must have come while another
    // page was shown.
    const std::size_t away = countReceived();
    EXPECT_TRUE(QTest::qWaitFor([&] { return countReceived() >= away + 3; }, kWaitMs));
    sheet_->setCurrentPage(kAiPageIndex);
    EXPECT_EQ(page->rawLowerButton()->text(), "停止");

    page->rawLowerButton()->click();
    EXPECT_EQ(page->rawLowerButton()->text(), "读原始值下限");
    for (const auto& r : take(1)) {
        ASSERT_EQ(r.size(), 10u);
        EXPECT_EQ(r[2], kAiCalibrationAddress);
        EXPECT_EQ(r[3], 161);
    }
}

// Sends the wrapping sums through the whole path: cells, frame, simulated FLASH and back. The
// cells then show 1005 and 3, the stored values, and no longer the typed ones.
TEST_F(CalibrationWireTest, AiOffsetsReachTheWireAndComeBackFromFlash) {
    connect(kAiPageIndex, kAiCalibrationAddress);
    AiCalibrationPage* page = ai();
    page->offsetBox()->click();
    page->cell(0, cal::kAiOffset)->setText("5");
    page->cell(0, cal::kAiRawLower)->setText("1000");
    page->cell(0, cal::kAiRawUpper)->setText("65534");
    page->cell(3, cal::kAiStandardLower)->setText("65535");
    fillEmptyCells(page);
    ASSERT_TRUE(runOnce(page, [&] { page->writeFlashButton()->click(); }));
    EXPECT_EQ(page->indicator().statusText(), "通讯正常, 已写入FLASH");

    const auto writes = take(4);
    ASSERT_EQ(writes.size(), 1u);
    const auto& w = writes[0];
    ASSERT_EQ(w.size(), 266u);
    EXPECT_EQ(w[2], kAiCalibrationAddress);
    EXPECT_EQ(w[3], 161);
    EXPECT_EQ(w[7], 0);
    EXPECT_EQ(kl::getU16le(w, 8 + 8), 1005);
    EXPECT_EQ(kl::getU16le(w, 8 + 10), 3);
    const auto stored = sim_.calibrationBlock(kAiCalibrationAddress, 161);
    // The stored block is the data part alone: 266 minus head and CRC. Its positions therefore
    // lack the 8 that the checks on the frame add.
    ASSERT_EQ(stored.size(), 256u);
    EXPECT_EQ(kl::getU16le(stored, 8), 1005);
    EXPECT_EQ(kl::getU16le(stored, 10), 3);

    ASSERT_TRUE(runOnce(page, [&] { page->readFlashButton()->click(); }));
    EXPECT_EQ(page->cell(0, cal::kAiRawLower)->text(), "1005");
    EXPECT_EQ(page->cell(0, cal::kAiRawUpper)->text(), "3");
    // The offset is already part of the stored values. If 5 stayed in the cell, the next write
    // would add it a second time.
    EXPECT_EQ(page->cell(0, cal::kAiOffset)->text(), "0");
    EXPECT_EQ(page->cell(3, cal::kAiStandardLower)->text(), "65535");
    EXPECT_EQ(page->cell(0, cal::kAiCalLower)->text(), "4.00");
}

TEST_F(CalibrationWireTest, AoRawWriteSendsTheUpperDefaultsAndFlashKeepsTheOffset) {
    connect(kAoPageIndex, kAoCalibrationAddress);
    AoCalibrationPage* page = ao();
    ASSERT_TRUE(runOnce(page, [&] { page->rawUpperButton()->click(); }));
    const auto raw = take(2);
    ASSERT_EQ(raw.size(), 1u);
    ASSERT_EQ(raw[0].size(), 18u);
    EXPECT_EQ(raw[0][7], 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(raw[0][8 + 2 * k], 0xE8);
        EXPECT_EQ(raw[0][9 + 2 * k], 0xFD);
    }
    // Shows that the module took the four values over, beyond the bytes having the right form on
    // the wire.
    EXPECT_EQ(sim_.aoRawOutputs(kAoCalibrationAddress),
              (std::vector<std::uint16_t>{65000, 65000, 65000, 65000}));

    page->offsetBox()->click();
    page->cell(2, cal::kAoOffset)->setText("0.5");
    page->cell(2, cal::kAoCalLower)->setText("4");
    page->cell(2, cal::kAoCalUpper)->setText("0");
    fillEmptyCells(page);
    ASSERT_TRUE(runOnce(page, [&] { page->writeFlashButton()->click(); }));
    const auto stored = sim_.calibrationBlock(kAoCalibrationAddress, 166);
    ASSERT_EQ(stored.size(), 128u);
    // Channel 3 starts at 2 * 32 = 64 in the stored block.
    EXPECT_EQ(kl::getF32le(stored, 64 + 12), 4.5f);
    EXPECT_EQ(kl::getF32le(stored, 64 + 16), 0.5f);
    // Empties the cell so that the text checked below can only come from the block read back.
    page->cell(2, cal::kAoCalLower)->clear();
    ASSERT_TRUE(runOnce(page, [&] { page->readFlashButton()->click(); }));
    EXPECT_EQ(page->cell(2, cal::kAoCalLower)->text(), "4.50");
    EXPECT_EQ(page->cell(2, cal::kAoCalUpper)->text(), "0.50");
    EXPECT_EQ(page->cell(2, cal::kAoOffset)->text(), "0");
}

// An empty or bad reference would calibrate the meter to it: nothing goes out, the status line
// names it; typed references go out and the acknowledgement says the meter was calibrated.
TEST_F(CalibrationWireTest, MeterUipSendsOnlyCheckedReferences) {
    connect(kMeterPageIndex, kControllerAddress);
    MeterCalibrationPage* page = meter();
    page->uipButton()->click();
    // Runs the event loop for a moment, so that a request sent by mistake would have time to reach
    // the simulator.
    QTest::qWait(50);
    EXPECT_TRUE(take(2).empty()) << "nothing on the wire";
    EXPECT_EQ(page->indicator().statusText(), "电流(A) A相: 不是数字");
    // One line per reference row and one column per phase; the loop index is cast to the row enum.
    // Zero and a negative power are valid references and must go out as typed.
    const char* texts[3][3] = {{"1.5", "1.5", "1.5"}, {"230", "230.5", "229"}, {"0", "-1", "345.25"}};
    for (int r = 0; r < 3; ++r)
        for (int p = 0; p < 3; ++p)
            page->referenceEdit(static_cast<MeterCalibrationPage::ReferenceRow>(r), p)
                ->setText(QString::fromLatin1(texts[r][p]));
    ASSERT_TRUE(runOnce(page, [&] { page->uipButton()->click(); }));
    EXPECT_EQ(page->indicator().statusText(), "通讯正常, 已标定");
    const auto sent = take(2);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 46u);
    EXPECT_EQ(sent[0][2], kControllerAddress);
    EXPECT_EQ(sent[0][3], 169);
    EXPECT_EQ(sent[0][7], 0);
    // Index 3 * row + phase again: voltage B is 4, and B in the third row is 7.
    EXPECT_EQ(kl::getF32le(sent[0], 8 + 4 * 4), 230.5f);
    EXPECT_EQ(kl::getF32le(sent[0], 8 + 4 * 7), -1.0f);
}

TEST_F(CalibrationWireTest, MeterReadGoesOnAcrossAPageChangeAndShowsThePhaseLoss) {
    connect(kMeterPageIndex, kControllerAddress);
    MeterCalibrationPage* page = meter();
    // 5 is binary 101: phases A and C are lost, B is not.
    sim_.setPhaseLossMask(5);
    page->meterReadButton()->click();
    ASSERT_EQ(page->meterReadButton()->text(), "停止");
    auto cell = [&](MeterRow r, MeterColumn c) { return page->displayCell(r, c)->text(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(MeterRow::PhaseLoss, MeterColumn::A) == "断相"; },
                                kWaitMs));
    EXPECT_EQ(cell(MeterRow::PhaseLoss, MeterColumn::B), "正常");
    EXPECT_EQ(cell(MeterRow::PhaseLoss, MeterColumn::C), "断相");
    // section takes the part after the decimal point.
    EXPECT_EQ(cell(MeterRow::Voltage, MeterColumn::B).section('.', 1).size(), 6) << "six decimals";

    // Leaving for another calibration page does not stop the read.
    sheet_->setCurrentPage(kAoPageIndex);
    const std::size_t before = countReceived();
    EXPECT_TRUE(QTest::qWaitFor([&] { return countReceived() >= before + 3; }, kWaitMs));
    sheet_->setCurrentPage(kMeterPageIndex);
    EXPECT_EQ(page->meterReadButton()->text(), "停止");

    sim_.setPhaseLossMask(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(MeterRow::PhaseLoss, MeterColumn::B) == "断相"; },
                                kWaitMs));
    // A single answer sets the cells of all three phases, so A can be checked as soon as B has
    // changed.
    EXPECT_EQ(cell(MeterRow::PhaseLoss, MeterColumn::A), "正常");

    // "校UIP" while the read runs: the busy sheet drops it, and the display stops changing
    // while the status line goes on.
    fillEmptyCells(page);
    page->uipButton()->click();
    // Read after the click, which has cleared the reading flag, so this is the last text the
    // running read was able to write.
    const QString frozen = cell(MeterRow::Voltage, MeterColumn::A);
    const int position = page->indicator().position();
    const std::size_t at = countReceived();
    EXPECT_TRUE(QTest::qWaitFor([&] { return countReceived() >= at + 5; }, kWaitMs));
    // The simulator counts a request before its answer has come back to the page. The short wait
    // lets the last answer be handled before the display is compared.
    QTest::qWait(50);
    EXPECT_EQ(cell(MeterRow::Voltage, MeterColumn::A), frozen);
    EXPECT_NE(page->indicator().position(), position);
    EXPECT_TRUE(take(2).empty()) << "the reference values were not sent";

    page->meterReadButton()->click();  // sets the flag again and, as it reads "停止", stops
    EXPECT_EQ(page->meterReadButton()->text(), "读取电表值");
}

}  // namespace
