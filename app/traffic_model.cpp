/*
 * Holds the monitor's transactions as a table and filters them. Batches of events enter through
 * apply(), which updates rows still open, appends new ones and trims the oldest. Rows are tracked
 * by a place counted from the first row ever, which is removed_ plus the current index, so a place
 * stays valid while rows drop off the front. The views read cells through data(), and rowText()
 * builds its line from the same cell texts. The proxy filter reads the source rows directly
 * instead of their displayed text.
 */
#include "app/traffic_model.h"

#include <QCoreApplication>
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QStringList>

#include "link/traffic_log.h"

namespace kestrix::app {

namespace {

QString hex(std::span<const std::uint8_t> bytes) {
    return QString::fromStdString(link::hexBytes(bytes));
}

QString optionalNumber(std::optional<int> v) { return v ? QString::number(*v) : QString(); }

}  // namespace

// The capacity is raised to at least 1. The caption function may be empty, which pageCaption()
// checks.
TrafficModel::TrafficModel(PageCaption caption, std::size_t capacity, QObject* parent)
    : QAbstractTableModel(parent), caption_(std::move(caption)), capacity_(std::max<std::size_t>(capacity, 1)) {}

int TrafficModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString TrafficModel::pageCaption(link::PageCode page) const {
    if (page == link::kUnknownPage) return tr("未知");
    const QString caption = caption_ ? caption_(page) : QString();
    // Falls back to the translated code name when the caption function is empty or gives no text.
    // Only the pointer is passed on, so pageCodeName() has to return NUL-terminated text.
    return caption.isEmpty() ? QCoreApplication::translate("kestrix", link::pageCodeName(page).data()) : caption;
}

QString TrafficModel::cellText(const link::TrafficRow& r, int column) const {
    switch (column) {
        // The start is kept in microseconds and Qt takes milliseconds; the remainder is cut off.
        case Time:
            return QDateTime::fromMSecsSinceEpoch(r.startWallUs / 1000)
                .toString(QStringLiteral("HH:mm:ss.zzz"));
        case Page: return pageCaption(r.page);
        case Direction: {
            QString d = !r.request.empty() && !r.answer.empty() ? QStringLiteral("→←")
                        : !r.request.empty()                    ? QStringLiteral("→")
                        : !r.answer.empty()                     ? QStringLiteral("←")
                                                                : QStringLiteral("-");
            return r.source == link::TrafficSource::Heard ? tr("监听") + QLatin1Char(' ') + d : d;
        }
        case Address: return optionalNumber(r.moduleAddress());
        case Block: return optionalNumber(r.blockCode());
        case Command: return optionalNumber(r.command());
        case LengthByte: return optionalNumber(r.lengthByte());
        case SentBytes: return QString::number(r.request.size());
        case ReceivedBytes:
            // With a known expected length both numbers are shown, such as 20/37; otherwise only
            // the received count.
            return r.expected > 0 ? QStringLiteral("%1/%2").arg(r.answer.size()).arg(r.expected)
                                  : QString::number(r.answer.size());
        case RoundTrip: {
            // Microseconds shown as milliseconds with three decimals: 12345 becomes 12.345.
            // Without a round trip the cell stays empty.
            const auto us = r.roundTripUs();
            return us ? QString::number(static_cast<double>(*us) / 1000.0, 'f', 3) : QString();
        }
        case Crc:
            switch (r.crc()) {
                case link::CrcVerdict::Sound: return tr("正确");
                case link::CrcVerdict::Wrong: return tr("错误");
                case link::CrcVerdict::Incomplete: return tr("不完整");
                case link::CrcVerdict::NotCarried: return tr("无(TCP)");
            }
            return {};
        case Outcome: {
            if (!r.finished) return tr("等待中");
            const std::string_view o = r.outcomeText();
            // Copied to a std::string because translate() needs a terminating NUL, which a
            // string_view does not promise.
            return QCoreApplication::translate("kestrix", std::string(o).c_str());
        }
    }
    return {};
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const link::TrafficRow& r = row(index.row());
    switch (role) {
        case Qt::DisplayRole: return cellText(r, index.column());
        case Qt::ForegroundRole:
            if (r.isError()) return QBrush(QColor(0xC0, 0x00, 0x00));
            return {};
        case Qt::TextAlignmentRole:
            // Relies on the order of the Column enum: everything from Address through RoundTrip is
            // right-aligned, so a column inserted between them is too.
            if (index.column() >= Address && index.column() <= RoundTrip)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default: return {};
    }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row numbers go on counting past removed rows: with 100 removed, the first row is headed 101.
    // A transaction therefore keeps its number while older ones drop out.
    if (orientation == Qt::Vertical) return QString::number(removed_ + section + 1);
    switch (section) {
        case Time: return tr("时间");
        case Page: return tr("页面");
        case Direction: return tr("方向");
        case Address: return tr("模块地址");
        case Block: return tr("块码");
        case Command: return tr("命令");
        case LengthByte: return tr("长度字节");
        case SentBytes: return tr("发送字节");
        case ReceivedBytes: return tr("接收字节");
        case RoundTrip: return tr("往返(ms)");
        case Crc: return tr("CRC");
        case Outcome: return tr("结果");
    }
    return {};
}

// Works in a fixed order: events are first applied to existing rows or collected in added, then
// changes are announced, new rows inserted, surplus rows removed, and open_ cleaned last. Views
// are thus notified once per step and not once per event.
void TrafficModel::apply(std::span<const link::TrafficEvent> events) {
    if (events.empty()) return;
    std::vector<link::TrafficRow> added;
    const std::uint64_t end = removed_ + rows_.size();  // place of the first added row
    int firstTouched = -1, lastTouched = -1;
    for (const link::TrafficEvent& e : events) {
        // Transaction 0 is never looked up or remembered, so each such event gets a row of its
        // own.
        if (e.transaction != 0) {
            if (auto it = open_.find(e.transaction); it != open_.end()) {
                const std::uint64_t at = it->second;
                // Places from end onwards belong to rows of this batch that are not in the model
                // yet. With removed_ at 100 and 50 rows, end is 150: place 152 is added[2], and
                // place 120 is rows_[20].
                if (at >= end) {
                    link::applyEvent(added[at - end], e);
                } else {
                    const int i = static_cast<int>(at - removed_);
                    link::applyEvent(rows_[static_cast<std::size_t>(i)], e);
                    if (firstTouched < 0 || i < firstTouched) firstTouched = i;
                    lastTouched = std::max(lastTouched, i);
                }
                // Once finished, the transaction is forgotten; a later event with the same number
                // would start a new row.
                if (e.kind == link::TrafficKind::Finished) open_.erase(it);
                continue;
            }
        }
        added.push_back(link::rowFrom(e));
        if (e.transaction != 0 && e.kind != link::TrafficKind::Finished)
            open_[e.transaction] = end + added.size() - 1;
    }
    // Must come before the insertions and removals below, since the touched indexes refer to the
    // rows as they stand now. One range covers them all, including untouched rows in between.
    if (firstTouched >= 0)
        Q_EMIT dataChanged(index(firstTouched, 0), index(lastTouched, ColumnCount - 1));
    // A batch larger than the capacity keeps only its newest rows.
    if (added.size() > capacity_) {
        const std::size_t skip = added.size() - capacity_;
        beginResetModel();
        rows_.clear();
        // Keeps the places recorded in open_ valid: with capacity 100 and 130 added rows, skip is
        // 30, and added[30], recorded at end + 30, becomes index 0.
        removed_ = end + skip;
        for (std::size_t k = skip; k < added.size(); ++k) rows_.push_back(std::move(added[k]));
        endResetModel();
    } else if (!added.empty()) {
        const int first = static_cast<int>(rows_.size());
        beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        for (auto& r : added) rows_.push_back(std::move(r));
        endInsertRows();
    }
    // Trimming comes after the insertion, so the table may briefly exceed its capacity, by no more
    // than one batch of at most capacity_ rows.
    if (rows_.size() > capacity_) {
        const std::size_t n = rows_.size() - capacity_;
        beginRemoveRows({}, 0, static_cast<int>(n) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(n));
        // Has to grow by exactly the number of erased rows, or the places in open_ and the row
        // numbers would point to the wrong rows.
        removed_ += n;
        endRemoveRows();
    }
    // Forgets open transactions whose rows are gone. If they stayed, the next event for one would
    // compute at - removed_ below zero. Such an event now starts a new row.
    for (auto it = open_.begin(); it != open_.end();) {
        it = it->second < removed_ ? open_.erase(it) : std::next(it);
    }
}

void TrafficModel::clear() {
    beginResetModel();
    // Counted as removed, so that row numbers continue after clearing instead of starting again at
    // 1.
    removed_ += rows_.size();
    rows_.clear();
    // Later events of a transaction that was still open start a new row.
    open_.clear();
    endResetModel();
}

QString TrafficModel::rowText(int index) const {
    const link::TrafficRow& r = row(index);
    QStringList cells;
    for (int c = 0; c < ColumnCount; ++c) cells << cellText(r, c);
    cells << hex(r.request) << hex(r.answer);
    return cells.join(QLatin1Char('\t'));
}

void TrafficFilter::setPage(std::optional<link::PageCode> page) {
    page_ = page;
    // Only the row filter is evaluated again; no column filter is involved.
    invalidateRowsFilter();
}

void TrafficFilter::setErrorsOnly(bool on) {
    errorsOnly_ = on;
    invalidateRowsFilter();
}

void TrafficFilter::setModuleAddress(std::optional<int> address) {
    address_ = address;
    invalidateRowsFilter();
}

bool TrafficFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // The cast is unchecked, so the source model must be a TrafficModel.
    const auto* model = static_cast<const TrafficModel*>(sourceModel());
    const link::TrafficRow& r = model->row(sourceRow);
    if (page_ && r.page != *page_) return false;
    if (errorsOnly_ && !r.isError()) return false;
    // The set filters must all match. A row without a module address compares unequal to any
    // chosen address and is hidden.
    if (address_ && r.moduleAddress() != *address_) return false;
    return true;
}

}  // namespace kestrix::app
