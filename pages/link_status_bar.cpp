/*
 * Builds a row of four sunken text panels and refills them from the link settings each time
 * showLink runs. No copy of the settings is kept: the part accessors read back what the labels
 * show, so they return empty texts until the first showLink call. Tool buttons go into a nested
 * layout behind a stretch, which keeps them at the right end.
 */
#include "pages/link_status_bar.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>

#include "link/link_settings.h"
#include "pages/selectable_label.h"

namespace kestrix::pages {

namespace {

QLabel* part(QWidget* parent, const QString& name) {
    auto* label = new SelectableLabel(parent);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setAccessibleName(name);
    return label;
}

}  // namespace

LinkStatusBar::LinkStatusBar(QWidget* parent) : QFrame(parent) {
    setAccessibleName(tr("通讯状态"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    link_ = part(this, tr("通讯链路"));
    state_ = part(this, tr("链路状态"));
    station_ = part(this, tr("站号"));
    address_ = part(this, tr("模块地址"));
    for (QLabel* label : {link_, state_, station_, address_}) row->addWidget(label);
    row->addStretch(1);
    tools_ = new QHBoxLayout;
    tools_->setSpacing(2);
    row->addLayout(tools_);
}

void LinkStatusBar::showLink(const link::LinkSettings& settings, bool open,
                             const QString& serialDevice, bool connecting) {
    // A non-zero useTcp wins, and the COM number is then not shown. Otherwise an empty device name
    // drops the bracketed part, so port 3 alone gives "串口 COM3".
    if (settings.useTcp != 0) {
        link_->setText(tr("网口 %1:%2")
                           .arg(QString::fromStdString(settings.ipAddress()))
                           .arg(settings.tcpPort));
    } else if (serialDevice.isEmpty()) {
        link_->setText(tr("串口 COM%1").arg(settings.comPort));
    } else {
        link_->setText(tr("串口 COM%1 (%2)").arg(settings.comPort).arg(serialDevice));
    }
    // The open flag is tested first: an open link shows as open even if connecting is true too.
    state_->setText(open ? tr("已打开") : connecting ? tr("正在连接") : tr("未打开"));
    station_->setText(tr("站号: %1").arg(settings.station));
    address_->setText(tr("模块地址: %1").arg(settings.moduleAddress));
}

void LinkStatusBar::addToolButton(QAbstractButton* button) {
    button->setParent(this);
    tools_->addWidget(button);
}

QString LinkStatusBar::linkText() const { return link_->text(); }
QString LinkStatusBar::stateText() const { return state_->text(); }
QString LinkStatusBar::stationText() const { return station_->text(); }
QString LinkStatusBar::addressText() const { return address_->text(); }

QString LinkStatusBar::text() const {
    return QStringList{linkText(), stateText(), stationText(), addressText()}.join(
        QStringLiteral("  "));
}

}  // namespace kestrix::pages
