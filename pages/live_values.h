#pragma once

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QString>

class QLineEdit;
class QWidget;

namespace kestrix::pages {

class PageHost;
class SheetPage;

// A grid cell whose value comes from answers: one trend series, one CSV column. Heading and
// channel are the Chinese source texts, which the CSV log keeps in every language.
struct LiveCell {
    QString heading;  // the grid's heading: a column, or a row label on the meter display
    QString channel;  // "1".."N", or the phase column on the meter display
    QLineEdit* edit = nullptr;
    bool plottable = true;  // false for texts such as "断相"

    // "<heading> <channel>" as the CSV log heads its column.
    QString logHeading() const { return heading + QLatin1Char(' ') + channel; }
    // The same as the window shows it, in its language.
    QString shownHeading() const {
        return QCoreApplication::translate("kestrix", heading.toUtf8().constData()) +
               QLatin1Char(' ') +
               QCoreApplication::translate("kestrix", channel.toUtf8().constData());
    }
};

// The live cells of one page and the moment it takes an answer. Each cell's context menu and
// each heading's (for its run of cells) offer "加入趋势图", which hands them to the sheet.
class LiveValues : public QObject {
    Q_OBJECT
  public:
    LiveValues(SheetPage* page, PageHost* host);

    void addCell(const QString& heading, const QString& channel, QLineEdit* edit,
                 bool plottable = true);
    // `label` stands for cells first .. first+count-1 (a column heading, a row label).
    void addHeading(QWidget* label, int firstCell, int cellCount);

    SheetPage* page() const { return page_; }
    const QList<LiveCell>& cells() const { return cells_; }

    // The page has shown the values of an answer it took in cells first .. first+count-1.
    void answerShown(const QString& outcome, int firstCell, int cellCount) {
        Q_EMIT answerTaken(outcome, firstCell, cellCount);
    }
    void answerShown(const QString& outcome) {
        Q_EMIT answerTaken(outcome, 0, static_cast<int>(cells_.size()));
    }

    // The caption of the context-menu entry.
    static QString addToTrendText();

  Q_SIGNALS:
    void answerTaken(const QString& outcome, int firstCell, int cellCount);

  private:
    void offerTrend(QWidget* widget, int firstCell, int cellCount, bool withEditMenu);

    SheetPage* page_;
    PageHost* host_;
    QList<LiveCell> cells_;
};

}  // namespace kestrix::pages
