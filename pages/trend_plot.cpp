#include "pages/trend_plot.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

namespace kestrix::pages {

namespace {

// Distinct on white and in print; a series takes the first that no other series has.
constexpr std::array<QRgb, 10> kPalette{0x209fdf, 0x99ca53, 0xf6a625, 0x6d5fd5, 0xbf593e,
                                        0x1b7f79, 0xd4479b, 0x7a6a3a, 0x5b5b5b, 0x00b8c8};

constexpr int kMargin = 8;
constexpr int kTickLength = 4;
constexpr int kGap = 4;
constexpr int kSwatchWidth = 18;
constexpr int kLegendSpacing = 16;
constexpr qreal kDotRadius = 2.0;  // a series of one point
constexpr qreal kCrcDiameter = 9.0;
constexpr qreal kCrcPenWidth = 1.5;
// More points than this per pixel column and a column draws only its first, lowest, highest
// and last.
constexpr int kPointsPerColumn = 2;
// Labels kept laid out; past that the cache starts again (a long run shows new seconds).
constexpr int kLabelCacheLimit = 256;

// 1, 2, 5 or 10 times the power of ten of `x`: the nearest at or above it when `ceiling`,
// else the nearest.
double niceNumber(double x, bool ceiling) {
    const double power = std::pow(10.0, std::floor(std::log10(x)));
    const double q = x / power;
    double m;
    if (ceiling)
        m = q <= 1 ? 1 : q <= 2 ? 2 : q <= 5 ? 5 : 10;
    else
        m = q < 1.5 ? 1 : q < 3 ? 2 : q < 7 ? 5 : 10;
    return m * power;
}

// Enough decimals to tell ticks `step` apart.
int decimalsFor(double step) {
    return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 12);
}

// No "-0" for a tick that is zero but for rounding.
QString numberText(double v, char format, int precision) {
    const QString text = QString::number(v, format, precision);
    const QString zero = QString::number(0.0, format, precision);
    return text == QLatin1Char('-') + zero ? zero : text;
}

// `from` moved `share` of the way to `to`, opaque.
QColor mixed(const QColor& from, const QColor& to, double share) {
    auto channel = [share](int a, int b) { return qRound(a + (b - a) * share); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

}  // namespace

TrendPlot::ValueScale TrendPlot::niceScale(double low, double high) {
    if (!std::isfinite(low) || !std::isfinite(high)) return {};
    if (!(high > low)) high = low + 1;
    const double range = niceNumber(high - low, false);
    const double step = niceNumber(range / 5, true);
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

double TrendPlot::roundTickStep(double span) {
    const double raw = std::max(span / 6.0, 1e-3);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10.0 * power;
}

TrendPlot::TrendPlot(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Base);
    setMinimumSize(minimumSizeHint());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

TrendPlot::~TrendPlot() = default;

void TrendPlot::setAxisTitles(const QString& time, const QString& value) {
    timeTitle_.setText(time);
    valueTitle_.setText(value);
    timeTitle_.prepare(QTransform(), titleFont());
    valueTitle_.prepare(QTransform(), titleFont());
    layoutStale_ = true;
    update();
}

QFont TrendPlot::titleFont() const {
    QFont bold = font();
    bold.setBold(true);
    return bold;
}

QColor TrendPlot::freeColour() const {
    for (const QRgb rgb : kPalette) {
        const QColor c(rgb);
        if (std::none_of(series_.begin(), series_.end(),
                         [&](const Series& s) { return s.colour == c; }))
            return c;
    }
    return QColor(kPalette[series_.size() % kPalette.size()]);
}

QColor TrendPlot::addSeries(const QString& name, const TrendRing* ring) {
    Series s{name, freeColour(), ring, QStaticText(name), {}, {}, 0};
    s.legendText.setTextFormat(Qt::PlainText);
    s.legendText.prepare(QTransform(), font());
    series_.push_back(std::move(s));
    layoutStale_ = true;
    return series_.back().colour;
}

void TrendPlot::removeSeries(int index) {
    if (index < 0 || index >= seriesCount()) return;
    series_.erase(series_.begin() + index);
    layoutStale_ = true;
}

QString TrendPlot::seriesName(int index) const { return series_.at(index).name; }
QColor TrendPlot::seriesColour(int index) const { return series_.at(index).colour; }
QPen TrendPlot::crcPen(int index) const { return QPen(seriesColour(index), kCrcPenWidth); }
QBrush TrendPlot::crcBrush(int /*index*/) const { return Qt::NoBrush; }

const std::vector<QPointF>& TrendPlot::drawnLine(int index) const { return series_.at(index).line; }
const std::vector<QPointF>& TrendPlot::drawnCrcPoints(int index) const {
    return series_.at(index).crc;
}

void TrendPlot::setTimeRange(double from, double to) {
    if (!(to > from)) to = from + 1;
    if (from == from_ && to == to_) return;
    from_ = from;
    to_ = to;
    timeStep_ = roundTickStep(to - from);
    layoutStale_ = true;
    pointsStale_ = true;
}

void TrendPlot::setValueScale(const ValueScale& scale) {
    ValueScale s = scale;
    if (!std::isfinite(s.min) || !std::isfinite(s.max)) s = ValueScale{};
    if (!(s.max > s.min)) s.max = s.min + 1;
    if (!(s.step > 0) || (s.max - s.min) / s.step > 50)
        s.step = niceNumber((s.max - s.min) / 5, true);
    if (s.min == scale_.min && s.max == scale_.max && s.step == scale_.step) return;
    scale_ = s;
    layoutStale_ = true;
}

const QStaticText& TrendPlot::label(const QString& text) {
    auto it = labels_.find(text);
    if (it == labels_.end()) {
        if (labels_.size() >= kLabelCacheLimit) labels_.clear();
        QStaticText t(text);
        t.setTextFormat(Qt::PlainText);
        t.prepare(QTransform(), font());
        it = labels_.insert(text, t);
    }
    return *it;
}

void TrendPlot::layOut() {
    layoutStale_ = false;
    const QFontMetrics fm(font());
    const int lineHeight = fm.height();

    // The value ticks first: their labels' width is the left margin.
    valueTicks_.clear();
    const int decimals = decimalsFor(scale_.step);
    const double firstValue = std::ceil(scale_.min / scale_.step - 1e-9);
    int labelWidth = 0;
    for (double k = firstValue; k * scale_.step <= scale_.max + scale_.step * 1e-9; ++k) {
        const double v = k * scale_.step;
        const QStaticText& t = label(numberText(v, 'f', decimals));
        labelWidth = std::max(labelWidth, static_cast<int>(std::ceil(t.size().width())));
        valueTicks_.push_back({v, t});
        if (valueTicks_.size() > 60) break;
    }

    // The legend flows in rows along the bottom.
    const int legendWidth = std::max(1, width() - 2 * kMargin);
    int rows = series_.empty() ? 0 : 1, x = 0;
    for (const Series& s : series_) {
        const int entry =
            kSwatchWidth + kGap + static_cast<int>(std::ceil(s.legendText.size().width()));
        if (x > 0 && x + entry > legendWidth) {
            ++rows;
            x = 0;
        }
        x += entry + kLegendSpacing;
    }
    // A third of the height at most: many series would leave no room for the lines.
    rows = std::min(rows, std::max(1, height() / 3 / lineHeight));
    const int legendHeight = rows * lineHeight;

    const int left = kMargin + lineHeight + kGap + labelWidth + kTickLength;
    const int right = kMargin + fm.horizontalAdvance(QStringLiteral("00000")) / 2;
    const int top = kMargin + lineHeight / 2;
    const int bottom = kTickLength + lineHeight + kGap + lineHeight + kGap +
                       (legendHeight ? legendHeight + kGap : 0) + kMargin;
    const QRect area(left, top, std::max(1, width() - left - right),
                     std::max(1, height() - top - bottom));
    if (area.width() != area_.width()) pointsStale_ = true;  // the columns changed
    area_ = area;
    legendArea_ = QRect(kMargin, height() - kMargin - legendHeight, legendWidth, legendHeight);

    // Ticks on whole multiples of the step, counted from zero, so that the labels stay round.
    timeTicks_.clear();
    for (double k = std::ceil(from_ / timeStep_ - 1e-9); k * timeStep_ <= to_ + timeStep_ * 1e-9;
         ++k) {
        const double t = k * timeStep_;
        timeTicks_.push_back({t, label(numberText(t, 'g', 6))});
        if (timeTicks_.size() > 60) break;
    }
}

void TrendPlot::buildPoints(Series& s, std::uint64_t upToAdded) const {
    s.line.clear();
    s.crc.clear();
    s.builtAdded = upToAdded;
    const TrendRing& ring = *s.ring;
    // Points taken after `upToAdded` are not drawn yet (a paused window keeps its picture).
    const std::uint64_t newer = ring.added() - std::min(ring.added(), upToAdded);
    const std::size_t end =
        ring.size() - static_cast<std::size_t>(std::min<std::uint64_t>(newer, ring.size()));
    const std::size_t begin = std::min(ring.firstAtOrAfter(from_), end);
    std::size_t last = begin;
    while (last < end && ring.at(last).seconds <= to_) ++last;
    const int columns = std::max(1, area_.width());
    if (last - begin <= static_cast<std::size_t>(kPointsPerColumn) * columns) {
        for (std::size_t i = begin; i < last; ++i) {
            const TrendPoint& p = ring.at(i);
            (p.crcError ? s.crc : s.line).emplace_back(p.seconds, p.value);
        }
        return;
    }
    // Per pixel column the first, lowest, highest and last point of the line, in their order;
    // the hollow points, which overlap there anyway, the lowest and highest.
    const double perColumn = columns / (to_ - from_);
    auto columnOf = [&](double seconds) {
        return std::clamp(static_cast<int>((seconds - from_) * perColumn), 0, columns - 1);
    };
    struct Column {
        int column = -1;
        std::size_t first = 0, low = 0, high = 0, last = 0;
        bool any = false;
    };
    Column line, crc;
    auto flushLine = [&] {
        if (!line.any) return;
        std::array<std::size_t, 4> picks{line.first, line.low, line.high, line.last};
        std::sort(picks.begin(), picks.end());
        for (std::size_t k = 0; k < picks.size(); ++k) {
            if (k > 0 && picks[k] == picks[k - 1]) continue;
            const TrendPoint& p = ring.at(picks[k]);
            s.line.emplace_back(p.seconds, p.value);
        }
        line.any = false;
    };
    auto flushCrc = [&] {
        if (!crc.any) return;
        const TrendPoint& a = ring.at(std::min(crc.low, crc.high));
        const TrendPoint& b = ring.at(std::max(crc.low, crc.high));
        s.crc.emplace_back(a.seconds, a.value);
        if (crc.low != crc.high) s.crc.emplace_back(b.seconds, b.value);
        crc.any = false;
    };
    for (std::size_t i = begin; i < last; ++i) {
        const TrendPoint& p = ring.at(i);
        const int c = columnOf(p.seconds);
        Column& into = p.crcError ? crc : line;
        if (into.any && into.column != c) p.crcError ? flushCrc() : flushLine();
        if (!into.any) {
            into = Column{c, i, i, i, i, true};
            continue;
        }
        into.last = i;
        if (p.value < ring.at(into.low).value) into.low = i;
        if (p.value > ring.at(into.high).value) into.high = i;
    }
    flushLine();
    flushCrc();
}

void TrendPlot::refresh() {
    bool changed = layoutStale_ || pointsStale_;
    if (layoutStale_) layOut();
    for (Series& s : series_) {
        if (pointsStale_ || s.ring->added() != s.builtAdded) {
            buildPoints(s, s.ring->added());
            changed = true;
        }
    }
    pointsStale_ = false;
    if (changed) update();
}

QPointF TrendPlot::toPixel(const QPointF& point) const {
    const double x = area_.left() + (point.x() - from_) / (to_ - from_) * area_.width();
    const double y =
        area_.bottom() + 1 - (point.y() - scale_.min) / (scale_.max - scale_.min) * area_.height();
    return {x, y};
}

void TrendPlot::resizeEvent(QResizeEvent* event) {
    layoutStale_ = true;
    QWidget::resizeEvent(event);
}

void TrendPlot::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        labels_.clear();
        for (Series& s : series_) s.legendText.prepare(QTransform(), font());
        timeTitle_.prepare(QTransform(), titleFont());
        valueTitle_.prepare(QTransform(), titleFont());
        layoutStale_ = true;
        update();
    }
    QWidget::changeEvent(event);
}

void TrendPlot::paintEvent(QPaintEvent* /*event*/) {
    ++paints_;
    if (layoutStale_) layOut();
    if (pointsStale_) {
        // Resized, or shown before the next refresh(): the points taken by then, in the
        // columns and span of now.
        for (Series& s : series_) buildPoints(s, s.builtAdded);
        pointsStale_ = false;
    }
    QPainter painter(this);
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::Text);
    const QColor background = pal.color(QPalette::Base);
    painter.fillRect(rect(), background);

    const QFontMetrics fm(font());
    const int lineHeight = fm.height();
    // Grid, frame and ticks as opaque one-pixel rectangles: plain fills. A line drawn, or a
    // colour with alpha, is blended span by span, and Qt hands a long run of spans to its
    // thread pool: the wake-ups cost more than the pixels.
    const QColor grid = mixed(background, text, 0.12);
    const QColor axis = mixed(background, text, 0.55);
    for (const Tick& t : timeTicks_) {
        const int x = qRound(toPixel({t.value, 0}).x());
        painter.fillRect(QRect(x, area_.top(), 1, area_.height()), grid);
    }
    for (const Tick& t : valueTicks_) {
        const int y = qRound(toPixel({0, t.value}).y());
        painter.fillRect(QRect(area_.left(), y, area_.width(), 1), grid);
    }
    painter.fillRect(QRect(area_.left(), area_.top(), area_.width(), 1), axis);
    painter.fillRect(QRect(area_.left(), area_.bottom(), area_.width(), 1), axis);
    painter.fillRect(QRect(area_.left(), area_.top(), 1, area_.height()), axis);
    painter.fillRect(QRect(area_.right(), area_.top(), 1, area_.height()), axis);
    painter.setPen(text);
    for (const Tick& t : timeTicks_) {
        const int x = qRound(toPixel({t.value, 0}).x());
        painter.fillRect(QRect(x, area_.bottom() + 1, 1, kTickLength), text);
        const QSizeF size = t.label.size();
        painter.drawStaticText(QPointF(x - size.width() / 2, area_.bottom() + kTickLength + 1),
                               t.label);
    }
    for (const Tick& t : valueTicks_) {
        const int y = qRound(toPixel({0, t.value}).y());
        painter.fillRect(QRect(area_.left() - kTickLength, y, kTickLength, 1), text);
        const QSizeF size = t.label.size();
        painter.drawStaticText(
            QPointF(area_.left() - kTickLength - kGap / 2 - size.width(), y - size.height() / 2),
            t.label);
    }
    // Axis titles: the time's under its labels, the value's upright along the left edge.
    painter.setFont(titleFont());
    const QSizeF timeSize = timeTitle_.size();
    painter.drawStaticText(QPointF(area_.center().x() - timeSize.width() / 2,
                                   area_.bottom() + kTickLength + lineHeight + kGap),
                           timeTitle_);
    painter.save();
    const QSizeF valueSize = valueTitle_.size();
    painter.translate(kMargin, area_.center().y() + valueSize.width() / 2);
    painter.rotate(-90);
    painter.drawStaticText(QPointF(0, 0), valueTitle_);
    painter.restore();
    painter.setFont(font());

    // The series, inside the axes.
    painter.save();
    painter.setClipRect(area_);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Series& s : series_) {
        if (s.line.size() > 1) {
            pixels_.clear();
            for (const QPointF& p : s.line) pixels_.push_back(toPixel(p));
            // Three lines a pixel wide, half a pixel apart across the segment's run (above and
            // below a flat one, beside a steep one): the band of a 2-pixel pen at a fraction of
            // its cost, since Qt strokes any pen wider than a pixel as a filled outline, which
            // for a long, jagged line costs milliseconds.
            segments_.clear();
            for (std::size_t k = 1; k < pixels_.size(); ++k) {
                const QPointF a = pixels_[k - 1], b = pixels_[k];
                const bool flat = std::abs(b.x() - a.x()) >= std::abs(b.y() - a.y());
                const QPointF half = flat ? QPointF(0, 0.5) : QPointF(0.5, 0);
                segments_.emplace_back(a - half, b - half);
                segments_.emplace_back(a, b);
                segments_.emplace_back(a + half, b + half);
            }
            painter.setPen(QPen(s.colour, 1));
            painter.drawLines(segments_.data(), static_cast<int>(segments_.size()));
        } else if (s.line.size() == 1) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(s.colour);
            painter.drawEllipse(toPixel(s.line.front()), kDotRadius, kDotRadius);
        }
    }
    for (int i = 0; i < seriesCount(); ++i) {
        painter.setPen(crcPen(i));
        painter.setBrush(crcBrush(i));
        for (const QPointF& p : series_[static_cast<std::size_t>(i)].crc)
            painter.drawEllipse(toPixel(p), kCrcDiameter / 2, kCrcDiameter / 2);
    }
    painter.restore();

    // The legend: a short stroke in the series' colour and its name.
    if (legendArea_.height() > 0) {
        painter.save();
        painter.setClipRect(legendArea_);
        int x = 0, y = legendArea_.top();
        for (const Series& s : series_) {
            const int entry =
                kSwatchWidth + kGap + static_cast<int>(std::ceil(s.legendText.size().width()));
            if (x > 0 && x + entry > legendArea_.width()) {
                x = 0;
                y += lineHeight;
            }
            const int left = legendArea_.left() + x;
            painter.fillRect(QRect(left, y + lineHeight / 2 - 2, kSwatchWidth, 4), s.colour);
            painter.setPen(text);
            painter.drawStaticText(QPointF(left + kSwatchWidth + kGap, y), s.legendText);
            x += entry + kLegendSpacing;
        }
        painter.restore();
    }
}

}  // namespace kestrix::pages
