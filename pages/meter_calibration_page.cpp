/*
 * Sends reference values to a power meter for calibration and shows the values read back from it.
 * The calibrate handlers collect texts from the reference grid, stop if a cell is refused, and
 * otherwise send the encoded data. The read button starts and stops a read, whose answers reach
 * onAnswer and are put into the display grid by showRecord. The button's caption is the only
 * record of whether a read is running, so transactionEnded has to put it back.
 */
#include "pages/meter_calibration_page.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "pages/csv_log_box.h"
#include "pages/live_values.h"

namespace kestrix::pages {

namespace cal = blocks::calibration;
using link::RequestKind;

namespace {

// onMeterRead compares the button's caption with this text, so setting and comparing both go
// through this function and match in whichever language is active.
QString meterReadCaption() { return QCoreApplication::translate("kestrix", "读取电表值"); }
QString stopCaption() { return QCoreApplication::translate("kestrix", "停止"); }

// The macro only marks the texts for the translation tools. The lookup happens when widgets are
// made, because a static table is set up before a translator can be installed.
const char* const kPhaseHeadings[] = {QT_TRANSLATE_NOOP("kestrix", "A相"), QT_TRANSLATE_NOOP("kestrix", "B相"), QT_TRANSLATE_NOOP("kestrix", "C相")};

struct ReferenceRowText {
    const char* label;
    const char* factor;
};
// Indexed by ReferenceRow, so the order must follow that enum: entry 3 is the power factor row.
// The factor is a label text and enters no calculation on this page.
constexpr ReferenceRowText kReferenceRows[] = {
    {QT_TRANSLATE_NOOP("kestrix", "电流(A)"), "x20"},
    {QT_TRANSLATE_NOOP("kestrix", "电压(U)"), "x1"},
    {QT_TRANSLATE_NOOP("kestrix", "有功功率(W)"), "x20"},
    {QT_TRANSLATE_NOOP("kestrix", "功率因数"), "x1"},
};

QLabel* heading(const char* text, QWidget* parent) {
    auto* label = new QLabel(QCoreApplication::translate("kestrix", text), parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

MeterCalibrationPage::MeterCalibrationPage(PageHost* host, QWidget* parent)
    : CalibrationPage(link::PageCode::PowerMeter, QCoreApplication::translate("kestrix", "电表标定"), host,
                      parent),
      live_(new LiveValues(this, host)) {}

// Creates the widgets and collects them in focus, whose order is handed to chainFocus at the end.
// Moving a creation step can therefore change the Tab order as well as the look.
void MeterCalibrationPage::buildPage() {
    QList<QWidget*> focus;
    auto makeButton = [&focus](const QString& caption, QWidget* parentWidget) {
        auto* b = new QPushButton(caption, parentWidget);
        // Without this, Enter in a cell could press one of these buttons when the page sits in a
        // dialog.
        b->setAutoDefault(false);
        focus << b;
        return b;
    };

    // Left: the reference grid "电流标定" and its buttons.
    auto* referenceGroup = new QGroupBox(QCoreApplication::translate("kestrix", "电流标定"), this);
    auto* refGrid = new QGridLayout;
    // Column 0 holds the row labels, so phase p goes to grid column p + 1 and the factor to column
    // 4.
    for (int p = 0; p < kPhases; ++p)
        refGrid->addWidget(heading(kPhaseHeadings[p], referenceGroup), 0, p + 1);
    refGrid->addWidget(heading(QT_TRANSLATE_NOOP("kestrix", "倍数"), referenceGroup), 0, kPhases + 1);
    for (int r = 0; r < 4; ++r) {
        const QString label = QCoreApplication::translate("kestrix", kReferenceRows[r].label);
        auto* rowLabel = new QLabel(label, referenceGroup);
        auto* factor = heading(kReferenceRows[r].factor, referenceGroup);
        refGrid->addWidget(rowLabel, r + 1, 0);
        for (int p = 0; p < kPhases; ++p) {
            auto* edit = new QLineEdit(referenceGroup);
            edit->setAccessibleName(
                QCoreApplication::translate("kestrix", "标定 %1 %2").arg(label, QCoreApplication::translate("kestrix", kPhaseHeadings[p])));
            edit->setMinimumWidth(48);
            markCell(edit, label + QLatin1Char(' ') + QString::fromUtf8(kPhaseHeadings[p]),
                     floatCellCheck());
            reference_[r][p] = edit;
            refGrid->addWidget(edit, r + 1, p + 1);
            focus << edit;
        }
        refGrid->addWidget(factor, r + 1, kPhases + 1);
        // The label and factor are kept so that setPowerFactorRowVisible can hide them together
        // with the row's edits.
        if (r == kRefPowerFactor) {
            powerFactorLabel_ = rowLabel;
            powerFactorFactor_ = factor;
        }
    }
    initialise_ = makeButton(QCoreApplication::translate("kestrix", "初始化"), this);
    uip_ = makeButton(QCoreApplication::translate("kestrix", "校UIP"), this);
    powerFactor_ = makeButton(QCoreApplication::translate("kestrix", "校Cosφ"), this);
    auto* referenceColumn = new QVBoxLayout(referenceGroup);
    referenceColumn->addLayout(refGrid);
    referenceColumn->addStretch(1);

    auto* timeoutNote = new QLabel(QCoreApplication::translate("kestrix", "初始化超时要大于3秒钟"), this);
    timeoutNote->setAlignment(Qt::AlignCenter);
    externalBox_ = new QCheckBox(QCoreApplication::translate("kestrix", "外协标定"), this);
    focus << externalBox_;
    meterRead_ = makeButton(meterReadCaption(), this);
    csvLogBox_ = new CsvLogBox(live_, this);
    focus << csvLogBox_;
    focus << indicator().statusLine();

    auto* left = new QVBoxLayout;
    left->addWidget(referenceGroup, 1);
    left->addWidget(timeoutNote);

    // Right: the display "电表运行界面".
    auto* displayGroup = new QGroupBox(QCoreApplication::translate("kestrix", "电表运行界面"), this);
    auto* displayGrid = new QGridLayout(displayGroup);
    for (int p = 0; p < kPhases; ++p)
        displayGrid->addWidget(heading(kPhaseHeadings[p], displayGroup), 0, p + 1);
    displayGrid->addWidget(heading(QT_TRANSLATE_NOOP("kestrix", "总"), displayGroup), 0, kPhases + 1);
    // Room for a reading such as an energy counter with its six decimals.
    const int valueWidth = fontMetrics().horizontalAdvance(QStringLiteral("000000.000000")) + 12;
    const auto displayRows = cal::meterDisplayRows();
    for (int r = 0; r < cal::kMeterRowCount; ++r) {
        const char* rowSource = displayRows[r].label;
        const QString label = QCoreApplication::translate("kestrix", rowSource);
        auto* rowLabel = new QLabel(label, displayGroup);
        displayGrid->addWidget(rowLabel, r + 1, 0);
        // Phase loss is a text, so its cells are not plottable and its label gets no trend menu.
        // They still join live_, which keeps the cell indices in step with the display.
        const bool numeric = static_cast<MeterRow>(r) != MeterRow::PhaseLoss;
        // Must run before the row's cells are added, while the list size still equals the index of
        // its first cell. After two rows of four cells, for instance, that is 8.
        if (numeric)
            live_->addHeading(rowLabel, static_cast<int>(live_->cells().size()),
                              displayRows[r].columns);
        // Entries of display_ beyond the row's own columns stay null; displayCell returns them as
        // such, and onAnswer and showRecord skip them.
        for (int c = 0; c < displayRows[r].columns; ++c) {
            const char* columnSource = cal::meterColumnHeading(static_cast<MeterColumn>(c));
            auto* edit = new QLineEdit(displayGroup);
            markCell(edit, label + QLatin1Char(' ') + QCoreApplication::translate("kestrix", columnSource), {});
            CellMark::of(edit)->setEditable(false);
            // A click reaches the cell, so its text can be selected and copied, but Tab passes
            // over it although it is in the focus list.
            edit->setFocusPolicy(Qt::ClickFocus);
            edit->setAccessibleName(QStringLiteral("%1 %2").arg(
                label, QCoreApplication::translate("kestrix", columnSource)));
            edit->setMinimumWidth(valueWidth);
            if (static_cast<MeterRow>(r) == MeterRow::PhaseLoss)
                edit->setAlignment(Qt::AlignCenter);
            display_[r][c] = edit;
            live_->addCell(QString::fromUtf8(rowSource), QString::fromUtf8(columnSource), edit,
                           numeric);
            displayGrid->addWidget(edit, r + 1, c + 1);
            focus << edit;
        }
    }
    // The empty row below the last one takes the spare height, so the readings stay close
    // together.
    displayGrid->setRowStretch(cal::kMeterRowCount + 1, 1);

    // The clicked signal comes from the user only; a setChecked in code would not show or hide the
    // row.
    connect(externalBox_, &QCheckBox::clicked, this, &MeterCalibrationPage::onExternalCalibration);
    connect(initialise_, &QPushButton::clicked, this, &MeterCalibrationPage::onInitialise);
    connect(uip_, &QPushButton::clicked, this, &MeterCalibrationPage::onCalibrateUip);
    connect(powerFactor_, &QPushButton::clicked, this, &MeterCalibrationPage::onCalibratePowerFactor);
    connect(meterRead_, &QPushButton::clicked, this, &MeterCalibrationPage::onMeterRead);

    auto* panes = new QHBoxLayout;
    panes->addLayout(left, 2);
    panes->addWidget(displayGroup, 3);
    auto* root = new QVBoxLayout(this);
    root->addLayout(panes, 1);
    // The status line and the page's controls at the bottom, as on every page.
    root->addLayout(makeBottomRow(
        {externalBox_, csvLogBox_, initialise_, uip_, powerFactor_, meterRead_}));

    chainFocus(focus);
}

// Does no range check, so both enum values must be valid. Before buildPage has run, every entry is
// null.
QLineEdit* MeterCalibrationPage::displayCell(MeterRow row, MeterColumn column) const {
    return display_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void MeterCalibrationPage::initializePage() {
    // Hiding the row dereferences widgets that buildPage creates, so the call is handed to
    // whenBuilt instead of being made directly.
    whenBuilt([this] { setPowerFactorRowVisible(false); });
}

// Hides the button together with the row, so that power factors cannot be sent from cells out of
// sight. Hidden edits keep their text.
void MeterCalibrationPage::setPowerFactorRowVisible(bool visible) {
    powerFactorLabel_->setVisible(visible);
    powerFactorFactor_->setVisible(visible);
    for (QLineEdit* edit : reference_[kRefPowerFactor]) edit->setVisible(visible);
    powerFactor_->setVisible(visible);
}

void MeterCalibrationPage::onExternalCalibration() {
    setPowerFactorRowVisible(externalBox_->isChecked());
}

void MeterCalibrationPage::onInitialise() { sendInitialise(); }

void MeterCalibrationPage::onCalibrateUip() {
    QList<QLineEdit*> cells;
    std::array<std::string, 9> texts;
    for (int r = kRefCurrent; r <= kRefActivePower; ++r) {
        for (int p = 0; p < kPhases; ++p) {
            cells << reference_[r][p];
            // Row by row: current fills 0 to 2, voltage 3 to 5, active power 6 to 8. Voltage on
            // phase C is 1 * 3 + 2 = 5.
            texts[r * kPhases + p] = reference_[r][p]->text().toStdString();
        }
    }
    // An empty or bad reference would calibrate the meter to it: nothing goes out.
    if (refuseBadCells(cells)) return;
    sendGuarded(RequestKind::CalibrateUip, cal::uipData(texts), Done::Calibrated, cells);
}

void MeterCalibrationPage::onCalibratePowerFactor() {
    QList<QLineEdit*> cells;
    std::array<std::string, 3> texts;
    for (int p = 0; p < kPhases; ++p) {
        cells << reference_[kRefPowerFactor][p];
        texts[p] = reference_[kRefPowerFactor][p]->text().toStdString();
    }
    if (refuseBadCells(cells)) return;
    sendGuarded(RequestKind::CalibratePowerFactor, cal::powerFactorData(texts), Done::Calibrated,
                cells);
}

void MeterCalibrationPage::onMeterRead() {
    const QString caption = meterRead_->text();
    setReadingFlag(true);
    if (caption == meterReadCaption()) {
        // The caption changes only if the transaction started, so after a refused request the next
        // click tries again.
        if (send(RequestKind::ReadMeterValues, {}, -1) == kTransactionStarted)
            meterRead_->setText(stopCaption());
    } else {
        host()->stopTransaction();
        meterRead_->setText(meterReadCaption());
    }
}

void MeterCalibrationPage::transactionEnded() {
    // The button exists only once the page is built.
    if (isBuilt()) meterRead_->setText(meterReadCaption());
}

void MeterCalibrationPage::onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                              const QString& outcome) {
    ensureBuilt();  // what the page shows lives in its widgets
    showStatus(answerStatus(bytes, received, outcome));
    if (!readingFlag()) return;
    // The length must match exactly. Of the 10 bytes beyond the record, 8 come before it, where
    // showRecord starts, and 2 after it.
    if (hasArrived(bytes, received) != static_cast<int>(cal::kMeterRecordBytes) + 10) return;
    showRecord(bytes);
    // Comes after showRecord, so that whoever receives answerTaken finds the new texts in the
    // cells.
    live_->answerShown(outcome);
    QList<QLineEdit*> shown;
    for (const auto& row : display_)
        for (QLineEdit* e : row)
            if (e) shown << e;
    takeShownAsBaseline(shown, !isSoundOutcome(outcome));
}

// The caller must make sure that bytes holds at least 8 + kMeterRecordBytes entries, because the
// span is made without a check.
void MeterCalibrationPage::showRecord(const std::vector<std::uint8_t>& bytes) {
    const std::span<const std::uint8_t> record(bytes.data() + 8, cal::kMeterRecordBytes);
    for (const cal::MeterCell& cell : cal::meterDisplay(record)) {
        if (QLineEdit* edit = displayCell(cell.row, cell.column))
            edit->setText(QString::fromStdString(cell.text));
    }
}

}  // namespace kestrix::pages
