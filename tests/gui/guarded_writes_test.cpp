// What keeps unintended values from a module, on the real sheet offscreen against the in-process
// simulator: refused cells with nothing on the wire, the changed / loaded / unverified marks,
// the questions before a write of what was never read and before "初始化", the status texts of
// acknowledged requests, the question on closing with unwritten changes, and a parameter-file
// save that a refused cell stops before the file is touched.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>
#include <fstream>
#include <iterator>

#include "blocks/block_layout.h"
#include "link/bytes.h"
#include "pages/cell_mark.h"
#include "pages/module_page.h"
#include "pages/system_page.h"
#include "tests/gui/question_helper.h"
#include "tests/gui/sheet_fixture.h"

namespace kb = kestrix::blocks;
namespace kl = kestrix::link;
namespace kt = kestrix::testing;
using kestrix::pages::CellMark;
using kestrix::pages::ModulePage;

namespace {

constexpr int kRtdCalibrationIndex = 1;
constexpr int kPiIndex = 5;

class GuardedWritesTest : public kt::SheetFixture {
  protected:
    void TearDown() override {
        kt::cancelPendingModals();
        SheetFixture::TearDown();
    }
    // Types `text` into `cell` from the keyboard, replacing what it held.
    static void type(QLineEdit* cell, const char* text) {
        cell->setFocus();
        cell->selectAll();
        QTest::keyClick(cell, Qt::Key_Delete);
        QTest::keyClicks(cell, QString::fromUtf8(text));
    }
    // A page read from the simulator (module address 0), its requests forgotten.
    ModulePage* readPage(int index) {
        ModulePage* page = open(index);
        EXPECT_TRUE(clickAndAwaitOutcome(page, page->readButton()));
        sim_->takeReceivedRequests();
        return page;
    }
    static std::string readAll(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Each refused text per column kind: nothing goes out, the cell is marked with its reason and
// holds the focus, the status line names it; a valid text clears the mark and goes out.
TEST_F(GuardedWritesTest, RefusedCellSendsNothingAndSaysWhich) {
    struct Case {
        int page, column, channel;
        const char* text;
        const char* status;
        const char* valid;
    } cases[] = {
        {kPiIndex, 0, 2, "70000", "PI计数 3: 超出范围 0–65535", "65535"},
        {kPiIndex, 0, 0, "", "PI计数 1: 不是数字", "0"},
        {kPiIndex, 1, 1, "4294967296", "PI总计数 2: 超出范围 -2147483648–4294967295", "-1"},
        {kPiIndex, 1, 3, "1.5", "PI总计数 4: 应为整数", "-2147483648"},
        {kRtdCalibrationIndex, 1, 2, "abc", "满度 3: 不是数字", "65535"},
        {kRtdCalibrationIndex, 2, 0, "1,5", "电阻MAX 1: 小数点应为\".\", 不是\",\"", "1.5"},
        {kRtdCalibrationIndex, 2, 4, "nan", "电阻MAX 5: 不是数字", "3.4028235e38"},
        {kRtdCalibrationIndex, 3, 1, "inf", "电阻MIN 2: 不是数字", "1.17549435e-38"},
        {kRtdCalibrationIndex, 3, 3, "1e-40", "电阻MIN 4: 太接近0, 单精度浮点数无法表示", "-0"},
        {kRtdCalibrationIndex, 2, 1, "1e39", "电阻MAX 2: 超出单精度浮点数范围", "-1e38"},
    };
    kestrix::sim::Simulator& sim = connectSimulator();
    for (const Case& c : cases) {
        ModulePage* page = readPage(c.page);
        QLineEdit* bad = page->cell(c.column, c.channel);
        type(bad, c.text);
        page->continuousReadBox()->setFocus();
        const kt::Asked asked = kt::clickAnswering(page->writeButton());
        EXPECT_FALSE(asked.asked) << c.status << ": a refused write asks nothing";
        EXPECT_EQ(page->indicator().statusText(), QString::fromUtf8(c.status));
        EXPECT_TRUE(bad->hasFocus()) << c.status;
        EXPECT_TRUE(CellMark::of(bad)->refused()) << c.status;
        EXPECT_TRUE(bad->accessibleDescription().contains(
            QString::fromUtf8(c.status).section(QStringLiteral(": "), 1)))
            << c.status;
        QApplication::processEvents();
        EXPECT_TRUE(sim.takeReceivedRequests().empty()) << c.status << ": nothing on the wire";

        type(bad, c.valid);
        EXPECT_FALSE(CellMark::of(bad)->refused()) << c.valid << " clears the mark";
        ASSERT_TRUE(clickAndAwaitOutcome(page, page->writeButton())) << c.valid;
        EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常, 已写入"));
        const auto sent = sim.takeReceivedRequests();
        ASSERT_EQ(sent.size(), 1u) << c.valid;
        const kb::Column& col = page->layout().columns[static_cast<std::size_t>(c.column)];
        const kb::FieldCheck want = kb::checkFieldText(col.type, c.valid);
        EXPECT_EQ(kb::getFieldBits(std::span(sent[0]).subspan(8), col, c.channel), want.bits)
            << c.valid;
    }
}

// The first refused cell in reading order takes the focus and the status line; every refused
// cell is marked.
TEST_F(GuardedWritesTest, FirstRefusedCellInReadingOrderIsNamed) {
    connectSimulator();
    ModulePage* page = readPage(kRtdCalibrationIndex);
    type(page->cell(4, 3), "x");  // 原始值 4
    type(page->cell(0, 4), "x");  // 零点 5
    type(page->cell(2, 3), "x");  // 电阻MAX 4: first in reading order
    page->writeButton()->click();
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("电阻MAX 4: 不是数字"));
    EXPECT_TRUE(page->cell(2, 3)->hasFocus());
    for (auto [c, ch] : {std::pair{4, 3}, {0, 4}, {2, 3}})
        EXPECT_TRUE(CellMark::of(page->cell(c, ch))->refused()) << c << ' ' << ch;
}

// Changed cells show it until a read, load or write makes them equal again.
TEST_F(GuardedWritesTest, ChangedMarkAppearsAndClears) {
    connectSimulator();
    ModulePage* page = readPage(kRtdCalibrationIndex);
    QLineEdit* cell = page->cell(1, 0);
    const QString read = cell->text();
    EXPECT_FALSE(cell->font().bold());
    EXPECT_FALSE(page->hasUnwrittenChanges());
    type(cell, "1234");
    EXPECT_TRUE(cell->font().bold());
    EXPECT_TRUE(cell->accessibleDescription().contains(QStringLiteral("已修改")));
    EXPECT_TRUE(page->hasUnwrittenChanges());
    type(cell, read.toUtf8().constData());
    EXPECT_FALSE(cell->font().bold()) << "typed back to what was read";

    struct Step {
        const char* name;
        const char* typed;
        std::function<void()> clearIt;
    } steps[] = {
        {"write", "4321", [&] { ASSERT_TRUE(clickAndAwaitOutcome(page, page->writeButton())); }},
        {"read", "1111", [&] { ASSERT_TRUE(clickAndAwaitOutcome(page, page->readButton())); }},
    };
    for (const Step& s : steps) {
        type(cell, s.typed);
        EXPECT_TRUE(CellMark::of(cell)->changed()) << s.name;
        s.clearIt();
        EXPECT_FALSE(CellMark::of(cell)->changed()) << s.name;
        EXPECT_FALSE(cell->font().bold()) << s.name;
        EXPECT_TRUE(cell->accessibleDescription().isEmpty()) << s.name;
        EXPECT_FALSE(page->hasUnwrittenChanges()) << s.name;
    }
    EXPECT_EQ(cell->text(), "4321") << "read back what was written";
}

// A full answer with a CRC error fills the grid, marked unverified; a write of it asks first;
// a sound answer clears the mark.
TEST_F(GuardedWritesTest, UnverifiedCellsAreMarkedAndAskBeforeTheyAreWritten) {
    kestrix::sim::Simulator& sim = connectSimulator();
    ModulePage* page = readPage(kPiIndex);
    std::vector<std::uint8_t> block(page->block().begin(), page->block().end());
    kl::putU16le(block, 0, 4242);
    auto answer = kt::readAnswer(kb::piLayout(), block);
    answer.back() ^= 0x55;
    // The read has been answered; its reading flag still lets a full answer in.
    page->onAnswer(answer, static_cast<int>(answer.size()), QStringLiteral("CRC 校验错误"));
    QLineEdit* cell = page->cell(0, 0);
    EXPECT_EQ(cell->text(), "4242");
    for (int c = 0; c < 5; ++c)
        EXPECT_TRUE(CellMark::of(page->cell(c, 3))->unverified()) << "column " << c;
    EXPECT_TRUE(cell->accessibleDescription().contains(QStringLiteral("未经证实")));

    const kt::Asked no = kt::clickAnswering(page->writeButton(), QMessageBox::NoRole);
    EXPECT_TRUE(no.asked);
    EXPECT_EQ(no.defaultButton, QMessageBox::No);
    EXPECT_TRUE(no.text.contains(QStringLiteral("校验错误")));
    QApplication::processEvents();
    EXPECT_TRUE(sim.takeReceivedRequests().empty()) << "No sends nothing";

    ASSERT_TRUE(clickAndAwaitOutcome(page, page->writeButton()));  // Yes
    EXPECT_EQ(sim.takeReceivedRequests().size(), 1u);
    EXPECT_FALSE(CellMark::of(cell)->unverified()) << "written: the module holds the cells";

    page->onAnswer(answer, static_cast<int>(answer.size()), QStringLiteral("CRC 校验错误"));
    EXPECT_FALSE(CellMark::of(cell)->unverified()) << "not reading: the answer is not taken";
}

TEST_F(GuardedWritesTest, SoundAnswerClearsTheUnverifiedMark) {
    connectSimulator();
    ModulePage* page = readPage(kPiIndex);
    const std::vector<std::uint8_t> block(page->block().begin(), page->block().end());
    auto answer = kt::readAnswer(kb::piLayout(), block);
    page->onAnswer(answer, static_cast<int>(answer.size()), QStringLiteral("CRC 校验错误"));
    ASSERT_TRUE(CellMark::of(page->cell(2, 1))->unverified());
    ASSERT_TRUE(clickAndAwaitOutcome(page, page->readButton()));
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常")) << "reads say the bare outcome";
    EXPECT_FALSE(CellMark::of(page->cell(2, 1))->unverified());
}

// "写" of a page never read nor loaded asks (default No); "初始化" asks naming page and
// address; each No sends nothing, each Yes sends and says what was done.
TEST_F(GuardedWritesTest, WritesOfWhatWasNeverReadAndInitialiseAsk) {
    kestrix::sim::Simulator& sim = connectSimulator(3);
    sheet_->systemPage()->addressEdit()->setText(QStringLiteral("3"));  // taken on leaving
    ModulePage* page = open(kRtdCalibrationIndex);
    page->showBlock();
    type(page->cell(0, 0), "7");
    struct Case {
        const char* name;
        QPushButton* button;
        bool flash;
        const char* mentions;
        const char* done;
    } cases[] = {
        {"写", page->writeButton(), false, "既未从模块读取", "通讯正常, 已写入"},
        {"初始化", page->initialiseButton(), false, "恢复为出厂值", "通讯正常, 已初始化"},
    };
    for (const Case& c : cases) {
        page->flashBox()->setChecked(c.flash);
        const kt::Asked no = kt::clickAnswering(c.button, QMessageBox::NoRole);
        ASSERT_TRUE(no.asked) << c.name;
        EXPECT_EQ(no.defaultButton, QMessageBox::No) << c.name;
        EXPECT_TRUE(no.text.contains(QStringLiteral("RTD通道标定参数"))) << no.text.toStdString();
        EXPECT_TRUE(no.text.contains(QStringLiteral("地址 3"))) << no.text.toStdString();
        EXPECT_TRUE(no.text.contains(QString::fromUtf8(c.mentions))) << no.text.toStdString();
        QApplication::processEvents();
        EXPECT_TRUE(sim.takeReceivedRequests().empty()) << c.name << ": No sends nothing";
        ASSERT_TRUE(clickAndAwaitOutcome(page, c.button)) << c.name;
        EXPECT_EQ(page->indicator().statusText(), QString::fromUtf8(c.done));
        EXPECT_EQ(sim.takeReceivedRequests().size(), 1u) << c.name;
    }
    // Written once: the module holds the cells, so a second write asks nothing.
    page->flashBox()->setChecked(true);
    page->indicator().statusLine()->clear();
    const kt::Asked again = kt::clickAnswering(page->writeButton(), QMessageBox::NoRole);
    EXPECT_FALSE(again.asked);
    waitUntil([page] { return page->indicator().statusText().startsWith(QStringLiteral("通讯正常")); });
    EXPECT_EQ(page->indicator().statusText(), QStringLiteral("通讯正常, 已写入FLASH"));
    // A read page's write asks nothing either.
    ModulePage* read = readPage(kPiIndex);
    EXPECT_FALSE(kt::clickAnswering(read->writeButton(), QMessageBox::NoRole).asked);
}

// 退出, Escape and closing the window ask while a page holds unwritten changes, naming it.
TEST_F(GuardedWritesTest, ClosingWithUnwrittenChangesAsks) {
    connectSimulator();
    struct Close {
        const char* name;
        std::function<void()> close;
    } closes[] = {
        {"退出", [this] {
             for (QPushButton* b : sheet_->findChildren<QPushButton*>())
                 if (b->text() == QStringLiteral("退出")) b->click();
         }},
        {"Escape", [this] { QTest::keyClick(sheet_.get(), Qt::Key_Escape); }},
        {"window close", [this] { sheet_->close(); }},
    };
    ModulePage* pi = readPage(kPiIndex);
    ModulePage* rtd = open(kRtdCalibrationIndex);
    for (const Close& c : closes) {
        sheet_->show();
        type(pi->cell(1, 1), "99");
        type(rtd->cell(0, 0), "5");
        kt::Asked asked;
        kt::onNextModal<QMessageBox>([&asked](QMessageBox* box) {
            asked = {true, box->text(), box->standardButton(box->defaultButton())};
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QMessageBox::NoRole) b->click();
        });
        c.close();
        kt::cancelPendingModals();
        EXPECT_TRUE(asked.asked) << c.name;
        EXPECT_EQ(asked.defaultButton, QMessageBox::No) << c.name;
        EXPECT_TRUE(asked.text.contains(QStringLiteral("PI通道参数设置"))) << c.name;
        EXPECT_TRUE(asked.text.contains(QStringLiteral("RTD通道标定参数"))) << c.name;
        EXPECT_FALSE(asked.text.contains(QStringLiteral("AI通道采集及标定"))) << c.name;
        EXPECT_TRUE(sheet_->isVisible()) << c.name << ": No keeps the window";
    }
    // Yes closes.
    kt::onNextModal<QMessageBox>([](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QMessageBox::YesRole) b->click();
    });
    closes[1].close();
    kt::cancelPendingModals();
    EXPECT_FALSE(sheet_->isVisible());
}

TEST_F(GuardedWritesTest, ClosingWithoutChangesAsksNothing) {
    connectSimulator();
    ModulePage* pi = readPage(kPiIndex);
    type(pi->cell(1, 1), "99");
    ASSERT_TRUE(clickAndAwaitOutcome(pi, pi->writeButton()));  // written: nothing unwritten
    bool asked = false;
    kt::onNextModal<QMessageBox>([&asked](QMessageBox* box) {
        asked = true;
        box->reject();
    });
    QTest::keyClick(sheet_.get(), Qt::Key_Escape);
    kt::cancelPendingModals();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(sheet_->isVisible());
}

// A page loaded from a parameter file is marked as such until written; a refused cell stops a
// save before the file is touched, and the page shows the cell.
TEST_F(GuardedWritesTest, LoadedCellsAreMarkedAndARefusedCellStopsTheSave) {
    connectSimulator();
    ModulePage* pi = readPage(kPiIndex);
    const QString path = QString::fromStdString((dir_ / "set.par").string());
    sheet_->setParameterFilePath(path);
    ASSERT_TRUE(sheet_->saveParameterFile());
    ASSERT_TRUE(sheet_->loadParameterFile());
    for (QLineEdit* e : {pi->cell(0, 0), pi->cell(4, 3)})
        EXPECT_TRUE(CellMark::of(e)->fromFile());
    EXPECT_TRUE(pi->cell(0, 0)->accessibleDescription().contains(QStringLiteral("参数文件")));
    EXPECT_FALSE(pi->hasUnwrittenChanges()) << "equal to the file";
    const std::string before = readAll(dir_ / "set.par");

    type(pi->cell(3, 2), "2,5");
    ASSERT_TRUE(sheet_->setCurrentPage(0));
    sheet_->systemPage()->savePathEdit()->setText(path);
    sheet_->systemPage()->button("保存")->click();
    EXPECT_EQ(sheet_->systemPage()->statusText(), QStringLiteral("保存文件失败"));
    EXPECT_EQ(readAll(dir_ / "set.par"), before) << "the old file as it was";
    EXPECT_EQ(sheet_->currentPageIndex(), kPiIndex) << "the page with the refused cell";
    EXPECT_EQ(pi->indicator().statusText(), QStringLiteral("读后清零标志 3: 小数点应为\".\", 不是\",\""));
    EXPECT_TRUE(pi->cell(3, 2)->hasFocus());

    type(pi->cell(3, 2), "2");
    ASSERT_TRUE(sheet_->saveParameterFile());
    EXPECT_NE(readAll(dir_ / "set.par"), before);
    ASSERT_TRUE(clickAndAwaitOutcome(pi, pi->writeButton()));
    EXPECT_FALSE(CellMark::of(pi->cell(0, 0))->fromFile()) << "written";
}

}  // namespace
