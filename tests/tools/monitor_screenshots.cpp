// Screenshots of the traffic monitor for the README (not a test): the real sheet and monitor
// on a display (run under xvfb-run), against the in-process simulator over a pseudo-terminal,
// after a few transactions; "import -window root" takes the screen.
//   monitor_screenshots OUTPUT_FOLDER
#include "sim/simulator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/sheet.h"
#include "app/traffic_model.h"
#include "app/traffic_monitor.h"
#include "pages/module_page.h"
#include "tests/support/wait_until.h"

namespace {

using kestrix::testing::waitUntil;

// The condition never holds, so waitUntil runs to its limit and handles events all the while; a
// plain sleep would leave the windows unpainted.
void settle(int ms) {
    waitUntil([] { return false; }, ms);
}

// Blocks until import has ended, and no Qt events are handled meanwhile, so what the picture is to
// show has to be painted during the settling before it. A program that cannot be started gives a
// negative code, a failure like any non-zero exit.
bool shoot(const QDir& out, const char* name) {
    settle(400);
    return QProcess::execute(QStringLiteral("import"),
                             {QStringLiteral("-window"), QStringLiteral("root"),
                              out.filePath(QString::fromUtf8(name))}) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: monitor_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    kestrix::sim::Simulator sim;
    const std::string pty = sim.openPty(115200);
    kestrix::link::ComPortMap ports;
    ports.set(1, pty);
    const auto work = std::filesystem::temp_directory_path() / "kestrix-monitor-shots";
    std::filesystem::create_directories(work);
    kestrix::app::Sheet sheet({work, {"kestrix"}, ports});
    auto& s = sheet.linkSettings();
    s.useTcp = 0;
    s.comPort = 1;
    s.baudRate = 115200;
    s.timeoutMs = 400;
    sheet.refreshLinkStatus();
    sheet.move(0, 0);
    sheet.show();
    settle(300);

    using kestrix::link::PageCode;
    // Also makes the page the current one, which is all the last call with Pi is for. The result
    // is null when no page has the code or when the page is not a ModulePage.
    auto page = [&](PageCode code) -> kestrix::pages::ModulePage* {
        for (int i = 0; i < sheet.pageCount(); ++i)
            if (sheet.page(i)->pageCode() == code) {
                sheet.setCurrentPage(i);
                return qobject_cast<kestrix::pages::ModulePage*>(sheet.page(i));
            }
        return nullptr;
    };
    sheet.showTrafficMonitor();
    kestrix::app::TrafficMonitor* monitor = sheet.trafficMonitor();
    monitor->setGeometry(420, 170, 1150, 800);
    // The row count is taken before the click, so that a finished row left by an earlier run
    // cannot end the wait. After waitUntil's default 10 s the program goes on even without a
    // finished row.
    auto run = [&](kestrix::pages::ModulePage* p, QPushButton* button) {
        const int rows = monitor->model()->rowCount();
        button->click();
        waitUntil([&] {
            monitor->pump();
            return monitor->model()->rowCount() > rows &&
                   monitor->model()->row(monitor->model()->rowCount() - 1).finished;
        });
        (void)p;
    };
    auto* pi = page(PageCode::Pi);
    run(pi, pi->readButton());
    auto* ao = page(PageCode::Ao);
    run(ao, ao->readButton());
    auto* rtd = page(PageCode::RtdAcquisition);
    run(rtd, rtd->readButton());
    sim.injectFault(kestrix::sim::Fault::CorruptCrc);
    run(pi, pi->readButton());
    run(pi, pi->writeButton());
    run(pi, pi->readButton());
    sim.injectFault(kestrix::sim::Fault::Truncate);
    run(ao, ao->readButton());
    page(PageCode::Pi);
    monitor->raise();
    monitor->activateWindow();

    bool ok = true;
    monitor->table()->selectRow(0);
    ok = shoot(out, "monitor.png") && ok;
    // Rows count from 0: with one row per click, 0 to 2 are the first three reads and 3 is the Pi
    // read clicked after CorruptCrc was injected.
    monitor->table()->selectRow(3);
    // shoot stands before the &&, so this picture is taken even when the first one failed.
    ok = shoot(out, "monitor_error.png") && ok;
    std::printf("%d rows\n", monitor->model()->rowCount());
    return ok ? 0 : 1;
}
