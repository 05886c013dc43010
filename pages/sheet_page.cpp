/*
 * Gives a page its life cycle: cheap to construct, with widgets made on the first ensureBuilt.
 * Work on widgets goes through whenBuilt, which queues it until then and runs it directly
 * afterwards.
 */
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

void SheetPage::ensureBuilt() {
    if (built_) return;
    // Set before buildPage, so a nested ensureBuilt returns at once and whenBuilt calls made while
    // building run directly instead of joining the queue.
    built_ = true;
    buildPage();
    std::vector<std::function<void()>> pending;
    pending.swap(afterBuild_);
    // Runs in the order it was queued, after buildPage, so the work finds its widgets.
    for (auto& work : pending) work();
    // Widgets made inside a page that is already visible would show only on a later pass of
    // the event loop, after a first paint without them.
    if (isVisible()) {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A child that was explicitly shown or hidden while building keeps that state, and
            // windows of their own are not popped up.
            if (!child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide))
                child->show();
        }
    }
}

void SheetPage::whenBuilt(std::function<void()> widgetWork) {
    if (built_)
        widgetWork();
    else
        afterBuild_.push_back(std::move(widgetWork));
}

PendingPage::PendingPage(link::PageCode code, const QString& caption, PageHost* host,
                         QWidget* parent)
    : SheetPage(code, caption, host, parent) {}

void PendingPage::buildPage() {
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QCoreApplication::translate("kestrix", "此页面尚未实现。"), this);
    note->setAlignment(Qt::AlignCenter);
    layout->addWidget(note);
}

}  // namespace kestrix::pages
