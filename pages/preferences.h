#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

class QSettings;
class QWidget;

namespace kestrix::pages {

// What the tool remembers between runs, in one INI file in the user's configuration folder:
// window places, the last page, the last parameter-file folder, the recent files and the COM
// port devices. A file that cannot be read, holds values of the wrong kind, or cannot be
// written is ignored: problem() then says so, once, for the status line.
class Preferences : public QObject {
    Q_OBJECT
public:
    static constexpr int kRecentFileCount = 8;

    // `fileName` empty: nothing is read or kept (a sheet that was not asked to remember).
    explicit Preferences(const QString& fileName, QObject* parent = nullptr);
    ~Preferences() override;

    const QString& fileName() const { return fileName_; }
    bool enabled() const { return !fileName_.isEmpty(); }
    // Empty, or what went wrong with the file since it was opened.
    const QString& problem() const { return problem_; }

    // Restores `window`'s place kept under `name` now, and keeps its place whenever it is
    // hidden or closed. For every top-level window of the tool (the sheet, the monitor, a
    // trend window, ...).
    void rememberPlace(QWidget* window, const QString& name);
    QByteArray place(const QString& name) const;
    void setPlace(const QString& name, const QByteArray& geometry);

    int lastPage() const;  // -1 when none was kept
    void setLastPage(int index);
    QString lastFolder() const;
    void setLastFolder(const QString& folder);
    // Newest first, each once.
    QStringList recentFiles() const;
    void addRecentFile(const QString& path);
    // "link/headCheck": whether an answer must carry the request's head (true unless the file
    // says false, for a controller that does not echo it).
    bool headCheck() const;
    // COM number to device, as chosen in the link settings dialog.
    std::map<int, QString> serialDevices() const;
    void setSerialDevice(int comPort, const QString& device);

Q_SIGNALS:
    // A problem found (the first only): the file was ignored or cannot be written.
    void problemFound(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void write(const QString& key, const QVariant& value);
    void report(const QString& message);

    QString fileName_;
    std::unique_ptr<QSettings> settings_;
    QString problem_;
    bool ignoring_ = false;  // the file was corrupt: read nothing from it
};

}  // namespace kestrix::pages
