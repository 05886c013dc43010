// The traffic monitor "通讯监视" on the real sheet, offscreen, against the simulator through a
// relay of the test's own that records the wire.

// The simulator's header comes before any Qt header: Qt's "slots" macro would eat its member.
#include "sim/simulator.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include "app/sheet_link.h"
#include "app/traffic_monitor.h"
#include "link/transaction_engine.h"
#include "tests/gui/sheet_fixture.h"
#include "tests/support/line_player.h"
#include "tests/support/wire_tap.h"
#include "tests/support/wait_until.h"

#include <fcntl.h>
#include <poll.h>

using kestrix::app::TrafficModel;
using kestrix::app::TrafficMonitor;
using kestrix::link::PageCode;
using kestrix::sim::Fault;
using kestrix::testing::WireTap;

namespace {

// Leaving the system page puts its module address (0, every module type) into the settings.
constexpr int kPiAddress = 0;

// Tests drive the monitor through the sheet of the base fixture. Those that need traffic call
// connectThroughTap first, then open the monitor, start exchanges from a page's buttons and wait
// with awaitRows before they look at rows.
class TrafficMonitorTest : public kestrix::testing::SheetFixture {
protected:
    // The sheet's link through the relay to a fresh simulator.
    void connectThroughTap(int moduleAddress = kPiAddress) {
        // The order follows the ports: the simulator listens first, the relay is given the
        // simulator's port, and the sheet's settings then get the relay's own port.
        sim_ = std::make_unique<kestrix::sim::Simulator>();
        tap_ = WireTap::tcp(sim_->listenTcp());
        // This is a reference to the sheet's own settings, so the assignments below take effect in
        // place with no separate step to store them.
        auto& s = sheet_->linkSettings();
        s.useTcp = 1;
        s.setIpAddress("127.0.0.1");
        s.tcpPort = tap_->port();
        s.moduleAddress = moduleAddress;
        s.timeoutMs = 300;
    }
    void TearDown() override {
        // The base goes first so that the relay still stands while the fixture takes its part
        // down.
        SheetFixture::TearDown();
        tap_.reset();
    }
    // F12 as the user presses it on the sheet's active window.
    void pressF12() {
        // Qt delivers shortcuts according to the active window, so the sheet is made active before
        // the key is sent.
        QApplication::setActiveWindow(sheet_.get());
        QTest::keyClick(sheet_.get(), Qt::Key_F12);
    }
    TrafficMonitor* openMonitor() {
        pressF12();
        TrafficMonitor* m = sheet_->trafficMonitor();
        // A fatal assertion is only possible in a function returning void. Here a failure is
        // recorded and m is returned all the same, even when it is null.
        EXPECT_TRUE(m && m->isVisible());
        return m;
    }
    // Waits until the monitor shows `rows` finished transactions.
    bool awaitRows(TrafficMonitor* m, int rows) {
        return waitUntil([&] {
            // Pumping by hand on each try brings captured events into the model without depending
            // on the monitor's own timing.
            m->pump();
            // The count is a lower limit: more rows than asked for also satisfy the wait, as long
            // as each of them is finished.
            if (m->model()->rowCount() < rows) return false;
            for (int r = 0; r < m->model()->rowCount(); ++r)
                if (!m->model()->row(r).finished) return false;
            return true;
        });
    }
    QString cell(TrafficMonitor* m, int row, int column) {
        // The row is counted in the filtered view, so it matches the model's row number only while
        // no filter hides anything.
        return m->filter()->index(row, column).data().toString();
    }
    void read(kestrix::pages::ModulePage* page) {
        // A failed assertion leaves only this helper. The calling test goes on and reports what
        // follows from it.
        ASSERT_TRUE(clickAndAwaitOutcome(page, page->readButton()));
    }

    std::unique_ptr<WireTap> tap_;
};

TEST_F(TrafficMonitorTest, OpensFromTheKeyAndTheLinkStatusBar) {
    auto* button = sheet_->findChild<QToolButton*>(QStringLiteral("trafficMonitorButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("通讯监视"));
    button->click();
    TrafficMonitor* m = sheet_->trafficMonitor();
    ASSERT_TRUE(m->isVisible());
    EXPECT_EQ(m->windowTitle(), QStringLiteral("通讯监视"));
    EXPECT_FALSE(m->isModal());
    m->close();
    EXPECT_FALSE(m->isVisible());
    pressF12();
    EXPECT_TRUE(m->isVisible());
    // The pointer taken before closing must still be the current monitor, so closing hides the
    // window and does not replace it.
    EXPECT_EQ(sheet_->trafficMonitor(), m);  // one window, shown again
}

// Reads, a write and the faults that leave short, long and stale answers: the rows hold the
// bytes that the relay saw, in order, and say what each transaction was.
TEST_F(TrafficMonitorTest, RowsHoldTheWireByteForByte) {
    connectThroughTap();
    TrafficMonitor* m = openMonitor();
    auto* pi = openPage(PageCode::Pi);
    read(pi);
    // An injected fault spoils one exchange only: the read after a fault is answered normally
    // unless another fault is injected.
    sim_->injectFault(Fault::Truncate);
    read(pi);
    sim_->injectFault(Fault::ExtraBytes);
    read(pi);
    read(pi);  // finds the extra bytes as stale input
    ASSERT_TRUE(clickAndAwaitOutcome(pi, pi->writeButton()));
    ASSERT_TRUE(awaitRows(m, 5));
    // The relay has to fall quiet before the last pump, otherwise its record and the rows could be
    // compared while bytes are still on their way.
    tap_->waitQuiet(100);
    m->pump();

    std::vector<std::uint8_t> sent, heard;
    for (int r = 0; r < m->model()->rowCount(); ++r) {
        const auto& row = m->model()->row(r);
        sent.insert(sent.end(), row.request.begin(), row.request.end());
        // Stale bytes were on the wire before the answer of the same row, so they are appended
        // first. The surplus that follows row 2's answer turns up here as row 3's stale input.
        heard.insert(heard.end(), row.stale.begin(), row.stale.end());
        heard.insert(heard.end(), row.answer.begin(), row.answer.end());
    }
    EXPECT_EQ(sent, tap_->toController());
    EXPECT_EQ(heard, tap_->fromController());

    struct Expected {
        int row;
        const char* command;
        const char* received;
        const char* outcome;
    };
    // Received reads as got/expected. The truncated answer stops at 97 of 102 and ends in a
    // time-out, while the answer with extra bytes still counts 102/102, because the surplus is not
    // part of it. The write in row 4 expects a short answer of 14.
    const Expected rows[] = {
        {0, "1", "102/102", "通讯正常"},
        {1, "1", "97/102", "超时"},
        {2, "1", "102/102", "通讯正常"},
        {3, "1", "102/102", "通讯正常"},
        {4, "2", "14/14", "通讯正常"},
    };
    for (const Expected& e : rows) {
        SCOPED_TRACE(e.row);
        EXPECT_EQ(cell(m, e.row, TrafficModel::Page), QStringLiteral("PI通道参数设置"));
        EXPECT_EQ(cell(m, e.row, TrafficModel::Address), QStringLiteral("0"));
        EXPECT_EQ(cell(m, e.row, TrafficModel::Block), QStringLiteral("167"));
        EXPECT_EQ(cell(m, e.row, TrafficModel::Command), QString::fromUtf8(e.command));
        EXPECT_EQ(cell(m, e.row, TrafficModel::ReceivedBytes), QString::fromUtf8(e.received));
        EXPECT_EQ(cell(m, e.row, TrafficModel::Crc), QStringLiteral("无(TCP)"));
        EXPECT_EQ(cell(m, e.row, TrafficModel::Outcome), QString::fromUtf8(e.outcome));
    }
    EXPECT_EQ(cell(m, 4, TrafficModel::LengthByte), QStringLiteral("88"));
    EXPECT_EQ(cell(m, 4, TrafficModel::SentBytes), QStringLiteral("102"));
    // Row 3 is the read after the extra bytes. Its outcome is normal, so the leftovers were set
    // aside without spoiling the answer.
    EXPECT_FALSE(m->model()->row(3).stale.empty());

    // The detail of a read: prefix, head and data apart, the data as the page's fields.
    m->table()->selectRow(0);
    const QString detail = m->detail()->toPlainText();
    for (const char* part : {"前缀", "帧头", "数据", "PI计数", "PI总计数", "模块文字"})
        EXPECT_TRUE(detail.contains(QString::fromUtf8(part))) << part;
    m->table()->selectRow(3);
    EXPECT_TRUE(m->detail()->toPlainText().contains(QStringLiteral("丢弃的旧数据")));
}

TEST_F(TrafficMonitorTest, FiltersPauseClearAndCopy) {
    connectThroughTap();
    TrafficMonitor* m = openMonitor();
    auto* pi = openPage(PageCode::Pi);
    read(pi);
    // The settings are changed between reads of the same page, so the rows differ in address and
    // the one for 200 becomes the only failed transaction.
    sheet_->linkSettings().moduleAddress = 200;  // no module answers there
    read(pi);
    sheet_->linkSettings().moduleAddress = 4;    // the AO module
    read(openPage(PageCode::Ao));
    ASSERT_TRUE(awaitRows(m, 3));

    // These three are found by type alone, so each depends on being the first of its kind that the
    // search meets. The monitor has another check box, listenOnly, which other tests look up by
    // name.
    auto* pageBox = m->findChild<QComboBox*>();
    auto* errors = m->findChild<QCheckBox*>();
    auto* address = m->findChild<QLineEdit*>();
    struct Filter {
        const char* page;  // nullptr: all
        bool errorsOnly;
        const char* address;
        std::vector<int> addresses;  // of the rows shown
    };
    // The three reads left addresses 0, 200 and 4, and only 200 failed. Filters combine: the PI
    // page leaves 0 and 200, address 4 leaves the AO row, and both together leave nothing.
    const Filter filters[] = {
        {nullptr, false, "", {0, 200, 4}},
        {"PI通道参数设置", false, "", {0, 200}},
        {nullptr, true, "", {200}},
        {nullptr, false, "4", {4}},
        {"PI通道参数设置", false, "4", {}},
    };
    for (const Filter& f : filters) {
        // Entry 0 of the box stands for all pages. The others are found by caption, so a renamed
        // page must be renamed here too.
        pageBox->setCurrentIndex(f.page ? pageBox->findText(QString::fromUtf8(f.page)) : 0);
        errors->setChecked(f.errorsOnly);
        address->setText(QString::fromUtf8(f.address));
        std::vector<int> shown;
        for (int r = 0; r < m->filter()->rowCount(); ++r)
            shown.push_back(cell(m, r, TrafficModel::Address).toInt());
        EXPECT_EQ(shown, f.addresses) << (f.page ? f.page : "all") << f.errorsOnly << f.address;
    }
    pageBox->setCurrentIndex(0);
    address->clear();
    errors->setChecked(true);

    // Copy: one line per selected row, the hex of both frames at its end.
    m->table()->selectAll();
    const QStringList lines = m->selectedRowsText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 1);  // errors only: the time-out
    EXPECT_TRUE(lines[0].contains(QStringLiteral("超时")));
    // The answer's hex is the last field of the line, so a transaction without an answer ends in
    // the bare separator.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\t")));  // no answer bytes
    errors->setChecked(false);
    m->table()->selectAll();
    m->copySelectedRows();
    // The one-line split above shows that selectedRowsText puts no newline after its last row.
    // Three rows therefore account for two newlines, and copySelectedRows adds the third.
    EXPECT_EQ(QGuiApplication::clipboard()->text().count(QLatin1Char('\n')), 3);

    // Pause: the capture goes on, the table stands still, and catches up afterwards.
    m->setPaused(true);
    read(pi);
    m->pump();
    // The pump ran and the count is still 3, so pausing holds events back from the model. The
    // fourth row after resuming shows that they were kept and not dropped.
    EXPECT_EQ(m->model()->rowCount(), 3);
    m->setPaused(false);
    EXPECT_TRUE(awaitRows(m, 4));
    m->clear();
    EXPECT_EQ(m->model()->rowCount(), 0);
}

// Closed and not recording, the monitor leaves the engine without a ring: nothing is captured.
TEST_F(TrafficMonitorTest, ClosedItCapturesNothing) {
    connectThroughTap();
    TrafficMonitor* m = openMonitor();
    auto* pi = openPage(PageCode::Pi);
    read(pi);
    ASSERT_TRUE(awaitRows(m, 1));
    m->close();
    // Attaching for a moment is the way to get hold of the ring. It is detached again at once so
    // that the read below runs as it does with the monitor closed. The pointer is used after that,
    // so the ring has to outlive the detaching.
    kestrix::link::TrafficRing* ring = sheet_->deviceLink()->attachTraffic(true);
    sheet_->deviceLink()->attachTraffic(false);
    const std::uint64_t before = ring->nextSequence();
    read(pi);
    // The sequence number moves on with captured events, so an unchanged number means that the
    // read left no trace.
    EXPECT_EQ(ring->nextSequence(), before);
}

// The window's recording is the same format as kestrix-cli --log and holds the same wire.
TEST_F(TrafficMonitorTest, RecordsEveryFrameToAFile) {
    connectThroughTap();
    TrafficMonitor* m = openMonitor();
    const QString path = QString::fromStdString((dir_ / "traffic.log").string());
    QString error;
    ASSERT_TRUE(m->startRecording(path, &error)) << error.toStdString();
    m->close();  // the recording goes on without the window
    auto* pi = openPage(PageCode::Pi);
    read(pi);
    read(pi);
    // Recording is stopped before the file is read, so that the lines of both reads are complete
    // in it.
    m->stopRecording();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);  // four lines and the empty rest after the last newline
    std::vector<std::uint8_t> sent;
    for (int k = 0; k < 4; ++k) {
        const QStringList f = lines[k].split(QLatin1Char('\t'));
        ASSERT_EQ(f.size(), 5) << lines[k].toStdString();
        // Each read gives two lines: the request on an even one, marked > and with - for an
        // outcome not yet known, then the answer on the odd one with its outcome.
        EXPECT_EQ(f[1], k % 2 ? QStringLiteral("<") : QStringLiteral(">"));
        EXPECT_EQ(f[2], QStringLiteral("pi"));
        EXPECT_EQ(f[3], k % 2 ? QStringLiteral("通讯正常") : QStringLiteral("-"));
        // Only the request lines are turned back from hex into bytes, and joined in order they
        // must equal what the relay passed to the controller.
        if (k % 2 == 0)
            for (const QString& b : f[4].split(QLatin1Char(' ')))
                sent.push_back(static_cast<std::uint8_t>(b.toUInt(nullptr, 16)));
    }
    EXPECT_EQ(sent, tap_->toController());
    EXPECT_TRUE(lines[4].isEmpty());
}

TEST_F(TrafficMonitorTest, RecordingRefusesWhatIsNotAPlainFile) {
    TrafficMonitor* m = openMonitor();
    QString error;
    // /dev/null can be opened and written but is a character device, so a check of mere
    // writability would let it through.
    EXPECT_FALSE(m->startRecording(QStringLiteral("/dev/null"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("不是普通文件")));
    EXPECT_FALSE(m->recording());
}

using kestrix::testing::waitUntil;

// Listen-only on a serial line whose other end the test holds: nothing goes out, the pages are
// told so, and another master's exchange played into the line shows as heard rows.
class ListenOnlyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test holds the master end of a pseudo-terminal. O_NONBLOCK lets written() empty the
        // line without hanging, and O_NOCTTY keeps the terminal from becoming the process's
        // controlling one.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128];
        // The slave end can be opened only after it is granted and unlocked, so both come before
        // its name is handed to the sheet.
        ASSERT_TRUE(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
                    ::ptsname_r(master_, name, sizeof name) == 0);
        char pattern[] = "/tmp/kestrix-listen-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        kestrix::link::ComPortMap ports;
        // Port number 1 is mapped to the slave's path, so comPort = 1 below makes the sheet open
        // the test's own line.
        ports.set(1, name);
        sheet_ = std::make_unique<kestrix::app::Sheet>(
            kestrix::app::Sheet::Options{dir_, {"kestrix"}, ports});
        auto& s = sheet_->linkSettings();
        s.useTcp = 0;
        s.comPort = 1;
        s.baudRate = 9600;
        s.timeoutMs = 300;
        sheet_->show();
    }
    void TearDown() override {
        // The sheet goes before the master is closed, so the link never sees its line hang up
        // while it is still in use.
        sheet_.reset();
        ::close(master_);
        std::filesystem::remove_all(dir_);
    }
    // What the tool wrote to the line within `ms`.
    std::vector<std::uint8_t> written(int ms) {
        std::vector<std::uint8_t> got;
        // A condition that is never true makes this a wait of the full time.
        waitUntil([] { return false; }, ms);
        std::uint8_t b[512];
        // On the non-blocking master, read returns -1 once nothing is left, which ends the loop.
        // What was read is gone from the line, so each call returns only what came since the one
        // before.
        for (ssize_t n; (n = ::read(master_, b, sizeof b)) > 0;) got.insert(got.end(), b, b + n);
        return got;
    }
    kestrix::pages::ModulePage* piPage() {
        for (int i = 0; i < sheet_->pageCount(); ++i)
            if (sheet_->page(i)->pageCode() == PageCode::Pi) {
                // The page is made current before it is returned, so its buttons are used as they
                // would be on the shown page.
                sheet_->setCurrentPage(i);
                return qobject_cast<kestrix::pages::ModulePage*>(sheet_->page(i));
            }
        return nullptr;
    }

    int master_ = -1;
    std::filesystem::path dir_;
    std::unique_ptr<kestrix::app::Sheet> sheet_;
};

TEST_F(ListenOnlyTest, SendsNothingAndShowsWhatIsHeard) {
    auto* pi = piPage();
    sheet_->showTrafficMonitor();
    TrafficMonitor* m = sheet_->trafficMonitor();
    auto* listen = m->findChild<QCheckBox*>(QStringLiteral("listenOnly"));
    ASSERT_NE(listen, nullptr);
    listen->setChecked(true);
    ASSERT_TRUE(sheet_->deviceLink()->listenOnly()) << m->statusText().toStdString();
    written(50);  // whatever the open left

    QLineEdit* status = pi->indicator().statusLine();
    pi->readButton()->click();
    EXPECT_TRUE(waitUntil(
        [&] { return status->text() == QStringLiteral("只监听模式, 不发送"); }));
    // The refusal on the status line is not enough by itself: the line must also stay silent for
    // 200 ms after the click.
    EXPECT_TRUE(written(200).empty());

    // This simulator is connected to nothing. It only works out the answers that a controller
    // would give to the two requests.
    kestrix::sim::Simulator sim;
    using kestrix::link::buildRequest;
    using kestrix::link::findRequest;
    using kestrix::link::RequestKind;
    // The last two arguments are the station and the module address, here station 1 with module 6
    // for PI and module 4 for AO.
    const auto piRead = buildRequest(*findRequest(PageCode::Pi, RequestKind::Read), 1, 6).bytes;
    const auto aoRead = buildRequest(*findRequest(PageCode::Ao, RequestKind::Read), 1, 4).bytes;
    const auto piAnswer = *sim.Answer(piRead);
    auto aoAnswer = *sim.Answer(aoRead);
    // One bit is flipped after the answer was built with its CRC, so the frame keeps its length
    // and fails only the check.
    aoAnswer[30] ^= 0x10;
    using kestrix::testing::Played;
    // Playing takes its time on the line, so it runs in a thread of its own while this one keeps
    // pumping the monitor.
    std::thread player([&] {
        kestrix::testing::play(master_,
                               {Played{piRead, 5000}, Played{piAnswer, 30000},
                                Played{aoRead, 5000}, Played{aoAnswer, 30000}},
                               9600, 10);
    });
    const bool shown = waitUntil([&] {
        m->pump();
        return m->model()->rowCount() >= 2 && m->model()->row(1).finished;
    });
    // The thread is joined before the assertion: a failed ASSERT returns at once, and destroying a
    // thread that is still joinable terminates the whole program.
    player.join();
    ASSERT_TRUE(shown);
    struct Expected {
        const char* page;
        const char* outcome;
        const char* crc;
    };
    const Expected rows[] = {{"PI通道参数设置", "通讯正常", "正确"},
                             {"AO通道标定及输出设置", "CRC 校验错误", "错误"}};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        auto cell = [&](int c) { return m->model()->index(r, c).data().toString(); };
        EXPECT_EQ(cell(TrafficModel::Direction), QStringLiteral("监听 →←"));
        EXPECT_EQ(cell(TrafficModel::Page), QString::fromUtf8(rows[r].page));
        EXPECT_EQ(cell(TrafficModel::Outcome), QString::fromUtf8(rows[r].outcome));
        EXPECT_EQ(cell(TrafficModel::Crc), QString::fromUtf8(rows[r].crc));
    }
    EXPECT_EQ(m->model()->row(0).request, piRead);
    // The damaged frame is kept as it was heard, flipped bit included, and not dropped for its bad
    // CRC.
    EXPECT_EQ(m->model()->row(1).answer, aoAnswer);

    // Off again: the page's request goes out.
    listen->setChecked(false);
    EXPECT_FALSE(sheet_->deviceLink()->listenOnly());
    pi->readButton()->click();
    std::vector<std::uint8_t> out;
    // The request may arrive in pieces and written() takes them off the line, so they are gathered
    // in out until a whole request's length is there.
    waitUntil([&] {
        const auto more = written(10);
        out.insert(out.end(), more.begin(), more.end());
        return out.size() >= piRead.size();
    });
    // The page asks with the sheet's own station and module address, not with the 1 and 6 of the
    // played request, so the expected frame is built from the settings.
    const auto sheetRead = buildRequest(*findRequest(PageCode::Pi, RequestKind::Read),
                                        sheet_->linkSettings().station,
                                        sheet_->linkSettings().moduleAddress)
                               .bytes;
    EXPECT_EQ(out, sheetRead);
}

TEST_F(ListenOnlyTest, IsRefusedOnTcp) {
    // The fixture sets up a serial line, and switching to TCP before the monitor is shown gives
    // the case in which listening is not offered.
    sheet_->linkSettings().useTcp = 1;
    sheet_->showTrafficMonitor();
    TrafficMonitor* m = sheet_->trafficMonitor();
    auto* listen = m->findChild<QCheckBox*>(QStringLiteral("listenOnly"));
    listen->setChecked(true);
    // The refusal has to show in three places: the box springs back, the link stays in normal mode
    // and the status text gives the reason.
    EXPECT_FALSE(listen->isChecked());
    EXPECT_FALSE(sheet_->deviceLink()->listenOnly());
    EXPECT_TRUE(m->statusText().contains(QStringLiteral("只监听只用于串口")));
}

// The table keeps at most its capacity of rows, the newest, whatever comes.
TEST(TrafficModelBound, KeepsTheNewestRowsUpToItsCapacity) {
    struct Case {
        std::size_t capacity;
        int transactions, batch;
    };
    // Each transaction makes three events, so batches of 7, 250 and 20 end inside one: 250 events
    // are 83 transactions and the first event of the next. A batch of 3 holds exactly one, against
    // a capacity of a single row. The last case stays below its capacity, so nothing may be
    // dropped.
    const Case cases[] = {{100, 10'000, 7}, {100, 1000, 250}, {1, 10, 3}, {50, 20, 20}};
    for (const Case& c : cases) {
        TrafficModel model({}, c.capacity);
        std::vector<kestrix::link::TrafficEvent> events;
        // The vector is emptied after each batch, so no event is applied twice.
        auto flush = [&] {
            model.apply(events);
            events.clear();
        };
        for (int t = 1; t <= c.transactions; ++t) {
            for (auto kind : {kestrix::link::TrafficKind::Sent,
                              kestrix::link::TrafficKind::Received,
                              kestrix::link::TrafficKind::Finished}) {
                kestrix::link::TrafficEvent e;
                e.kind = kind;
                e.transaction = static_cast<std::uint64_t>(t);
                e.outcome = kestrix::link::kOutcomeOk;
                // The cast wraps above 255, so transaction 256 carries a 0. Only the number of
                // bytes is checked later, not their values.
                e.bytes = {static_cast<std::uint8_t>(t)};
                events.push_back(e);
                // Batches cut through transactions: a row is finished by a later batch.
                if (static_cast<int>(events.size()) == c.batch) flush();
            }
        }
        // This delivers what did not fill a batch: 30,000 events in batches of 7 leave 5. In the
        // second case 3,000 divide evenly by 250, so the model is given an empty batch and must
        // take it.
        flush();
        const std::size_t kept = std::min<std::size_t>(c.capacity, c.transactions);
        ASSERT_EQ(static_cast<std::size_t>(model.rowCount()), kept) << c.capacity;
        for (int r = 0; r < model.rowCount(); ++r) {
            const auto& row = model.row(r);
            // With 10,000 transactions and 100 kept, row 0 is 10,000 - 100 + 1 = 9,901 and row 99
            // is 10,000. With 20 transactions and room for 50, row 0 is transaction 1.
            EXPECT_EQ(row.transaction, c.transactions - kept + 1 + r);
            EXPECT_TRUE(row.finished);
            EXPECT_EQ(row.answer.size(), 1u);  // one row per transaction, never split
        }
    }
}

}  // namespace
