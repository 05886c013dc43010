// The English user interface (kestrix --lang en): every page, the link settings dialog, the
// traffic monitor and a message box show no Chinese character; file names and contents stay
// the same in either language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "accessible_name.h"
#include "app/language.h"
#include "app/sheet.h"
#include "app/traffic_monitor.h"
#include "link/link_settings.h"
#include "modal_helper.h"
#include "pages/link_settings_dialog.h"
#include "pages/system_page.h"

using kestrix::app::Language;
using kestrix::app::Sheet;
namespace fs = std::filesystem;

namespace {

// Gathers the texts of a widget tree and keeps those with a character in the CJK ranges, so a
// failing test prints the offending strings themselves. The fixture installs English before a test
// builds its windows and puts Chinese back afterwards. Two tests scan live windows this way. The
// last one switches the language itself, saves from one sheet per language into separate
// directories, then compares file names and bytes.
bool hasCjk(const QString& s) {
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        // Punctuation counts too: a full-width colon, U+FF1A, falls in 0xFF00–0xFFEF and is
        // reported although it is no ideograph.
        if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
            (u >= 0xFF00 && u <= 0xFFEF) || (u >= 0x3000 && u <= 0x303F))
            return true;
    }
    return false;
}

// Every text that `window` shows or a screen reader reads out, with CJK characters.
QStringList chineseTexts(QWidget* window) {
    QStringList texts{window->windowTitle()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Asks whether the widget would show if `window` were shown, so widgets on a hidden page
        // are skipped; a caller has to bring up each page before scanning it.
        if (!w->isVisibleTo(window)) continue;
        texts << w->toolTip() << kestrix::testing::spokenName(w);
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
        if (auto* e = qobject_cast<QLineEdit*>(w)) texts << e->text() << e->placeholderText();
        // Takes the whole list, as entries that are not selected still appear once it is opened.
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
    }
    QStringList chinese;
    for (const QString& t : texts)
        if (hasCjk(t)) chinese << t;
    // One string can arrive several times, for instance from two widgets with the same tooltip.
    chinese.removeDuplicates();
    return chinese;
}

class EnglishTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/kestrix-english-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        QString error;
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(kestrix::app::installTranslations(Language::English, &error))
            << error.toStdString();
    }
    void TearDown() override {
        kestrix::testing::cancelPendingModals();
        kestrix::app::installTranslations(Language::Chinese);
        // Each sheet is a local of its test body, so it is destroyed before its directory goes.
        fs::remove_all(dir_);
    }
    std::unique_ptr<Sheet> makeSheet(const fs::path& dir) {
        auto sheet = std::make_unique<Sheet>(Sheet::Options{dir, {QStringLiteral("kestrix")}});
        sheet->show();
        return sheet;
    }
    fs::path dir_;
};

TEST_F(EnglishTest, NoPageShowsAChineseText) {
    auto sheet = makeSheet(dir_);
    for (int i = 0; i < sheet->pageCount(); ++i) {
        ASSERT_TRUE(sheet->setCurrentPage(i));
        const QStringList chinese = chineseTexts(sheet.get());
        EXPECT_TRUE(chinese.isEmpty()) << "page " << i << ": " << chinese.join(" | ").toStdString();
    }
}

TEST_F(EnglishTest, TheDialogsTheMonitorAndMessagesAreEnglish) {
    auto sheet = makeSheet(dir_);
    // Declared after the sheet that is its parent, so it is destroyed first and the sheet never
    // deletes a stack object.
    kestrix::pages::LinkSettingsDialog dialog(sheet->systemPage(), sheet.get());
    dialog.show();
    EXPECT_TRUE(chineseTexts(&dialog).isEmpty()) << chineseTexts(&dialog).join(" | ").toStdString();

    if (QWidget* monitor = sheet->trafficMonitor()) {
        monitor->show();
        EXPECT_TRUE(chineseTexts(monitor).isEmpty())
            << chineseTexts(monitor).join(" | ").toStdString();
        monitor->hide();
    }

    // A refused address: the message and its buttons.
    sheet->systemPage()->addressEdit()->setText(QStringLiteral("300"));
    // Stays non-empty if no box opens, which makes the final check fail instead of passing unseen.
    QStringList chinese{QStringLiteral("(no message)")};
    // Registered before the page change, since a modal box holds up that call until it is
    // answered.
    kestrix::testing::onNextModal<QMessageBox>([&](QMessageBox* box) {
        chinese = chineseTexts(box);
        box->accept();
    });
    EXPECT_FALSE(sheet->setCurrentPage(3));
    EXPECT_TRUE(chinese.isEmpty()) << chinese.join(" | ").toStdString();
}

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(EnglishTest, FileNamesAndContentsDoNotChangeWithTheLanguage) {
    // Keyed by file name, so the unspecified order of directory iteration cannot affect the
    // comparison.
    std::map<std::string, std::string> written[2];
    const Language languages[] = {Language::Chinese, Language::English};
    for (int l = 0; l < 2; ++l) {
        kestrix::app::installTranslations(languages[l]);
        const fs::path dir = dir_ / std::to_string(l);
        fs::create_directory(dir);
        auto sheet = makeSheet(dir);
        sheet->applyLinkSettings(0, 7, 2, 19200, 2500, QStringLiteral("10.0.0.5"), 502);
        ASSERT_TRUE(sheet->saveParameterFile());
        for (const auto& entry : fs::directory_iterator(dir))
            written[l][entry.path().filename().string()] = bytesOf(entry.path());
    }
    EXPECT_EQ(written[0], written[1]);
    // Two empty maps would also compare equal; these counts prove that the files were written.
    EXPECT_EQ(written[1].count(kestrix::link::kLinkSettingsFileName), 1u);
    EXPECT_EQ(written[1].count("EKestrixs.par"), 1u);
}

}  // namespace
