/*
 * Keeps window places, the last page and folder, recent files, serial devices and the head check
 * switch in an INI file. Getters fall back to defaults while there is no file name or the file is
 * being ignored. Setters go through write(), which saves at once and ends the ignoring by starting
 * the file afresh.
 */
#include "pages/preferences.h"

#include <QEvent>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>

namespace kestrix::pages {

namespace {

const QString kPlaces = QStringLiteral("places/");
const QString kLastPage = QStringLiteral("sheet/lastPage");
const QString kLastFolder = QStringLiteral("files/lastFolder");
const QString kRecentFiles = QStringLiteral("files/recent");
// No trailing slash, unlike kPlaces: this is also the group name given to beginGroup().
const QString kSerialDevices = QStringLiteral("serialDevices");
const QString kHeadCheck = QStringLiteral("link/headCheck");
const char* const kPlaceProperty = "kestrixPlaceName";

}  // namespace

Preferences::Preferences(const QString& fileName, QObject* parent)
    : QObject(parent), fileName_(fileName) {
    if (fileName_.isEmpty()) return;
    settings_ = std::make_unique<QSettings>(fileName_, QSettings::IniFormat);
    // A file that does not exist yet is no error; only an existing unreadable one, or a failed
    // status, counts.
    if (settings_->status() != QSettings::NoError ||
        (QFileInfo::exists(fileName_) && !QFileInfo(fileName_).isReadable())) {
        ignoring_ = true;
        report(tr("配置文件有误, 已忽略: %1").arg(fileName_));
    }
}

Preferences::~Preferences() = default;

void Preferences::report(const QString& message) {
    // Only the first problem is kept and signalled; later ones are dropped.
    if (!problem_.isEmpty()) return;
    problem_ = message;
    Q_EMIT problemFound(message);
}

void Preferences::write(const QString& key, const QVariant& value) {
    if (!settings_) return;
    if (ignoring_) {
        // Replace what could not be read rather than merge into it.
        settings_->clear();
        ignoring_ = false;
    }
    settings_->setValue(key, value);
    // Writes to disk now, so that the status below reflects this very write.
    settings_->sync();
    // (A format error found when reading stays in status(): only access counts here.)
    if (settings_->status() == QSettings::AccessError)
        report(tr("配置文件无法写入: %1").arg(fileName_));
}

void Preferences::rememberPlace(QWidget* window, const QString& name) {
    if (!window) return;
    const QByteArray kept = place(name);
    if (!kept.isEmpty()) window->restoreGeometry(kept);
    window->setProperty(kPlaceProperty, name);
    window->installEventFilter(this);
}

bool Preferences::eventFilter(QObject* watched, QEvent* event) {
    // Both events save, as a window can be hidden without being closed.
    if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
        auto* window = qobject_cast<QWidget*>(watched);
        const QString name = watched->property(kPlaceProperty).toString();
        if (window && !name.isEmpty() && window->isWindow()) setPlace(name, window->saveGeometry());
    }
    return QObject::eventFilter(watched, event);
}

QByteArray Preferences::place(const QString& name) const {
    if (!settings_ || ignoring_) return {};
    const QVariant v = settings_->value(kPlaces + name);
    // Text that does not read back as a byte array, as after a hand edit, counts as no place.
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

void Preferences::setPlace(const QString& name, const QByteArray& geometry) {
    write(kPlaces + name, geometry);
}

bool Preferences::headCheck() const {
    if (!settings_ || ignoring_) return true;
    const QVariant v = settings_->value(kHeadCheck);
    // Only "false", in any letter case, switches the check off; a missing key or "0" leaves it on.
    return !v.isValid() || v.toString().trimmed().compare(QStringLiteral("false"), Qt::CaseInsensitive) != 0;
}

int Preferences::lastPage() const {
    if (!settings_ || ignoring_) return -1;
    bool ok = false;
    const int index = settings_->value(kLastPage).toInt(&ok);
    // Text such as "abc" and negative numbers both give -1, meaning no page.
    return ok && index >= 0 ? index : -1;
}

void Preferences::setLastPage(int index) { write(kLastPage, index); }

QString Preferences::lastFolder() const {
    if (!settings_ || ignoring_) return {};
    return settings_->value(kLastFolder).toString();
}

void Preferences::setLastFolder(const QString& folder) { write(kLastFolder, folder); }

QStringList Preferences::recentFiles() const {
    if (!settings_ || ignoring_) return {};
    QStringList files = settings_->value(kRecentFiles).toStringList();
    // Blanks and repeats go before the cut, so they use up none of the kRecentFileCount places.
    files.removeAll(QString());
    files.removeDuplicates();
    return files.mid(0, kRecentFileCount);
}

void Preferences::addRecentFile(const QString& path) {
    QStringList files = recentFiles();
    // Moves a known path to the front: adding c to a, b, c gives c, a, b.
    files.removeAll(path);
    files.prepend(path);
    write(kRecentFiles, QStringList(files.mid(0, kRecentFileCount)));
}

std::map<int, QString> Preferences::serialDevices() const {
    std::map<int, QString> devices;
    if (!settings_ || ignoring_) return devices;
    // Inside the group the keys are bare port numbers such as "3". Without the matching
    // endGroup(), later keys would land under this group.
    settings_->beginGroup(kSerialDevices);
    for (const QString& key : settings_->childKeys()) {
        bool ok = false;
        const int n = key.toInt(&ok);
        const QString device = settings_->value(key).toString();
        if (ok && n >= 1 && !device.isEmpty()) devices[n] = device;
    }
    settings_->endGroup();
    return devices;
}

// An empty device is stored, but serialDevices() skips it, so it clears the port's entry.
void Preferences::setSerialDevice(int comPort, const QString& device) {
    write(kSerialDevices + QLatin1Char('/') + QString::number(comPort), device);
}

}  // namespace kestrix::pages
