/*
 * Turns a grid of calibration texts into a block for the AO module's FLASH and back, and sends
 * single raw columns to the outputs. Each edit is registered as a marked cell when the page is
 * built, so the base class can check it and compare it with a baseline. Writing goes from the
 * edits through readFields() into block_ and on to the host; reading comes back through onAnswer()
 * into block_ and then the edits. The base class's reading flag decides whether an answer may
 * change the cells, so it has to be set before a read is sent.
 */
#include "pages/ao_calibration_page.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "pages/live_values.h"

namespace kestrix::pages {

namespace cal = blocks::calibration;
using link::RequestKind;

namespace {

// Indexed by column number, so the order must follow AoColumn. The offset column has no entry,
// hence the minus one. The texts are only marked for translation here and are translated when
// columnName() looks them up.
const char* const kHeadings[cal::kAoColumnCount - 1] = {
    QT_TRANSLATE_NOOP("kestrix", "标准n0"), QT_TRANSLATE_NOOP("kestrix", "标准n1"), QT_TRANSLATE_NOOP("kestrix", "原始a0"), QT_TRANSLATE_NOOP("kestrix", "原始a1"), QT_TRANSLATE_NOOP("kestrix", "标定n0"), QT_TRANSLATE_NOOP("kestrix", "标定n1"),
};

QString columnName(int column) { return calibrationColumnName(kHeadings, column); }

CellMark::Check aoCellCheck(int column) {
    return calibrationCellCheck<cal::AoColumn, cal::aoCheckCell>(column);
}

}  // namespace

// live_ is created here rather than in buildPage(), so liveValues() has an object to return before
// any widget exists.
AoCalibrationPage::AoCalibrationPage(PageHost* host, QWidget* parent)
    : CalibrationPage(link::PageCode::AoCalibration, QCoreApplication::translate("kestrix", "AO标定"), host,
                      parent),
      live_(new LiveValues(this, host)) {}

void AoCalibrationPage::buildPage() {
    auto* note = new QLabel(
        QCoreApplication::translate("kestrix", "所有数值类型中，x0为下限值，x1为上限值；通道号选中为电压型，否则为电流型。"),
        this);
    note->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->addWidget(new QLabel(QCoreApplication::translate("kestrix", "通道号"), this), 0, 0, Qt::AlignCenter);
    QList<QLabel*> headings;
    for (int c = 0; c < cal::kAoOffset; ++c) {
        headings << new QLabel(columnName(c), this);
        grid->addWidget(headings.back(), 0, c + 1, Qt::AlignCenter);
    }
    offsetBox_ = new QCheckBox(QCoreApplication::translate("kestrix", "偏移"), this);
    grid->addWidget(offsetBox_, 0, cal::kAoOffset + 1, Qt::AlignCenter);
    connect(offsetBox_, &QCheckBox::clicked, this, [this] { updateOffsetColumn(); });

    // Collects the widgets in tab order as they are created: the offset box, the cells row by row,
    // the buttons, then the status line.
    QList<QWidget*> focus{offsetBox_};
    for (int k = 0; k < kChannels; ++k) {
        const QString number = QString::number(k + 1);
        grid->addWidget(new QLabel(number, this), k + 1, 0, Qt::AlignCenter);
        for (int c = 0; c < cal::kAoColumnCount; ++c) {
            auto* edit = new QLineEdit(this);
            // "<heading> <channel>", as on the other pages.
            edit->setAccessibleName(QStringLiteral("%1 %2").arg(columnName(c), number));
            edit->setMinimumWidth(56);
            // Registration order is row by row, which gives markedCells() the reading order that
            // refuseBadCells() expects.
            markCell(edit, columnName(c) + QLatin1Char(' ') + number, aoCellCheck(c));
            cells_[k][c] = edit;
            grid->addWidget(edit, k + 1, c + 1);
            focus << edit;
        }
    }
    // Every column but the offset, which the user types, column by column.
    for (int c = 0; c < cal::kAoOffset; ++c) {
        // Cells are added column by column, unlike the row-wise grid above, so that each heading
        // covers one unbroken run. With four channels, column 2 starts at index 2 * 4 = 8 and
        // covers cells 8 to 11.
        for (int k = 0; k < kChannels; ++k)
            live_->addCell(QString::fromUtf8(kHeadings[c]), QString::number(k + 1), cells_[k][c]);
        live_->addHeading(headings[c], c * kChannels, kChannels);
    }

    auto makeButton = [this, &focus](const QString& caption) {
        auto* b = new QPushButton(caption, this);
        // Within a dialog, an auto-default button could be triggered by pressing Enter in a cell.
        b->setAutoDefault(false);
        focus << b;
        return b;
    };
    defaults_ = makeButton(QCoreApplication::translate("kestrix", "初始值"));
    initialise_ = makeButton(QCoreApplication::translate("kestrix", "初始化"));
    rawLower_ = makeButton(QCoreApplication::translate("kestrix", "写原始值下限"));
    rawUpper_ = makeButton(QCoreApplication::translate("kestrix", "写原始值上限"));
    writeFlash_ = makeButton(QCoreApplication::translate("kestrix", "存入FLASH"));
    readFlash_ = makeButton(QCoreApplication::translate("kestrix", "从FLASH读取"));
    connect(defaults_, &QPushButton::clicked, this, [this] { resetAllRows(); });
    connect(initialise_, &QPushButton::clicked, this, &AoCalibrationPage::onInitialise);
    connect(rawLower_, &QPushButton::clicked, this, [this] { onWriteRaw(cal::kAoRawLower); });
    connect(rawUpper_, &QPushButton::clicked, this, [this] { onWriteRaw(cal::kAoRawUpper); });
    connect(writeFlash_, &QPushButton::clicked, this, &AoCalibrationPage::onWriteFlash);
    connect(readFlash_, &QPushButton::clicked, this, &AoCalibrationPage::onReadFlash);
    focus << indicator().statusLine();

    auto* root = new QVBoxLayout(this);
    root->addWidget(note);
    root->addLayout(grid);
    root->addStretch(1);
    // The status line and the buttons at the bottom, as on every page.
    root->addLayout(makeBottomRow(
        {defaults_, initialise_, rawLower_, rawUpper_, writeFlash_, readFlash_}));

    chainFocus(focus);
}

QLineEdit* AoCalibrationPage::cell(int channel, AoColumn column) const { return cells_[channel][column]; }

// The baseline is taken after the defaults are in place, so a freshly initialised page reports no
// unwritten changes. The defaults button calls resetAllRows() alone, so there the defaults still
// count as changes wherever they differ from the baseline.
void AoCalibrationPage::initializePage() {
    whenBuilt([this] {
        resetAllRows();
        takeShownAsBaseline(markedCells());
    });
}

void AoCalibrationPage::resetAllRows() {
    // setChecked() does not emit clicked(), so updateOffsetColumn() does not run from here and the
    // loop has to disable the offset cells itself.
    offsetBox_->setChecked(false);
    const cal::AoRow defaults = cal::aoDefaultRow();
    for (int k = 0; k < kChannels; ++k) {
        for (int c = 0; c < cal::kAoColumnCount; ++c)
            cells_[k][c]->setText(QString::fromStdString(defaults[c]));
        cells_[k][cal::kAoOffset]->setEnabled(false);
    }
}

// Disabling an edit only stops typing; gridTexts() still collects its text, so the value left in
// it matters.
void AoCalibrationPage::updateOffsetColumn() {
    const bool enabled = offsetBox_->isChecked();
    for (int k = 0; k < kChannels; ++k) {
        cells_[k][cal::kAoOffset]->setEnabled(enabled);
        cells_[k][cal::kAoOffset]->setText(QStringLiteral("0"));
    }
}

cal::AoGrid AoCalibrationPage::gridTexts() const { return cellTexts<cal::AoGrid>(cells_); }

// Replaces block_ with what the grid now says. Callers that send the block check the cells first.
void AoCalibrationPage::readFields() { block_ = cal::aoReadFields(gridTexts()); }

void AoCalibrationPage::showBlock() { showCellTexts(cells_, cal::aoShowBlock(block_)); }

void AoCalibrationPage::onInitialise() { sendInitialise(); }

void AoCalibrationPage::onWriteRaw(AoColumn column) {
    QList<QLineEdit*> raw;
    for (int k = 0; k < kChannels; ++k) raw << cells_[k][column];
    // Only the four cells of the chosen column are checked, so a bad text in another column does
    // not hold up a raw write. No written cells are passed to sendGuarded() below, so an
    // acknowledgement leaves the baseline alone and the column can still count as unwritten.
    if (refuseBadCells(raw)) return;
    const auto rawValues = cal::aoRawWriteData(gridTexts(), column);
    // The outputs take the values; the calibration block in FLASH does not.
    sendGuarded(RequestKind::WriteRawValues, rawValues, Done::Written);
}

// block_ is refilled only after the cell check and any confirmation have passed, so a refused or
// declined write leaves it as it was.
void AoCalibrationPage::onWriteFlash() {
    if (refuseBadCells(markedCells())) return;
    // Cells are unverified when they were filled from an answer whose outcome was not sound; the
    // user must then agree before those values go back to the module.
    if (anyUnverified(markedCells()) &&
        !confirmUnverifiedWrite(this, caption(), host()->linkSettings().moduleAddress))
        return;
    readFields();
    sendGuarded(RequestKind::WriteFlashBlock, block_, Done::WrittenToFlash, markedCells());
}

void AoCalibrationPage::onReadFlash() {
    // Without the flag, onAnswer() would show the outcome but leave the cells alone. It stays set
    // until sendGuarded() clears it.
    setReadingFlag(true);
    send(RequestKind::ReadFlashBlock, {}, 1);
}

void AoCalibrationPage::onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                         const QString& outcome) {
    ensureBuilt();  // what the page shows lives in its widgets
    showStatus(answerStatus(bytes, received, outcome));
    if (!readingFlag()) return;
    // A full answer is the block with 8 bytes before it and 2 after it. Any other length ends here
    // with just the status updated, which also keeps the copy below within the bytes that arrived.
    if (hasArrived(bytes, received) != static_cast<int>(cal::kAoBlockBytes) + 10) return;
    std::copy_n(bytes.begin() + 8, cal::kAoBlockBytes, block_.begin());
    showBlock();
    live_->answerShown(outcome);
    // A full-length answer with an unsound outcome is still shown, but its cells are marked
    // unverified so that onWriteFlash() asks before using them.
    takeShownAsBaseline(markedCells(), !isSoundOutcome(outcome));
}

}  // namespace kestrix::pages
