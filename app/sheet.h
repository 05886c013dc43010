#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <vector>

#include "link/com_port_map.h"
#include "link/link_settings.h"
#include "pages/sheet_page.h"

class QPushButton;

namespace kestrix::pages {
class LinkStatusBar;
class ModulePage;
class SystemPage;
class TrendWindow;
}

namespace kestrix::app {

class PageStack;
class SheetLink;
class TrafficMonitor;

// The main property sheet "模块参数配置软件": eleven pages, one "退出" button, and the hub of the
// device link (settings record, links, transaction engine, parameter-file path).
class Sheet : public QDialog, public pages::PageHost {
    Q_OBJECT
public:
    struct Options {
        std::filesystem::path workDir;  // where the settings and default parameter files live
        QStringList arguments;          // the command line, program name first
        link::ComPortMap comPorts = {};  // devices of "COM n" ("--com n=DEVICE")
        // What is remembered between runs; empty: nothing is (the tests' sheets).
        QString preferencesFile = {};
        // Answers must carry the request's head (also "link/headCheck" of the preferences file).
        bool headCheck = true;
    };

    explicit Sheet(Options options, QWidget* parent = nullptr);
    ~Sheet() override;

    // PageHost
    int startTransaction(link::PageCode page, std::span<const std::uint8_t> request,
                         int expectedAnswerLength, int repeatCount,
                         QLineEdit* statusLine) override;
    void stopTransaction() override;
    link::LinkSettings& linkSettings() override { return settings_; }
    // Opens the chosen link if it is closed; its message goes to the system page.
    int ensureLinkOpen();
    int reopenLink() override;
    QString serialDeviceName(int comPort) const override;
    void setSerialDevice(int comPort, const QString& device) override;
    pages::Preferences* preferences() const override { return preferences_; }
    // Opens the trend window (a new one after it was closed) and adds the cells to it.
    void addToTrend(pages::SheetPage* page, int firstCell, int cellCount) override;
    pages::TrendWindow* trendWindow() const;
    SheetLink* deviceLink() const { return link_.get(); }

    void showLinkSettings();
    void applyLinkSettings(int useTcp, int station, int comPort, int baudRate, int timeoutMs,
                           const QString& ipText, int tcpPort) override;
    bool saveLinkSettings();

    // The parameter file at parameterFilePath() (relative to workDir), written whole or not at
    // all; false after a failure, which a message box has shown.
    bool saveParameterFile() override;
    bool loadParameterFile() override;

    // The page, built or not: its widgets exist once it has been shown (or builtPage).
    pages::SheetPage* page(int index) const;
    // The page with its widgets built and placed in its tab, as its first show does.
    pages::SheetPage* builtPage(int index);
    pages::SheetPage* pageByCode(link::PageCode code) const;
    pages::SystemPage* systemPage() const { return systemPage_; }
    // The bar under the tabs with the link in use; tools add their buttons to it.
    pages::LinkStatusBar* linkStatusBar() const { return linkStatusBar_; }
    // Shows the link settings and the link's state in the status bar and on the system page.
    void refreshLinkStatus();
    // The traffic monitor "通讯监视" (F12, or its button in the link status bar): made when first
    // asked for, shown and raised.
    void showTrafficMonitor();
    TrafficMonitor* trafficMonitor();
    int pageCount() const { return static_cast<int>(pages_.size()); }
    int currentPageIndex() const;
    // Switches pages as a click on a tab does: the page left may refuse.
    bool setCurrentPage(int index);

    const QString& parameterFilePath() const override { return parameterFilePath_; }
    void setParameterFilePath(const QString& path) override { parameterFilePath_ = path; }
    const std::filesystem::path& workDir() const { return options_.workDir; }

    // Captions of the pages whose cells hold changes not yet written.
    QStringList pagesWithUnwrittenChanges() const;
    // "退出", Escape and closing the window: asks first while a page holds unwritten changes.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool storePageForSaving(pages::ModulePage* page);
    void initialize();
    void loadSettingsAtStartup();
    void onTabChanged(int index);
    // The parameter file just saved or loaded heads the recent files.
    void rememberRecentFile();
    // Builds page `index` and puts it into its tab when it is shown for the first time.
    void placeFirstShown(int index);

    Options options_;
    pages::Preferences* preferences_ = nullptr;
    link::LinkSettings settings_;
    // Serial port, TCP socket, keep-alive and the transaction engine; created in initialize.
    std::unique_ptr<SheetLink> link_;
    QString parameterFilePath_;
    PageStack* pageStack_ = nullptr;  // the pages; TabRows shows their tabs
    QPushButton* exitButton_ = nullptr;
    pages::LinkStatusBar* linkStatusBar_ = nullptr;
    TrafficMonitor* trafficMonitor_ = nullptr;
    pages::SystemPage* systemPage_ = nullptr;
    QPointer<pages::TrendWindow> trend_;  // goes when closed
    std::vector<pages::SheetPage*> pages_;
    int shownIndex_ = 0;
    bool switching_ = false;
    bool leftAgreed_ = false;  // setCurrentPage has asked the page left already
    bool started_ = false;  // the start-up visit of every page is over
    // A COM port got another device since the last confirmed settings.
    bool serialDeviceChanged_ = false;
};

// The command line's parameter file: the first argument after the program name that contains
// ".par", or empty.
QString parameterFileFromArguments(const QStringList& arguments);

}  // namespace kestrix::app
