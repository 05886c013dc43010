/*
 * Writes a page's live cells to a CSV file for as long as its log is open. A click opens or closes
 * the log, and each answerTaken signal adds one row while it is open. Headings and rows both walk
 * values_->cells(), so that list must keep its order while a log is open, or the columns no longer
 * match.
 */
#include "pages/csv_log_box.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <chrono>
#include <string>
#include <vector>

#include "pages/live_values.h"
#include "pages/sheet_page.h"

namespace kestrix::pages {

CsvLogBox::CsvLogBox(LiveValues* values, QWidget* parent)
    : QCheckBox(tr("记录CSV"), parent), values_(values) {
    setObjectName(QStringLiteral("csvLogBox"));
    // clicked() is not emitted by setChecked(), so the code below can untick the box without
    // running onClicked() again.
    connect(this, &QCheckBox::clicked, this, &CsvLogBox::onClicked);
    connect(values_, &LiveValues::answerTaken, this,
            [this](const QString& outcome, int, int) { onAnswerTaken(outcome); });
}

QString CsvLogBox::defaultFileName() const {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    return QDir::current().filePath(values_->page()->caption() + QLatin1Char('_') + stamp +
                                    QStringLiteral(".csv"));
}

QString CsvLogBox::chooseFile() {
    QFileDialog dialog(this, tr("记录CSV"), defaultFileName(), tr("CSV文件(*.csv)"));
    dialog.setObjectName(QStringLiteral("csvLogFileDialog"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added just to a name typed without a suffix: "run1" becomes "run1.csv".
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
}

// The box has already changed its state here, so a cancelled dialog or a failed open has to untick
// it.
void CsvLogBox::onClicked(bool ticked) {
    if (!ticked) {
        log_.close();
        return;
    }
    const QString path = chooseFile();
    if (path.isEmpty()) {
        setChecked(false);
        return;
    }
    std::vector<std::string> headings;
    for (const LiveCell& c : values_->cells()) headings.push_back(c.logHeading().toStdString());
    std::string error;
    if (!log_.open(path.toStdString(), headings, &error)) {
        setChecked(false);
        QMessageBox::warning(this, values_->page()->caption(),
                             tr("错误: 文件无法打开") + path + QLatin1Char('\n') +
                                 QString::fromStdString(error));
    }
}

// The outcome is written but not examined, so an answer adds a row whatever its outcome.
void CsvLogBox::onAnswerTaken(const QString& outcome) {
    if (!log_.isOpen()) return;
    std::vector<std::string> values;
    values.reserve(static_cast<std::size_t>(values_->cells().size()));
    for (const LiveCell& c : values_->cells()) values.push_back(c.edit->text().toStdString());
    std::string error;
    if (log_.appendRow(std::chrono::system_clock::now(), outcome.toStdString(), values, &error))
        return;
    // Said without waiting for the answer: the page goes on taking answers meanwhile.
    setChecked(false);
    auto* box = new QMessageBox(QMessageBox::Warning, values_->page()->caption(),
                                tr("CSV文件写入失败, 记录已停止: ") + QString::fromStdString(error),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("csvLogFailure"));
    // The box outlives this function, so it is on the heap and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace kestrix::pages
