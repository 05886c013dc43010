// The system page and the link settings dialog on the real sheet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QTest>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "accessible_name.h"
#include "app/sheet.h"
#include "tests/support/built_pages.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "link/link_settings.h"
#include "modal_helper.h"
#include "pages/link_settings_dialog.h"
#include "pages/module_page.h"
#include "pages/system_page.h"

namespace fs = std::filesystem;
namespace kl = kestrix::link;
using kestrix::app::Sheet;
using kestrix::pages::LinkSettingsDialog;
using kestrix::pages::SystemPage;
using kestrix::testing::chooseInNextFileDialog;
using kestrix::testing::onNextModal;

namespace {

// Counted from 0 in tab order. Moving to this page is how the tests make the system page check its
// edit fields and hand them to the settings.
constexpr int kPiPageIndex = 5;

// Each test starts with the sheet shown, the system page in front, no settings file, and the
// working directory inside the temporary folder.
class SystemPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-system-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        // The default parameter file name is relative: keep it inside this test's folder.
        oldCwd_ = fs::current_path();
        // The working directory belongs to the whole process, so the old one is kept for TearDown
        // to restore.
        fs::current_path(dir_);
        sheet_ = std::make_unique<Sheet>(
            Sheet::Options{dir_, {"kestrix"}});
        sheet_->show();
        page_ = sheet_->systemPage();
    }
    void TearDown() override {
        kestrix::testing::cancelPendingModals();
        // The sheet goes while its folder still exists. The working directory is then moved out of
        // the folder before the folder is deleted.
        sheet_.reset();
        fs::current_path(oldCwd_);
        fs::remove_all(dir_);
    }
    // Clicks `text` and answers the message box that it opens; returns the box's text.
    QString clickAndCloseMessage(QPushButton* button) {
        QString shown;
        // The handler is set before the click because the box runs its own event loop inside
        // click(). When click() returns, `shown` already holds the text, or is empty if no box
        // opened.
        onNextModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        button->click();
        return shown;
    }
    // Tries to leave the page; a refusal shows a message box, which is closed and returned.
    QString leaveForPi(bool* left) {
        // Two results come back: `left` says whether the page change went through, and the
        // returned text is the refusal, empty if there was none.
        QString shown;
        onNextModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        *left = sheet_->setCurrentPage(kPiPageIndex);
        return shown;
    }

    fs::path dir_;
    fs::path oldCwd_;
    std::unique_ptr<Sheet> sheet_;
    // Owned by the sheet and valid only as long as sheet_ is.
    SystemPage* page_ = nullptr;
};

TEST_F(SystemPageTest, ShowsItsControlsAndHidesTheSystemInfo) {
    QStringList groups;
    for (QGroupBox* g : page_->findChildren<QGroupBox*>()) {
        // isVisibleTo asks whether the group would show if the page did, so the answer does not
        // depend on the state of the window.
        if (g->isVisibleTo(page_)) groups << g->title();
    }
    for (const char* title : {"版本信息", "串口信息", "网口信息", "IO模块(0-254)/RTU(255)",
                              "连续读间隔时间"})
        EXPECT_TRUE(groups.contains(QString::fromUtf8(title))) << title;
    EXPECT_FALSE(groups.contains("模块信息"));

    QStringList visibleLabels, hiddenLabels;
    bool iconShown = false;
    for (QLabel* l : page_->findChildren<QLabel*>()) {
        (l->isVisibleTo(page_) ? visibleLabels : hiddenLabels) << l->text();
        // The indicator's arrow is a pixmap label as well, so it is left out; otherwise it would
        // pass for the icon.
        if (!l->pixmap().isNull() && l != page_->indicator().picture()) iconShown = true;
    }
    EXPECT_TRUE(iconShown);
    for (const char* t : {"Kestrix 1.5 版", "站  号:", "端  口:", "波特率:", "校  验:", "数据位:",
                          "停止位:", "超  时:", "(毫秒)", "IP地址:", "端口号:", "地址:", "ms",
                          "通讯参数配置"})
        EXPECT_TRUE(visibleLabels.contains(QString::fromUtf8(t))) << t;
    for (const char* t : {"状    态", "错误信息", "版    本 "})
        EXPECT_TRUE(hiddenLabels.contains(QString::fromUtf8(t))) << t;
    EXPECT_TRUE(hiddenLabels.contains("1")) << "the indicator digit";

    for (const char* text : {"通讯", "保存", "另存~", "读", "打开~", "连接"}) {
        QPushButton* b = page_->button(QString::fromUtf8(text));
        ASSERT_NE(b, nullptr) << text;
        EXPECT_TRUE(b->isVisibleTo(page_)) << text;
        EXPECT_EQ(kestrix::testing::spokenName(b), QString::fromUtf8(text));
    }
    // The button exists but stays hidden. SystemInfoRequestAndAnswer clicks it from code.
    ASSERT_NE(page_->button("模块信息"), nullptr);
    EXPECT_FALSE(page_->button("模块信息")->isVisibleTo(page_));
    EXPECT_TRUE(page_->savePathEdit()->isReadOnly());
    EXPECT_TRUE(page_->loadPathEdit()->isReadOnly());
    EXPECT_EQ(page_->addressEdit()->text(), "0");
    EXPECT_EQ(page_->intervalEdit()->text(), "500");
    for (QLineEdit* e : page_->findChildren<QLineEdit*>())
        EXPECT_FALSE(kestrix::testing::spokenName(e).isEmpty());
}

TEST_F(SystemPageTest, FocusMovesInReadingOrder) {
    // The read-only texts (the two paths, the status line) are passed by.
    const QList<QWidget*> expected{page_->addressEdit(),  page_->intervalEdit(),
                                   page_->button("通讯"), page_->button("保存"),
                                   page_->button("另存~"), page_->button("读"),
                                   page_->button("打开~"), page_->recentFilesButton(),
                                   page_->button("连接")};
    // Follows Qt's focus chain as the Tab key would, passing over widgets that do not take Tab
    // focus, are hidden or are disabled. The chain is a ring, so from a widget that qualifies the
    // loop ends at that same widget at the latest.
    auto nextByTab = [this](QWidget* w) {
        do {
            w = w->nextInFocusChain();
        } while (!((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(page_) &&
                   w->isEnabled()));
        return w;
    };
    // Checks neighbouring pairs, so a failure names the widget after which the order breaks. What
    // follows the last widget is left open.
    for (qsizetype i = 1; i < expected.size(); ++i)
        EXPECT_EQ(nextByTab(expected[i - 1]), expected[i]) << "after widget " << i - 1;
}

// `accepted` tells whether the page can be left with `text` in the field. The interval test uses
// the same type.
struct AddressCase {
    const char* text;
    bool accepted;
};

TEST_F(SystemPageTest, AddressIsCheckedZeroTo256AndThePageStaysUntilMended) {
    // 256 is the last value taken. 4294967296 is 2 to the power of 32 and would become 0 if cut to
    // 32 bits, so it shows that the range is checked on the full number.
    const AddressCase cases[] = {{"0", true}, {"254", true}, {"256", true}, {"257", false},
                                 {"4294967296", false}, {"", false}};
    for (const AddressCase& c : cases) {
        // Each round ends on the PI page, whether the text was accepted or mended, so the next one
        // has to come back first.
        ASSERT_TRUE(sheet_->setCurrentPage(0));
        page_->addressEdit()->setText(c.text);
        bool left = false;
        const QString message = leaveForPi(&left);
        EXPECT_EQ(left, c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_TRUE(message.isEmpty()) << c.text;
            EXPECT_EQ(sheet_->linkSettings().moduleAddress, QString(c.text).toInt()) << c.text;
        } else {
            EXPECT_EQ(message, QStringLiteral("请输入 0 到 256 之间的整数。")) << c.text;
            EXPECT_EQ(sheet_->currentPageIndex(), 0) << c.text;
            // A refusal must not lock the page: a valid number lets it be left, and that number is
            // the one that reaches the settings.
            page_->addressEdit()->setText("12");
            ASSERT_TRUE(sheet_->setCurrentPage(kPiPageIndex)) << "mended, the page can be left";
            EXPECT_EQ(sheet_->linkSettings().moduleAddress, 12);
        }
    }
}

TEST_F(SystemPageTest, IntervalReachesTheSettingsWhenThePageIsLeft) {
    page_->intervalEdit()->setText("2000");
    EXPECT_EQ(sheet_->linkSettings().intervalMs, 500) << "not before the page is left";
    ASSERT_TRUE(sheet_->setCurrentPage(kPiPageIndex));
    EXPECT_EQ(sheet_->linkSettings().intervalMs, 2000);
}

// The record holds the interval signed: a larger number is refused, naming the field.
TEST_F(SystemPageTest, IntervalAboveTheSignedRangeIsRefused) {
    // The limit is 2 to the power of 31 minus 1. The next number, 2147483648, would turn negative
    // in a signed 32-bit field, and 3000000000 would still fit an unsigned one, so both show that
    // the signed limit applies.
    const AddressCase cases[] = {{"2147483647", true}, {"2147483648", false},
                                 {"3000000000", false}};
    for (const AddressCase& c : cases) {
        ASSERT_TRUE(sheet_->setCurrentPage(0));
        page_->intervalEdit()->setText(c.text);
        bool left = false;
        const QString message = leaveForPi(&left);
        EXPECT_EQ(left, c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(sheet_->linkSettings().intervalMs, 2147483647);
            continue;
        }
        EXPECT_EQ(message, QStringLiteral("连续读间隔时间: 请输入 0 到 2147483647 之间的整数。"));
        // Puts a valid interval back so that the page can be left and the next case can start.
        page_->intervalEdit()->setText("500");
        ASSERT_TRUE(sheet_->setCurrentPage(kPiPageIndex));
        EXPECT_EQ(sheet_->linkSettings().intervalMs, 500);
    }
}

TEST_F(SystemPageTest, ConnectTakesThePendingKeepAlivePeriod) {
    // 7 differs from the pending 100, so the last check proves that the click copied the value.
    sheet_->linkSettings().keepAlivePeriodMs = 7;
    EXPECT_EQ(page_->pendingKeepAlivePeriod(), 100);
    page_->button("连接")->click();
    EXPECT_EQ(sheet_->linkSettings().keepAlivePeriodMs, 100);
}

TEST_F(SystemPageTest, SaveWithoutAPathUsesTheDefaultName) {
    // Neither a save path nor a parameter file is set, which is when the default name is used. It
    // is relative, so the file lands in dir_ because SetUp made that the working directory.
    page_->button("保存")->click();
    EXPECT_EQ(page_->savePathEdit()->text(), "EKestrixs.par");
    EXPECT_EQ(sheet_->parameterFilePath(), "EKestrixs.par");
    EXPECT_TRUE(fs::exists(dir_ / "EKestrixs.par"));
    EXPECT_EQ(page_->statusText(), QStringLiteral("保存文件成功"));
}

TEST_F(SystemPageTest, FailedSaveAndLoadSayTheirStatus) {
    // A file in a folder that does not exist can be neither written nor read.
    const QString missing = QString::fromStdString((dir_ / "missing" / "x.par").string());
    // The path goes into the sheet, and both buttons take it from there. Each shows it in its own
    // edit field even though the operation fails, and reports the failure twice: in a message box
    // and in the status text.
    sheet_->setParameterFilePath(missing);
    EXPECT_TRUE(clickAndCloseMessage(page_->button("保存")).startsWith(QStringLiteral("错误")));
    EXPECT_EQ(page_->savePathEdit()->text(), missing);
    EXPECT_EQ(page_->statusText(), QStringLiteral("保存文件失败"));
    EXPECT_TRUE(clickAndCloseMessage(page_->button("读")).startsWith(QStringLiteral("错误")));
    EXPECT_EQ(page_->loadPathEdit()->text(), missing);
    EXPECT_EQ(page_->statusText(), QStringLiteral("打开文件失败"));
}

TEST_F(SystemPageTest, ChosenLoadFileIsUsedByReadAndByAnEmptySavePath) {
    const QString chosen = QString::fromStdString((dir_ / "chosen.par").string());
    // Set before the click, since the file dialog opens and closes within it.
    chooseInNextFileDialog(chosen);
    page_->button("打开~")->click();
    EXPECT_EQ(page_->loadPathEdit()->text(), chosen);
    EXPECT_EQ(sheet_->parameterFilePath(), chosen);
    EXPECT_TRUE(page_->savePathEdit()->text().isEmpty()) << "nothing is loaded or saved yet";

    // With an empty save path the button falls back on the sheet's parameter file, here the one
    // chosen for loading. The file does not exist until this save creates it, so the read further
    // down depends on this step.
    page_->button("保存")->click();
    EXPECT_EQ(page_->savePathEdit()->text(), chosen) << "the save path shows the chosen file";
    EXPECT_EQ(sheet_->parameterFilePath(), chosen);

    EXPECT_EQ(page_->statusText(), QStringLiteral("保存文件成功"));

    // "读" reads the chosen file: what the PI page holds now comes back from it.
    auto* pi = qobject_cast<kestrix::pages::ModulePage*>(
        kestrix::testing::built(*sheet_, sheet_->pageByCode(kl::PageCode::Pi)));
    ASSERT_NE(pi, nullptr);
    // Changed in memory after the save, so the 0 expected at the end can only come from reading
    // the file.
    pi->block()[0] = 99;
    page_->button("读")->click();
    EXPECT_EQ(sheet_->parameterFilePath(), chosen);
    EXPECT_EQ(page_->loadPathEdit()->text(), chosen);
    EXPECT_EQ(page_->statusText(), QStringLiteral("打开文件成功"));
    EXPECT_EQ(pi->block()[0], 0) << "the block as it was saved";
}

TEST_F(SystemPageTest, SaveAsTakesTheChosenPath) {
    const QString chosen = QString::fromStdString((dir_ / "saved.par").string());
    const QString statusBefore = page_->statusText();
    chooseInNextFileDialog(chosen);
    page_->button("另存~")->click();
    EXPECT_EQ(page_->savePathEdit()->text(), chosen);
    EXPECT_EQ(sheet_->parameterFilePath(), chosen);
    EXPECT_TRUE(fs::exists(dir_ / "saved.par"));
    EXPECT_EQ(page_->statusText(), statusBefore) << "另存~ shows no status text";
}

TEST_F(SystemPageTest, CancellingSaveAsSaysSoAndCancellingOpenSaysNothing) {
    // One click opens the file dialog and then the message box. This handler answers the first and
    // the one set in clickAndCloseMessage the second, so both have to be waiting before the click.
    onNextModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_EQ(clickAndCloseMessage(page_->button("另存~")), QStringLiteral("文件无法打开"));
    EXPECT_TRUE(page_->savePathEdit()->text().isEmpty());

    onNextModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    page_->button("打开~")->click();
    EXPECT_TRUE(page_->loadPathEdit()->text().isEmpty());
    EXPECT_TRUE(sheet_->parameterFilePath().isEmpty());
    // Unlike cancelling a save, cancelling an open leaves no box behind, and the parameter file
    // stays unset.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no message after the cancel";
}

TEST_F(SystemPageTest, SystemInfoRequestAndAnswer) {
    sheet_->linkSettings().station = 5;
    page_->addressEdit()->setText("255");
    // This request is made without leaving the page, so the click itself must carry the address
    // from the edit field into the settings.
    page_->button("模块信息")->click();
    EXPECT_EQ(sheet_->linkSettings().moduleAddress, 255);
    const auto& r = page_->lastRequest().bytes;
    ASSERT_EQ(r.size(), 10u);
    // Station 5 is the first byte and address 255 the third. The comparison stops after eight
    // bytes; the last two of the ten are the CRC, which answerIsSound checks.
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + 8),
              (std::vector<std::uint8_t>{5, 137, 255, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(kl::answerIsSound(r));
    EXPECT_EQ(page_->lastRequest().expectedAnswerLength, 22);
    EXPECT_EQ(page_->statusText(), QStringLiteral("正在读控制器信息......"));

    // Twenty bytes before the CRC: one 16-bit value at 8, another at 10 and eight bytes of text
    // from 12 to 19. The two CRC bytes make up the 22 that the request expects.
    std::vector<std::uint8_t> answer(20, 0);
    kl::putU16le(answer, 8, 65535);
    kl::putU16le(answer, 10, 3);
    // The text ends at the zero byte. The two letters after it fill the eight-byte field and must
    // not appear in the version label.
    const char version[] = "V1.50\0xx";
    std::copy(version, version + 8, answer.begin() + 12);
    kl::appendCrc(answer);
    QLabel* status = nullptr;
    QLabel* error = nullptr;
    QLabel* shownVersion = nullptr;
    for (QLabel* l : page_->findChildren<QLabel*>()) {
        if (l->accessibleName() == "状态") status = l;
        if (l->accessibleName() == "错误信息") error = l;
        if (l->accessibleName() == "版本") shownVersion = l;
    }
    ASSERT_TRUE(status && error && shownVersion);

    // One byte short of a whole answer. The message still reaches the status line, but the three
    // labels stay as they were.
    page_->onAnswer({answer.begin(), answer.begin() + 21}, 21, QStringLiteral("超时"));
    EXPECT_EQ(page_->statusText(), QStringLiteral("超时"));
    EXPECT_TRUE(status->text().isEmpty()) << "21 bytes are not taken";

    // With the full 22 bytes the labels are filled. The message is shown as passed in and does not
    // decide whether the values are taken.
    page_->onAnswer(answer, 22, QStringLiteral("CRC 校验错误"));
    EXPECT_EQ(page_->statusText(), QStringLiteral("CRC 校验错误"));
    EXPECT_EQ(status->text(), "65535");
    EXPECT_EQ(error->text(), "3");
    EXPECT_EQ(shownVersion->text(), "V1.50");
}

// The link settings dialog.

void showOnSystemPage(SystemPage* page) {
    using F = kl::DisplayField;
    // Fills the display fields of the page and leaves the sheet's link settings alone. The dialog
    // takes its opening values from these fields, so tests can give it values that were never
    // applied or saved.
    page->setDisplayField(F::Station, "3");
    page->setDisplayField(F::Port, "COM2");
    page->setDisplayField(F::BaudRate, "19200");
    page->setDisplayField(F::Timeout, "2000");
    page->setDisplayField(F::IpAddress, "10.0.0.5");
    page->setDisplayField(F::TcpPort, "502");
}

TEST_F(SystemPageTest, DialogOpensWithTheSystemPageValues) {
    showOnSystemPage(page_);
    // Created directly instead of through the button, so no modal loop runs and the fields can be
    // read at once.
    LinkSettingsDialog dialog(page_, page_);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("通讯设置"));
    EXPECT_EQ(dialog.stationEdit()->text(), "3");
    EXPECT_EQ(dialog.comPortEdit()->text(), "2");
    // The device is one lower than the COM number: COM2 is ttyS1, and 7 typed below gives ttyS6.
    // The label follows the edit field without a confirm.
    EXPECT_EQ(dialog.serialDeviceLabel()->text(), "/dev/ttyS1");
    EXPECT_EQ(dialog.baudRateEdit()->text(), "19200");
    EXPECT_EQ(dialog.timeoutEdit()->text(), "2000");
    EXPECT_EQ(dialog.ipAddressEdit()->getAddress(), (std::array<int, 4>{10, 0, 0, 5}));
    EXPECT_EQ(dialog.tcpPortEdit()->text(), "502");
    EXPECT_FALSE(dialog.networkBox()->isChecked()) << "opens with the link in use: serial";
    EXPECT_EQ(dialog.valueEdit()->text(), "100");
    EXPECT_FALSE(dialog.advancedGroup()->isEnabled());
    EXPECT_FALSE(dialog.passwordEdit()->isEnabled());
    EXPECT_FALSE(dialog.valueEdit()->isEnabled());
    EXPECT_EQ(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
    dialog.comPortEdit()->setText("7");
    EXPECT_EQ(dialog.serialDeviceLabel()->text(), "/dev/ttyS6");

    // Every caption of the dialog, to the character.
    QStringList captions;
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
        // The device name depends on the port number and the dots only separate the address
        // fields, so neither counts as a caption.
        if (l != dialog.serialDeviceLabel() && l->text() != ".") captions << l->text();
    }
    for (QGroupBox* g : dialog.findChildren<QGroupBox*>()) {
        if (!g->title().isEmpty()) captions << g->title();
    }
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) captions << b->text();
    // findChildren returns widgets in tree order, not reading order, so both lists are sorted. A
    // missing, extra or doubled caption still makes them differ.
    captions.sort();
    QStringList expected{"站  号", "串  口",     "波特率", "超  时", "毫秒",   "IP地址",
                         "端  口", "选中为网口", "选  项", "高级选项", "输入密码:", "数    值:",
                         "确定",   "取消",     "设  备"};
    expected.sort();
    EXPECT_EQ(captions, expected);
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w)) {
            EXPECT_FALSE(kestrix::testing::spokenName(w).isEmpty()) << w->metaObject()->className();
        }
    }
}

TEST_F(SystemPageTest, DialogWithEmptyFieldsOpensWithZeroStationAndPort) {
    // The page's fields have not been filled by the test, so this shows what stands in for them.
    // The COM port must not fall to 0 as station and TCP port do, because confirming refuses COM0.
    LinkSettingsDialog dialog(page_, page_);
    EXPECT_EQ(dialog.stationEdit()->text(), "0");
    EXPECT_EQ(dialog.tcpPortEdit()->text(), "0");
    EXPECT_EQ(dialog.timeoutEdit()->text(), "5000") << "the time-out of the settings";
    EXPECT_EQ(dialog.comPortEdit()->text(), "1") << "COM1 of the settings, never COM0";
    EXPECT_EQ(dialog.baudRateEdit()->text(), "9600");
}

TEST_F(SystemPageTest, ConfirmedDialogRewritesTheSettingsFile) {
    showOnSystemPage(page_);
    // Set away from 100 so that the check after the click proves that confirming stores the
    // dialog's value.
    page_->setPendingKeepAlivePeriod(5);
    // Only the link type and the address are changed in the dialog. The station, COM port, baud
    // rate, time-out and TCP port expected in the file are those shown on the page.
    onNextModal<LinkSettingsDialog>([](LinkSettingsDialog* d) {
        d->networkBox()->setChecked(true);
        d->ipAddressEdit()->setAddress({192, 168, 1, 20});
        // accept() is virtual, so the dialog's own checks and saving run through the base pointer
        // too.
        static_cast<QDialog*>(d)->accept();
    });
    page_->button("通讯")->click();
    EXPECT_EQ(page_->pendingKeepAlivePeriod(), 100);
    // Loaded into a fresh record, so the checks below see the file and not the settings in memory.
    kl::LinkSettings saved;
    ASSERT_EQ(kl::loadLinkSettings(saved, dir_), kl::SettingsLoad::Loaded);
    EXPECT_EQ(saved.useTcp, 1);
    EXPECT_EQ(saved.station, 3);
    EXPECT_EQ(saved.comPort, 2);
    EXPECT_EQ(saved.baudRate, 19200);
    EXPECT_EQ(saved.timeoutMs, 2000);
    EXPECT_EQ(saved.ipAddress(), "192.168.1.20");
    EXPECT_EQ(saved.tcpPort, 502);
    EXPECT_EQ(page_->displayField(kl::DisplayField::IpAddress), "192.168.1.20");
}

// On TCP the dialog opens with "选中为网口" ticked and the time-out of the settings: confirmed
// unchanged, the link stays TCP; only clearing the box switches to serial.
TEST_F(SystemPageTest, DialogOpensWithTheLinkInUseAndConfirmedUnchangedKeepsIt) {
    sheet_->applyLinkSettings(1, 1, 1, 9600, 1000, "10.0.0.5", 502);
    LinkSettingsDialog dialog(page_, page_);
    EXPECT_TRUE(dialog.networkBox()->isChecked());
    EXPECT_EQ(dialog.timeoutEdit()->text(), "1000");
    EXPECT_EQ(page_->displayField(kl::DisplayField::Timeout), "1000");
    dialog.baudRateEdit()->setText("9600");  // the TCP link shows no baud rate
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(sheet_->linkSettings().useTcp, 1);
    EXPECT_EQ(sheet_->linkSettings().timeoutMs, 1000);

    // A second dialog, opened after the first was confirmed. Clearing the box is the only change
    // made, so the switch to serial comes from it alone.
    LinkSettingsDialog serial(page_, page_);
    serial.networkBox()->setChecked(false);
    serial.accept();
    EXPECT_EQ(sheet_->linkSettings().useTcp, 0);
}

// An octet above 255 can be neither typed nor confirmed.
TEST_F(SystemPageTest, IpAddressFieldsTakeZeroTo255) {
    LinkSettingsDialog dialog(page_, page_);
    QLineEdit* first = dialog.ipAddressEdit()->field(0);
    first->clear();
    first->setFocus();
    // Real key events pass through the field's input check, which setText would bypass. The third
    // 9 would make 999 and is dropped, leaving 99; in the same way 256 stops at 25, while 255 goes
    // in whole.
    QTest::keyClicks(first, "999");
    EXPECT_EQ(first->text(), "99");
    first->clear();
    QTest::keyClicks(first, "256");
    EXPECT_EQ(first->text(), "25");
    first->clear();
    QTest::keyClicks(first, "255");
    EXPECT_EQ(first->text(), "255");
}

struct BadEntry {
    const char* name;
    // Picks the field to spoil. It takes either an accessor of the dialog or a lambda, the latter
    // for the address octets, which sit one level deeper.
    std::function<QLineEdit*(const LinkSettingsDialog*)> edit;
    const char* text;
    const char* message;
};

TEST_F(SystemPageTest, DialogRefusesNonNumbersAndStaysOpen) {
    // The numbers lie just past what each field can hold: 70000 is over the 65535 of 16 bits, and
    // 3000000000 is over the signed 32-bit limit though it would fit unsigned. Each message begins
    // with the name of the field, so the text also shows which check refused.
    const BadEntry cases[] = {
        {"empty time-out", &LinkSettingsDialog::timeoutEdit, "", "超时: 请输入一个整数。"},
        {"port text", &LinkSettingsDialog::tcpPortEdit, "50x", "端口: 请输入 0 到 65535 之间的整数。"},
        {"port beyond 16 bits", &LinkSettingsDialog::tcpPortEdit, "70000",
         "端口: 请输入 0 到 65535 之间的整数。"},
        {"station beyond 32 bits", &LinkSettingsDialog::stationEdit, "99999999999",
         "站号: 请输入一个整数。"},
        {"empty baud rate", &LinkSettingsDialog::baudRateEdit, "",
         "波特率: 请输入 0 到 2147483647 之间的整数。"},
        {"baud rate beyond signed 32 bits", &LinkSettingsDialog::baudRateEdit, "3000000000",
         "波特率: 请输入 0 到 2147483647 之间的整数。"},
        {"COM0", &LinkSettingsDialog::comPortEdit, "0", "串口: 请输入 1 到 2147483647 之间的整数。"},
        {"octet above 255",
         [](const LinkSettingsDialog* d) { return d->ipAddressEdit()->field(1); }, "300",
         "IP地址: 请输入 0 到 255 之间的整数。"},
    };
    for (const BadEntry& c : cases) {
        // Page fields and dialog are new for each case, so exactly one entry is wrong and the
        // message can come from no other.
        showOnSystemPage(page_);
        LinkSettingsDialog dialog(page_, page_);
        // Shown first, as a dialog that was never visible could not prove that it stayed open.
        dialog.show();
        // setText goes past the check on typing, so the 300 really stands in the octet and the
        // check on confirming has to catch it.
        c.edit(&dialog)->setText(c.text);
        QString shown;
        onNextModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        dialog.accept();
        EXPECT_EQ(shown, QString::fromUtf8(c.message)) << c.name;
        EXPECT_TRUE(dialog.isVisible()) << c.name << ": the dialog stays open";
        // SetUp writes no settings file, so its absence proves that the refused confirm saved
        // nothing, in this case or an earlier one.
        EXPECT_FALSE(fs::exists(dir_ / kl::kLinkSettingsFileName)) << c.name << ": nothing saved";
        EXPECT_EQ(page_->pendingKeepAlivePeriod(), 100);
    }
}

TEST_F(SystemPageTest, CancelChangesNothing) {
    showOnSystemPage(page_);
    onNextModal<LinkSettingsDialog>([](LinkSettingsDialog* d) {
        // Changed before the reject, so a value that leaked out would show as 9 on the page or as
        // a settings file in the folder.
        d->stationEdit()->setText("9");
        d->reject();
    });
    page_->button("通讯")->click();
    EXPECT_EQ(page_->displayField(kl::DisplayField::Station), "3");
    EXPECT_FALSE(fs::exists(dir_ / kl::kLinkSettingsFileName));
}

}  // namespace
