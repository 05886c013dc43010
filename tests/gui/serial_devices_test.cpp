// Serial devices by name: the machine's ports and their /dev/serial/by-id names offered in the
// link settings dialog, the chosen one opened for its COM number (a real pseudo-terminal of the
// simulator behind a by-id style link), kept for the next run, and "--com" above it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/sheet.h"
#include "link/link_settings.h"
#include "modal_helper.h"
#include "pages/link_settings_dialog.h"
#include "pages/serial_ports.h"
#include "pages/system_page.h"
#include "sim/simulator.h"
#include "tests/support/built_pages.h"

using kestrix::app::Sheet;
using kestrix::pages::LinkSettingsDialog;
namespace fs = std::filesystem;
namespace kl = kestrix::link;

namespace {

class SerialDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-serial-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        pty_ = sim_.openPty();
        fs::create_directory(dir_ / "by-id");
        byIdName_ = dir_ / "by-id" / "usb-Kestrix_Adapter_0001-if00-port0";
        fs::create_symlink(pty_, byIdName_);
        std::ofstream(dir_ / "by-id" / "not-a-link") << "x";
        kl::LinkSettings s;
        s.useTcp = 0;
        s.comPort = 1;
        s.timeoutMs = 300;
        ASSERT_TRUE(kl::saveLinkSettings(s, dir_));
    }
    void TearDown() override {
        kestrix::testing::cancelPendingModals();
        fs::remove_all(dir_);
    }
    std::unique_ptr<Sheet> makeSheet(kl::ComPortMap ports = {}) {
        return std::make_unique<Sheet>(Sheet::Options{
            dir_, {QStringLiteral("kestrix")}, ports, QString::fromStdString(dir_ / "kestrix.ini")});
    }
    static QPushButton* button(QWidget* page, const QString& text) {
        for (auto* b : page->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    kestrix::sim::Simulator sim_;
    fs::path dir_;
    std::string pty_;
    fs::path byIdName_;
};

TEST_F(SerialDevicesTest, ListsThePortsAndTheByIdNamesWithTheirTargets) {
    const auto entries =
        kestrix::pages::listSerialPorts(QString::fromStdString(dir_ / "by-id"));
    QStringList devices;
    for (const auto& e : entries) devices << e.device;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        EXPECT_TRUE(devices.contains(port.systemLocation())) << port.systemLocation().toStdString();
    const auto byId = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
        return e.device == QString::fromStdString(byIdName_);
    });
    ASSERT_NE(byId, entries.end());
    EXPECT_TRUE(byId->description.contains(QString::fromStdString(pty_)))
        << byId->description.toStdString();
    EXPECT_FALSE(devices.contains(QString::fromStdString(dir_ / "by-id" / "not-a-link")));
}

TEST_F(SerialDevicesTest, TheChosenDeviceOpensForItsNumberAndIsKeptUnderTheCommandLine) {
    const QString chosen = QString::fromStdString(byIdName_);
    {
        auto sheet = makeSheet();
        sheet->show();
        EXPECT_EQ(sheet->serialDeviceName(1), QStringLiteral("/dev/ttyS0"));
        kestrix::testing::onNextModal<LinkSettingsDialog>([&](LinkSettingsDialog* dialog) {
            EXPECT_EQ(dialog->serialDeviceChoice()->currentText(), QStringLiteral("/dev/ttyS0"));
            dialog->serialDeviceChoice()->setEditText(chosen);
            dialog->accept();
        });
        button(sheet->systemPage(), QStringLiteral("通讯"))->click();
        EXPECT_EQ(sheet->serialDeviceName(1), chosen);
        QStringList shown;
        for (auto* l : sheet->systemPage()->findChildren<QLabel*>())
            if (l->accessibleName() == QStringLiteral("串口设备")) shown << l->text();
        EXPECT_EQ(shown, QStringList{chosen});

        // The link opens the chosen node: the simulator behind it answers.
        auto* pi = kestrix::testing::built(*sheet, sheet->pageByCode(kl::PageCode::Pi));
        QLineEdit* status = nullptr;
        for (auto* e : pi->findChildren<QLineEdit*>())
            if (e->accessibleName() == QStringLiteral("状态栏")) status = e;
        ASSERT_NE(status, nullptr);
        button(pi, QStringLiteral("读"))->click();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return status->text() == QStringLiteral("通讯正常"); }, 10'000))
            << status->text().toStdString();
    }
    // The settings record keeps its 76 bytes: the device lives in the preferences.
    EXPECT_EQ(fs::file_size(dir_ / kl::kLinkSettingsFileName), 76u);
    EXPECT_EQ(makeSheet()->serialDeviceName(1), chosen);
    kl::ComPortMap commandLine;
    commandLine.set(1, "/dev/ttyUSB7");
    EXPECT_EQ(makeSheet(commandLine)->serialDeviceName(1), QStringLiteral("/dev/ttyUSB7"));
}

}  // namespace
