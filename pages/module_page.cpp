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

namespace kestrix::pages {

namespace {

QString moduleTextsToShow(std::span<const std::uint8_t> block, const blocks::PageLayout& layout) {
    // Joined as bytes first, as "%s%s" did, then decoded as the modules' code page.
    const std::string joined = blocks::joinedModuleTexts(block, layout);
    QStringDecoder gbk("GBK");
    return gbk(QByteArrayView(joined.data(), static_cast<qsizetype>(joined.size())));
}

// Read-only cells take the page's background, so that the editable ones stand out.
void setCellEditable(QLineEdit* edit, bool editable) {
    edit->setReadOnly(!editable);
    // Tab goes from one cell that can be typed into to the next.
    edit->setFocusPolicy(editable ? Qt::StrongFocus : Qt::ClickFocus);
    QPalette palette = edit->palette();
    const QPalette& page = edit->parentWidget()->palette();
    palette.setBrush(QPalette::Base, editable ? page.base() : page.window());
    edit->setPalette(palette);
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
    cells_.resize(static_cast<std::size_t>(columns * layout.channels), nullptr);
    for (int ch = 0; ch < layout.channels; ++ch) {
        const QString channelText = QString::number(ch + 1);
        grid->addWidget(new QLabel(channelText, gridBox), ch + 1, 0, Qt::AlignCenter);
        for (int c = 0; c < columns; ++c) {
            const auto& column = layout.columns[static_cast<std::size_t>(c)];
            auto* edit = new QLineEdit(gridBox);
            edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            setCellEditable(edit, column.editable);
            edit->setAccessibleName(QCoreApplication::translate("kestrix", column.heading) + QLatin1Char(' ') +
                                    channelText);
            edit->setObjectName(QStringLiteral("cell_%1_%2").arg(c).arg(ch + 1));
            grid->addWidget(edit, ch + 1, c + 1);
            cells_[static_cast<std::size_t>(c * layout.channels + ch)] = edit;
        }
    }
    // Live cells column by column, as the CSV log heads them.
    for (int c = 0; c < columns; ++c) {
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
    connect(continuousBox_, &QCheckBox::clicked, this, &ModulePage::onContinuousRead);
    connect(writeButton_, &QPushButton::clicked, this, &ModulePage::onWrite);
    connect(initialiseButton_, &QPushButton::clicked, this, &ModulePage::onInitialise);
    chainFocus();

    // What was shown before the widgets existed (a file loaded at start-up).
    for (std::size_t i = 0; i < cellTexts_.size(); ++i)
        cells_[i]->setText(QString::fromStdString(cellTexts_[i]));
    moduleText_->setText(moduleTextShown_);
    cellTexts_.clear();
    moduleTextShown_.clear();
}

void ModulePage::initializePage() {
    block_[static_cast<std::size_t>(layout_.moduleTextOffset)] = 0;
    block_[static_cast<std::size_t>(layout_.moduleTextOffset + blocks::kFirstModuleTextLength)] =
        0;
}

bool ModulePage::leaving() {
    host()->stopTransaction();
    if (continuousBox_) continuousBox_->setChecked(false);
    return true;
}

void ModulePage::onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                          const QString& outcome) {
    showStatus(outcome);
    if (!readingFlag_) return;
    const int wanted = layout_.readAnswerLength();
    // Only the count decides; a full answer with a CRC error is taken too.
    if (received < wanted || static_cast<int>(bytes.size()) < wanted) return;
    std::copy_n(bytes.begin() + link::kHeadLength, block_.size(), block_.begin());
    showBlock();
    live_->answerShown(outcome);
}

void ModulePage::showBlock() {
    const int columns = static_cast<int>(layout_.columns.size());
    if (!isBuilt()) cellTexts_.resize(static_cast<std::size_t>(columns * layout_.channels));
    for (int c = 0; c < columns; ++c) {
        const auto& column = layout_.columns[static_cast<std::size_t>(c)];
        for (int ch = 0; ch < layout_.channels; ++ch) {
            std::string text = blocks::formatField(block_, column, ch);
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

void ModulePage::readFields() {
    const int columns = static_cast<int>(layout_.columns.size());
    for (int c = 0; c < columns; ++c) {
        const auto& column = layout_.columns[static_cast<std::size_t>(c)];
        for (int ch = 0; ch < layout_.channels; ++ch) {
            blocks::storeFieldText(block_, column, ch, cellText(c, ch));
        }
    }
}

std::string ModulePage::cellText(int column, int channel) const {
    if (const QLineEdit* edit = cell(column, channel)) return edit->text().toStdString();
    const auto i = static_cast<std::size_t>(column * layout_.channels + channel);
    return i < cellTexts_.size() ? cellTexts_[i] : std::string();
}

QLineEdit* ModulePage::cell(int column, int channel) const {
    if (cells_.empty() || column < 0 || column >= static_cast<int>(layout_.columns.size()) ||
        channel < 0 || channel >= layout_.channels)
        return nullptr;
    return cells_[static_cast<std::size_t>(column * layout_.channels + channel)];
}

void ModulePage::setColumnEditable(int column, bool editable) {
    for (int ch = 0; ch < layout_.channels; ++ch) {
        if (QLineEdit* e = cell(column, ch)) setCellEditable(e, editable);
    }
}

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
    if (kind == link::RequestKind::Write)
        payload = std::span<const std::uint8_t>(block_).first(static_cast<std::size_t>(
            std::min<int>(tableRow->dataLength, static_cast<int>(block_.size()))));
    request_ = link::buildRequest(*tableRow, s.station, s.moduleAddress, payload, flash);
}

void ModulePage::onRead() {
    readingFlag_ = true;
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
        build(link::RequestKind::Read);
        if (host()->startTransaction(layout_.pageCode, request_.bytes,
                                     request_.expectedAnswerLength, -1,
                                     indicator_.statusLine()) == kTransactionBusy)
            continuousBox_->setChecked(false);
    } else {
        host()->stopTransaction();
    }
}

void ModulePage::onWrite() {
    readingFlag_ = false;
    readFields();
    build(link::RequestKind::Write);
    host()->startTransaction(layout_.pageCode, request_.bytes, request_.expectedAnswerLength, 1,
                             indicator_.statusLine());
}

void ModulePage::onInitialise() {
    readingFlag_ = false;
    build(link::RequestKind::Initialise);
    host()->startTransaction(layout_.pageCode, request_.bytes, request_.expectedAnswerLength, 1,
                             indicator_.statusLine());
}

// Reading order: the grid row by row, the page's own controls, the module texts, the bottom row.
void ModulePage::chainFocus() {
    QList<QWidget*> order;
    for (int ch = 0; ch < layout_.channels; ++ch) {
        for (int c = 0; c < static_cast<int>(layout_.columns.size()); ++c) order << cell(c, ch);
    }
    for (QWidget* w : besideGridWidgets_) {
        if (w->focusPolicy() != Qt::NoFocus) order << w;
        for (QWidget* child : w->findChildren<QWidget*>()) {
            if (child->focusPolicy() != Qt::NoFocus) order << child;
        }
    }
    order << moduleText_ << indicator_.statusLine() << continuousBox_ << flashBox_ << csvLogBox_
          << initialiseButton_ << readButton_ << writeButton_;
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace kestrix::pages
