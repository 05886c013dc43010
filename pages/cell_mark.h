#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "blocks/field_text.h"

class QLineEdit;

namespace kestrix::pages {

// The one look of a grid cell on every page: refused (red, with its reason), changed since the
// block was last read, loaded or written (bold), loaded from a parameter file and not written
// yet (tinted), unverified because its answer failed its check (amber), read-only (shaded as
// the page's background). Each mark is also the cell's tool tip and accessible description.
//
// A CellMark lives as a child of its edit; the page asks it through CellMark::of(edit).
class CellMark : public QObject {
    Q_OBJECT
public:
    // The reason a text is refused, or an empty string for a text the cell takes.
    using Check = std::function<QString(const QString& text)>;

    // `label` names the cell on the status line ("满度 3").
    static CellMark* attach(QLineEdit* edit, const QString& label, Check check);
    static CellMark* of(const QLineEdit* edit);

    QLineEdit* edit() const;
    const QString& label() const { return label_; }

    // Checks the text now shown: marks the cell refused, or clears that mark. Returns the reason.
    QString check();
    bool refused() const { return !refusal_.isEmpty(); }
    const QString& refusal() const { return refusal_; }

    // The text now shown is what the module or the file holds.
    void takeAsBaseline();
    bool changed() const;

    void setUnverified(bool unverified);
    bool unverified() const { return unverified_; }
    void setFromFile(bool fromFile);
    bool fromFile() const { return fromFile_; }

    // Read-only cells are shaded; the mark keeps the shading when it repaints.
    void setEditable(bool editable);

    // The status line text of a refused cell: "满度 3: 超出范围 0–65535".
    QString statusText() const { return label_ + QStringLiteral(": ") + refusal_; }

private:
    CellMark(QLineEdit* edit, const QString& label, Check check);
    void onTextChanged();
    void refresh();

    QString label_;
    Check check_;
    QString baseline_;
    QString refusal_;
    bool unverified_ = false;
    bool fromFile_ = false;
};

// The reason shown for a refused text; integers name their limits.
QString textFaultReason(blocks::TextFault fault, qint64 min = 1, qint64 max = 0);

// A check for a float cell, and for an integer cell within [min, max].
CellMark::Check floatCellCheck();
CellMark::Check integerCellCheck(qint64 min, qint64 max);

// Checks every cell in the order given (the page's reading order); the refused ones are marked,
// the first takes the focus. Returns the first refused cell's mark, or nullptr.
CellMark* checkCells(const QList<QLineEdit*>& cells);

}  // namespace kestrix::pages
