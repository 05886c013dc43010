/*
 * Builds the list of serial ports from sysfs and the by-id folder without opening any port.
 * listSerialPorts first resolves the by-id links, then walks the tty class folder, drops entries
 * with no device or no UART, and puts each by-id name right behind the node it resolves to. The
 * helpers before it turn sysfs attributes into the test for an empty slot and into the description
 * shown with a port.
 */
#include "pages/serial_ports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace kestrix::pages {

namespace {

// One line of a sysfs attribute, empty when there is none. Attributes are a page at most.
QString attribute(const QString& folder, const QString& name) {
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Trimming removes the newline that ends a sysfs value; with it the comparison with "0" below
    // would fail.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// The serial core's port type; "0" is PORT_UNKNOWN: a slot without a UART.
bool isEmptyUartSlot(const QString& ttyFolder) {
    // A tty without a `type` attribute reads as empty, not "0", so it stays in the list.
    return attribute(ttyFolder, QStringLiteral("type")) == QLatin1String("0");
}

// "product, manufacturer, serial" of the nearest USB device at or above `device`.
QString describe(const QString& device) {
    QDir dir(device);
    // Looks at eight folders at most, `device` included, and stops earlier at the root.
    for (int depth = 0; depth < 8; ++depth) {
        const QString path = dir.absolutePath();
        // Only a USB device's folder has idVendor; the interface folders below it, where the tty
        // hangs, do not.
        if (QFileInfo::exists(path + QStringLiteral("/idVendor"))) {
            QStringList parts;
            for (const char* name : {"product", "manufacturer", "serial"}) {
                const QString part = attribute(path, QString::fromLatin1(name));
                // Empty and repeated parts are dropped: product "Adapter", manufacturer "Adapter",
                // serial "42" gives "Adapter, 42".
                if (!part.isEmpty() && !parts.contains(part)) parts << part;
            }
            return parts.join(QStringLiteral(", "));
        }
        if (!dir.cdUp()) break;
    }
    return {};
}

}  // namespace

std::vector<SerialPortEntry> listSerialPorts(const QString& byIdFolder, const QString& ttyClassFolder,
                                             const QString& deviceFolder) {
    struct ByIdName {
        QString name;
        QString target;
        bool placed = false;
    };
    std::vector<ByIdName> byId;
    const QDir folder(byIdFolder);
    // QDir::System is needed because the links lead to device nodes, not regular files.
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot,
                                                      QDir::Name)) {
        if (!link.isSymLink()) continue;
        // The links are usually relative, such as ../../ttyUSB0; resolved to /dev/ttyUSB0 they can
        // be compared with `node`.
        byId.push_back({link.absoluteFilePath(), QFileInfo(link.canonicalFilePath()).absoluteFilePath()});
    }

    std::vector<SerialPortEntry> entries;
    const QDir ttys(ttyClassFolder);
    for (const QString& name : ttys.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot,
                                              QDir::Name)) {
        const QString ttyFolder = ttys.filePath(name);
        // Virtual terminals and pseudo-terminals sit on no device.
        const QFileInfo device(ttyFolder + QStringLiteral("/device"));
        if (!device.exists() || isEmptyUartSlot(ttyFolder)) continue;
        const QString node = deviceFolder + QLatin1Char('/') + name;
        // `device` is itself a link; it is resolved first so that describe climbs the real device
        // tree, not the class folder.
        const QString description = describe(device.canonicalFilePath());
        entries.push_back({node, description});
        for (ByIdName& b : byId) {
            // Compared as text: `deviceFolder` must be a canonical path, or no name finds its port
            // and all go to the end.
            if (b.target != node) continue;
            b.placed = true;
            entries.push_back({b.name, description.isEmpty()
                                           ? b.target
                                           : b.target + QStringLiteral(", ") + description});
        }
    }
    for (const ByIdName& b : byId) {
        if (!b.placed) entries.push_back({b.name, b.target});
    }
    return entries;
}

}  // namespace kestrix::pages
