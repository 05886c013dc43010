#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QElapsedTimer>
#include <cstddef>
#include <memory>
#include <vector>

#include "pages/trend_series.h"

class QCheckBox;
class QDoubleSpinBox;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace kestrix::pages {

class LiveValues;
class SheetPage;
class TrendPlot;

// "趋势图": one series per live cell that the user added, named "<page> <heading> <channel>",
// fed by the answers that the cell's page takes (the values the cell then shows; an answer with
// a CRC error is a hollow point). Time in seconds since the window opened; the last ten minutes
// by default. It redraws at most every kRedrawIntervalMs and keeps at most `pointLimit` points
// per series.
class TrendWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRedrawIntervalMs = 100;
    static constexpr std::size_t kDefaultPointLimit = 20000;
    static constexpr int kDefaultSpanSeconds = 600;

    explicit TrendWindow(QWidget* parent = nullptr, std::size_t pointLimit = kDefaultPointLimit);
    ~TrendWindow() override;

    // A series for each plottable cell first .. first+count-1 of the page that is not one yet.
    void addCells(SheetPage* page, int firstCell, int cellCount);
    void removeSeries(int index);

    int seriesCount() const { return static_cast<int>(series_.size()); }
    QString seriesName(int index) const;
    const TrendRing& points(int index) const;
    const QString& outcomeText(std::uint16_t index) const { return outcomes_[index]; }

    // Draws the points in the time span now, whatever the throttle and the pause.
    void redraw();
    int redrawCount() const { return redraws_; }
    bool paused() const;

    // What is shown: a picture of the chart, or its points as CSV ("时间", "结果", "秒", "曲线",
    // "数值"), oldest first. False, with the reason, when the file could not be written.
    bool exportPng(const QString& path, QString* error);
    bool exportCsv(const QString& path, QString* error);

    // The chart; series `index` of the window is its series `index`.
    TrendPlot* plot() const { return plot_; }
    QPushButton* pauseButton() const { return pause_; }
    QSpinBox* spanBox() const { return span_; }
    QCheckBox* autoRangeBox() const { return autoRange_; }
    QDoubleSpinBox* minimumBox() const { return minimum_; }
    QDoubleSpinBox* maximumBox() const { return maximum_; }
    QListWidget* seriesList() const { return list_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* exportPngButton() const { return exportPng_; }
    QPushButton* exportCsvButton() const { return exportCsv_; }

  private:
    struct Series;

    void onAnswerTaken(LiveValues* values, const QString& outcome, int firstCell, int cellCount);
    void scheduleRedraw();
    void onPause(bool paused);
    void onAutoRange(bool automatic);
    void onExport(bool png);
    std::uint16_t outcomeIndex(const QString& outcome);

    std::size_t pointLimit_;
    std::vector<std::unique_ptr<Series>> series_;
    QSet<LiveValues*> connected_;
    QStringList outcomes_;
    QElapsedTimer clock_;
    QTimer redrawTimer_;
    bool dirty_ = false;
    int redraws_ = 0;
    double shownFrom_ = 0, shownTo_ = 0;  // the time span of the last redraw

    TrendPlot* plot_ = nullptr;
    QPushButton* pause_ = nullptr;
    QSpinBox* span_ = nullptr;
    QCheckBox* autoRange_ = nullptr;
    QDoubleSpinBox* minimum_ = nullptr;
    QDoubleSpinBox* maximum_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* exportPng_ = nullptr;
    QPushButton* exportCsv_ = nullptr;
};

}  // namespace kestrix::pages
