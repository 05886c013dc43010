#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "link/frame.h"
#include "link/link_settings.h"

class QLineEdit;

namespace kestrix::pages {

class Preferences;
class LiveValues;
class SheetPage;

// What startTransaction did with a request.
inline constexpr int kTransactionStarted = 0;
// Dropped: another transaction runs; the status line says so.
inline constexpr int kTransactionBusy = 1;

// What the sheet offers its pages: the transaction engine, the link and the settings record.
class PageHost {
public:
    virtual ~PageHost() = default;

    // Hands one request to the transaction engine. repeatCount 1 runs once, -1 until stopped.
    // Opens the link first if needed. kTransactionStarted, or kTransactionBusy when the request
    // was dropped because another transaction runs (the status line then says so).
    virtual int startTransaction(link::PageCode page, std::span<const std::uint8_t> request,
                                 int expectedAnswerLength, int repeatCount,
                                 QLineEdit* statusLine) = 0;
    virtual void stopTransaction() = 0;

    virtual link::LinkSettings& linkSettings() = 0;

    // Closes and reopens the link with the settings in force; the sheet shows its message on
    // the system page.
    virtual int reopenLink() { return 0; }

    // The link settings dialog's values: the sheet shows them on the system page and saves them.
    virtual void applyLinkSettings(int useTcp, int station, int comPort, int baudRate,
                                   int timeoutMs, const QString& ipText, int tcpPort) = 0;

    // The parameter file at the sheet's parameter-file path; true when it was written / read.
    virtual bool saveParameterFile() = 0;
    virtual bool loadParameterFile() = 0;
    virtual const QString& parameterFilePath() const = 0;
    virtual void setParameterFilePath(const QString& path) = 0;

    // Shows the trend window with a series for each plottable live cell first .. first+count-1
    // of `page` (see LiveValues).
    virtual void addToTrend(SheetPage* /*page*/, int /*firstCell*/, int /*cellCount*/) {}

    // The device that COM port number `comPort` opens; empty for a number below 1.
    virtual QString serialDeviceName(int comPort) const {
        return comPort < 1 ? QString() : QStringLiteral("/dev/ttyS%1").arg(comPort - 1);
    }
    // Lets COM port number `comPort` open `device` from now on, and in later runs.
    virtual void setSerialDevice(int /*comPort*/, const QString& /*device*/) {}

    // What the sheet remembers between runs; null when it remembers nothing.
    virtual Preferences* preferences() const { return nullptr; }
};

// One page of the sheet. The engine's answers reach onAnswer on the user-interface thread.
// A page holds its data from the start but builds its widgets only when it is first shown
// (ensureBuilt); until then its data (blocks, the texts its cells would show) stands in for
// them, and building shows that data.
class SheetPage : public QWidget {
    Q_OBJECT
public:
    SheetPage(link::PageCode code, const QString& caption, PageHost* host,
              QWidget* parent = nullptr);

    link::PageCode pageCode() const { return pageCode_; }
    const QString& caption() const { return caption_; }

    // Builds the page's widgets once; afterwards they show what the page holds.
    void ensureBuilt();
    bool isBuilt() const { return built_; }

    // Called once by the sheet after every page exists.
    virtual void initializePage() {}
    // The page is being left; false keeps it shown.
    virtual bool leaving() { return true; }
    virtual void activated() {}
    // The transaction this page started has ended (by itself, by a stop, or because its link
    // was closed); a page puts back what it changed for the run ("停止" captions, "连续读").
    virtual void transactionEnded() {}
    virtual void onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                          const QString& outcome);
    // `count` answers came and were replaced by a newer one before they could be shown (a
    // continuous read faster than the window); a page that counts answers counts them here.
    virtual void onAnswersSuperseded(int /*count*/) {}
    // The cells whose values come from answers (trend series, CSV columns); none by default.
    virtual LiveValues* liveValues() const { return nullptr; }
    // Cells typed or changed since the block was last read, loaded or written: closing asks.
    virtual bool hasUnwrittenChanges() const { return false; }

protected:
    PageHost* host() const { return host_; }

    // Creates the page's widgets; run once, by ensureBuilt.
    virtual void buildPage() {}
    // Runs `widgetWork` at once when the page is built, else right after it has been built.
    void whenBuilt(std::function<void()> widgetWork);

private:
    link::PageCode pageCode_;
    QString caption_;
    PageHost* host_;
    bool built_ = false;
    std::vector<std::function<void()>> afterBuild_;
};

// A page whose own controls are not built yet: it says so and does nothing else.
class PendingPage : public SheetPage {
    Q_OBJECT
public:
    PendingPage(link::PageCode code, const QString& caption, PageHost* host,
                QWidget* parent = nullptr);

protected:
    void buildPage() override;
};

}  // namespace kestrix::pages
