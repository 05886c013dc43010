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

// Readable failures for the tables of entries.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

using kestrix::app::Sheet;
using kestrix::pages::LinkSettingsDialog;
namespace fs = std::filesystem;
namespace kl = kestrix::link;

namespace {

// SetUp builds one folder that serves several purposes: it holds the by-id style link to the
// simulator's pseudo-terminal, and it is also the settings folder given to the sheets. What one
// sheet stores is therefore found by the next sheet made in the same test.
class SerialDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-serial-XXXXXX";
        // mkdtemp writes the generated name over the X characters, so `pattern` has to be a
        // writable array.
        dir_ = ::mkdtemp(pattern);
        pty_ = sim_.openPty();
        fs::create_directory(dir_ / "by-id");
        byIdName_ = dir_ / "by-id" / "usb-Kestrix_Adapter_0001-if00-port0";
        fs::create_symlink(pty_, byIdName_);
        // An ordinary file among the links: the listing must pass over entries that are not
        // symbolic links.
        std::ofstream(dir_ / "by-id" / "not-a-link") << "x";
        kl::LinkSettings s;
        s.useTcp = 0;
        s.comPort = 1;
        s.timeoutMs = 300;
        // Written before any sheet exists, because a sheet takes its settings from this folder
        // when it is made. A fatal failure here also keeps the test body from running.
        ASSERT_TRUE(kl::saveLinkSettings(s, dir_));
    }
    void TearDown() override {
        kestrix::testing::cancelPendingModals();
        fs::remove_all(dir_);
    }
    std::unique_ptr<Sheet> makeSheet(kl::ComPortMap ports = {}) {
        // The options go by position: settings folder, arguments, COM port map, preferences file.
        // Keeping the preferences inside dir_ lets a chosen device outlive its sheet but not the
        // test.
        return std::make_unique<Sheet>(Sheet::Options{
            dir_, {QStringLiteral("kestrix")}, ports, QString::fromStdString(dir_ / "kestrix.ini")});
    }
    // Matches the whole caption and returns the first button found, or null when there is none.
    static QPushButton* button(QWidget* page, const QString& text) {
        for (auto* b : page->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    // Keeps the far end of the pseudo-terminal alive for the whole test. The sheets are local to
    // the test bodies, so they are gone before it is.
    kestrix::sim::Simulator sim_;
    fs::path dir_;
    std::string pty_;
    fs::path byIdName_;
};

// The machine's own ports are unknown beforehand, so this test asks whether names are contained in
// the list and never compares the list as a whole.
TEST_F(SerialDevicesTest, ListsThePortsAndTheByIdNamesWithTheirTargets) {
    const auto entries =
        kestrix::pages::listSerialPorts(QString::fromStdString(dir_ / "by-id"));
    QStringList devices;
    for (const auto& e : entries) devices << e.device;
    // Every port Qt's own enumeration knows, but for UART slots of unknown type (no chip).
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        std::ifstream type("/sys/class/tty/" + port.portName().toStdString() + "/type");
        int portType = -1;
        // The read has to come first: a port whose type file is missing or unreadable fails it, so
        // the port is not skipped and must still be listed.
        if (type >> portType && portType == 0) continue;
        EXPECT_TRUE(devices.contains(port.systemLocation())) << port.systemLocation().toStdString();
    }
    const auto byId = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
        return e.device == QString::fromStdString(byIdName_);
    });
    // Fatal, because the next check dereferences the iterator.
    ASSERT_NE(byId, entries.end());
    EXPECT_TRUE(byId->description.contains(QString::fromStdString(pty_)))
        << byId->description.toStdString();
    EXPECT_FALSE(devices.contains(QString::fromStdString(dir_ / "by-id" / "not-a-link")));
}

// A tty class folder as the kernel lays it out: a USB adapter with its strings, a USB modem
// without a serial number, a UART with a chip, an empty UART slot, a virtual terminal.
TEST_F(SerialDevicesTest, ReadsTheKernelsTtyClassAndTheUsbStringsAboveEachPort) {
    const fs::path sys = dir_ / "sys", dev = dir_ / "dev", byId = dir_ / "by-id-usb";
    // The parent folders are made first because ofstream creates none. The line end added here
    // must not turn up in the descriptions expected below.
    const auto write = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    };
    const auto usbDevice = [&](const std::string& at, const std::string& product,
                               const std::string& maker, const std::string& serial) {
        const fs::path d = sys / "devices/pci0000:00/usb1" / at;
        write(d / "idVendor", "0403");
        write(d / "product", product);
        write(d / "manufacturer", maker);
        // No serial number means no file at all, not an empty one; the description then ends after
        // the maker.
        if (!serial.empty()) write(d / "serial", serial);
    };
    // An empty `device` leaves out the device link and an empty `type` leaves out the type file.
    // The node under dev is an ordinary file, so the listing has to work without a real character
    // device there.
    const auto tty = [&](const std::string& name, const std::string& device, const std::string& type) {
        const fs::path t = sys / "class/tty" / name;
        fs::create_directories(t);
        if (!device.empty()) {
            fs::create_directories(sys / device);
            fs::create_directory_symlink(sys / device, t / "device");
        }
        if (!type.empty()) write(t / "type", type);
        write(dev / name, "");
    };
    usbDevice("1-1", "FT232R USB UART", "FTDI", "A50285BI");
    usbDevice("1-2", "Kestrix Bridge", "Kestrix", "");
    // The device link of ttyUSB0 ends two levels below the folder with the USB strings, that of
    // ttyACM0 one level below. The way up to the strings must cope with both depths.
    tty("ttyUSB0", "devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "");
    tty("ttyACM0", "devices/pci0000:00/usb1/1-2/1-2:1.0", "");
    tty("ttyS0", "devices/pnp0/00:01", "4");
    tty("ttyS1", "devices/platform/serial8250/serial8250:0.1", "0");
    tty("tty0", "", "");
    fs::create_directories(byId);
    fs::create_symlink(dev / "ttyUSB0", byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

    const auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    const auto entries = kestrix::pages::listSerialPorts(q(byId), q(sys / "class/tty"), q(dev));
    std::vector<std::pair<QString, QString>> got;
    for (const auto& e : entries) got.emplace_back(e.device, e.description);
    // The order counts: ports by name, then the by-id links. ttyS1 is left out for its type 0 and
    // tty0 for having no device. ttyS0 is listed with an empty description, as no USB strings lie
    // above it, and the by-id entry puts its target before the strings.
    const std::vector<std::pair<QString, QString>> expected{
        {q(dev / "ttyACM0"), QStringLiteral("Kestrix Bridge, Kestrix")},
        {q(dev / "ttyS0"), QString()},
        {q(dev / "ttyUSB0"), QStringLiteral("FT232R USB UART, FTDI, A50285BI")},
        {q(byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
         q(dev / "ttyUSB0") + QStringLiteral(", FT232R USB UART, FTDI, A50285BI")},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(SerialDevicesTest, TheChosenDeviceOpensForItsNumberAndIsKeptUnderTheCommandLine) {
    const QString chosen = QString::fromStdString(byIdName_);
    {
        // The block ends this sheet before the next ones are made, so what they report comes from
        // the stored preferences and not from a live object.
        auto sheet = makeSheet();
        sheet->show();
        // With nothing chosen, a COM number maps to the ttyS node one lower: COM1 gives ttyS0.
        EXPECT_EQ(sheet->serialDeviceName(1), QStringLiteral("/dev/ttyS0"));
        // The handler must be in place before the click below, which does not return until the
        // dialog is closed.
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
        // The answer comes after the click has returned, so the event loop has to run while
        // waiting. The lambda is asked again until the text matches or ten seconds are over.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return status->text() == QStringLiteral("通讯正常"); }, 10'000))
            << status->text().toStdString();
    }
    // The settings record keeps its 76 bytes: the device lives in the preferences.
    EXPECT_EQ(fs::file_size(dir_ / kl::kLinkSettingsFileName), 76u);
    EXPECT_EQ(makeSheet()->serialDeviceName(1), chosen);
    // The chosen device is still stored for COM1 at this point, so the two sources compete for the
    // same number and the map has to win.
    kl::ComPortMap commandLine;
    commandLine.set(1, "/dev/ttyUSB7");
    EXPECT_EQ(makeSheet(commandLine)->serialDeviceName(1), QStringLiteral("/dev/ttyUSB7"));
}

}  // namespace
