#include "app/sheet.h"

#include <algorithm>

#include <QCoreApplication>
#include <QApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/sheet_link.h"
#include "pages/ao_page.h"
#include "pages/ai_calibration_page.h"
#include "pages/meter_calibration_page.h"
#include "pages/ao_calibration_page.h"
#include "app/page_holder.h"
#include "app/page_stack.h"
#include "app/tab_rows.h"
#include "app/traffic_monitor.h"
#include "pages/png_resource.h"
#include "pages/link_status_bar.h"
#include "pages/module_pages.h"
#include "pages/preferences.h"
#include "pages/system_page.h"
#include "pages/trend_window.h"

namespace kestrix::app {

using link::PageCode;

namespace {

struct PageEntry {
    PageCode code;
    const char* caption;
};

// Page order of the sheet.
constexpr PageEntry kPageOrder[] = {
    {PageCode::System, QT_TRANSLATE_NOOP("kestrix", "系统信息")},
    {PageCode::RtdCalibration, QT_TRANSLATE_NOOP("kestrix", "RTD通道标定参数")},
    {PageCode::RtdAcquisition, QT_TRANSLATE_NOOP("kestrix", "RTD通道采集参数")},
    {PageCode::AiAcquisition, QT_TRANSLATE_NOOP("kestrix", "AI通道采集及标定")},
    {PageCode::Ao, QT_TRANSLATE_NOOP("kestrix", "AO通道标定及输出设置")},
    {PageCode::Pi, QT_TRANSLATE_NOOP("kestrix", "PI通道参数设置")},
    {PageCode::RtdEngineering, QT_TRANSLATE_NOOP("kestrix", "RTD通道工程值")},
    {PageCode::AiEngineering, QT_TRANSLATE_NOOP("kestrix", "AI通道工程值及量程转换")},
    {PageCode::AoCalibration, QT_TRANSLATE_NOOP("kestrix", "AO标定")},
    {PageCode::AiCalibration, QT_TRANSLATE_NOOP("kestrix", "AI标定")},
    {PageCode::PowerMeter, QT_TRANSLATE_NOOP("kestrix", "电表标定")},
};

}  // namespace

QString parameterFileFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].contains(QStringLiteral(".par"))) return arguments[i];
    }
    return {};
}

Sheet::Sheet(Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    preferences_ = new pages::Preferences(options_.preferencesFile, this);
    {
        // The devices chosen in earlier runs, under those of the command line.
        link::ComPortMap ports;
        for (const auto& [n, device] : preferences_->serialDevices())
            ports.set(n, device.toStdString());
        for (const auto& [n, device] : options_.comPorts.mappings()) ports.set(n, device);
        options_.comPorts = std::move(ports);
    }
    setWindowTitle(QCoreApplication::translate("kestrix", "模块参数配置软件"));
    setWindowIcon(QIcon(pages::pngResource(QStringLiteral(":/kestrix/kestrix.png"))));
    pages::preloadGroupBoxFrame();
    // No context-help button: F1 and "?" open nothing.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    pageStack_ = new PageStack(this);
    QStringList captions;

    for (const PageEntry& entry : kPageOrder) {
        // The page's tab holds it alone until the page is built (placeFirstShown).
        auto* holder = new PageHolder(pageStack_);
        pages::SheetPage* p = nullptr;
        const QString caption = QCoreApplication::translate("kestrix", entry.caption);
        switch (entry.code) {
            case PageCode::System:
                systemPage_ = new pages::SystemPage(this, holder);
                p = systemPage_;
                break;
            case PageCode::RtdCalibration: p = new pages::RtdCalibrationPage(this, holder); break;
            case PageCode::RtdAcquisition: p = new pages::RtdAcquisitionPage(this, holder); break;
            case PageCode::AiAcquisition: p = new pages::AiAcquisitionPage(this, holder); break;
            case PageCode::Ao: p = new pages::AoPage(this, holder); break;
            case PageCode::Pi: p = new pages::PiPage(this, holder); break;
            case PageCode::RtdEngineering: p = new pages::RtdEngineeringPage(this, holder); break;
            case PageCode::AiEngineering: p = new pages::AiEngineeringPage(this, holder); break;
            case PageCode::AoCalibration: p = new pages::AoCalibrationPage(this, holder); break;
            case PageCode::AiCalibration: p = new pages::AiCalibrationPage(this, holder); break;
            case PageCode::PowerMeter: p = new pages::MeterCalibrationPage(this, holder); break;
            default:
                p = new pages::PendingPage(entry.code, caption, this, holder);
                break;
        }
        pages_.push_back(p);
        pageStack_->addWidget(holder);
        captions << p->caption();
    }

    exitButton_ = new QPushButton(QCoreApplication::translate("kestrix", "退出"), this);
    exitButton_->setAutoDefault(false);
    connect(exitButton_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exitButton_);

    auto* root = new QVBoxLayout(this);
    // The tabs in two rows, so that all eleven captions show at once at any scale.
    auto* tabbed = new QVBoxLayout;
    tabbed->setSpacing(0);
    tabbed->addWidget(new TabRows(pageStack_, captions, 2, this, [this](int index) { return setCurrentPage(index); }));
    tabbed->addWidget(pageStack_, 1);
    root->addLayout(tabbed, 1);
    linkStatusBar_ = new pages::LinkStatusBar(this);
    root->addWidget(linkStatusBar_);
    auto* monitorButton = new QToolButton(linkStatusBar_);
    monitorButton->setText(tr("通讯监视"));
    monitorButton->setToolTip(tr("通讯监视 (F12)"));
    monitorButton->setObjectName(QStringLiteral("trafficMonitorButton"));
    connect(monitorButton, &QToolButton::clicked, this, &Sheet::showTrafficMonitor);
    linkStatusBar_->addToolButton(monitorButton);
    // F12 from every window of the tool, the monitor's own included.
    auto* monitorKey = new QShortcut(QKeySequence(Qt::Key_F12), this);
    monitorKey->setContext(Qt::ApplicationShortcut);
    connect(monitorKey, &QShortcut::activated, this, &Sheet::showTrafficMonitor);
    root->addLayout(buttons);

    // Only the page shown first is built now; it opens the window at its size, as far as the
    // screen allows.
    placeFirstShown(0);
    QSize size = sizeHint().expandedTo(minimumSizeHint());
    // Its place asks for less than the page needs to show whole, as a scroll area does.
    size.rheight() += std::max(0, page(0)->minimumSizeHint().height() -
                                      pageStack_->currentWidget()->sizeHint().height());
    if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size());
    resize(size);
    // Where it was when it last closed, if that is remembered.
    preferences_->rememberPlace(this, QStringLiteral("sheet"));

    connect(pageStack_, &QStackedWidget::currentChanged, this, &Sheet::onTabChanged);
    // Ctrl+Tab and Ctrl+PgDown from anywhere in the window: seen before the field that has the
    // focus (a Ctrl+Tab never reaches a QShortcut, and an edit would keep it).
    qApp->installEventFilter(this);
    initialize();
}

void Sheet::placeFirstShown(int index) {
    pages::SheetPage* p = page(index);
    auto* holder = static_cast<PageHolder*>(pageStack_->widget(index));
    if (!p || !holder || holder->page()) return;
    // The area shown by the page left, before the new page takes it.
    // (Before the window is shown no page has its real size: the window is sized then.)
    const int shownHeight =
        isVisible() && pageStack_->currentWidget() == holder && shownIndex_ != index
            ? pageStack_->widget(shownIndex_)->height()
            : -1;
    p->ensureBuilt();
    // A page scrolls rather than forcing the window taller than a screen at large scales.
    // The window widens for the page now, not after a first paint at the old width.
    holder->setPage(p);
    const QSize pageMinimum = p->minimumSizeHint();
    // A page taller than the pages seen so far grows the window to show it whole, as far as
    // the screen allows, as a sheet opened at its tallest page would have been.
    if (shownHeight >= 0 && pageMinimum.height() > shownHeight) {
        QSize size(width(), height() + pageMinimum.height() - shownHeight);
        if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size());
        resize(size.expandedTo(QSize(width(), height())));
    }
}

Sheet::~Sheet() {
    // The monitor detaches its ring from the link, which goes before the child windows do.
    delete trafficMonitor_;
    trafficMonitor_ = nullptr;
    // Every worker ends and every link closes before the pages they report to go.
    if (link_) {
        link_->shutdown();
        link_->disconnect(this);
    }
}

void Sheet::initialize() {
    settings_.ipTextLength = 0;
    connect(preferences_, &pages::Preferences::problemFound, systemPage_,
            &pages::SystemPage::showStatus);
    loadSettingsAtStartup();
    link_ = std::make_unique<SheetLink>(
        settings_, options_.comPorts,
        [this](PageCode code, const std::vector<std::uint8_t>& bytes, int received,
               const QString& outcome) {
            if (pages::SheetPage* p = pageByCode(code)) p->onAnswer(bytes, received, outcome);
        },
        [this](const QString& message) { systemPage_->showStatus(message); });
    connect(link_.get(), &SheetLink::linkStateChanged, this, &Sheet::refreshLinkStatus);
    link_->setSupersededSink([this](PageCode code, int count) {
        if (pages::SheetPage* p = pageByCode(code)) p->onAnswersSuperseded(count);
    });
    link_->deviceLink().transactionEngine().setHeadCheck(options_.headCheck &&
                                                         preferences_->headCheck());
    connect(link_.get(), &SheetLink::transactionEnded, this, [this](PageCode code) {
        if (pages::SheetPage* p = pageByCode(code)) p->transactionEnded();
    });
    for (pages::SheetPage* p : pages_) p->initializePage();
    // The address and interval of the system page go into the settings, as leaving it does.
    systemPage_->leaving();
    // The file fills the pages' data; pages not built yet show it when they are.
    parameterFilePath_ = parameterFileFromArguments(options_.arguments);
    if (!parameterFilePath_.isEmpty()) loadParameterFile();
    started_ = true;
    if (const QString problem = preferences_->problem(); !problem.isEmpty()) {
        // Beside what start-up said already (a settings file passed over).
        const QString shown = systemPage_->statusText();
        systemPage_->showStatus(shown.isEmpty() ? problem : shown + QStringLiteral("; ") + problem);
    }
    // The page shown when the tool last closed (leaving the system page checks it as ever).
    if (const int last = preferences_->lastPage(); last > 0 && last < pageCount())
        setCurrentPage(last);
    refreshLinkStatus();
}

TrafficMonitor* Sheet::trafficMonitor() {
    if (!trafficMonitor_ && link_) {
        std::vector<TrafficMonitor::PageEntry> entries;
        for (const pages::SheetPage* p : pages_) entries.push_back({p->pageCode(), p->caption()});
        trafficMonitor_ = new TrafficMonitor(link_.get(), std::move(entries), this);
        if (preferences_) preferences_->rememberPlace(trafficMonitor_, QStringLiteral("trafficMonitor"));
    }
    return trafficMonitor_;
}

void Sheet::showTrafficMonitor() {
    if (TrafficMonitor* m = trafficMonitor()) {
        m->show();
        m->raise();
        m->activateWindow();
    }
}

void Sheet::refreshLinkStatus() {
    const bool open = link_ && link_->chosenLinkOpen();
    linkStatusBar_->showLink(settings_, open, serialDeviceName(settings_.comPort),
                             link_ && link_->connecting());
    systemPage_->showLinkInUse(settings_.useTcp != 0);
}

void Sheet::loadSettingsAtStartup() {
    settings_.timeoutMs = 5000;
    settings_.keepAlivePeriodMs = 100;
    const auto imported = link::loadImportedSettings(settings_, options_.workDir);
    if (imported == link::SettingsLoad::Loaded) {
        showLinkSettings();
        return;
    }
    const auto own = link::loadLinkSettings(settings_, options_.workDir);
    if (own == link::SettingsLoad::Loaded) showLinkSettings();
    // A record that was passed over is named, so that the defaults are never taken silently:
    // one shorter than its format is never half-used, and a folder, device or FIFO never read.
    QStringList problems;
    QStringList truncated;
    const auto note = [&](link::SettingsLoad load, const char* name) {
        const QString file = QString::fromUtf8(name);
        switch (load) {
            case link::SettingsLoad::Truncated: truncated << file; break;
            case link::SettingsLoad::NotRegular:
                problems << tr("不是普通文件: %1").arg(file);
                break;
            case link::SettingsLoad::Unreadable:
                problems << tr("设置文件无法读取, 未使用: %1").arg(file);
                break;
            case link::SettingsLoad::Loaded:
            case link::SettingsLoad::Missing: break;
        }
    };
    note(imported, link::kImportedSettingsFileName);
    note(own, link::kLinkSettingsFileName);
    if (!truncated.isEmpty())
        problems.prepend(tr("设置文件不完整, 未使用: ") + truncated.join(QStringLiteral(", ")));
    if (!problems.isEmpty()) systemPage_->showStatus(problems.join(QStringLiteral("; ")));
}

void Sheet::showLinkSettings() {
    for (const link::DisplayText& d : link::linkSettingsDisplay(settings_)) {
        systemPage_->setDisplayField(d.field, QString::fromStdString(d.text));
    }
}

void Sheet::applyLinkSettings(int useTcp, int station, int comPort,
                                              int baudRate, int timeoutMs, const QString& ipText,
                                              int tcpPort) {
    const auto before = settings_.encode();
    link::applyLinkSettingsValues(settings_, useTcp, station, comPort, baudRate, timeoutMs,
                                  ipText.toStdString(), tcpPort);
    // Whoever changes the link believes to talk to the new controller from now on: the open
    // link (and its transaction) ends, and the next request opens the link anew.
    const bool changed = settings_.encode() != before || serialDeviceChanged_;
    serialDeviceChanged_ = false;
    if (changed && link_) link_->closeLinks();
    showLinkSettings();
    refreshLinkStatus();
    if (changed) systemPage_->showStatus(tr("通讯设置已更改, 下次通讯时使用"));
    saveLinkSettings();
}

bool Sheet::saveLinkSettings() {
    std::string error;
    if (link::saveLinkSettings(settings_, options_.workDir, &error)) return true;
    QMessageBox::warning(this, windowTitle(),
                         QCoreApplication::translate("kestrix", "错误: 文件无法打开") +
                             QString::fromUtf8(link::kLinkSettingsFileName));
    return false;
}

int Sheet::startTransaction(PageCode page, std::span<const std::uint8_t> request,
                                            int expectedAnswerLength, int repeatCount,
                                            QLineEdit* statusLine) {
    if (!link_) return 0;
    return link_->startTransaction(page, request, expectedAnswerLength, repeatCount, statusLine);
}

void Sheet::stopTransaction() {
    if (link_) link_->stopTransaction();
}

int Sheet::ensureLinkOpen() { return link_ ? link_->ensureLinkOpen() : -1; }

int Sheet::reopenLink() { return link_ ? link_->reopenLink() : -1; }

QString Sheet::serialDeviceName(int comPort) const {
    return QString::fromStdString(options_.comPorts.devicePath(comPort));
}

void Sheet::setSerialDevice(int comPort, const QString& device) {
    if (comPort < 1 || device.isEmpty()) return;
    if (device != serialDeviceName(comPort)) serialDeviceChanged_ = true;
    options_.comPorts.set(comPort, device.toStdString());
    if (link_) link_->deviceLink().setPort(comPort, device.toStdString());
    preferences_->setSerialDevice(comPort, device);
}

void Sheet::addToTrend(pages::SheetPage* page, int firstCell, int cellCount) {
    if (!trend_) {
        trend_ = new pages::TrendWindow(this);
        if (preferences_) preferences_->rememberPlace(trend_, QStringLiteral("trendWindow"));
    }
    trend_->addCells(page, firstCell, cellCount);
    trend_->show();
    trend_->raise();
}

pages::TrendWindow* Sheet::trendWindow() const { return trend_; }

pages::SheetPage* Sheet::page(int index) const {
    if (index < 0 || index >= pageCount()) return nullptr;
    return pages_[static_cast<std::size_t>(index)];
}

pages::SheetPage* Sheet::builtPage(int index) {
    placeFirstShown(index);
    return page(index);
}

pages::SheetPage* Sheet::pageByCode(PageCode code) const {
    for (pages::SheetPage* p : pages_) {
        if (p->pageCode() == code) return p;
    }
    return nullptr;
}

QStringList Sheet::pagesWithUnwrittenChanges() const {
    QStringList captions;
    for (const pages::SheetPage* p : pages_) {
        if (p->hasUnwrittenChanges()) captions << p->caption();
    }
    return captions;
}

void Sheet::reject() {
    const QStringList changed = pagesWithUnwrittenChanges();
    if (!changed.isEmpty() &&
        QMessageBox::question(
            this, windowTitle(),
            tr("以下页面有未写入模块的修改:\n%1\n退出后这些修改将丢失。是否退出?")
                .arg(changed.join(QLatin1Char('\n'))),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    QDialog::reject();
}

int Sheet::currentPageIndex() const { return pageStack_->currentIndex(); }

bool Sheet::setCurrentPage(int index) {
    if (index == shownIndex_) return true;
    if (index < 0 || index >= pageCount()) return false;
    // Asked before the switch, so that a page's message about a bad field shows over that
    // page, not over the one that would come next.
    pages::SheetPage* left = page(shownIndex_);
    if (left && !left->leaving()) return false;
    leftAgreed_ = true;
    pageStack_->setCurrentIndex(index);
    leftAgreed_ = false;
    return pageStack_->currentIndex() == index;
}

bool Sheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != this)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::ControlModifier)) return QDialog::eventFilter(watched, event);
    int step = 0;
    switch (key->key()) {
        case Qt::Key_Tab: step = key->modifiers() & Qt::ShiftModifier ? -1 : 1; break;
        case Qt::Key_Backtab: step = -1; break;
        case Qt::Key_PageDown: step = 1; break;
        case Qt::Key_PageUp: step = -1; break;
        default: return QDialog::eventFilter(watched, event);
    }
    // A page that refuses to be left stays.
    setCurrentPage((currentPageIndex() + step + pageCount()) % pageCount());
    return true;
}

void Sheet::onTabChanged(int index) {
    if (switching_ || index == shownIndex_) return;
    pages::SheetPage* left = page(shownIndex_);
    if (!leftAgreed_ && left && !left->leaving()) {
        // The page refused to be left (a field that fails validation): show it again.
        switching_ = true;
        pageStack_->setCurrentIndex(shownIndex_);
        switching_ = false;
        return;
    }
    placeFirstShown(index);
    shownIndex_ = index;
    if (started_) preferences_->setLastPage(index);
    // Leaving the system page may have taken a new module address.
    if (link_) refreshLinkStatus();
    if (pages::SheetPage* entered = page(index)) entered->activated();
}

}  // namespace kestrix::app
