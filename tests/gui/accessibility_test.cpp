// The sheet as a screen reader sees it, through Qt's accessibility interfaces (offscreen): every
// page walked for names, roles and values; actions on tabs, check boxes and buttons working as
// clicks, against the simulator.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <functional>

#include "modal_helper.h"
#include "pages/accessibility.h"
#include "pages/system_page.h"
#include "sheet_fixture.h"

using kestrix::link::PageCode;

namespace {

// Every shown interface below `root`, depth first.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit) {
    // A hidden interface ends the descent, so whatever lies below it is skipped as well.
    if (!root || root->state().invisible) return;
    visit(root);
    for (int i = 0; i < root->childCount(); ++i) walk(root->child(i), visit);
}

QAccessibleInterface* interfaceOf(QObject* o) { return QAccessible::queryAccessibleInterface(o); }

// The first shown interface of `role` named `name` in the sheet.
QAccessibleInterface* find(QWidget* sheet, QAccessible::Role role, const QString& name) {
    QAccessibleInterface* found = nullptr;
    walk(interfaceOf(sheet), [&](QAccessibleInterface* i) {
        // The walk cannot be cut short, so `found` guards against a later match replacing the
        // first. Names must match in full.
        if (!found && i->role() == role && i->text(QAccessible::Name) == name) found = i;
    });
    return found;
}

class AccessibilityTest : public kestrix::testing::SheetFixture {
protected:
    void TearDown() override {
        // Also runs when an ASSERT has cut a test short, and comes ahead of the fixture's own
        // teardown.
        kestrix::testing::cancelPendingModals();
        SheetFixture::TearDown();
    }
};

TEST_F(AccessibilityTest, EveryPageNamesItsControlsAndShowsItsTabsAndValues) {
    // A heading without blanks, one space and a channel from 1 to 8: a cell named "X 3" passes, "X
    // 9" or "X" alone does not.
    const QRegularExpression headingAndChannel(QStringLiteral("^\\S+ [1-8]$"));
    for (int index = 0; index < sheet_->pageCount(); ++index) {
        ASSERT_TRUE(sheet_->setCurrentPage(index));
        const auto* page = sheet_->page(index);
        SCOPED_TRACE(page->caption().toStdString());
        int pageTabs = 0;
        QStringList selected;
        // Walks the whole sheet and not just the page, because the tabs to be counted lie outside
        // the page.
        walk(interfaceOf(sheet_.get()), [&](QAccessibleInterface* i) {
            const QString name = i->text(QAccessible::Name);
            // Null where the interface stands for something other than a widget; the cast to a
            // button below then gives null too, and that check is skipped.
            auto* widget = qobject_cast<QWidget*>(i->object());
            switch (i->role()) {
                case QAccessible::Button:
                case QAccessible::CheckBox:
                case QAccessible::RadioButton:
                case QAccessible::EditableText:
                case QAccessible::ComboBox:
                    EXPECT_FALSE(name.isEmpty()) << widget->metaObject()->className();
                    break;
                case QAccessible::PageTab:
                    ++pageTabs;
                    EXPECT_EQ(i->parent()->role(), QAccessible::PageTabList);
                    // Collected in a list, so that a second selected tab would show up in the
                    // comparison after the walk.
                    if (i->state().selected) selected << name;
                    break;
                default:
                    break;
            }
            // A name set by hand is never just a copy of the caption, which would go stale
            // when the caption changes.
            if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
                // Passes when no name was set, as Qt then reads out the caption itself, or when
                // the name says something other than the caption.
                EXPECT_TRUE(b->accessibleName().isEmpty() || b->accessibleName() != b->text())
                    << b->text().toStdString();
            }
            // Calibration cells: "<heading> <channel>" as on every other page.
            if (i->role() == QAccessible::EditableText && page->isAncestorOf(widget) &&
                (page->pageCode() == PageCode::AiCalibration ||
                 page->pageCode() == PageCode::AoCalibration) &&
                name != QStringLiteral("状态栏")) {
                EXPECT_TRUE(headingAndChannel.match(name).hasMatch()) << name.toStdString();
            }
        });
        // Every page keeps its tab in view whichever page is open, and exactly one tab, the open
        // page's, is selected.
        EXPECT_EQ(pageTabs, sheet_->pageCount());
        EXPECT_EQ(selected, QStringList{page->caption()});
    }
}

// Pairs a field of the system page with the label that a screen reader should give as its name.
struct ShownValue {
    kestrix::link::DisplayField field;
    const char* name;
};

// 端口 and 端口号 are separate entries; find compares whole names, so the shorter one does not pick up
// the longer.
constexpr ShownValue kSystemValues[] = {
    {kestrix::link::DisplayField::Station, "站号"},
    {kestrix::link::DisplayField::Port, "端口"},
    {kestrix::link::DisplayField::BaudRate, "波特率"},
    {kestrix::link::DisplayField::Parity, "校验"},
    {kestrix::link::DisplayField::DataBits, "数据位"},
    {kestrix::link::DisplayField::StopBits, "停止位"},
    {kestrix::link::DisplayField::Timeout, "超时"},
    {kestrix::link::DisplayField::IpAddress, "IP地址"},
    {kestrix::link::DisplayField::TcpPort, "端口号"},
};

TEST_F(AccessibilityTest, TheSystemPageValuesAreReadWithTheirLabels) {
    sheet_->applyLinkSettings(0, 7, 3, 19200, 2500, QStringLiteral("10.0.0.5"), 502);
    for (const ShownValue& v : kSystemValues) {
        SCOPED_TRACE(v.name);
        // The labels are plain UTF-8 strings in the table, hence the conversion before the
        // comparison.
        QAccessibleInterface* i = find(sheet_.get(), QAccessible::StaticText, QString::fromUtf8(v.name));
        ASSERT_NE(i, nullptr);
        // The expected text comes from the page itself, so the loop checks that both agree, not
        // what the value is.
        const QString shown = sheet_->systemPage()->displayField(v.field);
        EXPECT_EQ(i->text(QAccessible::Value), shown);
        EXPECT_TRUE(i->state().readOnly);
    }
    // Ties one value to a literal, the 19200 set above; agreement alone would also hold if both
    // sides were empty.
    EXPECT_EQ(find(sheet_.get(), QAccessible::StaticText, QStringLiteral("波特率"))
                  ->text(QAccessible::Value),
              QStringLiteral("19200"));
}

TEST_F(AccessibilityTest, ActionsWorkAsClicks) {
    // The continuous read and the meter read below need something that answers them.
    connectSimulator();
    // A tab's press switches to its page.
    QAccessibleInterface* tab = find(sheet_.get(), QAccessible::PageTab, sheet_->page(5)->caption());
    ASSERT_NE(tab, nullptr);
    tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Waits for up to 5 seconds, so the action may take effect after doAction has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet_->currentPageIndex() == 5; }, 5000));

    // Toggling "连续读" starts the continuous read as its click does, and ends it.
    auto* pi = openPage(PageCode::Pi);
    ASSERT_NE(pi, nullptr);
    QAccessibleInterface* box = interfaceOf(pi->continuousReadBox());
    ASSERT_TRUE(box->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    QLineEdit* status = pi->indicator().statusLine();
    // Overwrites what is there, so the 通讯正常 awaited below can only come from a read made after the
    // toggle.
    status->setText(QStringLiteral("-"));
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(waitUntil([&] { return status->text() == QStringLiteral("通讯正常"); }))
        << status->text().toStdString();
    EXPECT_TRUE(box->state().checked);
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The second toggle is waited for, not checked at once, since the box may clear only after the
    // running read has ended.
    EXPECT_TRUE(waitUntil([&] { return !pi->continuousReadBox()->isChecked(); }));
    EXPECT_FALSE(box->state().checked);

    // A caption that changes is what is read out.
    auto* meter = sheet_->pageByCode(PageCode::PowerMeter);
    ASSERT_TRUE(sheet_->setCurrentPage(10));
    // find sees shown interfaces only, so the page must be opened first, and the button must still
    // carry its idle caption.
    QAccessibleInterface* read = find(sheet_.get(), QAccessible::Button, QStringLiteral("读取电表值"));
    ASSERT_NE(read, nullptr);
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Asks the same interface again, so the new name has to come from the live caption. A second
    // press then stops the read and brings the first caption back.
    EXPECT_TRUE(waitUntil([&] { return read->text(QAccessible::Name) == QStringLiteral("停止"); }));
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitUntil(
        [&] { return read->text(QAccessible::Name) == QStringLiteral("读取电表值"); }));
    // The page was opened by index 10 but `meter` was looked up by its code; being visible shows
    // that both mean the same page.
    EXPECT_TRUE(meter->isVisible());
}

TEST_F(AccessibilityTest, TheSystemPageStaysShownWhileItsAddressIsReported) {
    // An address the page answers with a message when it is left, which keeps the tab from
    // changing.
    sheet_->systemPage()->addressEdit()->setText(QStringLiteral("300"));
    // No page has index -1, so it marks that the message has not come up yet.
    int shownDuringMessage = -1;
    // Set up before the press, as a modal box may hold the press until it is closed. The handler
    // notes the current page while the box is open, then closes it.
    kestrix::testing::onNextModal<QMessageBox>([&](QMessageBox* box) {
        shownDuringMessage = sheet_->currentPageIndex();
        box->accept();
    });
    QAccessibleInterface* tab = find(sheet_.get(), QAccessible::PageTab, sheet_->page(5)->caption());
    ASSERT_NE(tab, nullptr);
    tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitUntil([&] { return shownDuringMessage != -1; }));
    // The first check is for the moment the message was up, the next for after it was closed: page
    // 0 must not give way even briefly.
    EXPECT_EQ(shownDuringMessage, 0);
    EXPECT_EQ(sheet_->currentPageIndex(), 0);
    // The pressed tab must not be reported as selected either, or a screen reader would announce a
    // page that is not shown.
    EXPECT_TRUE(tab->state().selected == false);
}

}  // namespace
