// The PI page end to end: the real sheet and its transaction engine against the controller
// simulator, over TCP loopback and over a pseudo-terminal.

// The simulator's header comes before any Qt header: Qt's "slots" macro would eat its member.
#include "sim/simulator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/sheet.h"
#include "tests/support/built_pages.h"
#include "app/sheet_link.h"
#include "blocks/block_layout.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "pages/meter_calibration_page.h"
#include "pages/module_page.h"
#include "pages/system_page.h"
#include "tests/gui/question_helper.h"
#include "tests/support/wait_until.h"
#include "tests/support/simulator_link.h"

namespace fs = std::filesystem;
namespace kb = kestrix::blocks;
namespace kl = kestrix::link;
namespace ks = kestrix::sim;
using kestrix::app::Sheet;
using kestrix::pages::ModulePage;

namespace {

// Runs a real Sheet against a Simulator in the same process and checks both ends: what the page
// shows, and the request bytes and module blocks the simulator holds. The fixture creates the
// simulator first, then each test calls makeSheet, which links the two and goes by way of the
// system page to the PI page. From there most tests use clickAndAwait, which returns only once the
// exchange is over. The simulator's request log is emptied by each takeReceivedRequests, so a
// count covers what arrived since the previous call.
constexpr int kPiAddress = 6;  // a PI module in the simulator's default map
constexpr int kPiPageIndex = 5;
constexpr std::uint8_t kPiBlock = 167;
constexpr int kMeterPageIndex = 10;

using kestrix::testing::waitUntil;

// The outcome, alone or followed by what an acknowledged request did ("通讯正常, 已写入").
bool isOutcome(const QString& t) {
    // Success is matched by its start because a write or an initialise adds to it; the two errors
    // must match whole. The progress text "正在读控制器......" matches none of them, so a wait on this
    // goes on while a read is under way.
    return t.startsWith(QStringLiteral("通讯正常")) || t == QStringLiteral("CRC 校验错误") ||
           t == QStringLiteral("超时");
}

class PiPageSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/kestrix-pi-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        sim_ = std::make_unique<ks::Simulator>();
    }
    void TearDown() override {
        sheet_.reset();  // stops and joins the workers before the simulator goes
        sim_.reset();
        fs::remove_all(dir_);
    }
    // The sheet on TCP loopback to the simulator, or on its pseudo-terminal as COM1.
    void makeSheet(bool serial) {
        Sheet::Options options{dir_, {"kestrix"}};
        // The simulator opens the pseudo-terminal here, before the sheet exists, because the port
        // map is moved into the sheet with the other options.
        if (serial) options.comPorts.set(1, sim_->openPty());
        sheet_ = std::make_unique<Sheet>(std::move(options));
        sheet_->show();
        kestrix::testing::pointAtSimulator(sheet_->linkSettings(), *sim_, serial, 3000);
        setAddress(QString::number(kPiAddress));
    }
    // Types the address on the system page and opens the PI page, which takes it over.
    ModulePage* setAddress(const QString& address) {
        // The order matters: the address is typed while the system page is current, and the switch
        // to the PI page then picks it up. An address typed after the switch would need another
        // switch to count.
        EXPECT_TRUE(sheet_->setCurrentPage(0));
        sheet_->systemPage()->addressEdit()->setText(address);
        sheet_->systemPage()->intervalEdit()->setText("50");
        EXPECT_TRUE(sheet_->setCurrentPage(kPiPageIndex));
        return pi();
    }
    // Finds the page by its code, not by kPiPageIndex. The cast gives null if the page there is
    // not a ModulePage.
    ModulePage* pi() const {
        return qobject_cast<ModulePage*>(
            kestrix::testing::built(*sheet_, sheet_->pageByCode(kl::PageCode::Pi)));
    }
    // Returns false if the engine is still busy when waitUntil reaches its time limit, so callers
    // have to check the result.
    bool engineIdle() {
        return waitUntil(
            [this] { return !sheet_->deviceLink()->deviceLink().transactionEngine().busy(); });
    }
    // Clicks and waits until the page shows the outcome of the answer and the engine is free.
    bool clickAndAwait(QAbstractButton* button) {
        QLineEdit* status = pi()->indicator().statusLine();
        // Overwrites the last outcome. Otherwise a "通讯正常" left by an earlier click would end the
        // wait below before the new answer came.
        status->setText(QStringLiteral("-"));
        kestrix::testing::clickAnswering(button);  // "写" before a read and "初始化" ask
        // The text is awaited first and the engine second, so the next click of a test finds the
        // engine free. Without an outcome the second wait is skipped and the result is false.
        return waitUntil([status] { return isOutcome(status->text()); }) && engineIdle();
    }
    // Starts from the simulator's own block, so the bytes not set here, such as the module texts,
    // stay as the simulator has them.
    std::vector<std::uint8_t> knownBlock() {
        std::vector<std::uint8_t> b = sim_->block(kPiAddress, kPiBlock);
        // The clear flags stay 0: the module acts on a set one and clears it.
        for (int ch = 0; ch < 4; ++ch) {
            // Two little-endian bytes per channel: 32 to 39 hold 20 to 23, which grid row 3 shows.
            kl::putU16le(b, 32 + 2 * ch, static_cast<std::uint16_t>(20 + ch));
            // Bytes 40 to 47 hold 300 to 303, shown in row 4. Channel 2, for example, has 302 at
            // offset 44.
            kl::putU16le(b, 40 + 2 * ch, static_cast<std::uint16_t>(300 + ch));
        }
        return b;
    }

    fs::path dir_;
    std::unique_ptr<ks::Simulator> sim_;
    // Declared after sim_, so it is also destroyed before it when the members go in reverse order.
    std::unique_ptr<Sheet> sheet_;
};

TEST_F(PiPageSimTest, ReadShowsItsMessageThenTheOutcomeAndFillsTheGrid) {
    makeSheet(false);
    sim_->setBlock(kPiAddress, kPiBlock, knownBlock());
    ModulePage* page = pi();
    const int before = page->indicator().position();
    page->readButton()->click();
    // No wait stands between the click and this check, so the click itself has to set the message
    // and move the indicator.
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("正在读控制器......"));
    // Positions run from 0 to 7 and wrap: from 7 the click leads to 0 and the outcome to 1.
    EXPECT_EQ(page->indicator().position(), (before + 1) % 8);
    ASSERT_TRUE(waitUntil([page] { return isOutcome(page->indicator().statusText()); }));
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常"));
    EXPECT_EQ(page->indicator().position(), (before + 2) % 8) << "two steps for one read";

    const auto requests = sim_->takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    // A request without data: 8 bytes of head and 2 after it. The write in the next test has 88
    // data bytes between them, which makes 98.
    EXPECT_EQ(requests[0].size(), 10u);
    EXPECT_EQ(requests[0][2], kPiAddress);
    EXPECT_EQ(requests[0][3], kPiBlock);
    EXPECT_EQ(requests[0][4], 1);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(page->cell(2, ch)->text(), "0");
        EXPECT_EQ(page->cell(3, ch)->text(), QString::number(20 + ch));
        EXPECT_EQ(page->cell(4, ch)->text(), QString::number(300 + ch));
        // Rows 0 and 1 come from bytes that knownBlock leaves alone, so only their being filled is
        // checked, not their values.
        EXPECT_FALSE(page->cell(0, ch)->text().isEmpty());
        EXPECT_FALSE(page->cell(1, ch)->text().isEmpty());
    }
    EXPECT_FALSE(page->moduleTextEdit()->text().isEmpty()) << "the module's own texts";
}

TEST_F(PiPageSimTest, WritePutsExactlyTheGridOnTheWire) {
    makeSheet(false);
    ModulePage* page = pi();
    ASSERT_TRUE(clickAndAwait(page->readButton()));
    // Drops the read's request, so that the write is the only one counted below.
    sim_->takeReceivedRequests();
    page->cell(0, 0)->setText("0");
    // Row 1 is an unsigned 32-bit field, so -1 wraps to 4294967295, the largest value it can hold.
    page->cell(1, 0)->setText("-1");
    page->cell(0, 1)->setText("65535");
    page->cell(1, 2)->setText("123456789");
    page->cell(4, 3)->setText("7");
    ASSERT_TRUE(clickAndAwait(page->writeButton()));
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常, 已写入"));

    const auto requests = sim_->takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& w = requests[0];
    ASSERT_EQ(w.size(), 98u);
    EXPECT_EQ(w[4], 2);
    EXPECT_EQ(w[7], 88);
    // A view into the request, not a copy; it is valid as long as `requests` is.
    const std::span<const std::uint8_t> data(w.data() + 8, 88);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), page->block().begin()))
        << "the block that the grid was read into, module texts included";
    EXPECT_EQ(kl::getU16le(data, 0), 0);
    EXPECT_EQ(kl::getU32le(data, 8), 4294967295u) << "-1 in PI总计数";
    EXPECT_EQ(kl::getU16le(data, 2), 65535);
    // Row 1 starts at byte 8 with four bytes per channel, so channel 2 is at 8 + 4 * 2 = 16.
    EXPECT_EQ(kl::getU32le(data, 16), 123456789u);
    // Row 4 starts at byte 40 with two bytes per channel: 40 + 2 * 3 = 46.
    EXPECT_EQ(kl::getU16le(data, 46), 7);
    // The texts shown go back exactly, whatever the grid says.
    EXPECT_EQ(kb::joinedModuleTexts(data, kb::piLayout()),
              kb::joinedModuleTexts(page->block(), kb::piLayout()));
    EXPECT_EQ(kl::getU16le(sim_->block(kPiAddress, kPiBlock), 46), 7) << "the module took it";
}

TEST_F(PiPageSimTest, FlashSelectsCommandsThreeAndFour) {
    makeSheet(false);
    ModulePage* page = pi();
    // One click on the box covers both the read and the write that follow.
    page->flashBox()->click();
    ASSERT_TRUE(clickAndAwait(page->readButton()));
    page->cell(4, 1)->setText("9");
    ASSERT_TRUE(clickAndAwait(page->writeButton()));
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常, 已写入FLASH"));
    // The last argument picks the FLASH copy of the block; channel 1 of row 4 is at 40 + 2 * 1 =
    // 42.
    EXPECT_EQ(kl::getU16le(sim_->block(kPiAddress, kPiBlock, true), 42), 9) << "in FLASH";
    ASSERT_TRUE(clickAndAwait(page->initialiseButton()));
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常, 已初始化"));
    // The log has not been emptied in this test, so it holds all three clicks in their order.
    const auto requests = sim_->takeReceivedRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0][4], 3);
    EXPECT_EQ(requests[1][4], 4);
    EXPECT_EQ(requests[2][4], 5) << "initialise has no FLASH variant";
}

TEST_F(PiPageSimTest, LeavingThePageStopsAContinuousRead) {
    makeSheet(false);
    ModulePage* page = pi();
    page->continuousReadBox()->click();
    // Each poll empties the log, so the total has to be kept across polls. The counter sits behind
    // a shared pointer because a lambda's own copies are const. Three requests cannot come from a
    // single read.
    ASSERT_TRUE(waitUntil([this, n = std::make_shared<std::size_t>(0)] {
        *n += sim_->takeReceivedRequests().size();
        return *n >= 3;
    })) << "reads repeat";
    ASSERT_TRUE(sheet_->setCurrentPage(0));
    EXPECT_FALSE(page->continuousReadBox()->isChecked());
    ASSERT_TRUE(engineIdle()) << "the repetition ends";
    // The request of the run that the stop cut short may still be on its way to the simulator
    // (slowly so under the sanitizers): let it land before the count starts.
    waitUntil([] { return false; }, 300);
    sim_->takeReceivedRequests();
    // The condition is never true, so this just lets time pass in which a repetition would show
    // itself.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(sim_->takeReceivedRequests().empty()) << "nothing is sent after it ended";
    // Coming back must not start the repetition again.
    EXPECT_TRUE(sheet_->setCurrentPage(kPiPageIndex));
    EXPECT_FALSE(page->continuousReadBox()->isChecked());
}

// Leaving a module page stops whatever runs, also the meter read of a calibration page, which
// leaving a calibration page does not stop.
TEST_F(PiPageSimTest, LeavingThePageStopsAReadStartedByACalibrationPage) {
    makeSheet(false);
    setAddress("0");  // the controller's meter answers there
    ASSERT_TRUE(sheet_->setCurrentPage(kMeterPageIndex));
    auto* meter = qobject_cast<kestrix::pages::MeterCalibrationPage*>(sheet_->builtPage(kMeterPageIndex));
    ASSERT_NE(meter, nullptr);
    meter->meterReadButton()->click();
    // The count starts at zero on each call, so the second call below needs two further requests,
    // not those already seen on the calibration page.
    auto received = [this](std::size_t atLeast) {
        return waitUntil([this, atLeast, n = std::make_shared<std::size_t>(0)] {
            *n += sim_->takeReceivedRequests().size();
            return *n >= atLeast;
        });
    };
    ASSERT_TRUE(received(2)) << "the meter read repeats";
    ASSERT_TRUE(sheet_->setCurrentPage(kPiPageIndex));
    ASSERT_TRUE(received(2)) << "and goes on on the PI page";
    ASSERT_TRUE(sheet_->setCurrentPage(0));
    ASSERT_TRUE(engineIdle()) << "leaving the PI page ended it";
    waitUntil([] { return false; }, 300);
    sim_->takeReceivedRequests();
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(sim_->takeReceivedRequests().empty()) << "nothing is sent after it ended";
}

TEST_F(PiPageSimTest, AddressOf256SendsZero) {
    makeSheet(false);
    // 256 is 0x100; the request has one byte for the address, which keeps the low 0.
    ModulePage* page = setAddress("256");
    ASSERT_TRUE(clickAndAwait(page->readButton()));
    const auto requests = sim_->takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][2], 0);
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常"))
        << "address 0 holds every module type";
}

TEST_F(PiPageSimTest, FullAnswerWithACrcErrorStillFillsTheGrid) {
    makeSheet(true);
    ModulePage* page = pi();
    sim_->setBlock(kPiAddress, kPiBlock, knownBlock());
    // Set before the click, so that it hits the answer to this read.
    sim_->injectFault(ks::Fault::CorruptCrc);
    ASSERT_TRUE(clickAndAwait(page->readButton()));
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("CRC 校验错误"));
    EXPECT_EQ(page->cell(4, 2)->text(), "302");
}

TEST_F(PiPageSimTest, TruncatedAnswerLeavesTheGrid) {
    makeSheet(true);
    ModulePage* page = pi();
    sim_->setBlock(kPiAddress, kPiBlock, knownBlock());
    sim_->injectFault(ks::Fault::Truncate);
    ASSERT_TRUE(clickAndAwait(page->readButton()));
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("超时"));
    // Nothing was read before in this test, so an empty cell shows that the partial answer was not
    // used.
    EXPECT_TRUE(page->cell(4, 2)->text().isEmpty());
}

TEST_F(PiPageSimTest, ConnectReopensTheLinkAndSaysSo) {
    makeSheet(false);
    ASSERT_TRUE(clickAndAwait(pi()->readButton()));
    ASSERT_TRUE(sheet_->setCurrentPage(0));
    // A value put in only to be replaced: finding 100 afterwards shows that the button set the
    // field again.
    sheet_->linkSettings().keepAlivePeriodMs = 7;
    sheet_->systemPage()->button("连接")->click();
    EXPECT_EQ(sheet_->linkSettings().keepAlivePeriodMs, 100);
    EXPECT_EQ(sheet_->systemPage()->statusText(), QStringLiteral("打开端口成功!"));
    // Kept for the message expected at the end, which names the port.
    const std::uint16_t port = sheet_->linkSettings().tcpPort;
    sim_.reset();  // nobody listens any more
    sheet_->systemPage()->button("连接")->click();
    // The failed attempt ends some time after the click, so its message can be checked only when
    // connecting is over.
    EXPECT_TRUE(waitUntil([this] { return !sheet_->deviceLink()->connecting(); }));
    EXPECT_EQ(sheet_->systemPage()->statusText(),
              QStringLiteral("打开端口失败! 连接被拒绝: 127.0.0.1:%1").arg(port));
}

}  // namespace
