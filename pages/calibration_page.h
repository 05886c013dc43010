#pragma once

#include <QCoreApplication>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "blocks/calibration.h"
#include "link/frame.h"
#include "pages/cell_mark.h"
#include "pages/sheet_page.h"
#include "pages/status_indicator.h"
#include "pages/write_guard.h"

class QBoxLayout;
class QHBoxLayout;

namespace kestrix::pages {

// What the three calibration pages have in common with every page: the status line and the
// activity indicator, the request handed to the sheet, and the reading flag that lets an
// answer change the page. Their buttons and grids are their own.
class CalibrationPage : public SheetPage {
    Q_OBJECT
  public:
    CalibrationPage(link::PageCode code, const QString& caption, PageHost* host,
                    QWidget* parent = nullptr);

    void showStatus(const QString& text) { indicator_.showStatus(text); }
    void stepIndicator() { indicator_.stepIndicator(); }
    // The indicator steps once for every answer, also for those never shown.
    void onAnswersSuperseded(int count) override {
        for (int k = 0; k < count % StatusIndicator::kPositions; ++k) stepIndicator();
    }

    const StatusIndicator& indicator() const { return indicator_; }
    bool readingFlag() const { return readingFlag_; }
    // The last request built, as handed to the sheet (also when the busy sheet dropped it).
    const link::Request& lastRequest() const { return request_; }

    // A marked cell differs from what was last read, written or set as the page's defaults.
    bool hasUnwrittenChanges() const override;

  protected:
    void setReadingFlag(bool set) { readingFlag_ = set; }

    // Checks and marks `edit` as one of the page's cells; `label` names it on the status line.
    void markCell(QLineEdit* edit, const QString& label, CellMark::Check check);
    // Checks `cells` (reading order); a refused one is marked, focused and named on the status
    // line, and true returned: then nothing may be sent.
    bool refuseBadCells(const QList<QLineEdit*>& cells);
    // The texts now shown in `cells` are what the module holds (or the page's defaults).
    static void takeShownAsBaseline(const QList<QLineEdit*>& cells, bool unverified = false);
    static bool anyUnverified(const QList<QLineEdit*>& cells);
    const QList<QLineEdit*>& markedCells() const { return markedCells_; }

    // As send(), remembering what an acknowledgement of it says and which cells it wrote.
    void sendGuarded(link::RequestKind kind, std::span<const std::uint8_t> payload, Done done,
                     const QList<QLineEdit*>& written = {});
    // "初始化" of this page, asked first.
    void sendInitialise();
    // The status text of an answer: the outcome, and what an acknowledged request did.
    QString answerStatus(const std::vector<std::uint8_t>& bytes, int received,
                         const QString& outcome);
    static bool isSoundOutcome(const QString& outcome);

    // Builds this page's request of `kind` for the link settings' station and module address,
    // keeps it as the last request and hands it to the sheet; what startTransaction returned.
    int send(link::RequestKind kind, std::span<const std::uint8_t> payload, int repeatCount);

    // The indicator (its hidden digit above it) and the status line, as one row.
    QHBoxLayout* makeStatusRow();
    // The bottom row of every page: indicator, status line, then the page's own controls.
    QHBoxLayout* makeBottomRow(const QList<QWidget*>& controls);

    // Tab order in the order given (reading order of the page).
    static void chainFocus(const QList<QWidget*>& widgets);

    // The texts of a grid of edits (rows of columns), and the texts put back into it.
    template <typename Grid, typename Cells>
    static Grid cellTexts(const Cells& cells) {
        Grid grid;  // not "grid{}": clang 14 crashes value-initialising it here
        for (std::size_t k = 0; k < cells.size(); ++k)
            for (std::size_t c = 0; c < cells[k].size(); ++c)
                grid[k][c] = cells[k][c]->text().toStdString();
        return grid;
    }
    template <typename Grid, typename Cells>
    static void showCellTexts(const Cells& cells, const Grid& grid) {
        for (std::size_t k = 0; k < cells.size(); ++k)
            for (std::size_t c = 0; c < cells[k].size(); ++c)
                cells[k][c]->setText(QString::fromStdString(grid[k][c]));
    }

    // The bytes of an answer that arrived, never more than were handed over.
    static int hasArrived(const std::vector<std::uint8_t>& bytes, int received);

  private:
    StatusIndicator indicator_;
    link::Request request_;
    bool readingFlag_ = false;
    QList<QLineEdit*> markedCells_;
    bool awaitingAcknowledgement_ = false;
    Done done_ = Done::Written;
    QList<QLineEdit*> written_;
};

// The heading of column `column` of a calibration grid: one of its `headings`, or "偏移" for the
// offset column that follows them.
template <std::size_t N>
QString calibrationColumnName(const char* const (&headings)[N], int column) {
    return column == static_cast<int>(N) ? QCoreApplication::translate("kestrix", "偏移")
                                          : QCoreApplication::translate("kestrix", headings[column]);
}

// The check of a calibration grid's cell in column `column`, by the block's own rule `check`.
template <typename Column, blocks::calibration::CellCheck (*check)(Column, std::string_view)>
CellMark::Check calibrationCellCheck(int column) {
    return [column](const QString& text) {
        const blocks::calibration::CellCheck c = check(static_cast<Column>(column), text.toStdString());
        return textFaultReason(c.fault, c.min, c.max);
    };
}

}  // namespace kestrix::pages
