#include "app/sheet.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/sheet_link.h"
#include "pages/ao_page.h"
#include "pages/dialog_ad.h"
#include "pages/dialog_ammeter.h"
#include "pages/dialog_da.h"
#include "app/tab_rows.h"
#include "pages/module_pages.h"
#include "pages/system_page.h"

namespace kestrix::app {

using link::PageCode;

namespace {

struct PageEntry {
    PageCode code;
    const char* caption;
};

// Page order of the sheet.
constexpr PageEntry kPageOrder[] = {
    {PageCode::System, "系统信息"},
    {PageCode::RtdCalibration, "RTD通道标定参数"},
    {PageCode::RtdAcquisition, "RTD通道采集参数"},
    {PageCode::AiAcquisition, "AI通道采集及标定"},
    {PageCode::Ao, "AO通道标定及输出设置"},
    {PageCode::Pi, "PI通道参数设置"},
    {PageCode::RtdEngineering, "RTD通道工程值"},
    {PageCode::AiEngineering, "AI通道工程值及量程转换"},
    {PageCode::AoCalibration, "AO标定"},
    {PageCode::AiCalibration, "AI标定"},
    {PageCode::PowerMeter, "电表标定"},
};

}  // namespace

QString ParameterFileFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].contains(QStringLiteral(".par"))) return arguments[i];
    }
    return {};
}

CMyPropertySheetClass::CMyPropertySheetClass(Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    setWindowTitle(QStringLiteral("模块参数配置软件"));
    setWindowIcon(QIcon(QStringLiteral(":/kestrix/kestrix.png")));
    // No context-help button: F1 and "?" open nothing.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    tabs_ = new QTabWidget(this);
    tabs_->setUsesScrollButtons(false);
    tabs_->tabBar()->setElideMode(Qt::ElideNone);
    tabs_->tabBar()->setExpanding(false);

    int pageHeight = 0;  // of the tallest page, to open the window at
    for (const PageEntry& entry : kPageOrder) {
        pages::SheetPage* p = nullptr;
        const QString caption = QString::fromUtf8(entry.caption);
        switch (entry.code) {
            case PageCode::System:
                systemPage_ = new pages::CModuleAddrPage(this, tabs_);
                p = systemPage_;
                break;
            case PageCode::RtdCalibration: p = new pages::CModueRtdParam(this, tabs_); break;
            case PageCode::RtdAcquisition: p = new pages::CModuleRtdMeasure(this, tabs_); break;
            case PageCode::AiAcquisition: p = new pages::CModuleAiParam(this, tabs_); break;
            case PageCode::Ao: p = new pages::CModuleAoParam(this, tabs_); break;
            case PageCode::Pi: p = new pages::CModulePiParam(this, tabs_); break;
            case PageCode::RtdEngineering: p = new pages::CParamModuleRtdLocale(this, tabs_); break;
            case PageCode::AiEngineering: p = new pages::CModuleAiLocaleParam(this, tabs_); break;
            case PageCode::AoCalibration: p = new pages::CDialogDA(this, tabs_); break;
            case PageCode::AiCalibration: p = new pages::CDialogAD(this, tabs_); break;
            case PageCode::PowerMeter: p = new pages::CDialogAmmeter(this, tabs_); break;
            default:
                p = new pages::PendingPage(entry.code, caption, this, tabs_);
                break;
        }
        pages_.push_back(p);
        // A page scrolls rather than forcing the window taller than a screen at large scales.
        auto* scroll = new QScrollArea(tabs_);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(p);
        const QSize pageMinimum = p->minimumSizeHint();
        pageHeight = std::max(pageHeight, pageMinimum.height());
        scroll->setMinimumWidth(pageMinimum.width() +
                                scroll->verticalScrollBar()->sizeHint().width());
        tabs_->addTab(scroll, p->caption());
    }

    exitButton_ = new QPushButton(QStringLiteral("退出"), this);
    exitButton_->setAutoDefault(false);
    connect(exitButton_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exitButton_);

    auto* root = new QVBoxLayout(this);
    // The tabs in two rows, so that all eleven captions show at once at any scale.
    auto* tabbed = new QVBoxLayout;
    tabbed->setSpacing(0);
    tabbed->addWidget(new TabRows(tabs_, 2, this));
    tabbed->addWidget(tabs_, 1);
    root->addLayout(tabbed, 1);
    root->addLayout(buttons);

    // Open at the size that shows the tallest page whole, as far as the screen allows.
    QSize size = sizeHint().expandedTo(minimumSizeHint());
    size.rheight() += std::max(0, pageHeight - tabs_->currentWidget()->sizeHint().height());
    if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size());
    resize(size);

    connect(tabs_, &QTabWidget::currentChanged, this, &CMyPropertySheetClass::onTabChanged);
    OnInitDialog();
}

CMyPropertySheetClass::~CMyPropertySheetClass() {
    // Every worker ends and every link closes before the pages they report to go.
    if (link_) link_->Shutdown();
}

void CMyPropertySheetClass::OnInitDialog() {
    settings_.ipTextLength = 0;
    LoadSettingsAtStartup();
    link_ = std::make_unique<SheetLink>(
        settings_, options_.comPorts,
        [this](PageCode code, const std::vector<std::uint8_t>& bytes, int received,
               const QString& outcome) {
            if (pages::SheetPage* p = pageByCode(code)) p->OnAnswer(bytes, received, outcome);
        },
        [this](const QString& message) { systemPage_->ShowStatus(message); });
    for (pages::SheetPage* p : pages_) p->OnInitDialog();
    // Visit every page from the last to the first, as the original sheet did to create their
    // windows; leaving the system page takes its address and interval into the settings.
    for (int i = pageCount() - 1; i >= 0; --i) setCurrentPage(i);
    // Every page has its controls now, so the file fills pages never opened too.
    parameterFilePath_ = ParameterFileFromArguments(options_.arguments);
    if (!parameterFilePath_.isEmpty()) LoadParameterFile();
}

void CMyPropertySheetClass::LoadSettingsAtStartup() {
    settings_.timeoutMs = 5000;
    settings_.keepAlivePeriodMs = 100;
    const auto imported = link::LoadImportedSettings(settings_, options_.workDir);
    if (imported == link::SettingsLoad::Loaded) {
        ShowLinkSettings();
        return;
    }
    const auto own = link::LoadLinkSettings(settings_, options_.workDir);
    if (own == link::SettingsLoad::Loaded) ShowLinkSettings();
    // A record shorter than its format is never half-used; say which file was passed over.
    QStringList truncated;
    if (imported == link::SettingsLoad::Truncated)
        truncated << QString::fromUtf8(link::kImportedSettingsFileName);
    if (own == link::SettingsLoad::Truncated)
        truncated << QString::fromUtf8(link::kLinkSettingsFileName);
    if (!truncated.isEmpty()) {
        systemPage_->ShowStatus(QStringLiteral("设置文件不完整, 未使用: ") +
                                truncated.join(QStringLiteral(", ")));
    }
}

void CMyPropertySheetClass::ShowLinkSettings() {
    for (const link::DisplayText& d : link::LinkSettingsDisplay(settings_)) {
        systemPage_->setDisplayField(d.field, QString::fromStdString(d.text));
    }
}

void CMyPropertySheetClass::ApplyLinkSettings(int useTcp, int station, int comPort,
                                              int baudRate, int timeoutMs, const QString& ipText,
                                              int tcpPort) {
    link::ApplyLinkSettingsValues(settings_, useTcp, station, comPort, baudRate, timeoutMs,
                                  ipText.toStdString(), tcpPort);
    ShowLinkSettings();
    SaveLinkSettings();
}

bool CMyPropertySheetClass::SaveLinkSettings() {
    std::string error;
    if (link::SaveLinkSettings(settings_, options_.workDir, &error)) return true;
    QMessageBox::warning(this, windowTitle(),
                         QStringLiteral("错误: 文件无法打开") +
                             QString::fromUtf8(link::kLinkSettingsFileName));
    return false;
}

int CMyPropertySheetClass::StartTransaction(PageCode page, std::span<const std::uint8_t> request,
                                            int expectedAnswerLength, int repeatCount,
                                            QLineEdit* statusLine) {
    if (!link_) return 0;
    return link_->StartTransaction(page, request, expectedAnswerLength, repeatCount, statusLine);
}

void CMyPropertySheetClass::StopTransaction() {
    if (link_) link_->StopTransaction();
}

int CMyPropertySheetClass::EnsureLinkOpen() { return link_ ? link_->EnsureLinkOpen() : -1; }

int CMyPropertySheetClass::ReopenLink() { return link_ ? link_->ReopenLink() : -1; }

QString CMyPropertySheetClass::SerialDeviceName(int comPort) const {
    return QString::fromStdString(options_.comPorts.DevicePath(comPort));
}

pages::SheetPage* CMyPropertySheetClass::page(int index) const {
    if (index < 0 || index >= pageCount()) return nullptr;
    return pages_[static_cast<std::size_t>(index)];
}

pages::SheetPage* CMyPropertySheetClass::pageByCode(PageCode code) const {
    for (pages::SheetPage* p : pages_) {
        if (p->pageCode() == code) return p;
    }
    return nullptr;
}

int CMyPropertySheetClass::currentPageIndex() const { return tabs_->currentIndex(); }

bool CMyPropertySheetClass::setCurrentPage(int index) {
    if (index == shownIndex_) return true;
    tabs_->setCurrentIndex(index);
    return tabs_->currentIndex() == index;
}

void CMyPropertySheetClass::onTabChanged(int index) {
    if (switching_ || index == shownIndex_) return;
    pages::SheetPage* left = page(shownIndex_);
    if (left && !left->OnKillActive()) {
        // The page refused to be left (a field that fails validation): show it again.
        switching_ = true;
        tabs_->setCurrentIndex(shownIndex_);
        switching_ = false;
        return;
    }
    shownIndex_ = index;
    if (pages::SheetPage* entered = page(index)) entered->OnSetActive();
}

}  // namespace kestrix::app
