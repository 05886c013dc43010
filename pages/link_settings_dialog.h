#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace kestrix::pages {

class SystemPage;

// The four fields of an IP address, each 0 to 255; "." moves on to the next field.
class IpAddressEdit : public QWidget {
    Q_OBJECT
public:
    explicit IpAddressEdit(const QString& name, QWidget* parent = nullptr);

    void setAddress(std::array<int, 4> octets);
    // Fields left empty read as 0.
    std::array<int, 4> getAddress() const;
    QLineEdit* field(int i) const { return fields_[static_cast<std::size_t>(i)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QLineEdit*, 4> fields_{};
};

// "通讯设置": link type, station, COM port, baud rate, time-out, IP address and TCP port. Opens
// with what the system page shows; "确定" hands the values to the sheet, which shows and saves
// them.
class LinkSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit LinkSettingsDialog(SystemPage* owner, QWidget* parent = nullptr);

    // Fills the fields from the owner page's display fields (run by the constructor).
    void initializePage();
    // "确定": reads and checks every field; on a failure shows why and stays open.
    void accept() override;

    QLineEdit* stationEdit() const { return station_; }
    QLineEdit* comPortEdit() const { return comPort_; }
    QLabel* serialDeviceLabel() const { return serialDevice_; }
    // The machine's serial devices; the one chosen is what the COM number opens from "确定" on.
    QComboBox* serialDeviceChoice() const { return serialDevices_; }
    QLineEdit* baudRateEdit() const { return baudRate_; }
    QLineEdit* timeoutEdit() const { return timeout_; }
    IpAddressEdit* ipAddressEdit() const { return ip_; }
    QLineEdit* tcpPortEdit() const { return tcpPort_; }
    QCheckBox* networkBox() const { return network_; }
    QGroupBox* advancedGroup() const { return advanced_; }
    QLineEdit* passwordEdit() const { return password_; }
    QLineEdit* valueEdit() const { return value_; }

private:
    void showSerialDevice();
    void listSerialDevices();
    QString chosenSerialDevice() const;

    SystemPage* owner_;
    QGroupBox* advanced_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* value_ = nullptr;
    QLineEdit* station_ = nullptr;
    QLineEdit* comPort_ = nullptr;
    QLabel* serialDevice_ = nullptr;
    QComboBox* serialDevices_ = nullptr;
    QLineEdit* baudRate_ = nullptr;
    QLineEdit* timeout_ = nullptr;
    IpAddressEdit* ip_ = nullptr;
    QLineEdit* tcpPort_ = nullptr;
    QCheckBox* network_ = nullptr;
};

}  // namespace kestrix::pages
