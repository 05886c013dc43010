/*
 * Builds requests for the calibration pages, hands them to the host and works out what an answer
 * means for the cells shown. Marked cells carry a baseline, and differences from it count as
 * unwritten changes. sendGuarded() records what a request does and which cells it writes;
 * answerStatus() later matches the answer against request_ and, on an acknowledgement, moves those
 * cells' baseline. The reading flag keeps the two kinds of answer apart: while it is set, no
 * answer is taken as an acknowledgement.
 */
#include "pages/calibration_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "link/transaction_engine.h"

namespace kestrix::pages {

CalibrationPage::CalibrationPage(link::PageCode code, const QString& caption, PageHost* host,
                                 QWidget* parent)
    : SheetPage(code, caption, host, parent), indicator_(this) {}

int CalibrationPage::send(link::RequestKind kind, std::span<const std::uint8_t> payload,
                          int repeatCount) {
    const link::RequestRow* tableRow = link::findRequest(pageCode(), kind);
    // Not a request of this page: a programming error, never sent.
    if (tableRow == nullptr) return kTransactionBusy;
    const link::LinkSettings& settings = host()->linkSettings();
    // Kept as a member because answerStatus() needs the request to recognise its acknowledgement.
    // An unknown kind returns above, leaving the previous request in place.
    request_ = link::buildRequest(*tableRow, settings.station, settings.moduleAddress, payload);
    return host()->startTransaction(pageCode(), request_.bytes, request_.expectedAnswerLength,
                                    repeatCount, indicator_.statusLine());
}

// False while no cell has been marked, as before the page is built.
bool CalibrationPage::hasUnwrittenChanges() const {
    return std::any_of(markedCells_.begin(), markedCells_.end(),
                       [](const QLineEdit* e) { return CellMark::of(e)->changed(); });
}

void CalibrationPage::markCell(QLineEdit* edit, const QString& label, CellMark::Check check) {
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    CellMark::attach(edit, label, std::move(check));
    markedCells_ << edit;
}

bool CalibrationPage::refuseBadCells(const QList<QLineEdit*>& cells) {
    CellMark* refused = checkCells(cells);
    if (refused) showStatus(refused->statusText());
    return refused != nullptr;
}

void CalibrationPage::takeShownAsBaseline(const QList<QLineEdit*>& cells, bool unverified) {
    for (QLineEdit* e : cells) {
        CellMark* mark = CellMark::of(e);
        mark->takeAsBaseline();
        // Set on every call, so a baseline taken with the default argument also clears an earlier
        // unverified mark.
        mark->setUnverified(unverified);
    }
}

bool CalibrationPage::anyUnverified(const QList<QLineEdit*>& cells) {
    return std::any_of(cells.begin(), cells.end(),
                       [](const QLineEdit* e) { return CellMark::of(e)->unverified(); });
}

void CalibrationPage::sendGuarded(link::RequestKind kind, std::span<const std::uint8_t> payload,
                                  Done done, const QList<QLineEdit*>& written) {
    // Ends any reading state first, so the answer to this request is not copied into the cells and
    // can be recognised as an acknowledgement.
    setReadingFlag(false);
    send(kind, payload, 1);
    awaitingAcknowledgement_ = true;
    done_ = done;
    // Empty unless the caller names cells; an acknowledgement then changes the status text but no
    // baseline.
    written_ = written;
}

void CalibrationPage::sendInitialise() {
    // Declining returns before the reading flag or a pending acknowledgement is touched.
    if (!confirmInitialise(this, caption(), host()->linkSettings().moduleAddress)) return;
    sendGuarded(link::RequestKind::Initialise, {}, Done::Initialised);
}

QString CalibrationPage::answerStatus(const std::vector<std::uint8_t>& bytes, int received,
                                      const QString& outcome) {
    // An answer that does not match passes its outcome through and leaves the wait in force, so a
    // later one can still match.
    if (!awaitingAcknowledgement_ || readingFlag_ ||
        !isAcknowledgement(bytes, received, outcome, request_))
        return outcome;
    awaitingAcknowledgement_ = false;
    takeShownAsBaseline(written_);
    return acknowledgedStatus(outcome, done_);
}

// Needs an exact match, so an outcome with anything added counts as unsound. The length is passed
// explicitly, so the text need not be null-terminated.
bool CalibrationPage::isSoundOutcome(const QString& outcome) {
    return outcome == QString::fromUtf8(link::kOutcomeOk.data(),
                                        static_cast<qsizetype>(link::kOutcomeOk.size()));
}

QHBoxLayout* CalibrationPage::makeStatusRow() { return indicator_.makeRow(); }

QHBoxLayout* CalibrationPage::makeBottomRow(const QList<QWidget*>& controls) {
    QHBoxLayout* row = indicator_.makeRow();
    for (QWidget* w : controls) row->addWidget(w);
    return row;
}

void CalibrationPage::chainFocus(const QList<QWidget*>& widgets) {
    // Links neighbours: a, b, c gives a to b, then b to c. Lists of fewer than two widgets do
    // nothing.
    for (qsizetype i = 1; i < widgets.size(); ++i) QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

int CalibrationPage::hasArrived(const std::vector<std::uint8_t>& bytes, int received) {
    // A negative count becomes 0, and 12 reported with 10 bytes handed over becomes 10, so callers
    // can use the result as a bound on bytes.
    return std::clamp(received, 0, static_cast<int>(bytes.size()));
}

}  // namespace kestrix::pages
