#pragma once

#include <QString>
#include <vector>

namespace kestrix::pages {

// A serial device the machine has, as the link settings dialog offers it.
struct SerialPortEntry {
    QString device;       // the node to open: /dev/ttyUSB0, /dev/serial/by-id/usb-..., ...
    QString description;  // description, maker and serial number where known
};

// The machine's serial ports, each followed by the names under `byIdFolder` that lead to it; a
// by-id name whose port is not listed comes last. Only listed: the link opens the chosen node
// itself.
//
// A port is a tty of `ttyClassFolder` (the kernel's tty class) that sits on a device; a UART
// slot that the serial core reports as of unknown type (no chip behind it, as most of ttyS1..31)
// is left out. Description, maker and serial number come from the nearest USB device above it.
// Read from sysfs directly rather than through Qt SerialPort, which with libudev would be loaded
// at every start for a list that only the link settings dialog shows.
std::vector<SerialPortEntry> listSerialPorts(
    const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"),
    const QString& ttyClassFolder = QStringLiteral("/sys/class/tty"),
    const QString& deviceFolder = QStringLiteral("/dev"));

}  // namespace kestrix::pages
