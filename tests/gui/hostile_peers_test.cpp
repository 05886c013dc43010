// The window against peers that misbehave: an answer that comes after its time-out, answers to
// another block. The real sheet, its engine and the controller simulator on a pseudo-terminal.

// The simulator's header comes before any Qt header: Qt's "slots" macro would eat its member.
#include "sim/simulator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/sheet.h"
#include "app/sheet_link.h"
#include "pages/ao_calibration_page.h"
#include "pages/meter_calibration_page.h"
#include "pages/module_page.h"
#include "pages/system_page.h"
#include "tests/support/wait_until.h"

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
    return kestrix::testing::waitUntil(done, limitMs);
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
    Page* openAt(int address, kl::PageCode code, int intervalMs = 5000) {
        EXPECT_TRUE(sheet_->setCurrentPage(0));
        sheet_->systemPage()->addressEdit()->setText(QString::number(address));
        sheet_->systemPage()->intervalEdit()->setText(QString::number(intervalMs));
        for (int i = 0; i < sheet_->pageCount(); ++i) {
            if (sheet_->page(i)->pageCode() == code) {
                EXPECT_TRUE(sheet_->setCurrentPage(i));
            }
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

// A loopback listener that never accepts and whose queue is full: a connection attempt to it
// gets no answer at all, as with a controller that is switched off behind a router.
class SilentListener {
  public:
    SilentListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // Fill the queue until an attempt stays unanswered.
        for (int k = 0; k < 16; ++k) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(c);
            (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) {
                full_ = true;
                break;
            }
        }
    }
    ~SilentListener() {
        for (int c : fillers_) ::close(c);
        if (listener_ >= 0) ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    bool full() const { return full_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
    bool full_ = false;
};

// The connection attempt runs beside the window: meanwhile a timer fires, pages switch, the
// page says "正在连接 HOST:PORT...", and "退出" ends the sheet at once even with the longest
// time-out a settings file can hold. After the time-out: "打开端口失败!" with the reason, and
// the read that waited runs into its own time-out.
TEST_F(HostilePeerTest, AConnectionThatIsNeverAnsweredLeavesTheWindowWorking) {
    struct Case {
        const char* what;
        int timeoutMs;
        bool exitWhileConnecting;
    };
    const Case cases[] = {
        {"waits out the time-out", 1500, false},
        {"exit while connecting", 2147483647, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SilentListener silent;
        ASSERT_TRUE(silent.full()) << "the listener's queue would not fill";
        sheet_ = std::make_unique<Sheet>(Sheet::Options{dir_, {"kestrix"}});
        sheet_->show();
        kl::LinkSettings& s = sheet_->linkSettings();
        s.useTcp = 1;
        s.setIpAddress("127.0.0.1");
        s.tcpPort = silent.port();
        s.timeoutMs = c.timeoutMs;
        auto* pi = openAt<kestrix::pages::ModulePage>(0, kl::PageCode::Pi);
        const QString where = QStringLiteral("127.0.0.1:%1").arg(silent.port());

        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(20);
        ASSERT_TRUE(sheet_->setCurrentPage(0));
        sheet_->systemPage()->button("连接")->click();
        ASSERT_TRUE(sheet_->deviceLink()->connecting());
        EXPECT_EQ(sheet_->systemPage()->statusText(), "正在连接 " + where + "...");
        ASSERT_TRUE(waitUntil([&] { return ticks >= 10; }, 5000)) << "the window stood still";
        EXPECT_TRUE(sheet_->setCurrentPage(5));
        EXPECT_TRUE(sheet_->setCurrentPage(0));
        ASSERT_TRUE(sheet_->deviceLink()->connecting());

        if (c.exitWhileConnecting) {
            QElapsedTimer clock;
            clock.start();
            QMetaObject::invokeMethod(sheet_.get(), "reject", Qt::QueuedConnection);
            ASSERT_TRUE(waitUntil([this] { return !sheet_->isVisible(); }, 5000));
            sheet_.reset();
            EXPECT_LT(clock.elapsed(), 5000);
            continue;
        }
        ASSERT_TRUE(waitUntil([this] { return !sheet_->deviceLink()->connecting(); }));
        EXPECT_EQ(sheet_->systemPage()->statusText(), "打开端口失败! 连接超时: " + where);

        // A read tries again: its page says so, and the read runs into its time-out after it.
        EXPECT_TRUE(sheet_->setCurrentPage(5));
        pi->readButton()->click();
        ASSERT_TRUE(sheet_->deviceLink()->connecting());
        EXPECT_TRUE(waitUntil([&] { return pi->indicator().statusText() == "正在连接 " + where + "..."; }));
        EXPECT_TRUE(waitUntil([pi] { return pi->indicator().statusText() == "超时"; }))
            << pi->indicator().statusText().toStdString();
        EXPECT_EQ(sheet_->systemPage()->statusText(), "打开端口失败! 连接超时: " + where);
        sheet_.reset();
    }
}

// Resident memory now and at its peak, from /proc (kB).
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Continuous read at interval 0 over TCP while the window's thread is held for seconds (a slow
// paint, a busy machine): the window catches up at once, memory stays flat, and an untick of
// "连续读" and "退出" that come behind it are obeyed at once. The bounds only catch a flood.
TEST_F(HostilePeerTest, IntervalZeroOverTcpNeitherFloodsTheWindowNorDelaysAStop) {
    for (const bool exitInstead : {false, true}) {
        SCOPED_TRACE(exitInstead ? "退出" : "连续读 unticked");
        sheet_.reset();
        sim_ = std::make_unique<ks::Simulator>();
        Sheet::Options options{dir_, {"kestrix"}};
        sheet_ = std::make_unique<Sheet>(std::move(options));
        sheet_->show();
        kl::LinkSettings& s = sheet_->linkSettings();
        s.useTcp = 1;
        s.setIpAddress("127.0.0.1");
        s.tcpPort = sim_->listenTcp("127.0.0.1", 0);
        auto* pi = openAt<kestrix::pages::ModulePage>(0, kl::PageCode::Pi, 0);
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(sheet_->linkSettings().intervalMs, 0);

        pi->continuousReadBox()->click();
        waitUntil([] { return false; }, 500);
        const long rssBeforeKb = statusKb("VmRSS:");
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the window's thread held
        // Behind everything the worker queued meanwhile, as a click would be.
        QElapsedTimer latency;
        latency.start();
        if (exitInstead)
            QMetaObject::invokeMethod(sheet_.get(), "reject", Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(pi->continuousReadBox(), "click", Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] {
            return exitInstead ? !sheet_->isVisible() : !pi->continuousReadBox()->isChecked();
        }, 60000));
        const qint64 obeyedMs = latency.elapsed();
        if (exitInstead) sheet_.reset();  // stops and joins the worker
        ASSERT_TRUE(!sheet_ || engineIdle());
        const qint64 stoppedMs = latency.elapsed();
        std::printf("interval 0 over TCP, window held 3 s: %s obeyed after %lld ms, worker ended "
                    "after %lld ms, resident memory %+ld kB\n",
                    exitInstead ? "exit" : "untick", static_cast<long long>(obeyedMs),
                    static_cast<long long>(stoppedMs), statusKb("VmRSS:") - rssBeforeKb);
        EXPECT_LT(stoppedMs, 5000);
        EXPECT_LT(statusKb("VmRSS:") - rssBeforeKb, 64 * 1024);
    }
}

}  // namespace
