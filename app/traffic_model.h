#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>

#include "link/traffic.h"
#include "link/traffic_rows.h"

namespace kestrix::app {

// The monitor's table: one row per transaction, the newest last, at most `capacity` of them
// (the oldest go first). Fed in batches from the capture ring.
class TrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Time,
        Page,
        Direction,
        Address,
        Block,
        Command,
        LengthByte,
        SentBytes,
        ReceivedBytes,
        RoundTrip,
        Crc,
        Outcome,
        ColumnCount,
    };
    static constexpr std::size_t kDefaultCapacity = 50'000;  // 100 000 frames

    using PageCaption = std::function<QString(link::PageCode)>;
    explicit TrafficModel(PageCaption caption, std::size_t capacity = kDefaultCapacity,
                          QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Applies a batch of events: new rows are inserted at the end in one step, rows still open
    // are updated, and the oldest rows beyond the capacity removed.
    void apply(std::span<const link::TrafficEvent> events);
    void clear();

    const link::TrafficRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    std::size_t capacity() const { return capacity_; }
    QString pageCaption(link::PageCode page) const;
    // The row as one line of text (the table's columns, then request and answer in hex).
    QString rowText(int index) const;
    QString cellText(const link::TrafficRow& row, int column) const;

private:
    PageCaption caption_;
    std::size_t capacity_;
    std::deque<link::TrafficRow> rows_;
    std::uint64_t removed_ = 0;  // rows dropped from the front so far
    // Rows not yet finished, by transaction: their place counted from the first row ever.
    std::unordered_map<std::uint64_t, std::uint64_t> open_;
};

// The filters of the monitor: one page, errors only, one module address.
class TrafficFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setPage(std::optional<link::PageCode> page);
    void setErrorsOnly(bool on);
    void setModuleAddress(std::optional<int> address);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<link::PageCode> page_;
    bool errorsOnly_ = false;
    std::optional<int> address_;
};

}  // namespace kestrix::app
