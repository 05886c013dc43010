// The sheet's device link in the window against the controller simulator: link messages on the
// system page, answers and progress dots delivered on the user-interface thread, reopening
// while a continuous read runs, and ending with workers still running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/sheet.h"
#include "tests/support/built_pages.h"
#include "app/sheet_link.h"
#include "link/transaction_engine.h"
#include "link/frame.h"
#include "link/link_settings.h"
#include "pages/ai_calibration_page.h"
#include "pages/link_settings_dialog.h"
#include "pages/link_status_bar.h"
#include "pages/meter_calibration_page.h"
#include "pages/module_page.h"
#include "pages/system_page.h"
#include "sim/simulator.h"

using kestrix::app::Sheet;
using kestrix::app::SheetLink;
using namespace kestrix::link;
using kestrix::sim::Fault;
using kestrix::sim::Simulator;
namespace fs = std::filesystem;

namespace {

const QString kOpened = QStringLiteral("打开端口成功!");
// The failure of the test fixtures' missing device, with its reason.
const QString kNoDevice = QStringLiteral("打开端口失败! 设备不存在: /nonexistent/kestrix-tty");

struct Delivered {
    PageCode page;
    std::vector<std::uint8_t> bytes;
    int received;
    QString outcome;
    bool onUiThread;
};

Request piRead() { return buildRequest(*findRequest(PageCode::Pi, RequestKind::Read), 1, 6); }

// A SheetLink whose answers and messages are kept, as the sheet would hand them on.
class SheetLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.timeoutMs = 300;
        settings_.intervalMs = 0;
        settings_.comPort = 1;
        ports_.set(1, sim_.openPty());
    }
    std::unique_ptr<SheetLink> makeLink() {
        return std::make_unique<SheetLink>(
            settings_, ports_,
            [this](PageCode page, const std::vector<std::uint8_t>& bytes, int received,
                   const QString& outcome) {
                answers_.push_back({page, bytes, received, outcome,
                                    QThread::currentThread() == qApp->thread()});
            },
            [this](const QString& message) { messages_ << message; });
    }
    bool waitForAnswers(std::size_t n, int ms = 10'000) {
        return QTest::qWaitFor([&] { return answers_.size() >= n; }, ms);
    }

    Simulator sim_;
    LinkSettings settings_;
    ComPortMap ports_;
    std::vector<Delivered> answers_;
    QStringList messages_;
};

TEST_F(SheetLinkTest, AnswersAndDotsArriveOnTheUserInterfaceThread) {
    auto link = makeLink();
    QLineEdit status;
    status.setText(QStringLiteral("旧的状态"));
    const Request request = piRead();
    EXPECT_EQ(link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength, 1,
                                     &status),
              0);
    EXPECT_EQ(messages_, QStringList{kOpened});
    ASSERT_TRUE(waitForAnswers(1));
    const Delivered& a = answers_.at(0);
    EXPECT_EQ(a.page, PageCode::Pi);
    EXPECT_EQ(a.outcome, QStringLiteral("通讯正常"));
    EXPECT_EQ(a.received, 98);
    EXPECT_EQ(a.bytes.size(), 98u);
    EXPECT_TRUE(a.onUiThread);
    // Cleared when the worker began, then one dot a pass: two after the first.
    EXPECT_GE(status.text().size(), 1);
    EXPECT_EQ(status.text().count(QLatin1Char('.')), status.text().size()) << status.text().toStdString();

    // The link is open now: no message the second time.
    link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength, 1, &status);
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(messages_, QStringList{kOpened});
}

// A continuous read at interval 0 over TCP while the user-interface thread is held: however many
// answers come meanwhile, at most one waits for the window, and the counts still add up.
TEST_F(SheetLinkTest, AtMostOneAnswerWaitsForTheWindowAndNoneGoesUncounted) {
    settings_.useTcp = 1;
    settings_.setIpAddress("127.0.0.1");
    settings_.tcpPort = sim_.listenTcp("127.0.0.1", 0);
    auto link = makeLink();
    int superseded = 0;
    link->setSupersededSink([&](PageCode page, int count) {
        EXPECT_EQ(page, PageCode::Pi);
        superseded += count;
    });
    const Request request = piRead();
    link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength, -1, nullptr);
    answers_.clear();
    // Held without an event for a second; the simulator's record is emptied before it fills.
    std::size_t requests = 0;
    for (int k = 0; k < 20; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        requests += sim_.takeReceivedRequests().size();
    }
    link->deviceLink().stopAndJoinTransaction();
    // The last request reaches the simulator's record, the answer still waiting the window.
    QTest::qWait(100);
    requests += sim_.takeReceivedRequests().size();
    ASSERT_GT(requests, 20u) << "the read ran";
    EXPECT_LE(answers_.size(), 2u) << "answers queued for the window";
    EXPECT_EQ(answers_.size() + static_cast<std::size_t>(superseded), requests)
        << "every answer counted once, shown or replaced";
}

TEST_F(SheetLinkTest, AStopWhileWaitingOnTheSerialLinkSaysStopped) {
    settings_.timeoutMs = 60'000;
    auto link = makeLink();
    sim_.injectFault(Fault::Silence);
    QLineEdit status;
    const Request request = piRead();
    link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength, 1, &status);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status.text().isEmpty(); }, 10'000));
    link->stopTransaction();
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_.at(0).outcome, QStringLiteral("已停止"));
    EXPECT_EQ(answers_.at(0).received, 0);
}

TEST_F(SheetLinkTest, APortThatCannotBeOpenedSaysSoAndTimesOut) {
    ports_.set(1, "/nonexistent/kestrix-tty");
    auto link = makeLink();
    QLineEdit status;
    const Request request = piRead();
    link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength, 1, &status);
    EXPECT_EQ(messages_, QStringList{kNoDevice});
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_.at(0).outcome, QStringLiteral("超时"));
    EXPECT_EQ(answers_.at(0).received, 0);
    EXPECT_EQ(link->reopenLink(), -1);
    EXPECT_EQ(messages_, (QStringList{kNoDevice, kNoDevice}));
}

// A rate without a speed constant opens and talks; one that the driver refuses is named.
TEST_F(SheetLinkTest, AnyRateTheDriverTakesOpensAndARefusedOneIsNamed) {
    settings_.baudRate = 14400;
    auto link = makeLink();
    QLineEdit status;
    const Request request = piRead();
    link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength, 1, &status);
    EXPECT_EQ(messages_, QStringList{kOpened});
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_.at(0).outcome, QStringLiteral("通讯正常"));

    settings_.baudRate = 0;
    EXPECT_EQ(link->reopenLink(), -1);
    EXPECT_EQ(messages_.back(), QStringLiteral("不支持的波特率: 0"));
}

// Answers that the old worker queued before the reopen never reach a page.
TEST_F(SheetLinkTest, NoAnswerOfTheOldWorkerArrivesAfterReopenLink) {
    settings_.intervalMs = 10;
    settings_.timeoutMs = 2000;
    auto link = makeLink();
    QLineEdit status;
    const Request request = piRead();
    link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength, -1, &status);
    ASSERT_TRUE(waitForAnswers(2));
    // Let the worker queue more answers without delivering them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t delivered = answers_.size();
    EXPECT_EQ(link->reopenLink(), 0);
    EXPECT_EQ(messages_.back(), kOpened);
    QTest::qWait(200);
    EXPECT_EQ(answers_.size(), delivered);
    EXPECT_FALSE(link->deviceLink().transactionEngine().busy());

    // The reopened link serves the next transaction.
    link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength, 1, &status);
    ASSERT_TRUE(waitForAnswers(delivered + 1));
    EXPECT_EQ(answers_.back().outcome, QStringLiteral("通讯正常"));
}

TEST(ProgressText, DotsCountGbkBytes) {
    // "读" is two bytes in GBK (three in UTF-8): six bytes from the first dot are cut.
    EXPECT_EQ(kestrix::app::nextProgressText(QStringLiteral(".读读读")), QStringLiteral("."));
    EXPECT_EQ(kestrix::app::nextProgressText(QStringLiteral(".读读")),
              QStringLiteral(".读读.."));
    EXPECT_EQ(kestrix::app::nextProgressText(QString()), QStringLiteral(".."));
}

// ---- the sheet -----------------------------------------------------------------------------

class SheetWithLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-sheet-link-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A sheet whose settings file points at `settings`; COM 1 opens `device`.
    std::unique_ptr<Sheet> makeSheet(const LinkSettings& settings,
                                                     const std::string& device) {
        EXPECT_TRUE(saveLinkSettings(settings, dir_));
        ComPortMap ports;
        ports.set(1, device);
        return std::make_unique<Sheet>(
            Sheet::Options{dir_, {QStringLiteral("kestrix")}, ports});
    }
    static LinkSettings serialSettings() {
        LinkSettings s;
        s.useTcp = 0;
        s.comPort = 1;
        s.timeoutMs = 300;
        return s;
    }
    static QLineEdit* statusLineOf(QWidget* page) {
        for (auto* e : page->findChildren<QLineEdit*>())
            if (e->accessibleName() == QStringLiteral("状态栏")) return e;
        return nullptr;
    }
    static QPushButton* button(QWidget* page, const QString& text) {
        for (auto* b : page->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    fs::path dir_;
};

TEST_F(SheetWithLinkTest, ReadOnThePiPageOpensThePortAndShowsTheOutcome) {
    Simulator sim;
    auto sheet = makeSheet(serialSettings(), sim.openPty());
    auto* pi = kestrix::testing::built(*sheet, sheet->pageByCode(PageCode::Pi));
    ASSERT_NE(pi, nullptr);
    QLineEdit* status = statusLineOf(pi);
    QPushButton* read = button(pi, QStringLiteral("读"));
    ASSERT_TRUE(status && read);
    read->click();
    EXPECT_EQ(sheet->systemPage()->statusText(), kOpened);
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("通讯正常"); },
                                10'000))
        << status->text().toStdString();
    EXPECT_EQ(sheet->serialDeviceName(1).toStdString(), sheet->deviceLink()->serialDeviceName(1).toStdString());
}

TEST_F(SheetWithLinkTest, APortThatCannotBeOpenedShowsTheFailureAndATimeOut) {
    auto sheet = makeSheet(serialSettings(), "/nonexistent/kestrix-tty");
    auto* pi = kestrix::testing::built(*sheet, sheet->pageByCode(PageCode::Pi));
    QLineEdit* status = statusLineOf(pi);
    QPushButton* read = button(pi, QStringLiteral("读"));
    ASSERT_TRUE(status && read);
    read->click();
    EXPECT_EQ(sheet->systemPage()->statusText(), kNoDevice);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return status->text() == QStringLiteral("超时"); }, 10'000));
}

// The power-meter page's continuous read keeps the engine busy, also after the page is left: "读"
// on a module page says that the link is busy and sends nothing, and no answer reaches that page.
TEST_F(SheetWithLinkTest, AModulePageReadWhileTheMeterReadRunsSendsNothing) {
    Simulator sim;
    LinkSettings s = serialSettings();
    s.useTcp = 1;
    s.setIpAddress("127.0.0.1");
    s.tcpPort = sim.listenTcp();
    auto sheet = makeSheet(s, "/nonexistent/kestrix-tty");
    auto* meter =
        qobject_cast<kestrix::pages::MeterCalibrationPage*>(
        kestrix::testing::built(*sheet, sheet->pageByCode(PageCode::PowerMeter)));
    auto* pi = qobject_cast<kestrix::pages::ModulePage*>(kestrix::testing::built(*sheet, sheet->pageByCode(PageCode::Pi)));
    ASSERT_TRUE(meter && pi);
    std::size_t meterReads = 0;
    bool piSent = false;
    const auto take = [&] {
        for (const auto& r : sim.takeReceivedRequests()) {
            if (r.size() > 3 && r[3] == 169) ++meterReads;
            if (r.size() > 3 && r[3] == 167) piSent = true;
        }
    };
    ASSERT_TRUE(sheet->setCurrentPage(10));
    sheet->linkSettings().intervalMs = 10;  // leaving the system page set its 500 ms
    meter->meterReadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { take(); return meterReads >= 2; }, 10'000));
    ASSERT_TRUE(sheet->setCurrentPage(5));
    const int position = pi->indicator().position();
    pi->readButton()->click();
    EXPECT_EQ(pi->indicator().position(), position) << "the indicator does not move";
    const std::size_t before = meterReads;
    ASSERT_TRUE(QTest::qWaitFor([&] { take(); return meterReads >= before + 5; }, 10'000));
    EXPECT_FALSE(piSent);
    EXPECT_EQ(statusLineOf(pi)->text(), QStringLiteral("通讯忙, 请先停止正在进行的读取"));
    sheet->stopTransaction();
}

TEST_F(SheetWithLinkTest, ReopenOnTcpRestartsTheKeepAliveAndTheSheetEndsWithWorkersRunning) {
    Simulator sim;
    LinkSettings s = serialSettings();
    s.useTcp = 1;
    s.setIpAddress("127.0.0.1");
    s.tcpPort = sim.listenTcp();
    s.intervalMs = 10;
    auto sheet = makeSheet(s, "/nonexistent/kestrix-tty");
    EXPECT_EQ(sheet->reopenLink(), 0);
    EXPECT_EQ(sheet->systemPage()->statusText(), kOpened);
    EXPECT_TRUE(sheet->deviceLink()->deviceLink().keepAliveEngine().pinging());
    sheet->systemPage()->showStatus(QString());
    EXPECT_EQ(sheet->reopenLink(), 0);
    EXPECT_EQ(sheet->systemPage()->statusText(), kOpened);

    // A continuous read on the PI page; the sheet goes while it runs.
    auto* pi = kestrix::testing::built(*sheet, sheet->pageByCode(PageCode::Pi));
    QLineEdit* status = statusLineOf(pi);
    auto* continuous = pi->findChild<QCheckBox*>();
    ASSERT_TRUE(status && continuous);
    continuous->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("通讯正常"); },
                                10'000));
    EXPECT_TRUE(sheet->deviceLink()->deviceLink().transactionEngine().busy());
    sheet.reset();
    QTest::qWait(50);  // anything still queued for the sheet's link is dropped with it
}

// The bar under the tabs names the link in use, whether it is open, the station and the module
// address, on every page; the system page marks the group of the link in use.
TEST_F(SheetWithLinkTest, TheStatusBarShowsTheLinkInUseOnEveryPage) {
    struct Case {
        const char* name;
        bool tcp;
    };
    for (const Case& c : {Case{"serial", false}, Case{"tcp", true}}) {
        SCOPED_TRACE(c.name);
        Simulator sim;
        const std::string pty = sim.openPty();
        LinkSettings s = serialSettings();
        s.station = 1;
        s.useTcp = c.tcp ? 1 : 0;
        s.setIpAddress("127.0.0.1");
        s.tcpPort = sim.listenTcp();
        auto sheet = makeSheet(s, pty);
        sheet->show();
        kestrix::pages::LinkStatusBar* bar = sheet->linkStatusBar();
        ASSERT_NE(bar, nullptr);
        const QString link = c.tcp ? QStringLiteral("网口 127.0.0.1:%1").arg(s.tcpPort)
                                   : QStringLiteral("串口 COM1 (%1)").arg(QString::fromStdString(pty));
        EXPECT_EQ(bar->linkText(), link);
        EXPECT_EQ(bar->stateText(), QStringLiteral("未打开"));
        EXPECT_EQ(bar->stationText(), QStringLiteral("站号: 1"));
        EXPECT_EQ(bar->addressText(), QStringLiteral("模块地址: 0"));
        EXPECT_EQ(sheet->systemPage()->networkGroupMarked(), c.tcp);
        EXPECT_EQ(sheet->systemPage()->serialGroupMarked(), !c.tcp);

        // A new address taken on leaving the system page, and the link opened by a read.
        ASSERT_TRUE(sheet->setCurrentPage(0));
        sheet->systemPage()->addressEdit()->setText(QStringLiteral("6"));
        ASSERT_TRUE(sheet->setCurrentPage(5));
        EXPECT_EQ(bar->addressText(), QStringLiteral("模块地址: 6"));
        auto* pi = sheet->pageByCode(PageCode::Pi);
        button(pi, QStringLiteral("读"))->click();
        EXPECT_EQ(bar->stateText(), QStringLiteral("已打开"));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return statusLineOf(pi)->text() == QStringLiteral("通讯正常"); }, 10'000));
        for (int i = 0; i < sheet->pageCount(); ++i) {
            ASSERT_TRUE(sheet->setCurrentPage(i));
            EXPECT_TRUE(bar->isVisible()) << "page " << i;
            EXPECT_FALSE(sheet->page(i)->isAncestorOf(bar));
        }
        EXPECT_EQ(bar->text(), link + QStringLiteral("  已打开  站号: 1  模块地址: 6"));
    }
}

// Confirmed new settings end the open link and its transaction; the next request opens the link
// with them and reaches the new controller.
TEST_F(SheetWithLinkTest, ConfirmedNewSettingsTakeEffectWithTheNextRequest) {
    Simulator oldController;
    Simulator newController;
    LinkSettings s = serialSettings();
    s.useTcp = 1;
    s.setIpAddress("127.0.0.1");
    s.tcpPort = oldController.listenTcp();
    auto sheet = makeSheet(s, "/nonexistent/kestrix-tty");
    sheet->show();
    const std::uint16_t newPort = newController.listenTcp();
    auto* pi = qobject_cast<kestrix::pages::ModulePage*>(sheet->pageByCode(PageCode::Pi));
    ASSERT_TRUE(sheet->setCurrentPage(5));
    sheet->linkSettings().intervalMs = 10;
    pi->continuousReadBox()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return statusLineOf(pi)->text() == QStringLiteral("通讯正常"); }, 10'000));

    kestrix::pages::LinkSettingsDialog dialog(sheet->systemPage(), sheet->systemPage());
    EXPECT_TRUE(dialog.networkBox()->isChecked());
    dialog.tcpPortEdit()->setText(QString::number(newPort));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(sheet->systemPage()->statusText(), QStringLiteral("通讯设置已更改, 下次通讯时使用"));
    EXPECT_EQ(sheet->linkStatusBar()->stateText(), QStringLiteral("未打开"));
    EXPECT_EQ(sheet->linkStatusBar()->linkText(), QStringLiteral("网口 127.0.0.1:%1").arg(newPort));
    EXPECT_FALSE(sheet->deviceLink()->deviceLink().transactionEngine().busy());
    EXPECT_FALSE(pi->continuousReadBox()->isChecked()) << "the page learnt that its read ended";
    EXPECT_EQ(statusLineOf(pi)->text(), QStringLiteral("已停止"));
    QTest::qWait(50);
    EXPECT_EQ(statusLineOf(pi)->text(), QStringLiteral("已停止")) << "no later answer of the old link";

    (void)oldController.takeReceivedRequests();
    ASSERT_EQ(sheet->systemPage()->statusText(), QStringLiteral("通讯设置已更改, 下次通讯时使用"));
    pi->readButton()->click();
    EXPECT_EQ(sheet->systemPage()->statusText(), kOpened);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return statusLineOf(pi)->text() == QStringLiteral("通讯正常"); }, 10'000));
    EXPECT_EQ(newController.takeReceivedRequests().size(), 1u);
    EXPECT_TRUE(oldController.takeReceivedRequests().empty());

    // Confirmed unchanged, the link stays as it is.
    kestrix::pages::LinkSettingsDialog again(sheet->systemPage(), sheet->systemPage());
    again.accept();
    EXPECT_EQ(sheet->linkStatusBar()->stateText(), QStringLiteral("已打开"));
}

// "连续读" at an address without a module: every run ends in "超时", the next run's dots follow
// on both links, and unticking the box shows "已停止", not an earlier outcome.
TEST_F(SheetWithLinkTest, AContinuousReadWithoutAnswersSaysTimeOutThenStopped) {
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "serial");
        Simulator sim;
        LinkSettings s = serialSettings();
        s.useTcp = tcp ? 1 : 0;
        s.setIpAddress("127.0.0.1");
        s.tcpPort = sim.listenTcp();
        s.timeoutMs = 300;
        auto sheet = makeSheet(s, sim.openPty());
        sheet->show();
        auto* pi = qobject_cast<kestrix::pages::ModulePage*>(sheet->pageByCode(PageCode::Pi));
        ASSERT_TRUE(sheet->setCurrentPage(5));
        sheet->linkSettings().moduleAddress = 9;  // no module there
        sheet->linkSettings().intervalMs = 10;
        QLineEdit* status = statusLineOf(pi);
        pi->continuousReadBox()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("超时"); },
                                    10'000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return status->text().startsWith(QStringLiteral("超时..")); }, 10'000))
            << "dots while the next run waits: " << status->text().toStdString();
        pi->continuousReadBox()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("已停止"); },
                                    10'000))
            << status->text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !sheet->deviceLink()->deviceLink().transactionEngine().busy(); }, 10'000));
        QTest::qWait(20);
        EXPECT_EQ(status->text(), QStringLiteral("已停止"));
    }
}

// A raw or meter read that something else ends puts its button back: the page is told when its
// transaction ends, however it ends.
TEST_F(SheetWithLinkTest, CalibrationButtonsComeBackWhenTheirReadIsEndedFromOutside) {
    using kestrix::pages::AiCalibrationPage;
    using kestrix::pages::MeterCalibrationPage;
    struct Way {
        const char* name;
        std::function<void(Sheet&)> end;
    };
    const Way ways[] = {
        {"连接", [](Sheet& sheet) { sheet.systemPage()->button(QStringLiteral("连接"))->click(); }},
        {"leaving a module page",
         [](Sheet& sheet) {
             ASSERT_TRUE(sheet.setCurrentPage(5));
             ASSERT_TRUE(sheet.setCurrentPage(6));
         }},
        {"new link settings",
         [](Sheet& sheet) {
             sheet.applyLinkSettings(1, 1, 1, 9600, 60'000, QStringLiteral("127.0.0.1"), 1);
         }},
    };
    for (const Way& way : ways) {
        for (const bool meterRead : {false, true}) {
            SCOPED_TRACE(std::string(way.name) + (meterRead ? ", meter read" : ", raw read"));
            Simulator sim;
            LinkSettings s = serialSettings();
            s.useTcp = 1;
            s.setIpAddress("127.0.0.1");
            s.tcpPort = sim.listenTcp();
            s.timeoutMs = 60'000;
            auto sheet = makeSheet(s, "/nonexistent/kestrix-tty");
            sheet->show();
            ASSERT_TRUE(sheet->setCurrentPage(meterRead ? 10 : 9));
            sheet->linkSettings().moduleAddress = 9;  // no answer: the read runs until ended
            auto* ai = qobject_cast<AiCalibrationPage*>(sheet->pageByCode(PageCode::AiCalibration));
            auto* meter =
                qobject_cast<MeterCalibrationPage*>(sheet->pageByCode(PageCode::PowerMeter));
            QPushButton* started = meterRead ? meter->meterReadButton() : ai->rawLowerButton();
            const QString caption = started->text();
            started->click();
            ASSERT_EQ(started->text(), QStringLiteral("停止"));
            if (!meterRead) {
                EXPECT_FALSE(ai->rawUpperButton()->isEnabled());
            }
            way.end(*sheet);
            EXPECT_TRUE(QTest::qWaitFor([&] { return started->text() == caption; }, 10'000))
                << started->text().toStdString();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !sheet->deviceLink()->deviceLink().transactionEngine().busy(); },
                10'000));
            if (!meterRead) {
                EXPECT_TRUE(ai->rawUpperButton()->isEnabled());
            }
        }
    }
}

}  // namespace
