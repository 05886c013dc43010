// The sheet's tabs in rows: every caption shown whole at once, clicks switch pages as tabs do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/page_stack.h"
#include "app/sheet.h"
#include "app/tab_rows.h"
#include "modal_helper.h"
#include "pages/system_page.h"

namespace fs = std::filesystem;
using kestrix::app::Sheet;
using kestrix::app::RowTab;
using kestrix::app::TabRows;

namespace {

// Each test gets a sheet of its own over a new temporary directory. The sheet owns the objects
// behind rows_ and tabs_: both are looked up in its object tree and dangle once sheet_ is reset.
class TabRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/kestrix-tabs-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        sheet_ = std::make_unique<Sheet>(
            Sheet::Options{dir_, {"kestrix"}});
        sheet_->show();
        rows_ = sheet_->findChild<TabRows*>();
        tabs_ = sheet_->findChild<kestrix::app::PageStack*>();
    }
    void TearDown() override {
        // Modal handlers still waiting are dropped first, and the sheet is destroyed before the
        // directory it was given is removed.
        kestrix::testing::cancelPendingModals();
        sheet_.reset();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::unique_ptr<Sheet> sheet_;
    TabRows* rows_ = nullptr;
    kestrix::app::PageStack* tabs_ = nullptr;
};

TEST_F(TabRowsTest, EveryCaptionIsShownWholeAtOnce) {
    ASSERT_TRUE(rows_ && tabs_);
    ASSERT_EQ(rows_->count(), tabs_->count());
    EXPECT_EQ(sheet_->findChild<QTabBar*>(), nullptr) << "no second strip of tabs";
    const QRect window = sheet_->rect();
    for (int i = 0; i < rows_->count(); ++i) {
        RowTab* t = rows_->tab(i);
        EXPECT_EQ(t->text(), sheet_->page(i)->caption());
        EXPECT_TRUE(t->isVisible()) << i;
        // Tabs may sit in nested widgets, so their corners are mapped into the sheet's
        // coordinates, the same ones that window uses.
        const QRect r(t->mapTo(sheet_.get(), QPoint(0, 0)), t->size());
        EXPECT_TRUE(window.contains(r)) << "tab " << i << " lies inside the window";
        EXPECT_GE(t->width(), t->fontMetrics().horizontalAdvance(t->text())) << "tab " << i;
        // Comparing only with lower indexes meets each pair once: tab 2 is checked against 0 and
        // 1, and tab 0 against none.
        for (int j = 0; j < i; ++j) {
            const QRect other(rows_->tab(j)->mapTo(sheet_.get(), QPoint(0, 0)),
                              rows_->tab(j)->size());
            EXPECT_FALSE(r.intersects(other)) << i << " and " << j;
        }
    }
}

TEST_F(TabRowsTest, ClickingATabSwitchesThePage) {
    rows_->tab(5)->click();
    EXPECT_EQ(sheet_->currentPageIndex(), 5);
    EXPECT_TRUE(rows_->tab(5)->isChecked());
    EXPECT_FALSE(rows_->tab(0)->isChecked());
    sheet_->setCurrentPage(9);
    EXPECT_TRUE(rows_->tab(9)->isChecked()) << "follows switches made elsewhere";
}

TEST_F(TabRowsTest, APageThatRefusesToBeLeftKeepsItsTab) {
    sheet_->systemPage()->addressEdit()->setText("300");
    // The handler is set before the click, because a modal box holds click() in an event loop of
    // its own until something closes it.
    kestrix::testing::onNextModal<QMessageBox>([](QMessageBox* box) { box->accept(); });
    rows_->tab(5)->click();
    EXPECT_EQ(sheet_->currentPageIndex(), 0);
    EXPECT_TRUE(rows_->tab(0)->isChecked());
    EXPECT_FALSE(rows_->tab(5)->isChecked());
}

TEST_F(TabRowsTest, TheSelectedTabsRowSitsNextToThePage) {
    for (int i = 0; i < rows_->count(); ++i) {
        ASSERT_TRUE(sheet_->setCurrentPage(i));
        // A switch may leave the layout pending until the event loop runs. Activating it here
        // makes the positions below those of the new selection.
        sheet_->layout()->activate();
        const int pageTop = tabs_->mapTo(sheet_.get(), QPoint(0, 0)).y();
        RowTab* selected = rows_->tab(i);
        const int selectedBottom = selected->mapTo(sheet_.get(), QPoint(0, selected->height())).y();
        // The bound is one-sided: with the page at 60, a tab ending at 58 passes with a gap of 2,
        // and so does one ending at 62 that overlaps the page.
        EXPECT_LE(pageTop - selectedBottom, 2) << "tab " << i << " touches its page";
        for (int j = 0; j < rows_->count(); ++j) {
            const int top = rows_->tab(j)->mapTo(sheet_.get(), QPoint(0, 0)).y();
            // Tabs in the selected row have the same top and pass. A tab starting further down
            // would belong to a row nearer the page.
            EXPECT_LE(top, selected->mapTo(sheet_.get(), QPoint(0, 0)).y())
                << "tab " << j << " lies between tab " << i << " and its page";
        }
    }
}

struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int step;
};

// Shift with Tab can reach a widget as Key_Tab or as Key_Backtab, so both forms are listed with
// the same step.
constexpr KeyCase kPageKeys[] = {
    {Qt::Key_Tab, Qt::ControlModifier, 1},
    {Qt::Key_PageDown, Qt::ControlModifier, 1},
    {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, -1},
    {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
    {Qt::Key_PageUp, Qt::ControlModifier, -1},
};

TEST_F(TabRowsTest, KeysSwitchToTheNextAndPreviousPageFromAField) {
    for (const KeyCase& k : kPageKeys) {
        SCOPED_TRACE(QKeySequence(k.key | k.modifiers).toString().toStdString());
        for (const int from : {1, 5, 10}) {
            ASSERT_TRUE(sheet_->setCurrentPage(from));
            // From inside a page, where a plain Tab moves between fields.
            QWidget* field = tabs_->currentWidget()->findChild<QLineEdit*>();
            ASSERT_NE(field, nullptr);
            field->setFocus();
            QTest::keyClick(field, k.key, k.modifiers);
            const int n = sheet_->pageCount();
            // The modulus wraps at both ends, and adding n first keeps a step back from going
            // negative: with 11 pages, 10 + 1 + 11 = 22 gives page 0.
            EXPECT_EQ(sheet_->currentPageIndex(), (from + k.step + n) % n) << "from " << from;
        }
    }
}

TEST_F(TabRowsTest, ReadOnlyTextsAreNoTabStops) {
    for (int i = 0; i < sheet_->pageCount(); ++i) {
        for (QLineEdit* e : sheet_->builtPage(i)->findChildren<QLineEdit*>()) {
            // The test works in both directions: an editable field that Tab skips fails just as a
            // read-only one that Tab reaches.
            EXPECT_EQ(bool(e->focusPolicy() & Qt::TabFocus), !e->isReadOnly())
                << sheet_->page(i)->caption().toStdString() << " "
                << e->accessibleName().toStdString();
        }
    }
}

}  // namespace

// The stack of pages looks as a tab widget's pane and places a page where that pane would.
TEST(PageStack, DrawsAndPlacesItsPageAsATabWidgetWithoutItsBar) {
    // The reference is a real tab widget with its bar hidden. Both containers take ownership of
    // the page added to them, so neither page is deleted here.
    QTabWidget tabs;
    tabs.tabBar()->hide();
    auto* inTabs = new QWidget;
    tabs.addTab(inTabs, QStringLiteral("系统信息"));
    kestrix::app::PageStack stack;
    auto* inStack = new QWidget;
    stack.addWidget(inStack);
    // The casts give the list one element type, which it could not deduce from two different
    // pointer classes.
    for (QWidget* w : {static_cast<QWidget*>(&tabs), static_cast<QWidget*>(&stack)}) {
        w->resize(300, 200);
        w->show();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs) && QTest::qWaitForWindowExposed(&stack));
    EXPECT_EQ(QRect(inStack->mapTo(&stack, QPoint(0, 0)), inStack->size()),
              QRect(inTabs->mapTo(&tabs, QPoint(0, 0)), inTabs->size()));
    EXPECT_EQ(stack.grab().toImage(), tabs.grab().toImage());
}
