/*
 * Shows the link settings in force and lets the user set the module address and read interval,
 * configure and reopen the link, and save or load a parameter file. The page owns no link or file
 * itself: its handlers collect what the edits hold, pass it to the PageHost and show the outcome
 * on the status line. Address and interval enter the host's settings record when the page is left,
 * the address also just before a system information request. Answers to that request come back
 * through onAnswer, which keeps the block and fills the information labels.
 */
#include "pages/system_page.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <limits>

#include "blocks/field_text.h"
#include "blocks/parameter_file.h"
#include "link/bytes.h"
#include "pages/accessibility.h"
#include "pages/digits_validator.h"
#include "pages/link_settings_dialog.h"
#include "pages/plain_label.h"
#include "pages/png_resource.h"
#include "pages/preferences.h"

namespace kestrix::pages {

namespace {

using link::DisplayField;

// The label is stored untranslated, since QT_TRANSLATE_NOOP only marks it for translation; the
// constructor and nameOf translate it when the page is made.
struct DisplaySpec {
    DisplayField field;
    const char* label;
};

// The order here is the order of the rows in the group.
constexpr DisplaySpec kSerialFields[] = {
    {DisplayField::Station, QT_TRANSLATE_NOOP("kestrix", "站  号:")},  {DisplayField::Port, QT_TRANSLATE_NOOP("kestrix", "端  口:")},
    {DisplayField::BaudRate, QT_TRANSLATE_NOOP("kestrix", "波特率:")}, {DisplayField::Parity, QT_TRANSLATE_NOOP("kestrix", "校  验:")},
    {DisplayField::DataBits, QT_TRANSLATE_NOOP("kestrix", "数据位:")}, {DisplayField::StopBits, QT_TRANSLATE_NOOP("kestrix", "停止位:")},
};
constexpr DisplaySpec kNetworkFields[] = {
    {DisplayField::IpAddress, QT_TRANSLATE_NOOP("kestrix", "IP地址:")},
    {DisplayField::TcpPort, QT_TRANSLATE_NOOP("kestrix", "端口号:")},
};

// A label's text without its colon and the blanks that pad Chinese captions, as a name for
// assistive tools ("站  号:" -> "站号", "Station no.:" -> "Station no.").
QString nameOf(const char* label) {
    // For "站  号:" the colon goes first; at the first blank `name` ends in 站 and the next character
    // that is not blank is 号, so both blanks are skipped and "站号" results.
    QString s = QCoreApplication::translate("kestrix", label);
    s.remove(QLatin1Char(':'));
    // The basic block of Chinese characters. Blanks beside other characters are kept, so "Station
    // no." stays two words.
    const auto isHan = [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; };
    QString name;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char(' ') && !name.isEmpty() && isHan(name.back())) {
            qsizetype next = i;
            while (next < s.size() && s[next] == QLatin1Char(' ')) ++next;
            if (next < s.size() && isHan(s[next])) {
                // The loop's own ++i then lands on the character behind the blanks.
                i = next - 1;  // blanks between two Chinese characters are padding
                continue;
            }
        }
        name += s[i];
    }
    // A blank at the very end has no Chinese character behind it and is copied by the loop; it
    // goes here, as in "版    本 ", which becomes "版本".
    return name.trimmed();
}

// `minimumWidth`: room for the longest value, an IP address (measured once by the page: each
// measuring costs about as much as making the label).
QLabel* sunkenLabel(QWidget* parent, const QString& name, int minimumWidth) {
    // Must stay a ValueLabel although it is handed out as a QLabel: setDisplayField casts it back
    // to call setValue.
    auto* value = new ValueLabel(name, parent);
    value->setFrameShape(QFrame::Panel);
    value->setFrameShadow(QFrame::Sunken);
    value->setMinimumWidth(minimumWidth);
    return value;
}

// The note in the group of the link in use; hidden in the other group.
QLabel* inUseMark(QWidget* group) {
    auto* mark = new PlainLabel(QCoreApplication::translate("SystemPage", "● 当前使用"), group);
    // Set off by colour, not weight: a bold face would be one more font (with its fallbacks)
    // loaded at every start for this one short label.
    QPalette palette = mark->palette();
    // The highlight colour follows the user's palette; darker(140) divides its brightness by 1.4,
    // so that it reads better as text than as a background.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight).darker(140));
    mark->setPalette(palette);
    // Its row stays when it is hidden: the group keeps its height whichever link is in use,
    // and the window is sized for it before the link is known.
    QSizePolicy policy = mark->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    mark->setSizePolicy(policy);
    // Hidden in both groups until showLinkInUse says which link is used.
    mark->hide();
    return mark;
}

// The address and interval edits take digits only, as a numbers-only edit does.
QLineEdit* numberEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setAlignment(Qt::AlignCenter);
    edit->setValidator(new DigitsValidator(edit));
    edit->setAccessibleName(name);
    return edit;
}

// Reads an edit as an unsigned 32-bit number, the way the page's validation does.
bool readUnsigned(const QLineEdit* edit, std::uint32_t& value) {
    // Parsed as 64 bits so that 4294967296 is seen to be too large instead of wrapping to 0. Empty
    // text fails too, and on failure `value` is left as it was.
    bool ok = false;
    const qulonglong v = edit->text().trimmed().toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

// The widgets are made here rather than on first showing, so setDisplayField, initializePage and
// leaving can use them from the start.
SystemPage::SystemPage(PageHost* host, QWidget* parent)
    : SheetPage(link::PageCode::System, QCoreApplication::translate("kestrix", "系统信息"), host, parent),
      indicator_(this) {
    const int valueWidth = fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255"));
    // These layouts have no parent until `root` takes them in at the end; that is why each widget
    // is given its parent explicitly when it is made.
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    // Left: what the program is and the link settings in force.
    auto* versionBox = new QGroupBox(QCoreApplication::translate("kestrix", "版本信息"), this);
    auto* versionRow = new QHBoxLayout(versionBox);
    auto* icon = new QLabel(versionBox);
    icon->setPixmap(QIcon(pngResource(QStringLiteral(":/kestrix/kestrix.png"))).pixmap(32, 32));
    icon->setAccessibleName(QStringLiteral("Kestrix"));
    versionRow->addWidget(icon);
    versionRow->addWidget(new PlainLabel(QCoreApplication::translate("kestrix", "Kestrix 1.5 版"), versionBox), 1);
    left->addWidget(versionBox);

    auto* serialBox = new QGroupBox(QCoreApplication::translate("kestrix", "串口信息"), this);
    auto* serialGrid = new QGridLayout(serialBox);
    serialInUse_ = inUseMark(serialBox);
    serialGrid->addWidget(serialInUse_, 0, 0, 1, 3);
    // Row 0 belongs to the in-use mark, which spans the columns.
    int row = 1;
    for (const DisplaySpec& d : kSerialFields) {
        serialGrid->addWidget(new PlainLabel(QCoreApplication::translate("kestrix", d.label), serialBox), row, 0);
        QLabel* value = sunkenLabel(serialBox, nameOf(d.label), valueWidth);
        serialGrid->addWidget(value, row, 1);
        // Indexed by the enum's value. setDisplayField and displayField use the entry without a
        // null test, so a field passed to them must have been given its label in this constructor.
        display_[static_cast<std::size_t>(d.field)] = value;
        // The port row alone has a third column: the device that the COM number opens, kept up to
        // date by setDisplayField.
        if (d.field == DisplayField::Port) {
            serialDevice_ = new ValueLabel(QCoreApplication::translate("kestrix", "串口设备"), serialBox);
            serialGrid->addWidget(serialDevice_, row, 2);
        }
        ++row;
    }
    serialGrid->setColumnStretch(1, 1);
    left->addWidget(serialBox);

    auto* timeoutBox = new QGroupBox(this);
    auto* timeoutRow = new QHBoxLayout(timeoutBox);
    timeoutRow->addWidget(new PlainLabel(QCoreApplication::translate("kestrix", "超  时:"), timeoutBox));
    // The timeout applies to no single link type, so it stands in neither table and is entered in
    // display_ by hand.
    display_[static_cast<std::size_t>(DisplayField::Timeout)] =
        sunkenLabel(timeoutBox, QCoreApplication::translate("kestrix", "超时"), valueWidth);
    timeoutRow->addWidget(display_[static_cast<std::size_t>(DisplayField::Timeout)], 1);
    timeoutRow->addWidget(new PlainLabel(QCoreApplication::translate("kestrix", "(毫秒)"), timeoutBox));
    left->addWidget(timeoutBox);

    auto* networkBox = new QGroupBox(QCoreApplication::translate("kestrix", "网口信息"), this);
    auto* networkGrid = new QGridLayout(networkBox);
    networkInUse_ = inUseMark(networkBox);
    networkGrid->addWidget(networkInUse_, 0, 0, 1, 2);
    row = 1;
    for (const DisplaySpec& d : kNetworkFields) {
        networkGrid->addWidget(new PlainLabel(QCoreApplication::translate("kestrix", d.label), networkBox), row, 0);
        QLabel* value = sunkenLabel(networkBox, nameOf(d.label), valueWidth);
        networkGrid->addWidget(value, row, 1);
        display_[static_cast<std::size_t>(d.field)] = value;
        ++row;
    }
    networkGrid->setColumnStretch(1, 1);
    left->addWidget(networkBox);
    left->addStretch(1);

    // Right: what the user sets and does.
    auto* addressBox = new QGroupBox(QCoreApplication::translate("kestrix", "IO模块(0-254)/RTU(255)"), this);
    auto* addressRow = new QHBoxLayout(addressBox);
    addressRow->addWidget(new PlainLabel(QCoreApplication::translate("kestrix", "地址:"), addressBox));
    addressEdit_ = numberEdit(addressBox, QCoreApplication::translate("kestrix", "地址"));
    addressEdit_->setObjectName(QStringLiteral("address"));
    addressEdit_->setText(QStringLiteral("0"));
    addressRow->addWidget(addressEdit_, 1);
    right->addWidget(addressBox);

    auto* intervalBox = new QGroupBox(QCoreApplication::translate("kestrix", "连续读间隔时间"), this);
    auto* intervalRow = new QHBoxLayout(intervalBox);
    intervalEdit_ = numberEdit(intervalBox, QCoreApplication::translate("kestrix", "连续读间隔时间"));
    intervalEdit_->setObjectName(QStringLiteral("interval"));
    // Holds only until initializePage, which puts 500 here.
    intervalEdit_->setText(QStringLiteral("0"));
    intervalRow->addWidget(intervalEdit_, 1);
    intervalRow->addWidget(new PlainLabel(QStringLiteral("ms"), intervalBox));
    right->addWidget(intervalBox);

    // A button made here is entered in buttons_, where button() finds it by its translated
    // caption. Two buttons with one caption would therefore hide the later one from button() and
    // chainFocus.
    auto makeButton = [this](const QString& text, void (SystemPage::*handler)()) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, handler);
        buttons_.append(b);
        return b;
    };
    auto* commRow = new QHBoxLayout;
    commRow->addWidget(makeButton(QCoreApplication::translate("kestrix", "通讯"), &SystemPage::onLinkSettingsClicked));
    commRow->addWidget(new PlainLabel(QCoreApplication::translate("kestrix", "通讯参数配置"), this), 1);
    right->addLayout(commRow);

    auto* fileGrid = new QGridLayout;
    savePathEdit_ = new QLineEdit(this);
    savePathEdit_->setReadOnly(true);
    savePathEdit_->setFocusPolicy(Qt::ClickFocus);
    savePathEdit_->setAccessibleName(QCoreApplication::translate("kestrix", "保存路径"));
    loadPathEdit_ = new QLineEdit(this);
    loadPathEdit_->setReadOnly(true);
    loadPathEdit_->setFocusPolicy(Qt::ClickFocus);
    loadPathEdit_->setAccessibleName(QCoreApplication::translate("kestrix", "读取路径"));
    fileGrid->addWidget(makeButton(QCoreApplication::translate("kestrix", "保存"), &SystemPage::onSaveClicked), 0, 0);
    fileGrid->addWidget(savePathEdit_, 0, 1);
    fileGrid->addWidget(makeButton(QCoreApplication::translate("kestrix", "另存~"), &SystemPage::onSaveAsClicked), 0, 2);
    fileGrid->addWidget(makeButton(QCoreApplication::translate("kestrix", "读"), &SystemPage::onLoadClicked), 1, 0);
    fileGrid->addWidget(loadPathEdit_, 1, 1);
    fileGrid->addWidget(makeButton(QCoreApplication::translate("kestrix", "打开~"), &SystemPage::onChooseLoadFileClicked),
                        1, 2);
    // Not made by makeButton because a press opens its menu and needs no click handler; button()
    // does not find it, so chainFocus names the member directly.
    recentFiles_ = new QPushButton(tr("最近文件"), this);
    recentFiles_->setAutoDefault(false);
    recentFiles_->setMenu(new QMenu(recentFiles_));
    // The menu is filled as it opens, so it shows files added since the last time without being
    // told of them.
    connect(recentFiles_->menu(), &QMenu::aboutToShow, this, &SystemPage::showRecentFiles);
    fileGrid->addWidget(recentFiles_, 1, 3);
    fileGrid->setColumnStretch(1, 1);
    right->addLayout(fileGrid);

    auto* connectRow = new QHBoxLayout;
    connectRow->addWidget(makeButton(QCoreApplication::translate("kestrix", "连接"), &SystemPage::onConnectClicked));
    connectRow->addStretch(1);
    right->addLayout(connectRow);

    // The controller's status, error and version: present but never shown.
    QPushButton* infoButton =
        makeButton(QCoreApplication::translate("kestrix", "模块信息"), &SystemPage::readSystemInfo);
    // Hidden, but still in buttons_, so button() finds it and its handler stays connected.
    infoButton->hide();
    right->addWidget(infoButton);
    infoGroup_ = new QGroupBox(QCoreApplication::translate("kestrix", "模块信息"), this);
    auto* infoGrid = new QGridLayout(infoGroup_);
    const char* infoLabels[] = {QT_TRANSLATE_NOOP("kestrix", "状    态"), QT_TRANSLATE_NOOP("kestrix", "错误信息"), QT_TRANSLATE_NOOP("kestrix", "版    本 ")};
    // The index is the link to showSystemInfo, which writes status to 0, error to 1 and version to
    // 2; keep both in the same order.
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QCoreApplication::translate("kestrix", infoLabels[i]), infoGroup_);
        label->hide();
        infoGrid->addWidget(label, i, 0);
        infoValues_[static_cast<std::size_t>(i)] = new QLabel(infoGroup_);
        infoValues_[static_cast<std::size_t>(i)]->setAccessibleName(nameOf(infoLabels[i]));
        infoValues_[static_cast<std::size_t>(i)]->hide();
        infoGrid->addWidget(infoValues_[static_cast<std::size_t>(i)], i, 1);
    }
    infoGroup_->hide();
    right->addWidget(infoGroup_);
    right->addStretch(1);

    auto* bottom = indicator_.makeRow();

    auto* root = new QVBoxLayout(this);
    root->addLayout(columns, 1);
    root->addLayout(bottom);
    // Comes last because it looks the buttons up by caption and needs every widget in the chain to
    // exist.
    chainFocus();
}

// Sets the starting values in the edits only; leaving() carries the interval into the settings
// record.
void SystemPage::initializePage() {
    addressEdit_->setText(QStringLiteral("0"));
    intervalEdit_->setText(QStringLiteral("500"));
    indicator_.picture()->repaint();
}

void SystemPage::activated() { update(); }

// Checks both edits before it stores either, so a refusal leaves the settings record untouched.
// The edit at fault gets the focus with its text selected, ready to be typed over.
bool SystemPage::leaving() {
    std::uint32_t address = 0;
    if (!readUnsigned(addressEdit_, address) || address > 256) {
        QMessageBox::warning(this, caption(), QCoreApplication::translate("kestrix", "请输入 0 到 256 之间的整数。"));
        addressEdit_->setFocus();
        addressEdit_->selectAll();
        return false;
    }
    std::uint32_t interval = 0;
    // Kept apart from the range test to choose the message: 3000000000 is a number and gets the
    // permitted range, an empty edit gets the request for a whole number.
    const bool isNumber = readUnsigned(intervalEdit_, interval);
    // The record holds the interval signed: 3000000000 would be stored as a negative pause.
    constexpr std::uint32_t kLongestInterval = std::numeric_limits<std::int32_t>::max();
    if (!isNumber || interval > kLongestInterval) {
        QMessageBox::warning(this, caption(),
                             isNumber ? tr("连续读间隔时间: 请输入 0 到 %1 之间的整数。")
                                            .arg(kLongestInterval)
                                      : QCoreApplication::translate("kestrix", "请输入一个非负整数。"));
        intervalEdit_->setFocus();
        intervalEdit_->selectAll();
        return false;
    }
    // Neither cast can change a value: the address is at most 256 here and the interval at most
    // 2147483647.
    host()->linkSettings().moduleAddress = static_cast<std::int32_t>(address);
    host()->linkSettings().intervalMs = static_cast<std::int32_t>(interval);
    return true;
}

// The marks are switched together, so exactly one group is marked once this has been called.
void SystemPage::showLinkInUse(bool tcp) {
    serialInUse_->setVisible(!tcp);
    networkInUse_->setVisible(tcp);
}

// isHidden asks for the mark's own state; isVisible would also be false whenever the page itself
// is not on screen.
bool SystemPage::serialGroupMarked() const { return !serialInUse_->isHidden(); }
bool SystemPage::networkGroupMarked() const { return !networkInUse_->isHidden(); }

// The text serves as the translation key. One without a translation, such as a number or an IP
// address, comes back unchanged, so all fields can take this path.
void SystemPage::setDisplayField(link::DisplayField field, const QString& text) {
    // Parity and stop bits come as link/'s Chinese texts.
    static_cast<ValueLabel*>(display_[static_cast<std::size_t>(field)])
        ->setValue(QCoreApplication::translate("kestrix", text.toUtf8().constData()));
    if (field == DisplayField::Port) {
        // "COM" and the number: show the device that number opens.
        bool ok = false;
        // Works on the text as passed in, not as translated: "COM5" gives "5" and so number 5. If
        // no number follows the first three characters, the device label is cleared.
        const int n = text.mid(3).toInt(&ok);
        static_cast<ValueLabel*>(serialDevice_)->setValue(ok ? serialDeviceName(n) : QString());
    }
}

// Returns the text as shown, so for parity and stop bits it is in the window's language, not the
// text that was passed to setDisplayField.
QString SystemPage::displayField(link::DisplayField field) const {
    return display_[static_cast<std::size_t>(field)]->text();
}

void SystemPage::applyLinkSettings(int useTcp, int station, int comPort, int baudRate,
                                        int timeoutMs, const QString& ipText, int tcpPort) {
    host()->applyLinkSettings(useTcp, station, comPort, baudRate, timeoutMs, ipText, tcpPort);
}

QString SystemPage::serialDeviceName(int comPort) const {
    return host()->serialDeviceName(comPort);
}

void SystemPage::setSerialDevice(int comPort, const QString& device) {
    host()->setSerialDevice(comPort, device);
    // The COM number stays the same but may now open another device. Setting the port text again
    // makes setDisplayField ask the host for it, which is why the host must be told first.
    setDisplayField(DisplayField::Port, displayField(DisplayField::Port));
}

// `text` must be the caption as shown, that is already translated; null when no button carries it.
QPushButton* SystemPage::button(const QString& text) const {
    for (QPushButton* b : buttons_) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

void SystemPage::onLinkSettingsClicked() {
    // exec returns only when the dialog is closed, so a dialog on the stack lives long enough.
    LinkSettingsDialog dialog(this, this);
    dialog.exec();
}

void SystemPage::onConnectClicked() {
    // The keep-alive period waits in the page until now; it must be in the record before the link
    // is reopened, since reopening uses the settings in force.
    host()->linkSettings().keepAlivePeriodMs = pendingKeepAlivePeriodMs_;
    host()->reopenLink();
}

// Brings the host's path and `pathEdit` into line before a save or load. A path in the edit wins;
// with an empty edit the host's path is shown there, and the default file name steps in when the
// host has none either. The save and load edits can hold different paths while the host has just
// one, so each action has to call this first.
void SystemPage::takePathFrom(QLineEdit* pathEdit) {
    const QString typed = pathEdit->text();
    if (!typed.isEmpty()) {
        host()->setParameterFilePath(typed);
        return;
    }
    if (host()->parameterFilePath().isEmpty())
        host()->setParameterFilePath(QString::fromUtf8(blocks::kDefaultParameterFileName));
    pathEdit->setText(host()->parameterFilePath());
}

void SystemPage::onSaveClicked() {
    // saveParameterFile takes no path and works on the host's, so that has to be set before the
    // call.
    takePathFrom(savePathEdit_);
    showStatus(host()->saveParameterFile() ? QCoreApplication::translate("kestrix", "保存文件成功")
                                           : QCoreApplication::translate("kestrix", "保存文件失败"));
}

void SystemPage::onLoadClicked() {
    // The load edit's path replaces whatever path the last save left with the host.
    takePathFrom(loadPathEdit_);
    showStatus(host()->loadParameterFile() ? QCoreApplication::translate("kestrix", "打开文件成功")
                                           : QCoreApplication::translate("kestrix", "打开文件失败"));
}

// Returns the absolute path of the chosen file, or an empty string when the dialog was cancelled.
// Nothing is read or written here; the callers decide what to do with the path.
QString SystemPage::chooseParameterFile(bool forSaving) {
    QFileDialog dialog(this, QString(), QString(), QCoreApplication::translate("kestrix", "文件(*.par)"));
    dialog.setObjectName(QStringLiteral("parameterFileDialog"));
    // AnyFile accepts a name that does not exist yet, which saving to a new file needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Saving asks before it overwrites a file; choosing a file to load does not.
    dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // "site1" is saved as "site1.par", so that the filter lists it when it is opened again.
    dialog.setDefaultSuffix(QStringLiteral("par"));
    Preferences* kept = host()->preferences();
    // The remembered folder may have been removed or unmounted since; then the dialog starts where
    // it would without one.
    if (kept && !kept->lastFolder().isEmpty() && QFileInfo(kept->lastFolder()).isDir())
        dialog.setDirectory(kept->lastFolder());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QFileInfo chosen(dialog.selectedFiles().first());
    // Reached only after a choice, so a cancelled dialog leaves the remembered folder alone.
    if (kept) kept->setLastFolder(chosen.absolutePath());
    return chosen.absoluteFilePath();
}

void SystemPage::onSaveAsClicked() {
    const QString path = chooseParameterFile(true);
    if (path.isEmpty()) {
        QMessageBox::warning(this, caption(), QCoreApplication::translate("kestrix", "文件无法打开"));
        return;
    }
    host()->setParameterFilePath(path);
    // Shown in the save edit as well, so that a later "保存" finds this path there and writes to the
    // same file.
    savePathEdit_->setText(path);
    host()->saveParameterFile();
}

// Only picks the file. It is read when "读" is pressed, which takes the path from the load edit.
void SystemPage::onChooseLoadFileClicked() {
    const QString path = chooseParameterFile(false);
    if (path.isEmpty()) return;
    takeChosenLoadFile(path);
}

// Shared by the file dialog and the recent files menu, so both ways of choosing leave the host's
// path and the load edit equal.
void SystemPage::takeChosenLoadFile(const QString& path) {
    host()->setParameterFilePath(path);
    loadPathEdit_->setText(path);
}

void SystemPage::showRecentFiles() {
    QMenu* menu = recentFiles_->menu();
    // clear() also deletes the old entries, which belong to the menu, and their connections with
    // them; without it the list would grow at each opening.
    menu->clear();
    // The host may have no Preferences; that is treated like an empty list.
    const QStringList files = host()->preferences() ? host()->preferences()->recentFiles()
                                                    : QStringList();
    // A menu takes a single '&' as the mark of a shortcut key, so it is doubled for display:
    // "a&b.par" is entered as "a&&b.par" and shows as it is named.
    for (const QString& path : files) {
        // The path as it is: a file name never changes with the language.
        QAction* entry = menu->addAction(QString(path).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // `path` is captured by value because the list is gone by the time an entry is chosen. It
        // is the real path, without the doubled '&'.
        connect(entry, &QAction::triggered, this, [this, path] { takeChosenLoadFile(path); });
    }
    // A disabled entry, so the menu has something to show but nothing to choose.
    if (files.isEmpty()) menu->addAction(tr("(无)"))->setEnabled(false);
}

void SystemPage::readSystemInfo() {
    // Taken from the edit right away, because leaving() stores the address only when the page is
    // left and the request must go to the module typed now.
    host()->linkSettings().moduleAddress =
        static_cast<std::int32_t>(blocks::parseCInteger(addressEdit_->text().toStdString()));
    // A reference to the host's record, so it already holds the address stored just above.
    const link::LinkSettings& s = host()->linkSettings();
    // Kept in a member because startTransaction is handed a span, which does not own the bytes; a
    // local request would be gone when this method returns.
    request_ = link::buildRequest(
        *link::findRequest(link::PageCode::System, link::RequestKind::ReadSystemInfo), s.station,
        s.moduleAddress);
    // The 1 asks for a single run, not a continuous read.
    host()->startTransaction(link::PageCode::System, request_.bytes, request_.expectedAnswerLength,
                             1, indicator_.statusLine());
    showStatus(QCoreApplication::translate("kestrix", "正在读控制器信息......"));
}

void SystemPage::onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                               const QString& outcome) {
    // Shown before the length is checked, so the outcome of a failed or short answer reaches the
    // user too.
    showStatus(outcome);
    const auto wanted = static_cast<std::size_t>(link::kHeadLength + blocks::kSystemInfoBlockSize +
                                                 link::kCrcLength);
    // Both the reported count and the bytes actually present must cover head, block and CRC. A
    // shorter answer leaves the last good block and its labels standing.
    if (received < static_cast<int>(wanted) || bytes.size() < wanted) return;
    // Skips the head and copies as many bytes as systemInfo_ holds. The length check covers this
    // copy only as long as systemInfo_ is no larger than the block.
    std::copy_n(bytes.begin() + link::kHeadLength, systemInfo_.size(), systemInfo_.begin());
    showSystemInfo();
}

// Rewrites the three labels from systemInfo_ alone, so it may be called again at any time without
// a new answer.
void SystemPage::showSystemInfo() {
    infoValues_[0]->setText(
        QString::number(link::getU16le(systemInfo_, blocks::kSystemInfoStatusOffset)));
    infoValues_[1]->setText(
        QString::number(link::getU16le(systemInfo_, blocks::kSystemInfoErrorOffset)));
    const std::string_view version = blocks::moduleTextBytes(
        systemInfo_, blocks::kSystemInfoVersionOffset, blocks::kSystemInfoVersionLength);
    // The version text is decoded as GBK, in which a Chinese character takes two bytes; read as
    // UTF-8 it would come out garbled.
    QStringDecoder gbk("GBK");
    infoValues_[2]->setText(
        gbk(QByteArrayView(version.data(), static_cast<qsizetype>(version.size()))));
}

// Reading order: the address and interval, then the buttons and path edits row by row.
void SystemPage::chainFocus() {
    // The captions must match those given to makeButton word for word, or button() returns null
    // and the chain breaks there. The path edits and the status line take focus by click only and
    // the information button is hidden, so Tab passes over them even though they stand in the
    // chain.
    const QList<QWidget*> order{addressEdit_,         intervalEdit_,
                                button(QCoreApplication::translate("kestrix", "通讯")),       button(QCoreApplication::translate("kestrix", "保存")),
                                savePathEdit_,        button(QCoreApplication::translate("kestrix", "另存~")),
                                button(QCoreApplication::translate("kestrix", "读")),         loadPathEdit_,
                                button(QCoreApplication::translate("kestrix", "打开~")),      recentFiles_,
                                button(QCoreApplication::translate("kestrix", "连接")),
                                button(QCoreApplication::translate("kestrix", "模块信息")),   indicator_.statusLine()};
    // Each call places one widget directly behind its predecessor, so the pairs must be set from
    // first to last.
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace kestrix::pages
