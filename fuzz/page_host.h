#pragma once

// The real pages, built offscreen in the fuzzer's process, and the sheet's side of them: every
// request a page hands over is kept (none is sent), and the parameter file is never touched.
#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <cstdlib>
#include <memory>

#include "link/frame.h"
#include "link/link_settings.h"
#include "pages/ao_page.h"
#include "pages/ai_calibration_page.h"
#include "pages/meter_calibration_page.h"
#include "pages/ao_calibration_page.h"
#include "pages/module_pages.h"
#include "pages/sheet_page.h"
#include "pages/system_page.h"

namespace kestrix::fuzz {

inline void startOffscreenApplication() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "kestrix-fuzz";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's thread storage may already be gone, and tearing down the
    // windows the pages made then crashes in Qt, not in the code under test.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

class FuzzHost : public pages::PageHost {
public:
    int startTransaction(link::PageCode, std::span<const std::uint8_t> request,
                         int expectedAnswerLength, int, QLineEdit*) override {
        lastRequestLength = static_cast<int>(request.size());
        lastExpectedAnswerLength = expectedAnswerLength;
        return 0;
    }
    void stopTransaction() override {}
    link::LinkSettings& linkSettings() override { return settings; }
    void applyLinkSettings(int, int, int, int, int, const QString&, int) override {}
    bool saveParameterFile() override { return false; }
    bool loadParameterFile() override { return false; }
    const QString& parameterFilePath() const override { return path; }
    void setParameterFilePath(const QString& p) override { path = p; }

    link::LinkSettings settings;
    QString path;
    int lastRequestLength = 0;
    int lastExpectedAnswerLength = 0;
};

// The eleven page codes in the sheet's order.
inline constexpr link::PageCode kPageCodes[] = {
    link::PageCode::System,         link::PageCode::RtdCalibration,
    link::PageCode::RtdAcquisition, link::PageCode::AiAcquisition,
    link::PageCode::Ao,             link::PageCode::Pi,
    link::PageCode::RtdEngineering, link::PageCode::AiEngineering,
    link::PageCode::AoCalibration,  link::PageCode::AiCalibration,
    link::PageCode::PowerMeter,
};

inline std::unique_ptr<pages::SheetPage> makePage(link::PageCode code, pages::PageHost* host) {
    using namespace pages;
    std::unique_ptr<SheetPage> page;
    switch (code) {
        case link::PageCode::System: page = std::make_unique<SystemPage>(host); break;
        case link::PageCode::RtdCalibration: page = std::make_unique<RtdCalibrationPage>(host); break;
        case link::PageCode::RtdAcquisition:
            page = std::make_unique<RtdAcquisitionPage>(host);
            break;
        case link::PageCode::AiAcquisition: page = std::make_unique<AiAcquisitionPage>(host); break;
        case link::PageCode::Ao: page = std::make_unique<AoPage>(host); break;
        case link::PageCode::Pi: page = std::make_unique<PiPage>(host); break;
        case link::PageCode::RtdEngineering:
            page = std::make_unique<RtdEngineeringPage>(host);
            break;
        case link::PageCode::AiEngineering:
            page = std::make_unique<AiEngineeringPage>(host);
            break;
        case link::PageCode::AoCalibration: page = std::make_unique<AoCalibrationPage>(host); break;
        case link::PageCode::AiCalibration: page = std::make_unique<AiCalibrationPage>(host); break;
        case link::PageCode::PowerMeter: page = std::make_unique<MeterCalibrationPage>(host); break;
    }
    page->initializePage();
    // Built as the sheet builds a page on its first show, so that its buttons exist.
    page->ensureBuilt();
    return page;
}

}  // namespace kestrix::fuzz
