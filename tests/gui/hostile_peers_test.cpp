// The window against peers that misbehave: an answer that comes after its time-out, answers to
// another block. The real sheet, its engine and the controller simulator on a pseudo-terminal.

// The simulator's header comes before any Qt header: Qt's "slots" macro would eat its member.
#include "sim/simulator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "app/sheet.h"
#include "app/sheet_link.h"
#include "pages/ao_calibration_page.h"
#include "pages/meter_calibration_page.h"
#include "pages/system_page.h"

namespace fs = std::filesystem;
namespace kl = kestrix::link;
namespace ks = kestrix::sim;
using kestrix::app::Sheet;

namespace {

constexpr int kMeterAddress = 0;
constexpr int kAoCalibrationAddress = 5;
constexpr int kTimeoutMs = 1000;
constexpr int kLateMs = 1500;  // the meter's answer comes after its time-out

bool waitUntil(const std::function<bool()>& done, int limitMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

class HostilePeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-hostile-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        sim_ = std::make_unique<ks::Simulator>();
    }
    void TearDown() override {
        sheet_.reset();
        sim_.reset();
        fs::remove_all(dir_);
    }
    void makeSerialSheet() {
        Sheet::Options options{dir_, {"kestrix"}};
        options.comPorts.set(1, sim_->openPty());
        options.preferencesFile = preferencesFile_;
        sheet_ = std::make_unique<Sheet>(std::move(options));
        sheet_->show();
        kl::LinkSettings& s = sheet_->linkSettings();
        s.useTcp = 0;
        s.comPort = 1;
        s.baudRate = 115200;
        s.timeoutMs = kTimeoutMs;
    }
    // Types address and interval on the system page and opens `page`, which takes them over.
    template <typename Page>
    Page* openAt(int address, kl::PageCode code) {
        EXPECT_TRUE(sheet_->setCurrentPage(0));
        sheet_->systemPage()->addressEdit()->setText(QString::number(address));
        sheet_->systemPage()->intervalEdit()->setText("5000");
        for (int i = 0; i < sheet_->pageCount(); ++i) {
            if (sheet_->page(i)->pageCode() == code) EXPECT_TRUE(sheet_->setCurrentPage(i));
        }
        return qobject_cast<Page*>(sheet_->pageByCode(code));
    }
    bool engineIdle() {
        return waitUntil(
            [this] { return !sheet_->deviceLink()->deviceLink().transactionEngine().busy(); });
    }

    fs::path dir_;
    QString preferencesFile_;
    std::unique_ptr<ks::Simulator> sim_;
    std::unique_ptr<Sheet> sheet_;
};

// The meter's answer (138 bytes) comes after its time-out, while the AO calibration page waits
// for an answer of the same length: it must take its own, never the meter's.
TEST_F(HostilePeerTest, ALateAnswerIsNotTakenByTheNextPagesRequest) {
    makeSerialSheet();
    // The AO calibration block as a clean read shows it.
    auto* ao = openAt<kestrix::pages::AoCalibrationPage>(kAoCalibrationAddress,
                                                          kl::PageCode::AoCalibration);
    ASSERT_NE(ao, nullptr);
    ao->readFlashButton()->click();
    ASSERT_TRUE(waitUntil([ao] { return ao->indicator().statusText() == "通讯正常"; }));
    ASSERT_TRUE(engineIdle());
    const std::vector<std::uint8_t> aoBlock(ao->block().begin(), ao->block().end());

    ks::FaultSettings faults = sim_->faultSettings();
    faults.lateMs = kLateMs;
    sim_->setFaultSettings(faults);
    sim_->injectFault(ks::Fault::Late);
    auto* meter =
        openAt<kestrix::pages::MeterCalibrationPage>(kMeterAddress, kl::PageCode::PowerMeter);
    ASSERT_NE(meter, nullptr);
    meter->meterReadButton()->click();
    ASSERT_TRUE(waitUntil([meter] { return meter->indicator().statusText() == "超时"; }));
    meter->meterReadButton()->click();  // "停止", during the pause before the next run
    ASSERT_TRUE(engineIdle());

    ao = openAt<kestrix::pages::AoCalibrationPage>(kAoCalibrationAddress,
                                                   kl::PageCode::AoCalibration);
    ao->indicator().statusLine()->setText("-");
    ao->readFlashButton()->click();
    ASSERT_TRUE(waitUntil([ao] {
        const QString t = ao->indicator().statusText();
        return t == "通讯正常" || t == "CRC 校验错误" || t == "超时" || t == "应答不符";
    }));
    EXPECT_EQ(ao->indicator().statusText(), "通讯正常");
    EXPECT_EQ(std::vector<std::uint8_t>(ao->block().begin(), ao->block().end()), aoBlock)
        << "the page took another request's answer";
}

// Only answers to another block come: the page shows "应答不符" and takes nothing, unless the
// preferences file turns the head check off (a controller that does not echo the head).
TEST_F(HostilePeerTest, AnswersToAnotherBlockAreRefusedUnlessTheCheckIsOff) {
    struct Case {
        const char* preferences;  // nullptr: no preferences file
        const char* outcome;
        bool taken;
    };
    const Case cases[] = {
        {nullptr, "应答不符", false},
        {"[link]\nheadCheck=true\n", "应答不符", false},
        {"[link]\nheadCheck=false\n", "通讯正常", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferences ? c.preferences : "none");
        sheet_.reset();
        sim_ = std::make_unique<ks::Simulator>();
        if (c.preferences) {
            const fs::path file = dir_ / "kestrix.ini";
            std::ofstream(file) << c.preferences;
            preferencesFile_ = QString::fromStdString(file.string());
        }
        makeSerialSheet();
        auto* ao = openAt<kestrix::pages::AoCalibrationPage>(kAoCalibrationAddress,
                                                              kl::PageCode::AoCalibration);
        ASSERT_NE(ao, nullptr);
        const std::vector<std::uint8_t> before(ao->block().begin(), ao->block().end());
        sim_->injectFault(ks::Fault::HeadMismatch);
        ao->readFlashButton()->click();
        ASSERT_TRUE(waitUntil([ao, &c] { return ao->indicator().statusText() == c.outcome; }));
        EXPECT_EQ(std::vector<std::uint8_t>(ao->block().begin(), ao->block().end()) != before,
                  c.taken);
        ASSERT_TRUE(engineIdle());
    }
}

}  // namespace
