#include "pages/sheet_page.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "pages/accessibility.h"

namespace kestrix::pages {

SheetPage::SheetPage(link::PageCode code, const QString& caption, PageHost* host,
                     QWidget* parent)
    : QWidget(parent), pageCode_(code), caption_(caption), host_(host) {
    setObjectName(caption);
    installAccessibility();
    setAccessibleName(caption);
}

void SheetPage::onAnswer(const std::vector<std::uint8_t>&, int, const QString&) {}

PendingPage::PendingPage(link::PageCode code, const QString& caption, PageHost* host,
                         QWidget* parent)
    : SheetPage(code, caption, host, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QCoreApplication::translate("kestrix", "此页面尚未实现。"), this);
    note->setAlignment(Qt::AlignCenter);
    layout->addWidget(note);
}

}  // namespace kestrix::pages
