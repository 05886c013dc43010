#pragma once

#include <QCheckBox>
#include <QString>

#include "blocks/csv_log.h"

namespace kestrix::pages {

class LiveValues;

// "记录CSV": ticking it asks for a file (default name from the page and the time); while it is
// ticked, every answer that its page takes appends a row of the page's live cells, as shown.
class CsvLogBox : public QCheckBox {
    Q_OBJECT
  public:
    CsvLogBox(LiveValues* values, QWidget* parent);

    const blocks::CsvLog& log() const { return log_; }
    // "<page caption>_<yyyyMMdd_HHmmss>.csv" in the current folder.
    QString defaultFileName() const;

  private:
    void onClicked(bool ticked);
    void onAnswerTaken(const QString& outcome);
    QString chooseFile();

    LiveValues* values_;
    blocks::CsvLog log_;
};

}  // namespace kestrix::pages
