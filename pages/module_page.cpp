/*
 * Runs a grid page that a PageLayout describes: channels by columns, with a raw block behind them.
 * An answer is copied into block_ and showBlock formats it into the cells; a write goes the other
 * way, through readFields into block_ and on into the request. Texts shown before the widgets
 * exist wait in cellTexts_ and moduleTextShown_ until buildPage takes them over. sent_ and
 * request_ remember the last request, so that an answer can be matched to it, and origin_ records
 * where the block came from, which helps decide what confirmWrite asks.
 */
#include "pages/module_page.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <algorithm>

#include "pages/csv_log_box.h"
#include "pages/live_values.h"
#include "link/transaction_engine.h"
#include "pages/cell_mark.h"
#include "pages/write_guard.h"

namespace kestrix::pages {

namespace {

// Decoding after the join keeps a two-byte GBK character whole even where it is split between the
// two texts.
QString moduleTextsToShow(std::span<const std::uint8_t> block, const blocks::PageLayout& layout) {
    // Joined as bytes first, as "%s%s" did, then decoded as the modules' code page.
    const std::string joined = blocks::joinedModuleTexts(block, layout);
    QStringDecoder gbk("GBK");
    return gbk(QByteArrayView(joined.data(), static_cast<qsizetype>(joined.size())));
}

// Read-only cells take the page's background, so that the editable ones stand out.
void setCellEditable(QLineEdit* edit, bool editable) {
    // Tab goes from one cell that can be typed into to the next.
    edit->setFocusPolicy(editable ? Qt::StrongFocus : Qt::ClickFocus);
    CellMark::of(edit)->setEditable(editable);
}

// Shown, but neither typed into nor sent: never refused.
bool isDisplayOnly(const blocks::Column& column) { return !column.editable && !column.sentByWrite; }

// Float columns get the float check; any other type is held to the limits of its integer type.
CellMark::Check columnCheck(const blocks::Column& column) {
    if (column.type == blocks::FieldType::F32) return floatCellCheck();
    const blocks::IntegerLimits limits = blocks::integerLimits(column.type);
    return integerCellCheck(limits.min, limits.max);
}

}  // namespace

ModulePage::ModulePage(const blocks::PageLayout& layout, PageHost* host, QWidget* parent)
    : SheetPage(layout.pageCode, QCoreApplication::translate("kestrix", layout.caption), host, parent),
      layout_(layout),
      block_(static_cast<std::size_t>(layout.blockSize), 0),
      indicator_(this),
      live_(new LiveValues(this, host)) {}

void ModulePage::buildPage() {
    const blocks::PageLayout& layout = layout_;
    auto* root = new QVBoxLayout(this);

    // Grid: headings across the top, channels "1".."N" down the left under "通道".
    auto* gridBox = new QGroupBox(this);
    auto* grid = new QGridLayout(gridBox);
    grid->addWidget(new QLabel(QCoreApplication::translate("kestrix", "通道"), gridBox), 0, 0, Qt::AlignCenter);
    const int columns = static_cast<int>(layout.columns.size());
    QList<QLabel*> headings;
    for (int c = 0; c < columns; ++c) {
        auto* heading =
            new QLabel(QCoreApplication::translate("kestrix", layout.columns[static_cast<std::size_t>(c)].heading),
                       gridBox);
        heading->setAlignment(Qt::AlignCenter);
        grid->addWidget(heading, 0, c + 1);
        grid->setColumnStretch(c + 1, 1);
        headings << heading;
    }
    // Stored column by column: cell (c, ch) is at c * channels + ch. With 8 channels, column 2 and
    // channel index 3 give 2 * 8 + 3 = 19. cellTexts_ uses the same index, which lets the end of
    // this method copy one to the other directly.
    cells_.resize(static_cast<std::size_t>(columns * layout.channels), nullptr);
    for (int ch = 0; ch < layout.channels; ++ch) {
        const QString channelText = QString::number(ch + 1);
        grid->addWidget(new QLabel(channelText, gridBox), ch + 1, 0, Qt::AlignCenter);
        for (int c = 0; c < columns; ++c) {
            const auto& column = layout.columns[static_cast<std::size_t>(c)];
            auto* edit = new QLineEdit(gridBox);
            edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Attaches the CellMark that setCellEditable fetches in the next step, so the two
            // calls cannot change places.
            markCell(edit, column, channelText);
            setCellEditable(edit, column.editable);
            edit->setAccessibleName(QCoreApplication::translate("kestrix", column.heading) + QLatin1Char(' ') +
                                    channelText);
            // The column counts from 0 and the channel from 1: column 2 with channel index 3 is
            // named cell_2_4.
            edit->setObjectName(QStringLiteral("cell_%1_%2").arg(c).arg(ch + 1));
            grid->addWidget(edit, ch + 1, c + 1);
            cells_[static_cast<std::size_t>(c * layout.channels + ch)] = edit;
        }
    }
    // Live cells column by column, as the CSV log heads them.
    for (int c = 0; c < columns; ++c) {
        // A pass of its own, because the grid above is made row by row. Adding whole columns here
        // makes column c start at live index c * channels, the value that addHeading gets below.
        for (int ch = 0; ch < layout.channels; ++ch)
            live_->addCell(QString::fromUtf8(layout.columns[static_cast<std::size_t>(c)].heading),
                           QString::number(ch + 1), cell(c, ch));
        live_->addHeading(headings[c], c * layout.channels, layout.channels);
    }
    auto* top = new QHBoxLayout;
    top->addWidget(gridBox, 1);
    besideGrid_ = new QVBoxLayout;
    top->addLayout(besideGrid_);
    root->addLayout(top);

    moduleText_ = new QLineEdit(this);
    moduleText_->setReadOnly(true);
    moduleText_->setFocusPolicy(Qt::ClickFocus);
    moduleText_->setAccessibleName(QCoreApplication::translate("kestrix", "模块信息"));
    root->addWidget(moduleText_);
    root->addStretch(1);

    // Bottom row: indicator (digit above it), status line, boxes, buttons.
    auto* bottom = indicator_.makeRow();
    continuousBox_ = new QCheckBox(QCoreApplication::translate("kestrix", "连续读"), this);
    flashBox_ = new QCheckBox(QStringLiteral("FLASH"), this);
    csvLogBox_ = new CsvLogBox(live_, this);
    initialiseButton_ = new QPushButton(QCoreApplication::translate("kestrix", "初始化"), this);
    readButton_ = new QPushButton(QCoreApplication::translate("kestrix", "读"), this);
    writeButton_ = new QPushButton(QCoreApplication::translate("kestrix", "写"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{continuousBox_, flashBox_, csvLogBox_,
                                                      initialiseButton_, readButton_,
                                                      writeButton_}) {
        if (auto* b = qobject_cast<QPushButton*>(w)) b->setAutoDefault(false);
        bottom->addWidget(w);
    }
    root->addLayout(bottom);

    connect(readButton_, &QPushButton::clicked, this, &ModulePage::onRead);
    // Connected to clicked and not toggled, so the setChecked(false) calls in leaving and
    // transactionEnded do not run onContinuousRead.
    connect(continuousBox_, &QCheckBox::clicked, this, &ModulePage::onContinuousRead);
    connect(writeButton_, &QPushButton::clicked, this, &ModulePage::onWrite);
    connect(initialiseButton_, &QPushButton::clicked, this, &ModulePage::onInitialise);
    chainFocus();

    // What was shown before the widgets existed (a file loaded at start-up).
    for (std::size_t i = 0; i < cellTexts_.size(); ++i)
        cells_[i]->setText(QString::fromStdString(cellTexts_[i]));
    moduleText_->setText(moduleTextShown_);
    // From here on showBlock and cellText use the widgets, so the held texts have served their
    // purpose.
    cellTexts_.clear();
    moduleTextShown_.clear();
    // The texts shown are the block's: nothing is changed yet; a loaded block says so.
    takeShownAsBaseline(false, origin_ == BlockOrigin::File);
}

// Puts a zero at the start of each of the two module texts, which ends them as C strings. The rest
// of block_ stays as it is.
void ModulePage::initializePage() {
    block_[static_cast<std::size_t>(layout_.moduleTextOffset)] = 0;
    block_[static_cast<std::size_t>(layout_.moduleTextOffset + blocks::kFirstModuleTextLength)] =
        0;
}

bool ModulePage::leaving() {
    host()->stopTransaction();
    // The box is null if the page was never built.
    if (continuousBox_) continuousBox_->setChecked(false);
    return true;
}

void ModulePage::onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                          const QString& outcome) {
    // Runs before the reading flag is tested, because acknowledgedText also takes the new baseline
    // after an acknowledged write.
    showStatus(acknowledgedText(bytes, received, outcome));
    // Writing and initialising clear the flag, so their answers are not copied into block_.
    if (!readingFlag_) return;
    const int wanted = layout_.readAnswerLength();
    // Only the count decides; a full answer with a CRC error is taken too, its cells marked.
    if (received < wanted || static_cast<int>(bytes.size()) < wanted) return;
    std::copy_n(bytes.begin() + link::kHeadLength, block_.size(), block_.begin());
    // The cells must hold the new texts before answerShown tells the listeners and before
    // takeShownAsBaseline records them.
    showBlock();
    live_->answerShown(outcome);
    origin_ = BlockOrigin::Module;
    // An outcome other than kOutcomeOk marks the cells unverified, and confirmWrite then asks
    // before such values go out.
    takeShownAsBaseline(outcome != QString::fromUtf8(link::kOutcomeOk.data(),
                                                     static_cast<qsizetype>(link::kOutcomeOk.size())),
                        false);
}

// The outcome, and after an acknowledged write or initialise what it did. A write's cells are
// what the module holds from then on.
QString ModulePage::acknowledgedText(const std::vector<std::uint8_t>& bytes, int received,
                                     const QString& outcome) {
    if (sent_ == Sent::Nothing || sent_ == Sent::Read ||
        !isAcknowledgement(bytes, received, outcome, request_))
        return outcome;
    // An initialise leaves the cells, origin_ and the baseline as they were; only the status text
    // changes.
    if (sent_ == Sent::Initialise) return acknowledgedStatus(outcome, Done::Initialised);
    origin_ = BlockOrigin::Written;
    takeShownAsBaseline(false, false);
    return acknowledgedStatus(outcome, sent_ == Sent::FlashWrite ? Done::WrittenToFlash
                                                                 : Done::Written);
}

// Makes the current texts the reference for changed() and sets both marks on all cells alike.
// Before the page is built there are no cells and the loop does nothing, which is why buildPage
// takes the baseline again at its end.
void ModulePage::takeShownAsBaseline(bool unverified, bool fromFile) {
    for (QLineEdit* e : cells_) {
        CellMark* mark = CellMark::of(e);
        mark->takeAsBaseline();
        mark->setUnverified(unverified);
        mark->setFromFile(fromFile);
    }
}

// With no widgets yet the list is empty and the result is false.
bool ModulePage::hasUnwrittenChanges() const {
    return std::any_of(cells_.begin(), cells_.end(),
                       [](const QLineEdit* e) { return CellMark::of(e)->changed(); });
}

// Goes through the cells in reading order, so the result is the topmost refused cell and the
// leftmost in its row. It looks at the marks as they stand and does not call checkCells.
QLineEdit* ModulePage::firstRefusedCell() const {
    for (QLineEdit* e : checkedCells()) {
        if (CellMark::of(e)->refused()) return e;
    }
    return nullptr;
}

// Records what the cells show, so the loaded block has to be shown before this is called.
void ModulePage::blockLoaded() {
    origin_ = BlockOrigin::File;
    takeShownAsBaseline(false, true);
}

void ModulePage::showBlock() {
    const int columns = static_cast<int>(layout_.columns.size());
    // The loop below stores by index, so the list needs its full size first.
    if (!isBuilt()) cellTexts_.resize(static_cast<std::size_t>(columns * layout_.channels));
    for (int c = 0; c < columns; ++c) {
        const auto& column = layout_.columns[static_cast<std::size_t>(c)];
        for (int ch = 0; ch < layout_.channels; ++ch) {
            std::string text = blocks::formatField(block_, column, ch);
            // cell() returns null until buildPage has filled cells_; the text is then held for it
            // under the same index.
            if (QLineEdit* edit = cell(c, ch))
                edit->setText(QString::fromStdString(text));
            else
                cellTexts_[static_cast<std::size_t>(c * layout_.channels + ch)] = std::move(text);
        }
    }
    if (moduleText_)
        moduleText_->setText(moduleTextsToShow(block_, layout_));
    else
        moduleTextShown_ = moduleTextsToShow(block_, layout_);
}

// Tests all checked cells before the first field is stored, so a refused cell leaves block_
// unchanged. The page's own fields follow only once the grid has passed.
bool ModulePage::readFields() {
    ensureBuilt();  // the checks mark and name cells, which live in the widgets
    if (CellMark* refused = checkCells(checkedCells())) {
        showStatus(refused->statusText());
        return false;
    }
    const int columns = static_cast<int>(layout_.columns.size());
    for (int c = 0; c < columns; ++c) {
        const auto& column = layout_.columns[static_cast<std::size_t>(c)];
        for (int ch = 0; ch < layout_.channels; ++ch) {
            const blocks::FieldCheck checked =
                blocks::checkFieldText(column.type, cell(c, ch)->text().toStdString());
            // A display-only cell that holds no number (never read) leaves its field alone.
            if (checked.ok()) blocks::putFieldBits(block_, column, ch, checked.bits);
        }
    }
    readPageFields();
    return true;
}

// Unlike readFields this refuses nothing and needs no widgets: cellText falls back to the held
// texts, or to an empty string where none is held.
void ModulePage::readFieldsAsShown() {
    const int columns = static_cast<int>(layout_.columns.size());
    for (int c = 0; c < columns; ++c) {
        const auto& column = layout_.columns[static_cast<std::size_t>(c)];
        for (int ch = 0; ch < layout_.channels; ++ch) {
            blocks::storeFieldText(block_, column, ch, cellText(c, ch));
        }
    }
    readPageFields();
}

// Lists the cells row by row, the order in which a user reads them, although cells_ stores them by
// column. The page must be built, since cell() gives null before that.
QList<QLineEdit*> ModulePage::checkedCells() const {
    QList<QLineEdit*> cells;
    for (int ch = 0; ch < layout_.channels; ++ch) {
        for (int c = 0; c < static_cast<int>(layout_.columns.size()); ++c) {
            if (!isDisplayOnly(layout_.columns[static_cast<std::size_t>(c)])) cells << cell(c, ch);
        }
    }
    return cells;
}

void ModulePage::markCell(QLineEdit* edit, const blocks::Column& column,
                          const QString& channelText) {
    CellMark::attach(edit, QCoreApplication::translate("kestrix", column.heading) + QLatin1Char(' ') + channelText,
                     columnCheck(column));
    // textEdited reports typing but not setText, so showing a block does not set typedInto_.
    connect(edit, &QLineEdit::textEdited, this, [this] { typedInto_ = true; });
}

std::string ModulePage::cellText(int column, int channel) const {
    if (const QLineEdit* edit = cell(column, channel)) return edit->text().toStdString();
    const auto i = static_cast<std::size_t>(column * layout_.channels + channel);
    return i < cellTexts_.size() ? cellTexts_[i] : std::string();
}

// The range test matters because a bad index could still hit a cell: with 8 channels, column 0 and
// channel 8 would land on index 8, the first cell of column 1.
QLineEdit* ModulePage::cell(int column, int channel) const {
    if (cells_.empty() || column < 0 || column >= static_cast<int>(layout_.columns.size()) ||
        channel < 0 || channel >= layout_.channels)
        return nullptr;
    return cells_[static_cast<std::size_t>(column * layout_.channels + channel)];
}

// Changes the edits only. checkedCells goes by the layout, so the set of cells checked before a
// write stays the same.
void ModulePage::setColumnEditable(int column, bool editable) {
    for (int ch = 0; ch < layout_.channels; ++ch) {
        if (QLineEdit* e = cell(column, ch)) setCellEditable(e, editable);
    }
}

// Needs the layout that buildPage makes. The widget's children should be in place by now, because
// chainFocus collects them at this moment.
void ModulePage::addBesideGrid(QWidget* widget) {
    besideGrid_->addWidget(widget);
    besideGridWidgets_.append(widget);
    chainFocus();
}

void ModulePage::build(link::RequestKind kind) {
    const link::RequestRow* tableRow = link::findRequest(layout_.pageCode, kind);
    if (!tableRow) return;
    const link::LinkSettings& s = host()->linkSettings();
    const bool flash = flashBox_ && flashBox_->isChecked();
    // A write carries the first bytes of the block, as many as its row of the table says.
    std::span<const std::uint8_t> payload;
    // The smaller of the two lengths keeps first() within the block: a dataLength of 40 with a
    // block of 32 bytes sends 32. Other kinds go out with an empty payload.
    if (kind == link::RequestKind::Write)
        payload = std::span<const std::uint8_t>(block_).first(static_cast<std::size_t>(
            std::min<int>(tableRow->dataLength, static_cast<int>(block_.size()))));
    request_ = link::buildRequest(*tableRow, s.station, s.moduleAddress, payload, flash);
}

void ModulePage::onRead() {
    readingFlag_ = true;
    // Set before the transaction starts, together with request_, because acknowledgedText consults
    // both when an answer comes in.
    sent_ = Sent::Read;
    build(link::RequestKind::Read);
    // A dropped request has its message from the sheet, and the indicator stays.
    if (host()->startTransaction(layout_.pageCode, request_.bytes, request_.expectedAnswerLength,
                                 1, indicator_.statusLine()) == kTransactionBusy)
        return;
    showStatus(QCoreApplication::translate("kestrix", "正在读控制器......"));
}

void ModulePage::transactionEnded() {
    if (isBuilt()) continuousBox_->setChecked(false);
}

void ModulePage::onContinuousRead(bool ticked) {
    readingFlag_ = true;
    if (ticked) {
        sent_ = Sent::Read;
        build(link::RequestKind::Read);
        // The count of -1 keeps reading until stopped, where onRead passes 1. If the host is busy
        // nothing was started, so the tick is taken back.
        if (host()->startTransaction(layout_.pageCode, request_.bytes,
                                     request_.expectedAnswerLength, -1,
                                     indicator_.statusLine()) == kTransactionBusy)
            continuousBox_->setChecked(false);
    } else {
        host()->stopTransaction();
    }
}

void ModulePage::onWrite() {
    // Nothing goes out before every cell passed and the engineer said so where in doubt.
    if (CellMark* refused = checkCells(checkedCells())) {
        showStatus(refused->statusText());
        return;
    }
    // Asked before any state changes, so a declined question leaves readingFlag_, sent_ and block_
    // as they were.
    if (!confirmWrite()) return;
    readingFlag_ = false;
    // Brings block_ up to date with the cells. It has to come before build, which takes the
    // payload from block_.
    readFields();
    sent_ = flashBox_->isChecked() ? Sent::FlashWrite : Sent::Write;
    build(link::RequestKind::Write);
    host()->startTransaction(layout_.pageCode, request_.bytes, request_.expectedAnswerLength, 1,
                             indicator_.statusLine());
}

// Asks first and changes state afterwards, as onWrite does, but checks no cells and carries no
// block data.
void ModulePage::onInitialise() {
    if (!confirmInitialise(this, caption(), host()->linkSettings().moduleAddress)) return;
    readingFlag_ = false;
    sent_ = Sent::Initialise;
    build(link::RequestKind::Initialise);
    host()->startTransaction(layout_.pageCode, request_.bytes, request_.expectedAnswerLength, 1,
                             indicator_.statusLine());
}

// Asks at most two questions, and declining either one stops the write. The first comes while
// origin_ is None, the second when at least one cell is marked unverified.
bool ModulePage::confirmWrite() {
    const int address = host()->linkSettings().moduleAddress;
    if (origin_ == BlockOrigin::None && !confirmUnreadWrite(this, caption(), address)) return false;
    const bool unverified = std::any_of(cells_.begin(), cells_.end(), [](const QLineEdit* e) {
        return CellMark::of(e)->unverified();
    });
    return !unverified || confirmUnverifiedWrite(this, caption(), address);
}

// Reading order: the grid row by row, the page's own controls, the module texts, the bottom row.
void ModulePage::chainFocus() {
    QList<QWidget*> order;
    for (int ch = 0; ch < layout_.channels; ++ch) {
        for (int c = 0; c < static_cast<int>(layout_.columns.size()); ++c) order << cell(c, ch);
    }
    // Takes the added widget itself and then its descendants, leaving out those that accept no
    // focus.
    for (QWidget* w : besideGridWidgets_) {
        if (w->focusPolicy() != Qt::NoFocus) order << w;
        for (QWidget* child : w->findChildren<QWidget*>()) {
            if (child->focusPolicy() != Qt::NoFocus) order << child;
        }
    }
    order << moduleText_ << indicator_.statusLine() << continuousBox_ << flashBox_ << csvLogBox_
          << initialiseButton_ << readButton_ << writeButton_;
    // Each call puts the second widget right after the first, so the pairs must be linked from
    // front to back: A, B, C needs (A, B) and then (B, C).
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace kestrix::pages
