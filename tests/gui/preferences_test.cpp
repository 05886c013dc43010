// What the tool remembers between runs, in a real INI file: the window's place, the last page,
// the last parameter-file folder and the recent files; a corrupt or unwritable file is passed
// over with a message on the status line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <filesystem>
#include <cstring>
#include <fstream>

#include "app/sheet.h"
#include "modal_helper.h"
#include "pages/preferences.h"
#include "pages/system_page.h"

using kestrix::app::Sheet;
using kestrix::testing::onNextModal;
namespace fs = std::filesystem;

namespace {

// Runs the sheet on a preferences file on disk and checks what a later sheet takes from that file.
// Each test gets its own temporary folder with a "site" folder in it, and makeSheet opens a sheet
// on the INI path it is given. A second run is played by destroying one sheet and building another
// on the same path. Dialogs are answered by a handler that onNextModal registers before the click
// that opens them, and TearDown cancels handlers still pending.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-prefs-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        fs::create_directory(dir_ / "site");
    }
    void TearDown() override {
        kestrix::testing::cancelPendingModals();
        fs::remove_all(dir_);
    }
    std::unique_ptr<Sheet> makeSheet(const fs::path& file) {
        auto sheet = std::make_unique<Sheet>(
            Sheet::Options{dir_, {QStringLiteral("kestrix")}, {}, QString::fromStdString(file)});
        sheet->show();
        return sheet;
    }
    QString path(const fs::path& p) const { return QString::fromStdString((dir_ / p).string()); }
    fs::path dir_;
};

TEST_F(PreferencesTest, TheNextRunOpensWhereTheLastOneEnded) {
    // SetUp does not create "config", so finding the file later also shows that its folder was
    // made.
    const fs::path ini = dir_ / "config" / "kestrix.ini";
    const QRect place(40, 50, 1100, 760);
    {
        // The enclosing block is the first run: the sheet is gone at its end, before the second
        // one reads the file.
        auto sheet = makeSheet(ini);
        sheet->setGeometry(place);
        onNextModal<QFileDialog>([&](QFileDialog* d) {
            d->setDirectory(path("site"));
            // Typed without an extension; the file saved is north.par.
            d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("north"));
            // QFileDialog's accept is protected while QDialog's is public, hence the cast. The
            // call is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(d)->accept();
        });
        sheet->systemPage()->button(QStringLiteral("另存~"))->click();
        ASSERT_TRUE(fs::exists(dir_ / "site" / "north.par"));
        ASSERT_TRUE(sheet->setCurrentPage(5));
        sheet->close();
    }
    EXPECT_TRUE(fs::exists(ini));

    auto sheet = makeSheet(ini);
    EXPECT_EQ(sheet->geometry().size(), place.size());
    EXPECT_EQ(sheet->currentPageIndex(), 5);
    EXPECT_TRUE(sheet->systemPage()->statusText().isEmpty()) << sheet->systemPage()->statusText().toStdString();
    // The file dialog opens in the folder used last.
    QString opensIn;
    onNextModal<QFileDialog>([&](QFileDialog* d) {
        opensIn = d->directory().absolutePath();
        // Cancelled, so this opening adds nothing to the recent files, which must hold one entry
        // below.
        d->reject();
    });
    sheet->systemPage()->button(QStringLiteral("打开~"))->click();
    EXPECT_EQ(opensIn, path("site"));

    // "最近文件" lists the file saved; choosing it is what "打开~" does.
    QMenu* recent = sheet->systemPage()->recentFilesButton()->menu();
    ASSERT_NE(recent, nullptr);
    // The menu is not popped up here, so the signal that comes before showing it is sent by hand.
    Q_EMIT recent->aboutToShow();
    ASSERT_EQ(recent->actions().size(), 1);
    EXPECT_EQ(recent->actions().first()->text(), path("site/north.par"));
    recent->actions().first()->trigger();
    EXPECT_EQ(sheet->systemPage()->loadPathEdit()->text(), path("site/north.par"));
    EXPECT_EQ(sheet->parameterFilePath(), path("site/north.par"));
}

TEST_F(PreferencesTest, RecentFilesAreNewestFirstEachOnceAndBounded) {
    kestrix::pages::Preferences kept(path("kestrix.ini"));
    for (int i = 0; i < 12; ++i) kept.addRecentFile(QStringLiteral("/f%1.par").arg(i));
    // Already in the list, behind f11 and f10: it must move to the front, not appear twice, which
    // leaves f11 second.
    kept.addRecentFile(QStringLiteral("/f9.par"));
    // A second object on the same path, so the list comes from what was stored and not from
    // `kept`.
    const QStringList files = kestrix::pages::Preferences(path("kestrix.ini")).recentFiles();
    ASSERT_EQ(files.size(), kestrix::pages::Preferences::kRecentFileCount);
    EXPECT_EQ(files.first(), QStringLiteral("/f9.par"));
    EXPECT_EQ(files.count(QStringLiteral("/f9.par")), 1);
    EXPECT_EQ(files.at(1), QStringLiteral("/f11.par"));
}

struct BadFileCase {
    const char* name;
    const char* content;   // written to kestrix.ini; null: the folder is a plain file
    const char* message;   // the status line's text, before the file's path
};

constexpr BadFileCase kBadFiles[] = {
    {"section never closed", "[sheet\nlastPage=3\n", "配置文件有误, 已忽略: "},
    {"binary garbage", "\x01\x02\xff\xfe\n[places\x01\xff\n", "配置文件有误, 已忽略: "},
    {"folder is a file", nullptr, "配置文件无法写入: "},
};

TEST_F(PreferencesTest, ACorruptOrUnwritableFileIsPassedOverWithAMessage) {
    for (const BadFileCase& c : kBadFiles) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        fs::path ini = folder / "kestrix.ini";
        if (c.content) {
            fs::create_directory(folder);
            // The + 1 writes the terminating zero too, so each of these files ends in a NUL byte.
            std::ofstream(ini, std::ios::binary).write(c.content, std::strlen(c.content) + 1);
        } else {
            // A plain file takes the folder's name, so kestrix.ini cannot be created beneath it.
            std::ofstream(folder) << "not a folder";
        }
        {
            auto sheet = makeSheet(ini);
            // The first case does contain lastPage=3; page 0 shows that not even the readable part
            // of a bad file is used.
            EXPECT_EQ(sheet->currentPageIndex(), 0) << "nothing taken from the file";
            // A page switch writes the file.
            ASSERT_TRUE(sheet->setCurrentPage(2));
            EXPECT_EQ(sheet->systemPage()->statusText(),
                      QString::fromUtf8(c.message) + QString::fromStdString(ini.string()));
        }
        // Only where the folder is real could the page switch store anything to read back.
        if (c.content) {
            // Written anew: the next run reads it without a word.
            auto sheet = makeSheet(ini);
            EXPECT_EQ(sheet->currentPageIndex(), 2);
            EXPECT_TRUE(sheet->systemPage()->statusText().isEmpty());
        }
    }
}

}  // namespace
