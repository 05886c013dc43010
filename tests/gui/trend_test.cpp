// The trend window and "记录CSV" on the real sheet against the simulator's moving values: the
// points and the CSV rows are the values that the grid showed for the same answers.

// The simulator's header comes before any Qt header: Qt's "slots" macro would eat its member.
#include "sim/simulator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/sheet.h"
#include "app/sheet_link.h"
#include "blocks/block_layout.h"
#include "blocks/calibration.h"
#include "blocks/csv_log.h"
#include "pages/ai_calibration_page.h"
#include "pages/csv_log_box.h"
#include "pages/live_values.h"
#include "pages/meter_calibration_page.h"
#include "pages/module_page.h"
#include "pages/system_page.h"
#include "pages/trend_plot.h"
#include "pages/trend_window.h"
#include "tests/gui/modal_helper.h"
#include "tests/support/python_csv.h"
#include "tests/support/wait_until.h"
#include "tests/support/simulator_link.h"

namespace fs = std::filesystem;
namespace kb = kestrix::blocks;
namespace kl = kestrix::link;
namespace ks = kestrix::sim;
namespace kp = kestrix::pages;
using kestrix::app::Sheet;
using kestrix::testing::chooseInNextFileDialog;
using kestrix::testing::readCsvWithPython;
using kl::PageCode;

namespace {

bool waitUntil(const std::function<bool()>& done, int limitMs = 15000) {
    return kestrix::testing::waitUntil(done, limitMs);
}

// Opens the context menu of `widget` as a right click does and picks `entry`; false when the
// menu has no such entry.
bool chooseContextEntry(QWidget* widget, const QString& entry) {
    const QPoint at(3, 3);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return false;
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == entry) chosen = a;
    }
    menu->close();
    if (chosen) chosen->trigger();
    QApplication::processEvents();
    return chosen != nullptr;
}

QString addToTrend() { return kp::LiveValues::addToTrendText(); }

// What the grid showed each time the page took an answer.
struct Shown {
    QString outcome;
    int firstCell;
    int cellCount;
    QStringList texts;  // every live cell
};

class TrendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-trend-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        sim_ = std::make_unique<ks::Simulator>();
    }
    void TearDown() override {
        kestrix::testing::cancelPendingModals();
        sheet_.reset();  // stops and joins the workers before the simulator goes
        sim_.reset();
        fs::remove_all(dir_);
    }

    // The sheet on TCP loopback to the simulator, or on its pseudo-terminal as COM1.
    void makeSheet(bool serial = false) {
        Sheet::Options options{dir_, {"kestrix"}};
        if (serial) options.comPorts.set(1, sim_->openPty());
        sheet_ = std::make_unique<Sheet>(std::move(options));
        sheet_->show();
        kestrix::testing::pointAtSimulator(sheet_->linkSettings(), *sim_, serial, 400);
    }
    // Types the address and interval on the system page and opens the page, which takes them.
    kp::SheetPage* openPage(PageCode code, int address, int intervalMs = 20) {
        EXPECT_TRUE(sheet_->setCurrentPage(0));
        sheet_->systemPage()->addressEdit()->setText(QString::number(address));
        sheet_->systemPage()->intervalEdit()->setText(QString::number(intervalMs));
        for (int i = 0; i < sheet_->pageCount(); ++i) {
            if (sheet_->page(i)->pageCode() == code) {
                EXPECT_TRUE(sheet_->setCurrentPage(i));
            }
        }
        return sheet_->pageByCode(code);
    }
    bool engineIdle() {
        return waitUntil(
            [this] { return !sheet_->deviceLink()->deviceLink().transactionEngine().busy(); });
    }
    // Records what the grid shows at each answer the page takes, from now on.
    void recordShown(kp::SheetPage* page) {
        kp::LiveValues* values = page->liveValues();
        QObject::connect(values, &kp::LiveValues::answerTaken, values,
                         [this, values](const QString& outcome, int first, int count) {
                             Shown s{outcome, first, count, {}};
                             for (const kp::LiveCell& c : values->cells()) s.texts << c.edit->text();
                             shown_.push_back(s);
                         });
    }
    static QLabel* headingLabel(kp::SheetPage* page, const QString& text) {
        for (QLabel* l : page->findChildren<QLabel*>()) {
            if (l->text() == text && l->contextMenuPolicy() == Qt::CustomContextMenu) return l;
        }
        return nullptr;
    }
    // The live cell that a series shows, by its name.
    static int cellOfSeries(kp::SheetPage* page, const QString& name) {
        const auto& cells = page->liveValues()->cells();
        for (int k = 0; k < cells.size(); ++k) {
            if (page->caption() + QLatin1Char(' ') + cells[k].shownHeading() == name) return k;
        }
        return -1;
    }
    // The answers recorded that filled `cell`.
    std::vector<const Shown*> shownIn(int cell) const {
        std::vector<const Shown*> out;
        for (const Shown& s : shown_) {
            if (cell >= s.firstCell && cell < s.firstCell + s.cellCount) out.push_back(&s);
        }
        return out;
    }
    // Every point of every series is the value its cell showed for the same answer.
    void expectSeriesAreTheGrid(kp::SheetPage* page, kp::TrendWindow* trend) {
        for (int i = 0; i < trend->seriesCount(); ++i) {
            SCOPED_TRACE(trend->seriesName(i).toStdString());
            const int cell = cellOfSeries(page, trend->seriesName(i));
            ASSERT_GE(cell, 0);
            const auto answers = shownIn(cell);
            const kp::TrendRing& ring = trend->points(i);
            ASSERT_EQ(ring.size(), answers.size());
            for (std::size_t k = 0; k < ring.size(); ++k) {
                EXPECT_EQ(ring.at(k).value, QLocale::c().toDouble(answers[k]->texts[cell])) << k;
                EXPECT_EQ(ring.at(k).crcError, answers[k]->outcome == QStringLiteral("CRC 校验错误"));
                if (k > 0) {
                    EXPECT_GE(ring.at(k).seconds, ring.at(k - 1).seconds);
                }
            }
        }
    }
    // What the chart draws of a series is every point of its ring in the span, oldest first:
    // the answers without a CRC error on the line, those with one as hollow points.
    static void expectDrawnIsTheRing(kp::TrendWindow* trend, int i) {
        SCOPED_TRACE(trend->seriesName(i).toStdString());
        const kp::TrendPlot* plot = trend->plot();
        ASSERT_EQ(plot->seriesName(i), trend->seriesName(i));
        std::vector<QPointF> line, crc;
        const kp::TrendRing& ring = trend->points(i);
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const kp::TrendPoint& p = ring.at(k);
            if (p.seconds < plot->timeMin() || p.seconds > plot->timeMax()) continue;
            (p.crcError ? crc : line).emplace_back(p.seconds, p.value);
        }
        EXPECT_EQ(plot->drawnLine(i), line);
        EXPECT_EQ(plot->drawnCrcPoints(i), crc);
    }
    // The log as Python reads it: the heading row and one row per answer recorded, as shown.
    void expectLogIsTheGrid(const fs::path& path, const std::vector<std::string>& headings) {
        const auto rows = readCsvWithPython(path.string());
        ASSERT_TRUE(rows);
        std::vector<std::string> headingRow{"时间", "结果"};
        headingRow.insert(headingRow.end(), headings.begin(), headings.end());
        ASSERT_FALSE(rows->empty());
        EXPECT_EQ(rows->front(), headingRow);
        ASSERT_EQ(rows->size(), shown_.size() + 1);
        for (std::size_t k = 0; k < shown_.size(); ++k) {
            const auto& row = (*rows)[k + 1];
            ASSERT_EQ(row.size(), headingRow.size());
            EXPECT_EQ(row[1], shown_[k].outcome.toStdString());
            for (int c = 0; c < shown_[k].texts.size(); ++c) {
                EXPECT_EQ(row[static_cast<std::size_t>(c) + 2], shown_[k].texts[c].toStdString())
                    << "row " << k << " column " << headingRow[static_cast<std::size_t>(c) + 2];
            }
        }
    }

    fs::path dir_;
    std::unique_ptr<ks::Simulator> sim_;
    std::unique_ptr<Sheet> sheet_;
    std::vector<Shown> shown_;
};

QAbstractButton* continuousBox(kp::SheetPage* p) {
    return qobject_cast<kp::ModulePage*>(p)->continuousReadBox();
}
QAbstractButton* meterRead(kp::SheetPage* p) {
    return qobject_cast<kp::MeterCalibrationPage*>(p)->meterReadButton();
}
QAbstractButton* rawLowerRead(kp::SheetPage* p) {
    return qobject_cast<kp::AiCalibrationPage*>(p)->rawLowerButton();
}
kp::CsvLogBox* csvBox(kp::SheetPage* p) {
    if (auto* m = qobject_cast<kp::ModulePage*>(p)) return m->csvLogBox();
    if (auto* m = qobject_cast<kp::MeterCalibrationPage*>(p)) return m->csvLogBox();
    return nullptr;
}

struct LiveCase {
    const char* name;
    PageCode page;
    int address;
    const char* heading;  // its context menu adds its cells
    int series;           // plottable cells under it
    QAbstractButton* (*reader)(kp::SheetPage*);  // starts, and stops, the continuous read
    std::vector<std::string> (*logHeadings)();   // nullptr: no "记录CSV" on the page
};

const LiveCase kLiveCases[] = {
    {"ai-acq", PageCode::AiAcquisition, 0, "电流值", 8, continuousBox,
     [] { return kb::moduleLogHeadings(kb::aiAcquisitionLayout()); }},
    {"rtd-acq", PageCode::RtdAcquisition, 0, "温度", 5, continuousBox,
     [] { return kb::moduleLogHeadings(kb::rtdAcquisitionLayout()); }},
    {"pi", PageCode::Pi, 0, "PI总计数", 4, continuousBox,
     [] { return kb::moduleLogHeadings(kb::piLayout()); }},
    {"meter", PageCode::PowerMeter, 0, "有功功率(KW)", 4, meterRead,
     [] { return kb::calibration::meterLogHeadings(); }},
    {"ai-cal", PageCode::AiCalibration, 2, "原始a0", 8, rawLowerRead, nullptr},
};

// A heading's "加入趋势图" adds its column; while the read runs, every point is the value its cell
// showed and every CSV row the grid, for the same answers (the simulator's moving values).
TEST_F(TrendTest, SeriesAndCsvRowsAreTheValuesTheGridShowed) {
    for (const LiveCase& c : kLiveCases) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        makeSheet();
        kp::SheetPage* page = openPage(c.page, c.address);
        QLabel* heading = headingLabel(page, QString::fromUtf8(c.heading));
        ASSERT_NE(heading, nullptr);
        ASSERT_TRUE(chooseContextEntry(heading, addToTrend()));
        kp::TrendWindow* trend = sheet_->trendWindow();
        ASSERT_NE(trend, nullptr);
        EXPECT_TRUE(trend->isVisible());
        ASSERT_EQ(trend->seriesCount(), c.series);
        EXPECT_EQ(trend->seriesName(0),
                  page->caption() + QLatin1Char(' ') + QString::fromUtf8(c.heading) +
                      (c.page == PageCode::PowerMeter ? QStringLiteral(" A相") : QStringLiteral(" 1")));

        const fs::path log = dir_ / (std::string(c.name) + ".csv");
        kp::CsvLogBox* box = csvBox(page);
        ASSERT_EQ(box != nullptr, c.logHeadings != nullptr);
        if (box) {
            chooseInNextFileDialog(QString::fromStdString(log.string()));
            box->click();
            ASSERT_TRUE(box->isChecked());
            ASSERT_TRUE(box->log().isOpen());
        }
        recordShown(page);
        c.reader(page)->click();
        EXPECT_TRUE(waitUntil([this] { return shown_.size() >= 6; }));
        c.reader(page)->click();
        ASSERT_TRUE(engineIdle());
        QApplication::processEvents();

        expectSeriesAreTheGrid(page, trend);
        trend->redraw();
        for (int i = 0; i < trend->seriesCount(); ++i) {
            EXPECT_EQ(trend->plot()->drawnLine(i).size(), trend->points(i).size());
            expectDrawnIsTheRing(trend, i);
        }
        if (box) {
            box->click();  // untick: the log closes
            EXPECT_FALSE(box->log().isOpen());
            expectLogIsTheGrid(log, c.logHeadings());
        }
        sheet_.reset();
        sim_ = std::make_unique<ks::Simulator>();
    }
}

// A cell's own menu keeps the edit entries and adds one series once; the meter's phase-loss
// cells, which show texts, offer no trend.
TEST_F(TrendTest, CellMenuAddsOneSeriesOnce) {
    makeSheet();
    auto* ai = qobject_cast<kp::ModulePage*>(openPage(PageCode::AiAcquisition, 0));
    QLineEdit* current2 = ai->cell(5, 1);  // "电流值" channel 2
    ASSERT_TRUE(chooseContextEntry(current2, addToTrend()));
    ASSERT_TRUE(chooseContextEntry(current2, addToTrend()));
    ASSERT_NE(sheet_->trendWindow(), nullptr);
    ASSERT_EQ(sheet_->trendWindow()->seriesCount(), 1);
    EXPECT_EQ(sheet_->trendWindow()->seriesName(0), QStringLiteral("AI通道采集及标定 电流值 2"));

    auto* meter = qobject_cast<kp::MeterCalibrationPage*>(openPage(PageCode::PowerMeter, 0));
    using kb::calibration::MeterColumn;
    using kb::calibration::MeterRow;
    EXPECT_FALSE(chooseContextEntry(meter->displayCell(MeterRow::PhaseLoss, MeterColumn::A),
                                    addToTrend()));
    EXPECT_TRUE(chooseContextEntry(meter->displayCell(MeterRow::Frequency, MeterColumn::A),
                                   addToTrend()));
    ASSERT_EQ(sheet_->trendWindow()->seriesCount(), 2);
    EXPECT_EQ(sheet_->trendWindow()->seriesName(1), QStringLiteral("电表标定 电网频率(Hz) A相"));
}

// Over the serial link: a truncated answer, which the page does not take, adds no point and no
// row; answers with a CRC error are taken, drawn as hollow points in the line's colour, and
// logged with their outcome.
TEST_F(TrendTest, CrcErrorsAreHollowPointsAndShortAnswersNone) {
    makeSheet(true);
    kp::SheetPage* page = openPage(PageCode::AiAcquisition, 0);
    ASSERT_TRUE(chooseContextEntry(headingLabel(page, QStringLiteral("电流值")), addToTrend()));
    kp::TrendWindow* trend = sheet_->trendWindow();
    const fs::path log = dir_ / "faults.csv";
    chooseInNextFileDialog(QString::fromStdString(log.string()));
    csvBox(page)->click();
    ASSERT_TRUE(csvBox(page)->log().isOpen());
    recordShown(page);

    sim_->injectFault(ks::Fault::Truncate, 1);
    sim_->takeReceivedRequests();
    continuousBox(page)->click();
    ASSERT_TRUE(waitUntil([this] { return shown_.size() >= 2; }));
    sim_->injectFault(ks::Fault::CorruptCrc, 2);
    auto crcShown = [this] {
        return std::count_if(shown_.begin(), shown_.end(), [](const Shown& s) {
            return s.outcome == QStringLiteral("CRC 校验错误");
        });
    };
    ASSERT_TRUE(waitUntil([&] { return crcShown() == 2 && shown_.size() >= 6; }));
    continuousBox(page)->click();
    ASSERT_TRUE(engineIdle());
    QApplication::processEvents();

    // The first answer was cut short: one request more than answers taken, at least.
    EXPECT_GT(sim_->takeReceivedRequests().size(), shown_.size());
    expectSeriesAreTheGrid(page, trend);
    trend->redraw();
    const kp::TrendPlot* plot = trend->plot();
    for (int i = 0; i < trend->seriesCount(); ++i) {
        EXPECT_EQ(plot->drawnCrcPoints(i).size(), 2u);
        EXPECT_EQ(plot->drawnLine(i).size(), shown_.size() - 2);
        expectDrawnIsTheRing(trend, i);
        EXPECT_EQ(plot->crcBrush(i).style(), Qt::NoBrush);
        EXPECT_EQ(plot->crcPen(i).color(), plot->seriesColour(i));
    }
    csvBox(page)->click();
    expectLogIsTheGrid(log, kb::moduleLogHeadings(kb::aiAcquisitionLayout()));
}

// Each series keeps at most its limit of points, the newest, whatever the read's length.
TEST_F(TrendTest, PointsPerSeriesAreBounded) {
    makeSheet();
    kp::SheetPage* page = openPage(PageCode::RtdAcquisition, 0, 5);
    kp::TrendWindow trend(nullptr, 5);
    trend.addCells(page, 0, static_cast<int>(page->liveValues()->cells().size()));
    ASSERT_EQ(trend.seriesCount(), 6 * 5);
    recordShown(page);
    continuousBox(page)->click();
    EXPECT_TRUE(waitUntil([this] { return shown_.size() >= 12; }));
    continuousBox(page)->click();
    ASSERT_TRUE(engineIdle());
    QApplication::processEvents();
    trend.redraw();
    for (int i = 0; i < trend.seriesCount(); ++i) {
        const kp::TrendRing& ring = trend.points(i);
        ASSERT_EQ(ring.size(), 5u);
        EXPECT_EQ(ring.added(), shown_.size());
        EXPECT_EQ(trend.plot()->drawnLine(i).size(), 5u);
        const int cell = cellOfSeries(page, trend.seriesName(i));
        EXPECT_EQ(ring.newest().value, QLocale::c().toDouble(shown_.back().texts[cell]));
        EXPECT_EQ(ring.at(0).value, QLocale::c().toDouble(shown_[shown_.size() - 5].texts[cell]));
    }
}

// The window redraws at most every 100 ms however fast the answers come; paused it keeps
// taking points without drawing them; a manual range holds; closing it frees it, and answers
// that come after do no harm; the next "加入趋势图" opens a new one.
TEST_F(TrendTest, ThrottlePauseRangeCloseAndReopen) {
    makeSheet();
    // Answers every 5 ms or so: far more often than the window may redraw.
    kp::SheetPage* page = openPage(PageCode::AiAcquisition, 0, 5);
    QLabel* heading = headingLabel(page, QStringLiteral("电流值"));
    ASSERT_TRUE(chooseContextEntry(heading, addToTrend()));
    QPointer<kp::TrendWindow> trend = sheet_->trendWindow();
    recordShown(page);
    QElapsedTimer clock;
    clock.start();
    continuousBox(page)->click();
    ASSERT_TRUE(waitUntil([&] { return shown_.size() >= 60 && trend->redrawCount() >= 2; }));
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(trend->redrawCount(), elapsed / kp::TrendWindow::kRedrawIntervalMs + 1)
        << shown_.size() << " answers in " << elapsed << " ms";

    trend->pauseButton()->click();
    EXPECT_EQ(trend->pauseButton()->text(), QStringLiteral("继续"));
    const std::size_t drawn = trend->plot()->drawnLine(0).size();
    const std::size_t taken = trend->points(0).added();
    ASSERT_TRUE(waitUntil([&] { return trend->points(0).added() > taken + 20; }));
    QApplication::processEvents(QEventLoop::AllEvents, 150);
    EXPECT_EQ(trend->plot()->drawnLine(0).size(), drawn);
    trend->pauseButton()->click();
    EXPECT_EQ(trend->pauseButton()->text(), QStringLiteral("暂停"));

    trend->autoRangeBox()->click();
    ASSERT_TRUE(trend->minimumBox()->isEnabled());
    trend->minimumBox()->setValue(-3);
    trend->maximumBox()->setValue(30);
    trend->redraw();
    EXPECT_EQ(trend->plot()->valueMin(), -3);
    EXPECT_EQ(trend->plot()->valueMax(), 30);
    trend->autoRangeBox()->click();
    trend->redraw();
    const kp::TrendRing& ring = trend->points(0);
    for (std::size_t k = ring.firstAtOrAfter(trend->plot()->timeMin()); k < ring.size(); ++k) {
        EXPECT_GE(ring.at(k).value, trend->plot()->valueMin());
        EXPECT_LE(ring.at(k).value, trend->plot()->valueMax());
    }
    // The last span up to the newest point (at least one second wide).
    EXPECT_DOUBLE_EQ(trend->plot()->timeMin(),
                     std::max(0.0, ring.newest().seconds - trend->spanBox()->value()));
    EXPECT_DOUBLE_EQ(trend->plot()->timeMax(),
                     std::max(ring.newest().seconds, trend->plot()->timeMin() + 1.0));

    trend->close();
    ASSERT_TRUE(waitUntil([&] { return trend.isNull(); }));
    EXPECT_EQ(sheet_->trendWindow(), nullptr);
    const std::size_t before = shown_.size();
    EXPECT_TRUE(waitUntil([&] { return shown_.size() > before + 20; }));
    continuousBox(page)->click();
    ASSERT_TRUE(engineIdle());

    ASSERT_TRUE(chooseContextEntry(page->liveValues()->cells()[0].edit, addToTrend()));
    ASSERT_NE(sheet_->trendWindow(), nullptr);
    EXPECT_EQ(sheet_->trendWindow()->seriesCount(), 1);
}

// The trend window opens where it was last closed, in this run and the next (the preferences
// file in the test's folder).
TEST_F(TrendTest, OpensWhereItWasClosed) {
    const QString ini = QString::fromStdString((dir_ / "kestrix.ini").string());
    const QRect place(30, 40, 1040, 610);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Sheet sheet(Sheet::Options{dir_, {QStringLiteral("kestrix")}, {}, ini});
        sheet.show();
        for (int i = 0; i < sheet.pageCount(); ++i) {
            if (sheet.page(i)->pageCode() == PageCode::Pi) {
                ASSERT_TRUE(sheet.setCurrentPage(i));
            }
        }
        auto* pi = qobject_cast<kp::ModulePage*>(sheet.pageByCode(PageCode::Pi));
        ASSERT_TRUE(chooseContextEntry(pi->cell(0, 0), addToTrend()));
        QPointer<kp::TrendWindow> trend = sheet.trendWindow();
        ASSERT_FALSE(trend.isNull());
        if (run == 0) {
            EXPECT_NE(trend->geometry().size(), place.size());
            trend->setGeometry(place);
        } else {
            EXPECT_EQ(trend->geometry().size(), place.size());
        }
        trend->close();
        ASSERT_TRUE(waitUntil([&] { return trend.isNull(); }));
        ASSERT_TRUE(chooseContextEntry(pi->cell(0, 0), addToTrend()));
        EXPECT_EQ(sheet.trendWindow()->geometry().size(), place.size());
        sheet.trendWindow()->close();
    }
}

// "导出PNG" and "导出CSV" write what is shown: a picture of the chart, and its points (every
// series, oldest first) as CSV that Python reads back.
TEST_F(TrendTest, ExportsWhatIsShown) {
    makeSheet();
    kp::SheetPage* page = openPage(PageCode::AiAcquisition, 0);
    ASSERT_TRUE(chooseContextEntry(page->liveValues()->cells()[5 * 8].edit, addToTrend()));
    ASSERT_TRUE(chooseContextEntry(page->liveValues()->cells()[5 * 8 + 1].edit, addToTrend()));
    kp::TrendWindow* trend = sheet_->trendWindow();
    recordShown(page);
    continuousBox(page)->click();
    EXPECT_TRUE(waitUntil([this] { return shown_.size() >= 5; }));
    continuousBox(page)->click();
    ASSERT_TRUE(engineIdle());
    QApplication::processEvents();
    trend->redraw();

    const fs::path png = dir_ / "trend.png";
    chooseInNextFileDialog(QString::fromStdString(png.string()));
    trend->exportPngButton()->click();
    QImage picture;
    ASSERT_TRUE(picture.load(QString::fromStdString(png.string())));
    EXPECT_GT(picture.width(), 300);
    // The lines are in it: pixels of each series' colour (nearly: the lines are smoothed)
    // inside the axes, where the legend's strokes are not.
    const kp::TrendPlot* plot = trend->plot();
    ASSERT_EQ(picture.size(), plot->size());
    ASSERT_EQ(trend->seriesCount(), 2);
    for (int i = 0; i < trend->seriesCount(); ++i) {
        const QColor colour = plot->seriesColour(i);
        auto near = [&colour](QRgb p) {
            return std::abs(qRed(p) - colour.red()) <= 32 &&
                   std::abs(qGreen(p) - colour.green()) <= 32 &&
                   std::abs(qBlue(p) - colour.blue()) <= 32;
        };
        int inColour = 0;
        const QRect area = plot->plotArea();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) inColour += near(picture.pixel(x, y));
        }
        EXPECT_GE(inColour, 20) << trend->seriesName(i).toStdString();
    }
    EXPECT_NE(plot->seriesColour(0), plot->seriesColour(1));

    const fs::path csv = dir_ / "trend.csv";
    chooseInNextFileDialog(QString::fromStdString(csv.string()));
    trend->exportCsvButton()->click();
    const auto rows = readCsvWithPython(csv.string());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1 + 2 * shown_.size());
    EXPECT_EQ(rows->front(), (std::vector<std::string>{"时间", "结果", "秒", "曲线", "数值"}));
    std::size_t ofFirst = 0;
    double lastSeconds = 0;
    for (std::size_t k = 1; k < rows->size(); ++k) {
        const auto& row = (*rows)[k];
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[1], "通讯正常");
        const double seconds = std::stod(row[2]);
        EXPECT_GE(seconds, lastSeconds);
        lastSeconds = seconds;
        const int series = row[3] == trend->seriesName(0).toStdString() ? 0 : 1;
        EXPECT_EQ(row[3], trend->seriesName(series).toStdString());
        if (series == 0) {
            // The value as the grid showed it ("%.4f" of the float), digits and all.
            EXPECT_EQ(QLocale::c().toDouble(QString::fromStdString(row[4])),
                      QLocale::c().toDouble(shown_[ofFirst].texts[5 * 8]));
            ++ofFirst;
        }
    }
    EXPECT_EQ(ofFirst, shown_.size());
}

// A series with far more points in the span than the chart has pixel columns draws, per
// column, its first, lowest, highest and last point of the line, and the lowest and highest of
// its hollow points: at most four points a column, every column's extremes kept, nothing from
// outside the span.
TEST(TrendPlotTest, ManyPointsDrawEachColumnsExtremes) {
    kp::TrendPlot plot;
    plot.resize(760, 420);
    kp::TrendRing ring(200000);
    plot.addSeries(QStringLiteral("多点"), &ring);
    const double from = 50, to = 150;
    plot.setTimeRange(from, to);
    plot.setValueScale(kp::TrendPlot::niceScale(-100, 100));
    plot.refresh();
    const int columns = plot.plotArea().width();
    ASSERT_GT(columns, 400);
    const double columnSeconds = (to - from) / columns;
    const int perColumn = 40;
    std::uint32_t random = 12345;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return static_cast<double>((random >> 8) % 20001) / 100.0 - 100.0;
    };
    // Points before the span, then `perColumn` in each column, none on a column's edge.
    for (int k = 0; k < 500; ++k) ring.add({from * k / 500.0, 1000.0, 0, 0, false});
    struct Expected {
        std::vector<QPointF> line, crc;
    };
    std::vector<Expected> expected(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        std::vector<QPointF> line, crc;
        for (int j = 0; j < perColumn; ++j) {
            const double t = from + (c + (j + 0.5) / perColumn) * columnSeconds;
            const bool crcError = (c * perColumn + j) % 7 == 0;
            const double v = next();
            ring.add({t, v, 0, 0, crcError});
            (crcError ? crc : line).emplace_back(t, v);
        }
        auto byValue = [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); };
        Expected& e = expected[static_cast<std::size_t>(c)];
        // Equal values: the first of them (the earliest) is the one kept.
        const QPointF low = *std::min_element(line.begin(), line.end(), byValue);
        const QPointF high = *std::max_element(line.begin(), line.end(), byValue);
        for (const QPointF& p : line) {
            if (p == line.front() || p == line.back() || p == low || p == high) e.line.push_back(p);
        }
        if (!crc.empty()) {
            const QPointF crcLow = *std::min_element(crc.begin(), crc.end(), byValue);
            const QPointF crcHigh = *std::max_element(crc.begin(), crc.end(), byValue);
            for (const QPointF& p : crc) {
                if (p == crcLow || p == crcHigh) e.crc.push_back(p);
            }
        }
    }
    plot.refresh();
    ASSERT_EQ(plot.plotArea().width(), columns);

    auto split = [&](const std::vector<QPointF>& drawn) {
        std::vector<std::vector<QPointF>> out(static_cast<std::size_t>(columns));
        for (const QPointF& p : drawn) {
            const int c = static_cast<int>(std::floor((p.x() - from) / columnSeconds));
            EXPECT_GE(c, 0) << p.x();
            EXPECT_LT(c, columns) << p.x();
            if (c >= 0 && c < columns) out[static_cast<std::size_t>(c)].push_back(p);
        }
        return out;
    };
    const auto& line = plot.drawnLine(0);
    EXPECT_LE(line.size(), 4u * static_cast<std::size_t>(columns));
    EXPECT_LE(plot.drawnCrcPoints(0).size(), 2u * static_cast<std::size_t>(columns));
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.front(), expected.front().line.front());
    EXPECT_EQ(line.back(), expected.back().line.back());
    EXPECT_TRUE(std::is_sorted(line.begin(), line.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    const auto lineByColumn = split(line);
    const auto crcByColumn = split(plot.drawnCrcPoints(0));
    for (int c = 0; c < columns; ++c) {
        const auto k = static_cast<std::size_t>(c);
        EXPECT_EQ(lineByColumn[k], expected[k].line) << "column " << c;
        EXPECT_EQ(crcByColumn[k], expected[k].crc) << "column " << c;
    }

    EXPECT_FALSE(plot.grab().toImage().isNull());
}

// Shown, the chart repaints when a refresh finds something new (a point, a range) and not
// otherwise.
TEST(TrendPlotTest, RepaintsOnlyWhatChanged) {
    kp::TrendPlot plot;
    kp::TrendRing ring(100);
    plot.addSeries(QStringLiteral("一条"), &ring);
    for (int k = 0; k < 10; ++k) ring.add({k * 1.0, k * 2.0, 0, 0, false});
    plot.setTimeRange(0, 10);
    plot.setValueScale(kp::TrendPlot::niceScale(0, 20));
    plot.resize(600, 400);
    plot.show();
    ASSERT_TRUE(waitUntil([&] { return plot.paintCount() > 0; }));
    plot.refresh();
    QApplication::processEvents();
    const int painted = plot.paintCount();
    for (int k = 0; k < 3; ++k) {
        plot.refresh();  // nothing new
        plot.setTimeRange(0, 10);
        plot.setValueScale(kp::TrendPlot::niceScale(0, 20));
        plot.refresh();
        QApplication::processEvents();
    }
    EXPECT_EQ(plot.paintCount(), painted);
    EXPECT_EQ(plot.drawnLine(0).size(), 10u);

    ring.add({10.0, 3.0, 0, 0, true});
    plot.refresh();
    ASSERT_TRUE(waitUntil([&] { return plot.paintCount() > painted; }));
    EXPECT_EQ(plot.drawnCrcPoints(0), (std::vector<QPointF>{{10.0, 3.0}}));
    const int afterPoint = plot.paintCount();
    plot.setValueScale(kp::TrendPlot::niceScale(-5, 20));
    plot.refresh();
    EXPECT_TRUE(waitUntil([&] { return plot.paintCount() > afterPoint; }));
}

// The value axis's round scale holds the values, in 1, 2 or 5 times a power of ten, with a
// handful of ticks.
TEST(TrendPlotTest, ValueScaleIsRoundAndHoldsTheValues) {
    const struct {
        double low, high;
    } cases[] = {{0, 1},       {-3.2, 27.9}, {0.0012, 0.0019}, {99.5, 100.5},
                 {-1e6, 1e6},  {4.0, 4.0},   {-20.0, -19.99},  {123456.0, 123999.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " .. " + std::to_string(c.high));
        const kp::TrendPlot::ValueScale s = kp::TrendPlot::niceScale(c.low, c.high);
        EXPECT_LE(s.min, c.low);
        EXPECT_GE(s.max, std::max(c.high, c.low + 1e-12));
        ASSERT_GT(s.step, 0);
        const double mantissa = s.step / std::pow(10.0, std::floor(std::log10(s.step) + 1e-9));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                    std::abs(mantissa - 5) < 1e-9)
            << s.step;
        const double ticks = (s.max - s.min) / s.step;
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6);  // the ends are ticks
        EXPECT_GE(std::round(ticks), 2);
        EXPECT_LE(std::round(ticks), 12);
    }
}

}  // namespace
