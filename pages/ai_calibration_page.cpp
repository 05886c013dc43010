/*
 * Shows the AI calibration values as a grid of one row per channel and moves them between the
 * cells, block_ and the controller. A write goes from the cells through readFields into block_ and
 * out; a block read comes back through onAnswer into block_ and then the cells. A raw read repeats
 * until stopped and bypasses block_: its samples gather in ring_, whose means fill the one column
 * named by rawColumn_. The widgets exist only once buildPage has run, so the calls that may come
 * earlier go through whenBuilt, ensureBuilt or isBuilt.
 */
#include "pages/ai_calibration_page.h"

#include <QCoreApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "pages/live_values.h"

namespace kestrix::pages {

namespace cal = blocks::calibration;
using link::RequestKind;

namespace {

// Indexed by column, and one entry short of the column count because the offset column has a check
// box as its heading. The macro only marks the texts for translation; the table itself holds the
// untranslated ones.
const char* const kHeadings[cal::kAiColumnCount - 1] = {
    QT_TRANSLATE_NOOP("kestrix", "阻尼时间"), QT_TRANSLATE_NOOP("kestrix", "标准n0"), QT_TRANSLATE_NOOP("kestrix", "标准n1"), QT_TRANSLATE_NOOP("kestrix", "原始a0"), QT_TRANSLATE_NOOP("kestrix", "原始a1"), QT_TRANSLATE_NOOP("kestrix", "标定n0"), QT_TRANSLATE_NOOP("kestrix", "标定n1"), QT_TRANSLATE_NOOP("kestrix", "输入a0"), QT_TRANSLATE_NOOP("kestrix", "输入a1"),
};

// These captions also carry state: onRawRead compares a button's text with its own caption to tell
// a start from a stop. Set the button texts through these functions only, or a press is taken for
// the wrong one.
QString rawLowerCaption() { return QCoreApplication::translate("kestrix", "读原始值下限"); }
QString rawUpperCaption() { return QCoreApplication::translate("kestrix", "读原始值上限"); }
QString stopCaption() { return QCoreApplication::translate("kestrix", "停止"); }

QString columnName(int column) { return calibrationColumnName(kHeadings, column); }

CellMark::Check aiCellCheck(int column) {
    return calibrationCellCheck<cal::AiColumn, cal::aiCheckCell>(column);
}

}  // namespace

AiCalibrationPage::AiCalibrationPage(PageHost* host, QWidget* parent)
    : CalibrationPage(link::PageCode::AiCalibration, QCoreApplication::translate("kestrix", "AI标定"), host,
                      parent),
      live_(new LiveValues(this, host)) {}

void AiCalibrationPage::buildPage() {
    auto* note =
        new QLabel(QCoreApplication::translate("kestrix", "阻尼时间单位为:10ms；所有数值类型中，x0为下限值，x1为上限值；"
                                  "通道号选中为电压型，否则为电流型。"),
                   this);
    note->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->addWidget(new QLabel(QCoreApplication::translate("kestrix", "通道号"), this), 0, 0, Qt::AlignCenter);
    QList<QLabel*> headings;
    for (int c = 0; c < cal::kAiOffset; ++c) {
        headings << new QLabel(columnName(c), this);
        grid->addWidget(headings.back(), 0, c + 1, Qt::AlignCenter);
    }
    offsetBox_ = new QCheckBox(QCoreApplication::translate("kestrix", "偏移"), this);
    grid->addWidget(offsetBox_, 0, cal::kAiOffset + 1, Qt::AlignCenter);

    // Gathered in the order handed to chainFocus: the offset box, then each channel's box followed
    // by its cells, the type choice, the buttons as they are made, and the status line. A new
    // widget belongs at its place in this sequence.
    QList<QWidget*> focus{offsetBox_};
    for (int k = 0; k < kChannels; ++k) {
        const QString number = QString::number(k + 1);
        auto* box = new QCheckBox(number, this);
        box->setAccessibleName(QCoreApplication::translate("kestrix", "通道%1 电压型").arg(number));
        channelBoxes_[k] = box;
        grid->addWidget(box, k + 1, 0);
        focus << box;
        // Connected to clicked, which setChecked does not emit, so resetAllChannels can clear the
        // boxes without setting off this handler for each row.
        connect(box, &QCheckBox::clicked, this, [this, k] { setChannelDefaults(k); });
        for (int c = 0; c < cal::kAiColumnCount; ++c) {
            auto* edit = new QLineEdit(this);
            // "<heading> <channel>", as on the other pages.
            edit->setAccessibleName(QStringLiteral("%1 %2").arg(columnName(c), number));
            edit->setMinimumWidth(48);
            markCell(edit, columnName(c) + QLatin1Char(' ') + number, aiCellCheck(c));
            cells_[k][c] = edit;
            // Row 0 holds the headings and column 0 the channel boxes, hence the shift by one:
            // channel index 0, column index 3 sits at grid row 1, column 4.
            grid->addWidget(edit, k + 1, c + 1);
            focus << edit;
        }
    }
    connect(offsetBox_, &QCheckBox::clicked, this, [this] { updateOffsetColumn(); });
    // Every column but the offset, which the user types, column by column.
    for (int c = 0; c < cal::kAiOffset; ++c) {
        for (int k = 0; k < kChannels; ++k)
            live_->addCell(QString::fromUtf8(kHeadings[c]), QString::number(k + 1), cells_[k][c]);
        // Cells are numbered in the order they were added, so column c covers kChannels cells from
        // c * kChannels on. onAnswer names a raw column by the same sum; swapping the two loops
        // would make both point at the wrong cells.
        live_->addHeading(headings[c], c * kChannels, kChannels);
    }

    auto* typeGroup = new QGroupBox(QCoreApplication::translate("kestrix", "类型选择"), this);
    currentType_ = new QRadioButton(QCoreApplication::translate("kestrix", "电流型"), typeGroup);
    voltageType_ = new QRadioButton(QCoreApplication::translate("kestrix", "电压型"), typeGroup);
    // The ids are the numbers that onTypeChosen receives and channelType_ keeps: 0 for current, 1
    // for voltage.
    auto* types = new QButtonGroup(this);
    types->addButton(currentType_, 0);
    types->addButton(voltageType_, 1);
    auto* typeColumn = new QVBoxLayout(typeGroup);
    typeColumn->addWidget(currentType_);
    typeColumn->addWidget(voltageType_);
    connect(currentType_, &QRadioButton::clicked, this, [this] { onTypeChosen(0); });
    connect(voltageType_, &QRadioButton::clicked, this, [this] { onTypeChosen(1); });
    focus << currentType_ << voltageType_;

    auto makeButton = [this, &focus](const QString& caption) {
        auto* b = new QPushButton(caption, this);
        // In a dialog, Enter can click an auto-default button; with this off, Enter typed in a
        // cell does not start a transaction.
        b->setAutoDefault(false);
        focus << b;
        return b;
    };
    initialise_ = makeButton(QCoreApplication::translate("kestrix", "初始化"));
    rawLower_ = makeButton(rawLowerCaption());
    rawUpper_ = makeButton(rawUpperCaption());
    writeFlash_ = makeButton(QCoreApplication::translate("kestrix", "存入FLASH"));
    readFlash_ = makeButton(QCoreApplication::translate("kestrix", "从FLASH读取"));
    connect(initialise_, &QPushButton::clicked, this, &AiCalibrationPage::onInitialise);
    connect(rawLower_, &QPushButton::clicked, this,
            [this] { onRawRead(rawLower_, rawLowerCaption()); });
    connect(rawUpper_, &QPushButton::clicked, this,
            [this] { onRawRead(rawUpper_, rawUpperCaption()); });
    connect(writeFlash_, &QPushButton::clicked, this, &AiCalibrationPage::onWriteFlash);
    connect(readFlash_, &QPushButton::clicked, this, &AiCalibrationPage::onReadFlash);

    focus << indicator().statusLine();

    // The type choice under the grid; the status line and the buttons at the bottom, as on
    // every page.
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(typeGroup);
    typeRow->addStretch(1);

    auto* root = new QVBoxLayout(this);
    root->addWidget(note);
    root->addLayout(grid);
    root->addLayout(typeRow);
    root->addStretch(1);
    root->addLayout(makeBottomRow({initialise_, rawLower_, rawUpper_, writeFlash_, readFlash_}));

    chainFocus(focus);
}

QLineEdit* AiCalibrationPage::cell(int channel, AiColumn column) const { return cells_[channel][column]; }

// The baseline is taken last, so that it holds the default texts just put into the cells.
void AiCalibrationPage::initializePage() {
    whenBuilt([this] {
        resetAllChannels();
        updateOffsetColumn();
        takeShownAsBaseline(markedCells());
    });
}

// Every row gets the current-type defaults whatever channelType_ says, and texts typed before are
// lost.
void AiCalibrationPage::resetAllChannels() {
    const cal::AiRow defaults = cal::aiDefaultRow(cal::AiChannelType::Current);
    for (int k = 0; k < kChannels; ++k) {
        channelBoxes_[k]->setChecked(false);
        for (int c = 0; c < cal::kAiColumnCount; ++c)
            cells_[k][c]->setText(QString::fromStdString(defaults[c]));
    }
    // With the current type chosen the boxes are cleared and locked, so no row can be switched to
    // voltage. With the voltage type they are cleared but free, and a row changes to the voltage
    // defaults when its box is ticked.
    for (QCheckBox* box : channelBoxes_) box->setEnabled(channelType_ == 1);
}

// Runs after the click has changed the box, so the new state picks the defaults. The whole row is
// overwritten, the offset cell included.
void AiCalibrationPage::setChannelDefaults(int channel) {
    if (channel < 0 || channel >= kChannels) return;
    const auto type = channelBoxes_[channel]->isChecked() ? cal::AiChannelType::Voltage
                                                          : cal::AiChannelType::Current;
    const cal::AiRow defaults = cal::aiDefaultRow(type);
    for (int c = 0; c < cal::kAiColumnCount; ++c)
        cells_[channel][c]->setText(QString::fromStdString(defaults[c]));
}

// Also brings the radio buttons in line with channelType_; setChecked emits no clicked, so this
// does not reset the grid through onTypeChosen. Disabling the offset cells leaves their texts as
// they are.
void AiCalibrationPage::updateOffsetColumn() {
    (channelType_ == 1 ? voltageType_ : currentType_)->setChecked(true);
    const bool enabled = offsetBox_->isChecked();
    for (int k = 0; k < kChannels; ++k) cells_[k][cal::kAiOffset]->setEnabled(enabled);
}

void AiCalibrationPage::onTypeChosen(int type) {
    // Stored first because resetAllChannels reads it to enable or lock the channel boxes. Clicking
    // the type already chosen resets the grid as well.
    channelType_ = type;
    resetAllChannels();
}

void AiCalibrationPage::readFields() { block_ = cal::aiReadFields(cellTexts<cal::AiGrid>(cells_)); }

void AiCalibrationPage::showBlock() { showCellTexts(cells_, cal::aiShowBlock(block_)); }

void AiCalibrationPage::onInitialise() { sendInitialise(); }

void AiCalibrationPage::onReadFlash() {
    // Without this flag onAnswer would show the status and leave the cells alone.
    setReadingFlag(true);
    send(RequestKind::ReadFlashBlock, {}, 1);
}

void AiCalibrationPage::onWriteFlash() {
    // The checks come before readFields, so a refused or cancelled write leaves block_ as it was.
    // The confirmation is asked only when some cell is unverified.
    if (refuseBadCells(markedCells())) return;
    if (anyUnverified(markedCells()) &&
        !confirmUnverifiedWrite(this, caption(), host()->linkSettings().moduleAddress))
        return;
    readFields();
    sendGuarded(RequestKind::WriteFlashBlock, block_, Done::WrittenToFlash, markedCells());
}

void AiCalibrationPage::onRawRead(QPushButton* button, const QString& ownCaption) {
    // Each raw button both starts and stops: its own caption means no raw read runs from it, any
    // other text is the stop caption.
    const QString caption = button->text();
    setReadingFlag(true);
    if (caption == ownCaption) {
        // Emptied for each new read, so that samples of an earlier one, perhaps for the other
        // column, do not enter the means.
        ring_.reset();
        // The -1 repeats the request until it is stopped. If the start is refused, the return
        // leaves rawColumn_ and both buttons unchanged, so the next press is again a start.
        if (send(RequestKind::ReadRawValues, {}, -1) != kTransactionStarted) return;
        // One raw read at a time: the column it fills is the one of its button.
        rawColumn_ = button == rawUpper_ ? cal::kAiRawUpper : cal::kAiRawLower;
        button->setText(stopCaption());
        (button == rawUpper_ ? rawLower_ : rawUpper_)->setEnabled(false);
    } else {
        // The buttons are restored at once rather than when transactionEnded arrives; its second
        // call to showRawButtons changes nothing. rawColumn_ stays set, so an answer still on its
        // way lands in the right column.
        host()->stopTransaction();
        showRawButtons();
    }
}

void AiCalibrationPage::showRawButtons() {
    rawLower_->setText(rawLowerCaption());
    rawUpper_->setText(rawUpperCaption());
    rawLower_->setEnabled(true);
    rawUpper_->setEnabled(true);
}

// Called for whichever transaction ended, a flash read or write included, so it restores both
// buttons without asking which was pressed.
void AiCalibrationPage::transactionEnded() {
    if (isBuilt()) showRawButtons();
}

void AiCalibrationPage::onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                         const QString& outcome) {
    ensureBuilt();  // what the page shows lives in its widgets
    const bool intoUpper = rawColumn_ == cal::kAiRawUpper;
    showStatus(answerStatus(bytes, received, outcome));
    if (!readingFlag()) return;
    const int arrived = hasArrived(bytes, received);
    // The length alone tells the two answers apart: 8 bytes in front of the data and 2 behind it,
    // so a block needs kAiBlockBytes + 10 and a raw sample kSampleBytes + 10. With any other
    // length only the status line changes.
    if (arrived == static_cast<int>(cal::kAiBlockBytes) + 10) {
        std::copy_n(bytes.begin() + 8, cal::kAiBlockBytes, block_.begin());
        showBlock();
        live_->answerShown(outcome);
        // Follows showBlock because it works on the texts now in the cells; the second argument
        // marks a baseline whose answer did not have a sound outcome.
        takeShownAsBaseline(markedCells(), !isSoundOutcome(outcome));
    } else if (arrived == 8 + static_cast<int>(cal::RawSampleRing::kSampleBytes) + 2) {
        // A raw sample touches one column, so only that range of live cells is told, and the
        // baseline is left alone.
        takeRawSample(bytes, intoUpper);
        const AiColumn column = intoUpper ? cal::kAiRawUpper : cal::kAiRawLower;
        live_->answerShown(outcome, column * kChannels, kChannels);
    }
}

// Needs at least 8 + kSampleBytes bytes, which the length test in onAnswer establishes. The sample
// goes into the ring before the means are taken, so the cells show an average that already
// includes it and not the bare sample.
void AiCalibrationPage::takeRawSample(const std::vector<std::uint8_t>& bytes, bool intoUpper) {
    ring_.take(std::span<const std::uint8_t, cal::RawSampleRing::kSampleBytes>(
        bytes.data() + 8, cal::RawSampleRing::kSampleBytes));
    const auto means = ring_.means();
    const AiColumn column = intoUpper ? cal::kAiRawUpper : cal::kAiRawLower;
    for (int k = 0; k < kChannels; ++k)
        cells_[k][column]->setText(QString::fromStdString(cal::formatDecimal(means[k])));
}

}  // namespace kestrix::pages
