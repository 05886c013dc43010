/*
 * Keeps the marks of one line edit in a child object and paints them onto it. The refusal, the two
 * flags and the baseline text are the whole state. Each change to them, and each change of the
 * text, ends in refresh(), which works out tool tip, font and background afresh. A refusal is set
 * when a page asks for a check, through check() or checkCells(), and not by typing.
 */
#include "pages/cell_mark.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QStringList>

namespace kestrix::pages {

namespace {


// One palette of marks for every page, light enough that the digits stay readable.
const QColor kRefusedBase(0xff, 0xc8, 0xc8);
const QColor kUnverifiedBase(0xff, 0xe8, 0xa8);
const QColor kFromFileBase(0xd8, 0xe8, 0xff);

}  // namespace

// The edit is the parent, so it owns the mark, and its text at this moment is the first baseline.
CellMark::CellMark(QLineEdit* edit, const QString& label, Check check)
    : QObject(edit), label_(label), check_(std::move(check)), baseline_(edit->text()) {
    // of() finds the mark by this name, so the two must stay the same.
    setObjectName(QStringLiteral("cellMark"));
    connect(edit, &QLineEdit::textChanged, this, &CellMark::onTextChanged);
}

CellMark* CellMark::attach(QLineEdit* edit, const QString& label, Check check) {
    auto* mark = new CellMark(edit, label, std::move(check));
    mark->refresh();
    return mark;
}

CellMark* CellMark::of(const QLineEdit* edit) {
    return edit ? edit->findChild<CellMark*>(QStringLiteral("cellMark"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

// The cast holds because the constructor takes a QLineEdit as parent; the mark must not be moved
// to another one.
QLineEdit* CellMark::edit() const { return static_cast<QLineEdit*>(parent()); }

QString CellMark::check() {
    // A cell without a check is never refused; calling an empty std::function would throw.
    refusal_ = check_ ? check_(edit()->text()) : QString();
    refresh();
    return refusal_;
}

void CellMark::takeAsBaseline() {
    baseline_ = edit()->text();
    refresh();
}

// Compares text, not value: "1.0" against a baseline of "1.00" counts as changed, and typing the
// old text back undoes it.
bool CellMark::changed() const { return edit()->text() != baseline_; }

void CellMark::setUnverified(bool unverified) {
    if (unverified_ == unverified) return;
    unverified_ = unverified;
    refresh();
}

void CellMark::setFromFile(bool fromFile) {
    if (fromFile_ == fromFile) return;
    fromFile_ = fromFile;
    refresh();
}

void CellMark::setEditable(bool editable) {
    edit()->setReadOnly(!editable);
    refresh();
}

// While the text is still refused, the earlier reason stays until the next check().
void CellMark::onTextChanged() {
    // A refused cell clears its mark as soon as it holds a text that it takes.
    if (refused() && check_ && check_(edit()->text()).isEmpty()) refusal_.clear();
    refresh();
}

void CellMark::refresh() {
    QLineEdit* e = edit();
    QStringList notes;
    if (refused()) notes << refusal_;
    if (unverified_) notes << QCoreApplication::translate("kestrix", "应答校验错误, 数值未经证实");
    if (fromFile_) notes << QCoreApplication::translate("kestrix", "从参数文件载入, 未写入模块");
    if (changed()) notes << QCoreApplication::translate("kestrix", "已修改, 未写入");
    const QString description = notes.join(QStringLiteral("; "));
    if (e->toolTip() != description) e->setToolTip(description);
    if (e->accessibleDescription() != description) e->setAccessibleDescription(description);

    QFont font = e->font();
    if (font.bold() != changed()) {
        font.setBold(changed());
        e->setFont(font);
    }

    // The plain colours come from the parent, because the edit's own palette may still hold an
    // earlier mark's colour.
    const QPalette& page = e->parentWidget() ? e->parentWidget()->palette() : e->palette();
    QBrush base = e->isReadOnly() ? page.window() : page.base();
    if (refused())
        base = kRefusedBase;
    else if (unverified_)
        base = kUnverifiedBase;
    else if (fromFile_)
        base = kFromFileBase;
    QPalette palette = e->palette();
    if (palette.brush(QPalette::Base) != base) {
        palette.setBrush(QPalette::Base, base);
        e->setPalette(palette);
    }
}

QString textFaultReason(blocks::TextFault fault, qint64 min, qint64 max) {
    using blocks::TextFault;
    switch (fault) {
        case TextFault::None: return {};
        case TextFault::NotANumber: return QCoreApplication::translate("kestrix", "不是数字");
        case TextFault::DecimalComma: return QCoreApplication::translate("kestrix", "小数点应为\".\", 不是\",\"");
        case TextFault::NotAnInteger: return QCoreApplication::translate("kestrix", "应为整数");
        case TextFault::OutOfRange:
            // The default limits, 1 and 0, mean that there is no range to name; 0 and 65535 give
            // "超出范围 0–65535".
            if (min <= max)
                return QCoreApplication::translate("kestrix", "超出范围 %1–%2").arg(min).arg(max);
            return QCoreApplication::translate("kestrix", "超出单精度浮点数范围");
        case TextFault::TooSmall: return QCoreApplication::translate("kestrix", "太接近0, 单精度浮点数无法表示");
    }
    return {};
}

CellMark::Check floatCellCheck() {
    return [](const QString& text) {
        return textFaultReason(blocks::checkFloatText(text.toStdString()).fault);
    };
}

CellMark::Check integerCellCheck(qint64 min, qint64 max) {
    return [min, max](const QString& text) {
        return textFaultReason(blocks::checkIntegerText(text.toStdString(), min, max).fault, min,
                               max);
    };
}

CellMark* checkCells(const QList<QLineEdit*>& cells) {
    CellMark* first = nullptr;
    for (QLineEdit* e : cells) {
        CellMark* mark = CellMark::of(e);
        // No early exit: later cells must be checked too, so that each refused one gets its mark.
        if (!mark || mark->check().isEmpty()) continue;
        if (!first) first = mark;
    }
    if (first) first->edit()->setFocus(Qt::OtherFocusReason);
    return first;
}

}  // namespace kestrix::pages
