/*
 * Moves captured link events from a ring into a table and, when asked, into a file. The table and
 * the recording each have a cursor into the same ring, so a paused or hidden display does not hold
 * up the recording. updateCapture attaches the ring and starts the timer while something needs
 * events; the timer calls pump, which feeds the model and the recorder. The view shows the model
 * through a filter, so a view index is mapped to the source before the model is asked about it.
 * Code that changes visibility, recording or listening has to call updateCapture afterwards.
 */
#include "app/traffic_monitor.h"

#include <QCoreApplication>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/sheet_link.h"
#include "app/traffic_detail.h"

namespace kestrix::app {

namespace {

// At most this many events a tick reach the table: a window behind (after a pause) catches up
// over a few ticks instead of freezing in one.
constexpr std::size_t kEventsPerTick = 20'000;

}  // namespace

// Capture does not start here: the first show event or recording attaches the ring. With a null
// link the ring stays null, so pump returns at once and the table stays empty.
TrafficMonitor::TrafficMonitor(SheetLink* link, std::vector<PageEntry> pages, QWidget* parent)
    : QWidget(parent, Qt::Window), link_(link), pages_(std::move(pages)) {
    setWindowTitle(tr("通讯监视"));
    setObjectName(QStringLiteral("trafficMonitor"));

    model_ = new TrafficModel(
        [this](link::PageCode code) {
            for (const PageEntry& p : pages_)
                if (p.code == code) return p.caption;
            return QString();
        },
        TrafficModel::kDefaultCapacity, this);
    filter_ = new TrafficFilter(this);
    filter_->setSourceModel(model_);

    pageFilter_ = new QComboBox(this);
    // The item data -1 stands for no page filter; applyFilters treats any negative number that
    // way.
    pageFilter_->addItem(tr("全部页面"), -1);
    for (const PageEntry& p : pages_) pageFilter_->addItem(p.caption, static_cast<int>(p.code));
    pageFilter_->setAccessibleName(tr("页面"));
    errorsOnly_ = new QCheckBox(tr("只看错误"), this);
    addressFilter_ = new QLineEdit(this);
    addressFilter_->setPlaceholderText(tr("全部"));
    addressFilter_->setValidator(new QIntValidator(0, 255, addressFilter_));
    addressFilter_->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
    addressFilter_->setAccessibleName(tr("模块地址"));
    pause_ = new QPushButton(tr("暂停"), this);
    pause_->setCheckable(true);
    auto* clearButton = new QPushButton(tr("清除"), this);
    auto* copyButton = new QPushButton(tr("复制"), this);
    listenOnly_ = new QCheckBox(tr("只监听"), this);
    listenOnly_->setObjectName(QStringLiteral("listenOnly"));
    listenOnly_->setToolTip(tr("只读串口上其他主站的通讯, 本机不发送"));
    record_ = new QPushButton(tr("记录到文件"), this);
    record_->setCheckable(true);
    for (QPushButton* b : {pause_, clearButton, copyButton, record_}) b->setAutoDefault(false);

    auto* tools = new QHBoxLayout;
    tools->addWidget(new QLabel(tr("页面"), this));
    tools->addWidget(pageFilter_);
    tools->addWidget(new QLabel(tr("模块地址"), this));
    tools->addWidget(addressFilter_);
    tools->addWidget(errorsOnly_);
    tools->addStretch(1);
    tools->addWidget(listenOnly_);
    tools->addWidget(pause_);
    tools->addWidget(clearButton);
    tools->addWidget(copyButton);
    tools->addWidget(record_);

    table_ = new QTableView(this);
    table_->setModel(filter_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setWordWrap(false);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->setVisible(false);
    // Fixed heights and widths: the table never measures its rows, however many there are.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    const QFontMetrics fm = fontMetrics();
    // One width per column, in the model's column order, measured from sample text in the window's
    // font. A new column needs an entry at the same position here, or the ones after it shift and
    // the last gets width 0.
    const int widths[TrafficModel::ColumnCount] = {
        fm.horizontalAdvance(QStringLiteral("00:00:00.000__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "AI通道工程值及量程转换")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "监听 →←__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "模块地址__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "块码__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "命令__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "长度字节__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "发送字节__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "接收字节__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "往返(ms)__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "无(TCP)__")),
        fm.horizontalAdvance(QCoreApplication::translate("kestrix", "CRC 校验错误")),
    };
    for (int c = 0; c < TrafficModel::ColumnCount; ++c) table_->setColumnWidth(c, widths[c]);

    detail_ = new QTextEdit(this);
    detail_->setReadOnly(true);
    detail_->setAccessibleName(tr("帧内容"));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(table_);
    split->addWidget(detail_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    status_ = new QLabel(this);
    // Its text changes every tick; its width must not lay the window out again each time.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* root = new QVBoxLayout(this);
    root->addLayout(tools);
    root->addWidget(split, 1);
    root->addWidget(status_);

    timer_ = new QTimer(this);
    timer_->setInterval(kPumpIntervalMs);
    connect(timer_, &QTimer::timeout, this, &TrafficMonitor::pump);
    connect(pageFilter_, &QComboBox::currentIndexChanged, this, &TrafficMonitor::applyFilters);
    connect(errorsOnly_, &QCheckBox::toggled, this, &TrafficMonitor::applyFilters);
    connect(addressFilter_, &QLineEdit::textChanged, this, &TrafficMonitor::applyFilters);
    connect(pause_, &QPushButton::toggled, this, &TrafficMonitor::setPaused);
    connect(clearButton, &QPushButton::clicked, this, &TrafficMonitor::clear);
    connect(copyButton, &QPushButton::clicked, this, &TrafficMonitor::copySelectedRows);
    connect(record_, &QPushButton::toggled, this, &TrafficMonitor::onRecordToggled);
    connect(listenOnly_, &QCheckBox::toggled, this, &TrafficMonitor::onListenToggled);
    // The selection model is created by setModel above, and another setModel call would replace it
    // and lose this connection.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TrafficMonitor::showSelected);
    auto* copyKey = new QShortcut(QKeySequence::Copy, table_);
    // Limited to the table's own focus, so the copy key in the detail text still copies the text
    // selected there.
    copyKey->setContext(Qt::WidgetShortcut);
    connect(copyKey, &QShortcut::activated, this, &TrafficMonitor::copySelectedRows);

    resize(fm.horizontalAdvance(QLatin1Char('x')) * 150, fm.height() * 40);
    updateStatus();
}

// A non-null ring_ means this window attached it, so only then is it detached. The link therefore
// has to outlive the window.
TrafficMonitor::~TrafficMonitor() {
    if (ring_ && link_) link_->attachTraffic(false);
}

// isVisible() already gives the new state here and in hideEvent. Minimising also sends a hide
// event, but isVisible() stays true then, so capture goes on.
void TrafficMonitor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateCapture();
}

void TrafficMonitor::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateCapture();
}

// Brings the ring in line with what is needed now; a call that finds nothing changed does nothing.
// Listening alone keeps the ring attached, even with the window hidden.
void TrafficMonitor::updateCapture() {
    const bool wanted = link_ && (isVisible() || recording() || link_->listenOnly());
    if (wanted && !ring_) {
        ring_ = link_->attachTraffic(true);
        // The window shows what happens from now on.
        displayCursor_ = recordCursor_ = ring_->nextSequence();
        timer_->start();
    } else if (!wanted && ring_) {
        pump();
        link_->attachTraffic(false);
        ring_ = nullptr;
        timer_->stop();
    }
}

void TrafficMonitor::pump() {
    if (!ring_) return;
    // The port may have closed under the listener (a reopened link).
    if (listenOnly_->isChecked() != link_->listenOnly()) {
        // Blocked because the box only catches up with the link here; its signal would run
        // onListenToggled and ask the link to switch again.
        const QSignalBlocker block(listenOnly_);
        listenOnly_->setChecked(link_->listenOnly());
    }
    // While this is false displayCursor_ stands still. Afterwards the table takes up the backlog
    // in steps: 50,000 waiting events need three ticks of 20,000, 20,000 and 10,000 if no more
    // arrive.
    const bool display = !paused_ && isVisible();
    QScrollBar* bar = table_->verticalScrollBar();
    // The table follows the newest rows unless the user has scrolled away from them.
    const bool follow = bar->value() >= bar->maximum();
    // One read feeds both while they are at the same place.
    if (recording() && display && recordCursor_ == displayCursor_) {
        batch_.clear();
        missed_ += ring_->readFrom(displayCursor_, batch_, kEventsPerTick);
        recordCursor_ = displayCursor_;
        for (const link::TrafficEvent& e : batch_) {
            if (!recorder_.take(e)) {
                recordError_ = QString::fromStdString(recorder_.log().lastError());
                stopRecording();
                break;
            }
        }
        model_->apply(batch_);
    } else {
        // The cursors part after a pause, a hidden spell or a clear. Once the display has caught
        // up they are equal again and the single read above resumes.
        if (recording()) {
            // The recording reads everything there is, however many ticks the window needs.
            for (;;) {
                batch_.clear();
                ring_->readFrom(recordCursor_, batch_, kEventsPerTick);
                bool failed = false;
                for (const link::TrafficEvent& e : batch_) {
                    if (!recorder_.take(e)) {
                        recordError_ = QString::fromStdString(recorder_.log().lastError());
                        failed = true;
                        break;
                    }
                }
                // Stopping waits until the loop over batch_ has ended, because stopRecording
                // clears and refills that same vector.
                if (failed) {
                    stopRecording();
                    break;
                }
                // A short batch means the ring is drained. With exactly 20,000 events waiting, a
                // second read that returns none ends the loop.
                if (batch_.size() < kEventsPerTick) break;
            }
        }
        // ring_ is still attached even if the recording was just stopped: that detaches it only
        // when the window is not visible, and display implies that it is.
        if (display) {
            batch_.clear();
            missed_ += ring_->readFrom(displayCursor_, batch_, kEventsPerTick);
            model_->apply(batch_);
        }
    }
    // follow was taken before the rows went in, since new rows raise the maximum and a bar that
    // stood at the end no longer does.
    if (display && follow && !batch_.empty() && bar->value() != bar->maximum())
        table_->scrollToBottom();
    updateStatus();
}

// Opens the file before anything else changes, so a failure leaves the cursors, the button and the
// last error as they were. `error` may be null.
bool TrafficMonitor::startRecording(const QString& path, QString* error) {
    std::string why;
    if (!recorder_.open(path.toStdString(), {}, &why)) {
        if (error) *error = QString::fromStdString(why);
        return false;
    }
    recordError_.clear();
    // Needs the recorder open already: recording() is then true, which attaches the ring even for
    // a hidden window.
    updateCapture();
    // The recording starts with the traffic from now on, not with what the window already showed.
    if (ring_) recordCursor_ = ring_->nextSequence();
    {
        // Without the blocker, a start from code would run onRecordToggled and bring up the file
        // dialog.
        const QSignalBlocker block(record_);
        record_->setChecked(true);
    }
    updateStatus();
    return true;
}

// May be called with no recording open; then only the button, the capture state and the status are
// refreshed.
void TrafficMonitor::stopRecording() {
    if (recorder_.isOpen()) {
        if (ring_) {
            // What came until now still goes into the file.
            batch_.clear();
            // With the ring's capacity as the limit, one read can take everything the ring still
            // holds.
            ring_->readFrom(recordCursor_, batch_, ring_->capacity());
            for (const link::TrafficEvent& e : batch_)
                if (!recorder_.take(e)) break;
        }
        recorder_.close();
    }
    {
        const QSignalBlocker block(record_);
        record_->setChecked(false);
    }
    // Comes after the close, so that recording() is false and a hidden window can let go of the
    // ring.
    updateCapture();
    updateStatus();
}

void TrafficMonitor::onRecordToggled(bool on) {
    if (!on) {
        stopRecording();
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, tr("记录到文件"), QString(), tr("通讯记录 (*.log *.txt);;所有文件 (*)"), nullptr,
        QFileDialog::DontConfirmOverwrite);
    QString error;
    // A cancelled dialog gives an empty path and leaves `error` empty, so the button springs back
    // without a warning.
    if (path.isEmpty() || !startRecording(path, &error)) {
        const QSignalBlocker block(record_);
        record_->setChecked(false);
        if (!error.isEmpty())
            QMessageBox::warning(this, windowTitle(), tr("错误: 文件无法打开") + error);
    }
}

// When the link refuses, the box is cleared without a second signal and the reason is kept for the
// status line until the next toggle.
void TrafficMonitor::onListenToggled(bool on) {
    QString reason;
    listenError_.clear();
    if (!link_ || !link_->setListenOnly(on, &reason)) {
        const QSignalBlocker block(listenOnly_);
        listenOnly_->setChecked(false);
        listenError_ = reason;
    }
    updateCapture();
    updateStatus();
}

// Called by the button and from code; the blocker keeps the second case from coming back in
// through toggled. The timer runs on, so a recording continues.
void TrafficMonitor::setPaused(bool paused) {
    paused_ = paused;
    {
        const QSignalBlocker block(pause_);
        pause_->setChecked(paused);
    }
    updateStatus();
}

// Moving the cursor on also drops events that wait unread, for example during a pause, which would
// otherwise appear after the clear. The recording has its own cursor and loses nothing, and the
// missed count stays.
void TrafficMonitor::clear() {
    model_->clear();
    detail_->clear();
    if (ring_) displayCursor_ = ring_->nextSequence();
    updateStatus();
}

// The set puts the lines in the model's order, whatever order the rows were selected in.
QString TrafficMonitor::selectedRowsText() const {
    std::set<int> rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows())
        rows.insert(filter_->mapToSource(i).row());
    QStringList lines;
    for (int r : rows) lines << model_->rowText(r);
    return lines.join(QLatin1Char('\n'));
}

void TrafficMonitor::copySelectedRows() {
    const QString text = selectedRowsText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text + QLatin1Char('\n'));
}

void TrafficMonitor::showSelected() {
    const QModelIndex current = filter_->mapToSource(table_->currentIndex());
    if (!current.isValid()) {
        detail_->clear();
        return;
    }
    const link::TrafficRow& row = model_->row(current.row());
    detail_->setHtml(trafficDetailHtml(row, model_->pageCaption(row.page)));
}

void TrafficMonitor::applyFilters() {
    const int page = pageFilter_->currentData().toInt();
    filter_->setPage(page < 0 ? std::nullopt : std::optional(static_cast<link::PageCode>(page)));
    filter_->setErrorsOnly(errorsOnly_->isChecked());
    // Empty text does not convert, so ok stays false and the address filter is off. "0" does
    // convert and filters for address 0, which is why an optional is used and not a special
    // number.
    bool ok = false;
    const int address = addressFilter_->text().toInt(&ok);
    filter_->setModuleAddress(ok ? std::optional(address) : std::nullopt);
    updateStatus();
}

QString TrafficMonitor::statusText() const { return status_->text(); }

void TrafficMonitor::updateStatus() {
    QString text = tr("显示 %1 / %2 条交易 (最多 %3)")
                       .arg(filter_->rowCount())
                       .arg(model_->rowCount())
                       .arg(model_->capacity());
    if (missed_ > 0) text += QStringLiteral("  ") + tr("丢失 %1 条记录").arg(missed_);
    if (paused_) text += QStringLiteral("  ") + tr("已暂停");
    // A running listen mode takes the place of an earlier listen error, as an open recording does
    // for the last recording error below.
    if (link_ && link_->listenOnly())
        text += QStringLiteral("  ") + tr("只监听模式, 不发送");
    else if (!listenError_.isEmpty())
        text += QStringLiteral("  ") + tr("只监听未开始: %1").arg(listenError_);
    if (recorder_.isOpen())
        text += QStringLiteral("  ") + tr("记录到 %1 (%2 行)")
                                           .arg(QString::fromStdString(recorder_.log().path().string()))
                                           .arg(recorder_.log().linesWritten());
    else if (!recordError_.isEmpty())
        text += QStringLiteral("  ") + tr("记录已停止: %1").arg(recordError_);
    // pump comes here on every tick, so an unchanged text is not set again.
    if (text != status_->text()) status_->setText(text);
}

}  // namespace kestrix::app
