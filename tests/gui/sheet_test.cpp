/*
 * Runs the main window on a temporary settings folder and checks its tabs, the building of pages
 * on first show, and where the link settings come from and go to. A sheet reads its settings files
 * while it is constructed, so a test that needs a file writes it before calling makeSheet.
 * Settings applied afterwards are checked on the system page, by loading the file back, or both.
 * The last test needs no window: it passes argument lists straight to the function that picks the
 * parameter file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "app/page_stack.h"
#include "app/sheet.h"
#include "app/tab_rows.h"
#include "link/link_settings.h"
#include "modal_helper.h"
#include "pages/sheet_page.h"
#include "pages/system_page.h"

using kestrix::app::Sheet;
namespace fs = std::filesystem;
namespace kl = kestrix::link;

namespace {

// The folder starts empty, so a sheet runs on default settings unless the test puts a file there
// first. Each sheet is local to its test body and is gone before TearDown removes the folder.
class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-sheet-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Leaves the sheet hidden; tests that look at visibility call show() themselves. The port map
    // and the preferences file stay at the defaults of Options.
    std::unique_ptr<Sheet> makeSheet(QStringList args = {"kestrix"}) {
        return std::make_unique<Sheet>(
            Sheet::Options{dir_, args});
    }
    fs::path dir_;
};

TEST_F(SheetTest, ShowsElevenCaptionsInOrderAndOneExitButton) {
    auto sheet = makeSheet();
    sheet->show();
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("模块参数配置软件"));
    auto* tabs = sheet->findChild<kestrix::app::PageStack*>();
    auto* rows = sheet->findChild<kestrix::app::TabRows*>();
    ASSERT_TRUE(tabs && rows);
    const QStringList expected{"系统信息",       "RTD通道标定参数", "RTD通道采集参数",
                               "AI通道采集及标定", "AO通道标定及输出设置", "PI通道参数设置",
                               "RTD通道工程值",   "AI通道工程值及量程转换", "AO标定",
                               "AI标定",          "电表标定"};
    // The two fatal count checks keep expected[i] in range in the loop below.
    ASSERT_EQ(tabs->count(), expected.size());
    ASSERT_EQ(rows->count(), expected.size());
    for (int i = 0; i < rows->count(); ++i) EXPECT_EQ(rows->tab(i)->text(), expected[i]);
    EXPECT_EQ(tabs->currentIndex(), 0) << "opens on 系统信息";

    QStringList buttonTexts;
    // findChildren walks the whole tree, so three conditions narrow it to the window's own frame:
    // not hidden within the sheet, not part of another top-level window, and not inside a page.
    for (QPushButton* b : sheet->findChildren<QPushButton*>()) {
        if (b->isVisibleTo(sheet.get()) && b->window() == sheet.get() &&
            !tabs->isAncestorOf(b))
            buttonTexts << b->text();
    }
    EXPECT_EQ(buttonTexts, QStringList{"退出"});
    EXPECT_FALSE(sheet->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(sheet->windowIcon().isNull());
}

// Only the page shown first is built at start-up; every other page is built when it is first
// shown, with its controls visible at once (not a first paint later) and room for it in the
// window.
TEST_F(SheetTest, EachPageIsBuiltWhenFirstShown) {
    auto sheet = makeSheet();
    sheet->show();
    EXPECT_TRUE(sheet->page(0)->isBuilt());
    // Starts at 1 because show() has already built page 0.
    for (int i = 1; i < sheet->pageCount(); ++i) {
        kestrix::pages::SheetPage* page = sheet->page(i);
        SCOPED_TRACE(page->caption().toStdString());
        EXPECT_FALSE(page->isBuilt());
        EXPECT_TRUE(page->findChildren<QWidget*>().isEmpty()) << "no widgets before";
        ASSERT_TRUE(sheet->setCurrentPage(i));
        ASSERT_TRUE(page->isBuilt());
        EXPECT_TRUE(page->isVisible());
        int shown = 0;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // Only widgets hidden by an explicit call are passed over. A child added to an already
            // visible parent without show() is hidden too, but lacks this attribute, so it goes on
            // to the check below and fails it.
            if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
            if (!w->parentWidget()->isVisible()) continue;  // inside a hidden group
            EXPECT_TRUE(w->isVisible()) << w->metaObject()->className() << " "
                                        << w->accessibleName().toStdString();
            ++shown;
        }
        // Guards against a loop that skipped nearly everything and so checked nothing.
        EXPECT_GT(shown, 10);
        QApplication::processEvents();  // the window system's answer to the window's resize
        EXPECT_GE(sheet->width(), page->minimumSizeHint().width()) << "the page fits across";
        // Going to page 0 hides page i, and coming back must show the widgets already built.
        ASSERT_TRUE(sheet->setCurrentPage(0));
        ASSERT_TRUE(sheet->setCurrentPage(i));
        EXPECT_TRUE(page->isVisible()) << "shown again, built once";
    }
}

TEST_F(SheetTest, ExitEndsTheSheet) {
    auto sheet = makeSheet();
    sheet->show();
    // The search covers buttons inside pages as well; the caption alone picks the one to click.
    for (QPushButton* b : sheet->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("退出")) b->click();
    }
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_F(SheetTest, StartUpTakesAddressAndIntervalFromTheSystemPage) {
    // The file holds 9 and 1234, yet the sheet ends up with 0 and 500, the starting texts of the
    // system page. The time-out has no edit field there, so the stored 3000 stays.
    kl::LinkSettings stored;
    stored.moduleAddress = 9;
    stored.intervalMs = 1234;
    stored.timeoutMs = 3000;
    const auto image = stored.encode();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the sheet reads it.
    std::ofstream(dir_ / kl::kLinkSettingsFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    auto sheet = makeSheet();
    EXPECT_EQ(sheet->linkSettings().moduleAddress, 0);
    EXPECT_EQ(sheet->linkSettings().intervalMs, 500);
    EXPECT_EQ(sheet->linkSettings().timeoutMs, 3000) << "the own file keeps its time-out";
    EXPECT_EQ(sheet->systemPage()->displayField(kl::DisplayField::Timeout), "3000");
}

TEST_F(SheetTest, ImportedFileWinsOverTheOwnFile) {
    const auto imported = kl::encodeImportedTcp({192, 168, 0, 7}, 502, 4);
    std::ofstream(dir_ / kl::kImportedSettingsFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(imported.data()), imported.size());
    // Both files are present and their time-outs differ, which shows which one was read: 3000
    // would come from the own file, 5000 is the default.
    kl::LinkSettings own;
    own.timeoutMs = 3000;
    const auto image = own.encode();
    std::ofstream(dir_ / kl::kLinkSettingsFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    auto sheet = makeSheet();
    EXPECT_EQ(sheet->linkSettings().useTcp, 1);
    EXPECT_EQ(sheet->linkSettings().timeoutMs, 5000) << "the own file is not read";
    EXPECT_EQ(sheet->systemPage()->displayField(kl::DisplayField::IpAddress), "192.168.0.7");

    // Confirmed settings still go to the own file.
    sheet->applyLinkSettings(0, 2, 1, 9600, 1500, "192.168.0.7", 502);
    // The own file held 3000 before, so 1500 can only come from the settings just applied.
    kl::LinkSettings saved;
    ASSERT_EQ(kl::loadLinkSettings(saved, dir_), kl::SettingsLoad::Loaded);
    EXPECT_EQ(saved.timeoutMs, 1500);
}

TEST_F(SheetTest, TruncatedSettingsFileIsNamedAndNotUsed) {
    // Five bytes are far short of a whole record of 76, so the sheet keeps the default time-out
    // and names the file in the status text.
    std::ofstream(dir_ / kl::kLinkSettingsFileName, std::ios::binary) << "short";
    auto sheet = makeSheet();
    EXPECT_EQ(sheet->linkSettings().timeoutMs, 5000);
    EXPECT_TRUE(sheet->systemPage()->statusText().contains("VarnelCOMCFG.vnl"));
}

TEST_F(SheetTest, ApplyShowsAndSavesTheSettings) {
    auto sheet = makeSheet();
    // The arguments are, in order: TCP in use, station, COM port, baud rate, time-out, IP address,
    // TCP port.
    sheet->applyLinkSettings(1, 3, 2, 19200, 2000, "10.0.0.5", 502);
    EXPECT_EQ(sheet->systemPage()->displayField(kl::DisplayField::IpAddress), "10.0.0.5");
    kl::LinkSettings loaded;
    ASSERT_EQ(kl::loadLinkSettings(loaded, dir_), kl::SettingsLoad::Loaded);
    EXPECT_EQ(loaded.useTcp, 1);
    EXPECT_EQ(loaded.tcpPort, 502);
    EXPECT_EQ(loaded.ipAddress(), "10.0.0.5");
}

TEST_F(SheetTest, ASettingsFileThatCannotBeCreatedIsNamedInAMessageBox) {
    const fs::path gone = dir_ / "gone";
    fs::create_directory(gone);
    auto sheet = std::make_unique<Sheet>(
        Sheet::Options{gone, {"kestrix"}});
    // Removed only after the sheet is made, so start-up succeeds and just the later write fails.
    // fs::remove refuses a folder with content, so this also relies on start-up writing nothing
    // there.
    fs::remove(gone);
    QString shown;
    kestrix::testing::onNextModal<QMessageBox>([&shown](QMessageBox* box) {
        shown = box->text();
        box->accept();
    });
    sheet->applyLinkSettings(0, 3, 2, 19200, 2000, "10.0.0.5", 502);
    // The handler writes to the local `shown`, so it must not stay waiting after this test has
    // ended.
    kestrix::testing::cancelPendingModals();
    EXPECT_EQ(shown, QStringLiteral("错误: 文件无法打开VarnelCOMCFG.vnl"));
    EXPECT_EQ(sheet->linkSettings().station, 3) << "the settings stay in force for this run";
    EXPECT_EQ(sheet->systemPage()->displayField(kl::DisplayField::Station), "3");
}

// The search starts after the program name and stops at the first match: "a.txt" is passed over,
// "/tmp/x y.par" is taken and "b.par" is not reached.
TEST(CommandLine, FirstArgumentWithParIsTheParameterFile) {
    using kestrix::app::parameterFileFromArguments;
    EXPECT_EQ(parameterFileFromArguments({"kestrix"}), "");
    EXPECT_EQ(parameterFileFromArguments({"kestrix", "--com", "1=/dev/pts/3"}), "");
    EXPECT_EQ(parameterFileFromArguments({"kestrix", "a.txt", "/tmp/x y.par", "b.par"}),
              "/tmp/x y.par");
    EXPECT_EQ(parameterFileFromArguments({"/opt/app.par/kestrix"}), "")
        << "the program name does not count";
}

}  // namespace
