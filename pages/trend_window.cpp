/*
 * Turns the answers that a page takes into plotted points. addCells() makes a series per cell and
 * connects to the page's LiveValues; an answer then goes through onAnswerTaken() into the rings,
 * and scheduleRedraw() gathers such changes until the timer runs redraw(), which sets the time and
 * value ranges and has the plot read the rings again. series_, the plot's series and the list's
 * rows share one index, so adding and removing must touch all three. The time span kept by the
 * last redraw also bounds the CSV export.
 */
#include "pages/trend_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "blocks/csv_log.h"
#include "link/transaction_engine.h"
#include "pages/live_values.h"
#include "pages/sheet_page.h"
#include "pages/trend_plot.h"

namespace kestrix::pages {

// `values` and `cell` together identify a series, and `cell` is an index into values->cells().
// Neither changes after addCells() has set it.
struct TrendWindow::Series {
    LiveValues* values;
    int cell;
    QString name;
    TrendRing ring;
};

namespace {

QString pauseCaption() { return TrendWindow::tr("暂停"); }
QString resumeCaption() { return TrendWindow::tr("继续"); }

// The margin around the values when the range follows them.
constexpr double kRangeMargin = 0.05;

}  // namespace

TrendWindow::TrendWindow(QWidget* parent, std::size_t pointLimit)
    : QWidget(parent, Qt::Window), pointLimit_(pointLimit) {
    setObjectName(QStringLiteral("trendWindow"));
    setWindowTitle(tr("趋势图"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Points take their seconds from this clock, so it must run before the first answer comes in.
    clock_.start();

    plot_ = new TrendPlot(this);
    plot_->setObjectName(QStringLiteral("trendPlot"));
    plot_->setAxisTitles(tr("时间(s)"), tr("数值"));
    plot_->setTimeRange(0, kDefaultSpanSeconds);

    auto makeButton = [this](const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setAutoDefault(false);
        return b;
    };
    pause_ = makeButton(pauseCaption());
    pause_->setCheckable(true);
    span_ = new QSpinBox(this);
    span_->setRange(5, 24 * 3600);
    span_->setValue(kDefaultSpanSeconds);
    span_->setAccessibleName(tr("时间范围(秒)"));
    autoRange_ = new QCheckBox(tr("自动范围"), this);
    autoRange_->setChecked(true);
    minimum_ = new QDoubleSpinBox(this);
    maximum_ = new QDoubleSpinBox(this);
    // Disabled at first because the automatic range starts ticked; onAutoRange() switches them.
    for (QDoubleSpinBox* box : {minimum_, maximum_}) {
        box->setRange(-1e9, 1e9);
        box->setDecimals(4);
        box->setEnabled(false);
    }
    minimum_->setAccessibleName(tr("最小值"));
    maximum_->setAccessibleName(tr("最大值"));
    maximum_->setValue(1);
    exportPng_ = makeButton(tr("导出PNG"));
    exportCsv_ = makeButton(tr("导出CSV"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(pause_);
    controls->addWidget(new QLabel(span_->accessibleName(), this));
    controls->addWidget(span_);
    controls->addWidget(autoRange_);
    controls->addWidget(new QLabel(minimum_->accessibleName(), this));
    controls->addWidget(minimum_);
    controls->addWidget(new QLabel(maximum_->accessibleName(), this));
    controls->addWidget(maximum_);
    controls->addStretch(1);
    controls->addWidget(exportPng_);
    controls->addWidget(exportCsv_);

    list_ = new QListWidget(this);
    list_->setAccessibleName(tr("曲线"));
    list_->setMinimumWidth(200);
    remove_ = makeButton(tr("删除曲线"));
    auto* side = new QVBoxLayout;
    side->addWidget(list_, 1);
    side->addWidget(remove_);

    auto* body = new QHBoxLayout;
    body->addWidget(plot_, 1);
    body->addLayout(side);
    auto* root = new QVBoxLayout(this);
    root->addLayout(controls);
    root->addLayout(body, 1);

    // Single shot: a change starts it through scheduleRedraw(), so a window without changes has no
    // timer running.
    redrawTimer_.setSingleShot(true);
    redrawTimer_.setTimerType(Qt::PreciseTimer);  // never sooner than the interval
    redrawTimer_.setInterval(kRedrawIntervalMs);
    connect(&redrawTimer_, &QTimer::timeout, this, [this] {
        // A pause, or a direct call of redraw(), may have come since the timer was started. In a
        // pause dirty_ stays set and nothing is drawn.
        if (dirty_ && !paused()) redraw();
    });
    // Connected only now that the controls have their first values, so that setting those
    // schedules no redraw.
    connect(pause_, &QPushButton::toggled, this, &TrendWindow::onPause);
    connect(span_, &QSpinBox::valueChanged, this, &TrendWindow::scheduleRedraw);
    connect(autoRange_, &QCheckBox::toggled, this, &TrendWindow::onAutoRange);
    connect(minimum_, &QDoubleSpinBox::valueChanged, this, &TrendWindow::scheduleRedraw);
    connect(maximum_, &QDoubleSpinBox::valueChanged, this, &TrendWindow::scheduleRedraw);
    connect(remove_, &QPushButton::clicked, this, [this] { removeSeries(list_->currentRow()); });
    connect(exportPng_, &QPushButton::clicked, this, [this] { onExport(true); });
    connect(exportCsv_, &QPushButton::clicked, this, [this] { onExport(false); });
    resize(980, 560);
}

// Defined here because the unique_ptr needs the complete Series to delete it; the header only
// declares the type.
TrendWindow::~TrendWindow() = default;

QString TrendWindow::seriesName(int index) const { return series_.at(index)->name; }
const TrendRing& TrendWindow::points(int index) const { return series_.at(index)->ring; }
bool TrendWindow::paused() const { return pause_->isChecked(); }

void TrendWindow::addCells(SheetPage* page, int firstCell, int cellCount) {
    LiveValues* values = page ? page->liveValues() : nullptr;
    if (!values) return;
    const QList<LiveCell>& cells = values->cells();
    // Clamps the request to the cells there are: with 8 cells, first 6 and count 4 give last = 8,
    // so cells 6 and 7 are looked at.
    const int last = std::min(firstCell + cellCount, static_cast<int>(cells.size()));
    for (int k = std::max(firstCell, 0); k < last; ++k) {
        const LiveCell& cell = cells[k];
        // The same cell of the same page must not get a second series, so adding an overlapping
        // range again only fills in what is new.
        const bool known = std::any_of(series_.begin(), series_.end(), [&](const auto& s) {
            return s->values == values && s->cell == k;
        });
        if (!cell.plottable || known) continue;
        auto s = std::make_unique<Series>(
            Series{values, k, page->caption() + QLatin1Char(' ') + cell.shownHeading(),
                   TrendRing(pointLimit_)});
        // The plot keeps the ring's address. It stays valid when s moves into series_ and when
        // that vector grows, as only the pointer moves and not the Series.
        const QColor colour = plot_->addSeries(s->name, &s->ring);
        // The item appends itself to the list, which then owns it, so its row equals the index
        // that series_ gives the series below.
        auto* item = new QListWidgetItem(s->name, list_);
        QPixmap swatch(12, 12);
        swatch.fill(colour);
        item->setIcon(QIcon(swatch));
        series_.push_back(std::move(s));
    }
    // One connection per LiveValues however often cells are added: a second one would store each
    // answer twice. It stays when the last series is removed, and onAnswerTaken() then finds
    // nothing to fill.
    if (!connected_.contains(values)) {
        connected_.insert(values);
        connect(values, &LiveValues::answerTaken, this,
                [this, values](const QString& outcome, int first, int count) {
                    onAnswerTaken(values, outcome, first, count);
                });
        // By the time of destroyed() the object is no longer a usable LiveValues, so the pointer
        // is only compared here, not followed.
        connect(values, &QObject::destroyed, this, [this, values] {
            connected_.remove(values);
            // Backwards, because removeSeries() shifts the indices after the removed one.
            for (int i = seriesCount() - 1; i >= 0; --i) {
                if (series_[static_cast<std::size_t>(i)]->values == values) removeSeries(i);
            }
        });
    }
    scheduleRedraw();
}

void TrendWindow::removeSeries(int index) {
    // The remove button passes the list's current row, which is -1 when no row is current.
    if (index < 0 || index >= seriesCount()) return;
    const auto at = series_.begin() + index;
    // The plot goes first: it points to the ring that erasing the series destroys.
    plot_->removeSeries(index);
    series_.erase(at);
    // takeItem() hands the item over to the caller, so it must be deleted here.
    delete list_->takeItem(index);
    scheduleRedraw();
}

// Stores each distinct text once and gives its position, which the points keep. outcomes_ may
// therefore only grow at its end: removing or reordering texts would relabel points already kept.
std::uint16_t TrendWindow::outcomeIndex(const QString& outcome) {
    qsizetype k = outcomes_.indexOf(outcome);
    if (k < 0) {
        // A handful of texts in practice; past the index range every new one shares the last.
        if (outcomes_.size() >= std::numeric_limits<std::uint16_t>::max())
            return static_cast<std::uint16_t>(outcomes_.size() - 1);
        outcomes_.append(outcome);
        k = outcomes_.size() - 1;
    }
    return static_cast<std::uint16_t>(k);
}

void TrendWindow::onAnswerTaken(LiveValues* values, const QString& outcome, int firstCell,
                                int cellCount) {
    // Read once, so that the points of one answer share the same time. The clock is monotonic,
    // which keeps the rings sorted as firstAtOrAfter() needs; the wall clock can jump and serves
    // only the export.
    const double seconds = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
    const std::int64_t wallMs = QDateTime::currentMSecsSinceEpoch();
    const bool crcError = outcome == QString::fromUtf8(link::kOutcomeCrcError);
    bool added = false;
    for (const auto& s : series_) {
        // The answer covers cells firstCell up to but not including firstCell + cellCount: first 4
        // and count 2 feed cells 4 and 5.
        if (s->values != values || s->cell < firstCell || s->cell >= firstCell + cellCount)
            continue;
        bool ok = false;
        // The value is taken from the text in the cell, read with a decimal point whatever the
        // user's locale.
        const double v = QLocale::c().toDouble(values->cells()[s->cell].edit->text(), &ok);
        if (!ok || !std::isfinite(v)) continue;  // nothing to plot in the cell
        s->ring.add(TrendPoint{seconds, v, wallMs, outcomeIndex(outcome), crcError});
        added = true;
    }
    if (added) scheduleRedraw();
}

// Changes that come while the timer runs only set dirty_, so a burst ends in one redraw. In a
// pause the timer is not started, but rings still fill.
void TrendWindow::scheduleRedraw() {
    dirty_ = true;
    if (!redrawTimer_.isActive() && !paused()) redrawTimer_.start();
}

void TrendWindow::redraw() {
    // Cleared first, so that a timer still running from an earlier change finds nothing left to
    // do.
    dirty_ = false;
    ++redraws_;
    double latest = 0;
    for (const auto& s : series_) {
        // The newest point of all series sets the right edge, so one that has gone quiet drifts
        // out to the left.
        if (!s->ring.empty()) latest = std::max(latest, s->ring.newest().seconds);
    }
    // With a span of 600 s, a latest point at 700 shows 100 .. 700. One at 0.4 shows 0 .. 1, as
    // the axis is never shorter than a second.
    const double from = std::max(0.0, latest - span_->value());
    const double to = std::max(latest, from + 1.0);
    double low = std::numeric_limits<double>::infinity();
    // Starting from the infinities, low stays above high when no point is in view, which the
    // choice of scale below tests for.
    double high = -low;
    if (autoRange_->isChecked()) {
        for (const auto& s : series_) {
            for (std::size_t i = s->ring.firstAtOrAfter(from); i < s->ring.size(); ++i) {
                low = std::min(low, s->ring.at(i).value);
                high = std::max(high, s->ring.at(i).value);
            }
        }
    }
    // Kept for exportCsv(), which writes the span on screen and not the one the span box may have
    // been set to since.
    shownFrom_ = from;
    shownTo_ = to;
    plot_->setTimeRange(from, to);
    if (!autoRange_->isChecked()) {
        const double minimum = minimum_->value();
        // A maximum below the minimum is raised to it, so the range is never reversed.
        plot_->setValueScale({minimum, std::max(maximum_->value(), minimum), 0});
    } else if (low > high) {
        plot_->setValueScale({0, 1, 0});
    } else {
        // Round ticks around the values and a margin.
        const double pad = high > low ? (high - low) * kRangeMargin
                                      : std::max(std::abs(high) * kRangeMargin, 0.5);
        plot_->setValueScale(TrendPlot::niceScale(low - pad, high + pad));
    }
    plot_->refresh();
}

void TrendWindow::onPause(bool pausedNow) {
    pause_->setText(pausedNow ? resumeCaption() : pauseCaption());
    // Draws at once what came in during the pause, since no timer was started for it.
    if (!pausedNow) redraw();
}

void TrendWindow::onAutoRange(bool automatic) {
    minimum_->setEnabled(!automatic);
    maximum_->setEnabled(!automatic);
    if (!automatic) {
        // Start from the range in view, so that unticking alone changes nothing.
        const double low = plot_->valueMin(), high = plot_->valueMax();
        // Both bounds are read before this line because setting a box already triggers its signal.
        minimum_->setValue(low);
        maximum_->setValue(high);
    }
    scheduleRedraw();
}

bool TrendWindow::exportPng(const QString& path, QString* error) {
    if (plot_->grab().save(path, "PNG")) return true;
    if (error) *error = path;
    return false;
}

bool TrendWindow::exportCsv(const QString& path, QString* error) {
    // Rows point into the rings, so no point may be added or series removed until the file is
    // written.
    struct Row {
        const TrendPoint* point;
        const Series* series;
    };
    std::vector<Row> rows;
    for (const auto& s : series_) {
        for (std::size_t i = s->ring.firstAtOrAfter(shownFrom_); i < s->ring.size(); ++i) {
            // Points newer than the last redraw, such as those taken during a pause, are not on
            // the chart and are left out.
            if (s->ring.at(i).seconds > shownTo_) break;
            rows.push_back({&s->ring.at(i), s.get()});
        }
    }
    // The rows were gathered series by series. Being stable, the sort keeps points of the same
    // answer in the order of the series.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.point->seconds < b.point->seconds;
    });
    // Chinese in every language, as the CSV log's headings: files do not change with it.
    const std::vector<std::string> headings{"秒", "曲线", "数值"};
    blocks::CsvLog file;
    std::string why;
    bool ok = file.open(path.toStdString(), headings, &why);
    // Stops at the first row that fails, with its reason in `why`; rows written before it are not
    // taken back.
    for (std::size_t k = 0; ok && k < rows.size(); ++k) {
        const TrendPoint& p = *rows[k].point;
        const std::vector<std::string> values{
            QString::number(p.seconds, 'f', 3).toStdString(), rows[k].series->name.toStdString(),
            QString::number(p.value, 'g', QLocale::FloatingPointShortest).toStdString()};
        // The row's time is when the answer was taken, not when it is exported.
        ok = file.appendRow(std::chrono::system_clock::time_point(std::chrono::milliseconds(p.wallMs)),
                            outcomes_[p.outcome].toStdString(), values, &why);
    }
    if (!ok && error) *error = QString::fromStdString(why);
    return ok;
}

void TrendWindow::onExport(bool png) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString suffix = png ? QStringLiteral("png") : QStringLiteral("csv");
    QFileDialog dialog(this, png ? tr("导出PNG") : tr("导出CSV"),
                       QDir::current().filePath(tr("趋势图") + QLatin1Char('_') + stamp +
                                                QLatin1Char('.') + suffix),
                       png ? tr("PNG图片(*.png)") : tr("CSV文件(*.csv)"));
    dialog.setObjectName(QStringLiteral("trendExportDialog"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added by the dialog when the user types a name without a suffix.
    dialog.setDefaultSuffix(suffix);
    // Cancelling ends here without a message.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    QString error;
    if (!(png ? exportPng(path, &error) : exportCsv(path, &error)))
        QMessageBox::warning(this, windowTitle(), tr("错误: 文件无法打开") + path +
                                                      QLatin1Char('\n') + error);
}

}  // namespace kestrix::pages
