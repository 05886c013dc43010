#pragma once

#include <QColor>
#include <QHash>
#include <QLineF>
#include <QPen>
#include <QPointF>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "pages/trend_series.h"

namespace kestrix::pages {

// The chart of the trend window, painted by hand: one line per series in its colour through
// the answers without a CRC error, hollow circles for those with one, a time axis and a value
// axis with round ticks, grid lines and a legend of the series' names.
//
// Its cost is bounded by its size, not by the points: only the points in the time span are
// looked at, and where a series has more of them than about two per pixel column, each column
// draws its first, lowest, highest and last point (the line looks the same). It repaints only
// when refresh() finds something changed, and lays out a label's text once.
class TrendPlot : public QWidget {
    Q_OBJECT
  public:
    // A round range and tick step around low .. high: 1, 2 or 5 times a power of ten.
    struct ValueScale {
        double min = 0, max = 1, step = 0.2;
    };
    static ValueScale niceScale(double low, double high);
    // 1, 2 or 5 times a power of ten, about a sixth of `span`.
    static double roundTickStep(double span);

    explicit TrendPlot(QWidget* parent = nullptr);
    ~TrendPlot() override;

    void setAxisTitles(const QString& time, const QString& value);
    // The ring stays the caller's and must outlive the series. Returns its colour.
    QColor addSeries(const QString& name, const TrendRing* ring);
    void removeSeries(int index);
    int seriesCount() const { return static_cast<int>(series_.size()); }
    QString seriesName(int index) const;
    QColor seriesColour(int index) const;
    // How the hollow points of a series are drawn.
    QPen crcPen(int index) const;
    QBrush crcBrush(int index) const;

    // The time shown, in seconds, ticks on round seconds; and the values' range.
    void setTimeRange(double from, double to);
    void setValueScale(const ValueScale& scale);
    // Looks at the rings' points again: works out what is drawn, and repaints when any of it,
    // the ranges or the size changed since the last time.
    void refresh();

    // What the next paint draws, in data coordinates (seconds, value), oldest first.
    const std::vector<QPointF>& drawnLine(int index) const;
    const std::vector<QPointF>& drawnCrcPoints(int index) const;
    double timeMin() const { return from_; }
    double timeMax() const { return to_; }
    double timeStep() const { return timeStep_; }
    double valueMin() const { return scale_.min; }
    double valueMax() const { return scale_.max; }
    double valueStep() const { return scale_.step; }
    // The area inside the axes, in the widget's pixels; one column per pixel of its width.
    QRect plotArea() const { return area_; }
    QPointF toPixel(const QPointF& point) const;
    int paintCount() const { return paints_; }

    QSize sizeHint() const override { return {720, 420}; }
    QSize minimumSizeHint() const override { return {480, 300}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Series {
        QString name;
        QColor colour;
        const TrendRing* ring;
        QStaticText legendText;
        std::vector<QPointF> line, crc;
        std::uint64_t builtAdded = 0;  // ring->added() when `line` was built
    };
    struct Tick {
        double value;
        QStaticText label;  // shares the cached layout
    };

    void layOut();
    void buildPoints(Series& s, std::uint64_t upToAdded) const;
    const QStaticText& label(const QString& text);
    QColor freeColour() const;
    QFont titleFont() const;

    std::vector<Series> series_;
    QStaticText timeTitle_, valueTitle_;
    double from_ = 0, to_ = 1, timeStep_ = 0.2;
    ValueScale scale_;
    QRect area_;
    QRect legendArea_;
    std::vector<Tick> timeTicks_, valueTicks_;
    QHash<QString, QStaticText> labels_;  // laid out once, reused while shown
    bool layoutStale_ = true;
    bool pointsStale_ = true;
    int paints_ = 0;
    std::vector<QPointF> pixels_;  // reused by each paint
    std::vector<QLineF> segments_;
};

}  // namespace kestrix::pages
