#include "pages/serial_ports.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

namespace kestrix::pages {

namespace {

QString describe(const QSerialPortInfo& port) {
    QStringList parts;
    for (const QString& part : {port.description(), port.manufacturer(), port.serialNumber()}) {
        if (!part.isEmpty() && !parts.contains(part)) parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace

std::vector<SerialPortEntry> listSerialPorts(const QString& byIdFolder) {
    struct ByIdName {
        QString name;
        QString target;
        bool placed = false;
    };
    std::vector<ByIdName> byId;
    const QDir folder(byIdFolder);
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot,
                                                      QDir::Name)) {
        if (!link.isSymLink()) continue;
        byId.push_back({link.absoluteFilePath(), QFileInfo(link.canonicalFilePath()).absoluteFilePath()});
    }

    std::vector<SerialPortEntry> entries;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        const QString description = describe(port);
        entries.push_back({port.systemLocation(), description});
        for (ByIdName& b : byId) {
            if (b.target != port.systemLocation()) continue;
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
