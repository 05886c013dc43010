// Qt's own texts in the language the program starts with (here: as gui_main sets it up, the
// way main does).
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/language.h"

namespace {

struct ButtonCase {
    QMessageBox::StandardButton button;
    const char* text;
};

constexpr ButtonCase kMessageBoxButtons[] = {
    {QMessageBox::Ok, "确定"},     {QMessageBox::Cancel, "取消"},
    {QMessageBox::Yes, "是(&Y)"},  {QMessageBox::No, "否(&N)"},
    {QMessageBox::Save, "保存"},   {QMessageBox::Close, "关闭"},
};

TEST(QtTranslation, MessageBoxButtonsAreChinese) {
    QMessageBox box;
    for (const ButtonCase& c : kMessageBoxButtons) box.addButton(c.button);
    box.show();
    for (const ButtonCase& c : kMessageBoxButtons) {
        ASSERT_NE(box.button(c.button), nullptr);
        EXPECT_EQ(box.button(c.button)->text(), QString::fromUtf8(c.text));
    }
}

struct FileDialogCase {
    QFileDialog::AcceptMode mode;
    const char* title;
    const char* accept;
};

constexpr FileDialogCase kFileDialogs[] = {
    {QFileDialog::AcceptOpen, "打开", "打开(&O)"},
    {QFileDialog::AcceptSave, "另存为", "保存(&S)"},
};

TEST(QtTranslation, FileDialogButtonsAreChinese) {
    for (const FileDialogCase& c : kFileDialogs) {
        SCOPED_TRACE(c.accept);
        // Qt's own dialog, as offscreen (and on a desktop without a portal) the program gets.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(c.mode);
        dialog.show();
        auto* box = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        QStringList texts;
        for (QAbstractButton* b : box->buttons()) texts << b->text();
        texts.sort();
        QStringList expected{QString::fromUtf8(c.accept), QStringLiteral("取消")};
        expected.sort();
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.title));
    }
}

}  // namespace
