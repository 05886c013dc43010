#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/traffic_model.h"
#include "link/traffic.h"
#include "link/traffic_log.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTextEdit;
class QTimer;

namespace kestrix::app {

class SheetLink;

// The traffic monitor "通讯监视": a window of its own beside the sheet, one row per transaction
// from the engine's capture ring, the selected transaction's frames below, filters, pause,
// clear, copy, and the recording "记录到文件". While it is shown or recording it keeps the ring
// attached to the engine and reads it ten times a second; hidden and not recording, it
// detaches it, and the engine captures nothing. "只监听" turns the serial link into a listener
// of another master's traffic: nothing is sent while it lasts.
class TrafficMonitor : public QWidget {
    Q_OBJECT
public:
    struct PageEntry {
        link::PageCode code;
        QString caption;
    };
    TrafficMonitor(SheetLink* link, std::vector<PageEntry> pages, QWidget* parent = nullptr);
    ~TrafficMonitor() override;

    // Ten times a second: often enough to follow, and a continuous read at interval 0 costs the
    // window a repaint per tick, not per answer.
    static constexpr int kPumpIntervalMs = 100;

    // Reads what the ring holds into the table and the recording (the timer's work).
    void pump();
    bool startRecording(const QString& path, QString* error);
    void stopRecording();
    bool recording() const { return recorder_.isOpen(); }
    void setPaused(bool paused);
    bool paused() const { return paused_; }
    void clear();
    // The selected rows as text, one line each (the columns, then request and answer in hex).
    QString selectedRowsText() const;
    void copySelectedRows();
    // Events that the window missed because the ring had gone round before it read them.
    std::uint64_t missedEvents() const { return missed_; }

    TrafficModel* model() const { return model_; }
    TrafficFilter* filter() const { return filter_; }
    QTableView* table() const { return table_; }
    QTextEdit* detail() const { return detail_; }
    QString statusText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateCapture();
    void showSelected();
    void applyFilters();
    void updateStatus();
    void onRecordToggled(bool on);
    void onListenToggled(bool on);

    SheetLink* link_;
    std::vector<PageEntry> pages_;
    TrafficModel* model_;
    TrafficFilter* filter_;
    QTableView* table_;
    QTextEdit* detail_;
    QComboBox* pageFilter_;
    QCheckBox* errorsOnly_;
    QCheckBox* listenOnly_;
    QLineEdit* addressFilter_;
    QPushButton* pause_;
    QPushButton* record_;
    QLabel* status_;
    QTimer* timer_;
    link::TrafficRing* ring_ = nullptr;  // attached while capturing
    std::uint64_t displayCursor_ = 0;
    std::uint64_t recordCursor_ = 0;
    std::uint64_t missed_ = 0;
    bool paused_ = false;
    link::TrafficRecorder recorder_;
    QString recordError_;
    QString listenError_;
    std::vector<link::TrafficEvent> batch_;
};

}  // namespace kestrix::app
