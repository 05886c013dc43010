#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "blocks/block_layout.h"
#include "link/frame.h"
#include "link/link_settings.h"
#include "pages/sheet_page.h"
#include "pages/status_indicator.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrix::pages {

// Page 0, "系统信息": the link settings in force, module address, interval, the link settings
// dialog, reconnecting, the parameter file, and the link messages of the whole program.
class SystemPage : public SheetPage {
    Q_OBJECT
public:
    explicit SystemPage(PageHost* host, QWidget* parent = nullptr);

    void initializePage() override;
    bool leaving() override;
    void activated() override;
    void onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                  const QString& outcome) override;

    void showStatus(const QString& text) { indicator_.showStatus(text); }
    void stepIndicator() { indicator_.stepIndicator(); }
    QString statusText() const { return indicator_.statusText(); }
    const StatusIndicator& indicator() const { return indicator_; }

    // Marks the group of the link in use ("串口信息" or "网口信息").
    void showLinkInUse(bool tcp);
    bool networkGroupMarked() const;
    bool serialGroupMarked() const;

    void setDisplayField(link::DisplayField field, const QString& text);
    QString displayField(link::DisplayField field) const;

    std::array<std::uint8_t, blocks::kSystemInfoBlockSize>& systemInfoBlock() {
        return systemInfo_;
    }
    // Status word, error word and version text of the system info block into their statics.
    void showSystemInfo();

    // Set by the link settings dialog when confirmed; "连接" puts it into the link settings.
    int pendingKeepAlivePeriod() const { return pendingKeepAlivePeriodMs_; }
    void setPendingKeepAlivePeriod(int ms) { pendingKeepAlivePeriodMs_ = ms; }

    // What the link settings dialog reaches through its owner page.
    void applyLinkSettings(int useTcp, int station, int comPort, int baudRate, int timeoutMs,
                           const QString& ipText, int tcpPort);
    QString serialDeviceName(int comPort) const;
    const link::LinkSettings& linkSettingsInForce() const { return host()->linkSettings(); }
    void setSerialDevice(int comPort, const QString& device);

    // The last request of "模块信息".
    const link::Request& lastRequest() const { return request_; }

    QLineEdit* addressEdit() const { return addressEdit_; }
    QLineEdit* intervalEdit() const { return intervalEdit_; }
    QLineEdit* savePathEdit() const { return savePathEdit_; }
    QLineEdit* loadPathEdit() const { return loadPathEdit_; }
    QPushButton* button(const QString& text) const;
    // "最近文件": its menu lists the recent parameter files; one chosen is taken as "打开~" takes it.
    QPushButton* recentFilesButton() const { return recentFiles_; }

    // Button handlers, in the order of the page.
    void onLinkSettingsClicked();
    void onSaveClicked();
    void onSaveAsClicked();
    void onLoadClicked();
    void onChooseLoadFileClicked();
    void onConnectClicked();
    void readSystemInfo();

private:
    void showRecentFiles();
    void takeChosenLoadFile(const QString& path);
    // Runs the file dialog; the chosen absolute path, or empty when cancelled.
    QString chooseParameterFile(bool forSaving);
    // Steps 1-3 of "保存" and "读": the path edit's text, else the path in force or the default.
    void takePathFrom(QLineEdit* pathEdit);
    void chainFocus();

    int pendingKeepAlivePeriodMs_ = 100;
    std::array<std::uint8_t, blocks::kSystemInfoBlockSize> systemInfo_{};
    link::Request request_;

    std::array<QLabel*, 9> display_{};
    QLabel* serialDevice_ = nullptr;
    QLabel* serialInUse_ = nullptr;
    QLabel* networkInUse_ = nullptr;
    QLineEdit* addressEdit_ = nullptr;
    QLineEdit* intervalEdit_ = nullptr;
    QLineEdit* savePathEdit_ = nullptr;
    QLineEdit* loadPathEdit_ = nullptr;
    QPushButton* recentFiles_ = nullptr;
    QGroupBox* infoGroup_ = nullptr;
    std::array<QLabel*, 3> infoValues_{};  // status word, error word, version text
    QList<QPushButton*> buttons_;
    StatusIndicator indicator_;
};

}  // namespace kestrix::pages
