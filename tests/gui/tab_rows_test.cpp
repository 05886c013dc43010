// The sheet's tabs in rows: every caption shown whole at once, clicks switch pages as tabs do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <filesystem>
#include <memory>

#include "app/sheet.h"
#include "app/tab_rows.h"
#include "modal_helper.h"
#include "pages/system_page.h"

namespace fs = std::filesystem;
using kestrix::app::Sheet;
using kestrix::app::RowTab;
using kestrix::app::TabRows;

namespace {

class TabRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-tabs-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        sheet_ = std::make_unique<Sheet>(
            Sheet::Options{dir_, {"kestrix"}});
        sheet_->show();
        rows_ = sheet_->findChild<TabRows*>();
        tabs_ = sheet_->findChild<QTabWidget*>();
    }
    void TearDown() override {
        kestrix::testing::cancelPendingModals();
        sheet_.reset();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::unique_ptr<Sheet> sheet_;
    TabRows* rows_ = nullptr;
    QTabWidget* tabs_ = nullptr;
};

TEST_F(TabRowsTest, EveryCaptionIsShownWholeAtOnce) {
    ASSERT_TRUE(rows_ && tabs_);
    ASSERT_EQ(rows_->count(), tabs_->count());
    EXPECT_FALSE(tabs_->tabBar()->isVisible());
    const QRect window = sheet_->rect();
    for (int i = 0; i < rows_->count(); ++i) {
        RowTab* t = rows_->tab(i);
        EXPECT_EQ(t->text(), tabs_->tabText(i));
        EXPECT_TRUE(t->isVisible()) << i;
        const QRect r(t->mapTo(sheet_.get(), QPoint(0, 0)), t->size());
        EXPECT_TRUE(window.contains(r)) << "tab " << i << " lies inside the window";
        EXPECT_GE(t->width(), t->fontMetrics().horizontalAdvance(t->text())) << "tab " << i;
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
    kestrix::testing::onNextModal<QMessageBox>([](QMessageBox* box) { box->accept(); });
    rows_->tab(5)->click();
    EXPECT_EQ(sheet_->currentPageIndex(), 0);
    EXPECT_TRUE(rows_->tab(0)->isChecked());
    EXPECT_FALSE(rows_->tab(5)->isChecked());
}

}  // namespace
