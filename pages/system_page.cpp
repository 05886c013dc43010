#include "pages/system_page.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace kestrix::pages {

namespace {

struct DisplaySpec {
    link::DisplayField field;
    const char* label;
};

constexpr std::array<DisplaySpec, 9> kDisplay{{
    {link::DisplayField::Station, "站  号:"},
    {link::DisplayField::Port, "端  口:"},
    {link::DisplayField::BaudRate, "波特率:"},
    {link::DisplayField::Parity, "校  验:"},
    {link::DisplayField::DataBits, "数据位:"},
    {link::DisplayField::StopBits, "停止位:"},
    {link::DisplayField::Timeout, "超  时:"},
    {link::DisplayField::IpAddress, "IP地址:"},
    {link::DisplayField::TcpPort, "端口号:"},
}};

}  // namespace

CModuleAddrPage::CModuleAddrPage(PageHost* host, QWidget* parent)
    : SheetPage(link::PageCode::System, QStringLiteral("系统信息"), host, parent) {
    auto* root = new QVBoxLayout(this);
    auto* settingsBox = new QGroupBox(QStringLiteral("串口信息"), this);
    auto* form = new QFormLayout(settingsBox);
    for (std::size_t i = 0; i < kDisplay.size(); ++i) {
        auto* value = new QLabel(settingsBox);
        value->setFrameShape(QFrame::Panel);
        value->setFrameShadow(QFrame::Sunken);
        value->setMinimumWidth(120);
        value->setAccessibleName(QString::fromUtf8(kDisplay[i].label));
        form->addRow(QString::fromUtf8(kDisplay[i].label), value);
        display_[static_cast<std::size_t>(kDisplay[i].field)] = value;
    }
    root->addWidget(settingsBox);

    auto* addressBox = new QGroupBox(QStringLiteral("IO模块(0-254)/RTU(255)"), this);
    auto* addressRow = new QHBoxLayout(addressBox);
    addressRow->addWidget(new QLabel(QStringLiteral("地址:"), addressBox));
    addressEdit_ = new QLineEdit(QStringLiteral("0"), addressBox);
    addressEdit_->setAlignment(Qt::AlignCenter);
    addressEdit_->setAccessibleName(QStringLiteral("地址"));
    addressEdit_->setObjectName(QStringLiteral("address"));
    addressRow->addWidget(addressEdit_);
    root->addWidget(addressBox);

    auto* intervalBox = new QGroupBox(QStringLiteral("连续读间隔时间"), this);
    auto* intervalRow = new QHBoxLayout(intervalBox);
    intervalEdit_ = new QLineEdit(QStringLiteral("0"), intervalBox);
    intervalEdit_->setAlignment(Qt::AlignCenter);
    intervalEdit_->setAccessibleName(QStringLiteral("连续读间隔时间"));
    intervalRow->addWidget(intervalEdit_);
    intervalRow->addWidget(new QLabel(QStringLiteral("ms"), intervalBox));
    root->addWidget(intervalBox);

    statusLine_ = new QLineEdit(this);
    statusLine_->setReadOnly(true);
    statusLine_->setAccessibleName(QStringLiteral("状态"));
    root->addWidget(statusLine_);
    root->addStretch(1);
}

void CModuleAddrPage::OnInitDialog() { intervalEdit_->setText(QStringLiteral("500")); }

bool CModuleAddrPage::OnKillActive() {
    bool addressOk = false;
    const uint address = addressEdit_->text().trimmed().toUInt(&addressOk);
    if (!addressOk || address > 256) {
        QMessageBox::warning(this, QStringLiteral("系统信息"),
                             QStringLiteral("请输入 0 到 256 之间的整数。"));
        addressEdit_->setFocus();
        return false;
    }
    bool intervalOk = false;
    const uint interval = intervalEdit_->text().trimmed().toUInt(&intervalOk);
    if (!intervalOk) {
        QMessageBox::warning(this, QStringLiteral("系统信息"), QStringLiteral("请输入一个整数。"));
        intervalEdit_->setFocus();
        return false;
    }
    host()->linkSettings().moduleAddress = static_cast<std::int32_t>(address);
    host()->linkSettings().intervalMs = static_cast<std::int32_t>(interval);
    return true;
}

void CModuleAddrPage::ShowStatus(const QString& text) { statusLine_->setText(text); }

QString CModuleAddrPage::statusText() const { return statusLine_->text(); }

void CModuleAddrPage::setDisplayField(link::DisplayField field, const QString& text) {
    display_[static_cast<std::size_t>(field)]->setText(text);
}

QString CModuleAddrPage::displayField(link::DisplayField field) const {
    return display_[static_cast<std::size_t>(field)]->text();
}

}  // namespace kestrix::pages
