#pragma once

#include <QString>
#include <vector>

namespace kestrix::pages {

// A serial device the machine has, as the link settings dialog offers it.
struct SerialPortEntry {
    QString device;       // the node to open: /dev/ttyUSB0, /dev/serial/by-id/usb-..., ...
    QString description;  // description, maker and serial number where known
};

// The machine's serial ports (enumerated by Qt), each followed by the names under `byIdFolder`
// that lead to it; a by-id name whose port Qt does not list comes last. Only listed: the link
// opens the chosen node itself.
std::vector<SerialPortEntry> listSerialPorts(
    const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"));

}  // namespace kestrix::pages
