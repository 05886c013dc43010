/*
 * Edits the settings of the serial and the TCP link and hands them to the system page on
 * confirmation. The constructor builds the widgets, lists the serial devices and then fills the
 * fields from the owner. While the dialog is open, the port number drives the device choice
 * through showSerialDevice(). accept() checks every field before it calls a setter of the owner,
 * so a refused entry leaves the owner's settings as they were.
 */
#include "pages/link_settings_dialog.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <limits>

#include "blocks/field_text.h"
#include "pages/digits_validator.h"
#include "pages/serial_ports.h"
#include "pages/system_page.h"

namespace kestrix::pages {

namespace {

// The validator filters typing only. setText() gets past it, so a negative number can still be
// loaded into such a field.
QLineEdit* digitsEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new DigitsValidator(edit));
    edit->setAccessibleName(name);
    return edit;
}

// Takes any text; the TCP port made with it is checked in accept().
QLineEdit* plainEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setAccessibleName(name);
    return edit;
}

QLabel* labelFor(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// A whole decimal number, blanks around it allowed, within the range of its member.
bool readInteger(const QLineEdit* edit, long long min, long long max, long long& value) {
    bool ok = false;
    // An empty text, other characters and a number beyond 64 bits all clear ok, and value is then
    // left as it was.
    const long long v = edit->text().trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max) return false;
    value = v;
    return true;
}

}  // namespace

IpAddressEdit::IpAddressEdit(const QString& name, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    setAccessibleName(name);
    for (int i = 0; i < 4; ++i) {
        // The empty alternative at the end of the pattern lets a field be blank. "256" and "07"
        // are refused at their last keystroke.
        auto* f = new QLineEdit(this);
        // 0 to 255 while typing too: a range validator would let "999" stand.
        f->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9]|")), f));
        f->setAlignment(Qt::AlignCenter);
        f->setMaxLength(3);
        f->setAccessibleName(QStringLiteral("%1 %2").arg(name).arg(i + 1));
        f->setMinimumWidth(f->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        // The filter sees a typed dot before the field does, whose validator would drop it.
        f->installEventFilter(this);
        fields_[static_cast<std::size_t>(i)] = f;
        if (i > 0) row->addWidget(new QLabel(QStringLiteral("."), this));
        row->addWidget(f, 1);
    }
    for (int i = 1; i < 4; ++i) QWidget::setTabOrder(field(i - 1), field(i));
    // Focus given to the whole widget, also through its label's buddy, lands in the first octet.
    setFocusProxy(field(0));
}

// setText() is not held to the validator, so the mask keeps each octet within 0 to 255: 256
// becomes 0 and -1 becomes 255.
void IpAddressEdit::setAddress(std::array<int, 4> octets) {
    for (int i = 0; i < 4; ++i) field(i)->setText(QString::number(octets[static_cast<std::size_t>(i)] & 0xFF));
}

std::array<int, 4> IpAddressEdit::getAddress() const {
    std::array<int, 4> out{};
    // toInt() gives 0 for a blank field, so "10", "", "", "1" reads as 10.0.0.1.
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = field(i)->text().toInt();
    return out;
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Stops before the fourth field, which has no next one; a dot typed there goes on to its
        // validator and is dropped.
        for (int i = 0; i < 3; ++i) {
            if (watched == field(i) && key->text() == QStringLiteral(".")) {
                field(i + 1)->setFocus();
                field(i + 1)->selectAll();
                // The key is used up here, so the dot is not entered as text.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The owner must not be null and must outlive the dialog: it is read while the fields are filled
// and written to by accept().
LinkSettingsDialog::LinkSettingsDialog(SystemPage* owner, QWidget* parent)
    : QDialog(parent), owner_(owner) {
    setWindowTitle(QCoreApplication::translate("kestrix", "通讯设置"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // Across the top: the advanced options, which nothing in the program enables.
    advanced_ = new QGroupBox(QCoreApplication::translate("kestrix", "高级选项"), this);
    auto* advancedRow = new QHBoxLayout(advanced_);
    password_ = plainEdit(advanced_, QCoreApplication::translate("kestrix", "输入密码"));
    password_->setEchoMode(QLineEdit::Password);
    value_ = digitsEdit(advanced_, QCoreApplication::translate("kestrix", "数值"));
    value_->setText(QStringLiteral("0"));
    advancedRow->addWidget(labelFor(QCoreApplication::translate("kestrix", "输入密码:"), password_, advanced_));
    advancedRow->addWidget(password_, 1);
    advancedRow->addWidget(labelFor(QCoreApplication::translate("kestrix", "数    值:"), value_, advanced_));
    advancedRow->addWidget(value_, 1);
    // Disabling the group disables both edits in it. accept() still reads value_, but not
    // password_.
    advanced_->setEnabled(false);

    // Left: the serial link.
    auto* serialFrame = new QGroupBox(this);
    auto* serialGrid = new QGridLayout(serialFrame);
    station_ = digitsEdit(serialFrame, QCoreApplication::translate("kestrix", "站号"));
    comPort_ = digitsEdit(serialFrame, QCoreApplication::translate("kestrix", "串口"));
    serialDevice_ = new QLabel(serialFrame);
    serialDevice_->setAccessibleName(QCoreApplication::translate("kestrix", "串口设备"));
    serialDevices_ = new QComboBox(serialFrame);
    serialDevices_->setEditable(true);  // also a device the machine does not list (a pty)
    // With another policy, Enter would add the typed text as an entry without item data, which
    // chosenSerialDevice() relies on.
    serialDevices_->setInsertPolicy(QComboBox::NoInsert);
    serialDevices_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The width follows this count and not the longest description in the list.
    serialDevices_->setMinimumContentsLength(24);
    serialDevices_->setAccessibleName(tr("串口设备"));
    // The inner line edit takes the focus, so it needs the name too. It exists only once the box
    // is editable.
    serialDevices_->lineEdit()->setAccessibleName(serialDevices_->accessibleName());
    baudRate_ = digitsEdit(serialFrame, QCoreApplication::translate("kestrix", "波特率"));
    timeout_ = digitsEdit(serialFrame, QCoreApplication::translate("kestrix", "超时"));
    for (QLineEdit* e : {station_, comPort_, baudRate_, timeout_}) {
        e->setText(QStringLiteral("0"));
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("4294967295")) +
                           e->fontMetrics().averageCharWidth() * 2);
    }
    serialGrid->addWidget(labelFor(QCoreApplication::translate("kestrix", "站  号"), station_, serialFrame), 0, 0);
    serialGrid->addWidget(station_, 0, 1);
    serialGrid->addWidget(labelFor(QCoreApplication::translate("kestrix", "串  口"), comPort_, serialFrame), 1, 0);
    serialGrid->addWidget(comPort_, 1, 1);
    serialGrid->addWidget(serialDevice_, 1, 2);
    serialGrid->addWidget(labelFor(tr("设  备"), serialDevices_, serialFrame), 2, 0);
    serialGrid->addWidget(serialDevices_, 2, 1, 1, 2);
    serialGrid->addWidget(labelFor(QCoreApplication::translate("kestrix", "波特率"), baudRate_, serialFrame), 3, 0);
    serialGrid->addWidget(baudRate_, 3, 1);
    serialGrid->addWidget(labelFor(QCoreApplication::translate("kestrix", "超  时"), timeout_, serialFrame), 4, 0);
    serialGrid->addWidget(timeout_, 4, 1);
    serialGrid->addWidget(new QLabel(QCoreApplication::translate("kestrix", "毫秒"), serialFrame), 4, 2);
    serialGrid->setColumnStretch(1, 1);
    // Reserves room for the device name, so that the columns keep their place while it changes
    // with the typed number.
    serialGrid->setColumnMinimumWidth(
        2, serialDevice_->fontMetrics().horizontalAdvance(QStringLiteral("/dev/ttyS00")));

    // Right: the TCP link, and below it the choice between the two.
    auto* networkFrame = new QGroupBox(this);
    auto* networkGrid = new QGridLayout(networkFrame);
    ip_ = new IpAddressEdit(QCoreApplication::translate("kestrix", "IP地址"), networkFrame);
    tcpPort_ = plainEdit(networkFrame, QCoreApplication::translate("kestrix", "端口"));
    tcpPort_->setText(QStringLiteral("0"));
    networkGrid->addWidget(labelFor(QCoreApplication::translate("kestrix", "IP地址"), ip_, networkFrame), 0, 0);
    networkGrid->addWidget(ip_, 0, 1);
    networkGrid->addWidget(labelFor(QCoreApplication::translate("kestrix", "端  口"), tcpPort_, networkFrame), 1, 0);
    networkGrid->addWidget(tcpPort_, 1, 1);
    networkGrid->setColumnStretch(1, 1);
    auto* optionsFrame = new QGroupBox(QCoreApplication::translate("kestrix", "选  项"), this);
    auto* optionsRow = new QHBoxLayout(optionsFrame);
    network_ = new QCheckBox(QCoreApplication::translate("kestrix", "选中为网口"), optionsFrame);
    optionsRow->addWidget(network_);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addWidget(networkFrame);
    rightColumn->addWidget(optionsFrame);
    rightColumn->addStretch(1);

    auto* frames = new QHBoxLayout;
    frames->addWidget(serialFrame, 1);
    frames->addLayout(rightColumn, 1);

    auto* ok = new QPushButton(QCoreApplication::translate("kestrix", "确定"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QCoreApplication::translate("kestrix", "取消"), this);
    // An auto-default button becomes the default while it has the focus; without that, Enter goes
    // on meaning 确定.
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &LinkSettingsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &LinkSettingsDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* root = new QVBoxLayout(this);
    root->addWidget(advanced_);
    root->addLayout(frames, 1);
    root->addLayout(buttons);

    // The tab order differs from the order of creation: serial link, TCP link, buttons, and the
    // advanced edits last. Tab passes over those while they are disabled.
    const QList<QWidget*> order{station_,    comPort_,   serialDevices_, baudRate_,  timeout_,   ip_->field(0),
                                ip_->field(1), ip_->field(2), ip_->field(3), tcpPort_, network_,
                                ok,          cancel,     password_,  value_};
    // Each call places one widget after the one before it, so the pairs have to be set from front
    // to back.
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

    connect(comPort_, &QLineEdit::textChanged, this, &LinkSettingsDialog::showSerialDevice);
    // The list has to be filled before the port number is set, because showSerialDevice() looks
    // the device up in it.
    listSerialDevices();
    initializePage();
    // Needed although the signal is connected: textChanged is not emitted when the number set
    // equals the "0" already there.
    showSerialDevice();
    station_->setFocus();
}

void LinkSettingsDialog::initializePage() {
    using link::DisplayField;
    // What the system page shows; a field it leaves empty (those of the other link) opens with
    // the value in force, so that a confirmation without changes changes nothing.
    const link::LinkSettings& inForce = owner_->linkSettingsInForce();
    const auto shown = [this](DisplayField f) { return owner_->displayField(f); };
    const auto shownOr = [&shown](DisplayField f, long long value) {
        const QString text = shown(f);
        return text.isEmpty() ? QString::number(value) : text;
    };
    station_->setText(QString::number(blocks::parseCInteger(shown(DisplayField::Station).toStdString())));
    // mid(3) drops the first three characters, so a text like "COM7" leaves "7".
    const QString port = shown(DisplayField::Port);
    comPort_->setText(port.isEmpty() ? QString::number(inForce.comPort) : port.mid(3));
    baudRate_->setText(shownOr(DisplayField::BaudRate, inForce.baudRate));
    QString ip = shown(DisplayField::IpAddress);
    if (ip.isEmpty()) ip = QString::fromStdString(inForce.ipAddress());
    // With no address from either source the four fields stay blank, which getAddress() reads as
    // zeros.
    if (!ip.isEmpty()) {
        const QStringList parts = ip.split(QLatin1Char('.'));
        std::array<int, 4> octets{};
        // Missing parts stay 0: "10.1" gives 10.1.0.0. Of "1.2.3.4.5" the fourth part is "4.5".
        for (int i = 0; i < 4 && i < parts.size(); ++i) {
            // The fourth part is whatever follows the third dot.
            const QString part = i < 3 ? parts[i] : QStringList(parts.mid(3)).join(QLatin1Char('.'));
            octets[static_cast<std::size_t>(i)] =
                static_cast<int>(blocks::parseCInteger(part.toStdString()));
        }
        ip_->setAddress(octets);
    }
    tcpPort_->setText(shownOr(DisplayField::TcpPort, inForce.tcpPort));
    timeout_->setText(shownOr(DisplayField::Timeout, inForce.timeoutMs));
    // The choice of link comes from the settings in force, not from the page's display fields.
    network_->setChecked(inForce.useTcp != 0);
    // Replaces the constructor's "0"; accept() hands this number on as the keep-alive period.
    value_->setText(QStringLiteral("100"));
}

// Each entry shows the device with its description but keeps the bare device as item data. Both
// findData() and chosenSerialDevice() work on that data. With the description "Adapter",
// "/dev/ttyUSB0" is shown as "/dev/ttyUSB0  (Adapter)".
void LinkSettingsDialog::listSerialDevices() {
    for (const SerialPortEntry& port : listSerialPorts()) {
        serialDevices_->addItem(port.description.isEmpty()
                                    ? port.device
                                    : port.device + QStringLiteral("  (") + port.description +
                                          QLatin1Char(')'),
                                port.device);
    }
}

// Runs at each change of the port number, so a device picked or typed before that change is
// replaced.
void LinkSettingsDialog::showSerialDevice() {
    bool ok = false;
    const int n = comPort_->text().trimmed().toInt(&ok);
    // A text that is not a number gives an empty device, which clears the label.
    const QString device = ok ? owner_->serialDeviceName(n) : QString();
    serialDevice_->setText(device);
    // The choice starts at what the number opens now.
    const int listed = serialDevices_->findData(device);
    if (listed >= 0) {
        serialDevices_->setCurrentIndex(listed);
    } else {
        // The index goes first: setting it to -1 clears the edit text and would wipe out the
        // device if done afterwards.
        serialDevices_->setCurrentIndex(-1);
        serialDevices_->setEditText(device);
    }
}

// The index alone does not tell what was chosen, because typing in an editable box can leave it on
// the earlier entry. Only when the text still equals that entry's text is its data returned.
QString LinkSettingsDialog::chosenSerialDevice() const {
    const int index = serialDevices_->currentIndex();
    // A listed entry's text carries its description; typed text is the node itself.
    if (index >= 0 && serialDevices_->currentText() == serialDevices_->itemText(index))
        return serialDevices_->itemData(index).toString();
    return serialDevices_->currentText().trimmed();
}

void LinkSettingsDialog::accept() {
    constexpr long long kIntMin = std::numeric_limits<std::int32_t>::min();
    constexpr long long kIntMax = std::numeric_limits<std::int32_t>::max();
    // Every value lands in a signed 32-bit member of the settings record (the TCP port in a
    // 16-bit one): a larger number would be stored as another one.
    struct Field {
        QLineEdit* edit;
        long long min;
        long long max;
        long long value;
    };
    // The order here is the order of the names unpacked below, so a new or moved row must be
    // matched there. Station and timeout take the full 32-bit range, the serial port starts at 1
    // and the baud rate at 0.
    Field fields[] = {
        {station_, kIntMin, kIntMax, 0}, {comPort_, 1, kIntMax, 0},
        {baudRate_, 0, kIntMax, 0},      {timeout_, kIntMin, kIntMax, 0},
        {tcpPort_, 0, 65535, 0},         {value_, kIntMin, kIntMax, 0},
    };
    const auto refuse = [this](QLineEdit* edit, const QString& name, const QString& message) {
        QMessageBox::warning(this, windowTitle(), name + QStringLiteral(": ") + message);
        // The advanced value is checked as well but is disabled and cannot take the focus.
        if (edit->isEnabled()) {
            edit->setFocus();
            edit->selectAll();
        }
    };
    for (Field& f : fields) {
        if (readInteger(f.edit, f.min, f.max, f.value)) continue;
        // A field with the full 32-bit range gets the plain message; the others name their limits,
        // such as 0 and 65535 for the TCP port.
        refuse(f.edit, f.edit->accessibleName(),
               f.min == kIntMin && f.max == kIntMax
                   ? QCoreApplication::translate("kestrix", "请输入一个整数。")
                   : QCoreApplication::translate("kestrix", "请输入 %1 到 %2 之间的整数。").arg(f.min).arg(f.max));
        return;
    }
    for (int i = 0; i < 4; ++i) {
        long long octet = 0;
        // A blank octet passes and counts as 0. The second test is needed because readInteger()
        // fails on an empty text.
        if (readInteger(ip_->field(i), 0, 255, octet) || ip_->field(i)->text().trimmed().isEmpty())
            continue;
        refuse(ip_->field(i), ip_->accessibleName(), QCoreApplication::translate("kestrix", "请输入 0 到 255 之间的整数。"));
        return;
    }
    // From here on every number is within its range, so the casts to int below lose nothing.
    const auto [station, comPort, baudRate, timeout, tcpPort, value] =
        std::array<long long, 6>{fields[0].value, fields[1].value, fields[2].value,
                                 fields[3].value, fields[4].value, fields[5].value};
    owner_->setPendingKeepAlivePeriod(static_cast<int>(value));
    // The mapping is changed only for a device that is not empty and differs from what the number
    // opens now, so confirming without a change leaves it alone.
    if (const QString device = chosenSerialDevice();
        comPort >= 1 && !device.isEmpty() && device != owner_->serialDeviceName(static_cast<int>(comPort)))
        owner_->setSerialDevice(static_cast<int>(comPort), device);
    const auto ip = ip_->getAddress();
    const QString ipText = QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
    owner_->applyLinkSettings(network_->isChecked() ? 1 : 0, static_cast<int>(station),
                              static_cast<int>(comPort), static_cast<int>(baudRate),
                              static_cast<int>(timeout), ipText, static_cast<int>(tcpPort));
    // Closes the dialog as accepted. The early returns above skip this, so after a refusal it
    // stays open with the entries kept.
    QDialog::accept();
}

}  // namespace kestrix::pages
