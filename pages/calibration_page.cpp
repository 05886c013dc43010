#include "pages/calibration_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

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
    request_ = link::buildRequest(*tableRow, settings.station, settings.moduleAddress, payload);
    return host()->startTransaction(pageCode(), request_.bytes, request_.expectedAnswerLength,
                                    repeatCount, indicator_.statusLine());
}

QHBoxLayout* CalibrationPage::makeStatusRow() { return indicator_.makeRow(); }

void CalibrationPage::chainFocus(const QList<QWidget*>& widgets) {
    for (qsizetype i = 1; i < widgets.size(); ++i) QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

int CalibrationPage::hasArrived(const std::vector<std::uint8_t>& bytes, int received) {
    return std::clamp(received, 0, static_cast<int>(bytes.size()));
}

}  // namespace kestrix::pages
