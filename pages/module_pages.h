/*
 * Each class passes one block layout to ModulePage and overrides nothing, so reading, cell checks,
 * writing and the status line all run in the base class. The pages differ only in the layout their
 * constructor picks, and a change in ModulePage reaches all of them.
 */
#pragma once

#include "blocks/block_layout.h"
#include "pages/module_page.h"

// The module parameter pages whose behaviour is their block layout alone.
namespace kestrix::pages {

// "RTD通道标定参数"
class RtdCalibrationPage : public ModulePage {
    Q_OBJECT
public:
    // ModulePage keeps the layout as a reference, not a copy, so what the layout function returns
    // has to outlive the page. The same holds for the other pages here.
    explicit RtdCalibrationPage(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::rtdCalibrationLayout(), host, parent) {}
};

// "RTD通道采集参数"
class RtdAcquisitionPage : public ModulePage {
    Q_OBJECT
public:
    explicit RtdAcquisitionPage(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::rtdAcquisitionLayout(), host, parent) {}
};

// "AI通道采集及标定": the layout already limits "写" to the first 96 bytes.
class AiAcquisitionPage : public ModulePage {
    Q_OBJECT
public:
    explicit AiAcquisitionPage(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::aiAcquisitionLayout(), host, parent) {}
};

// "PI通道参数设置"
class PiPage : public ModulePage {
    Q_OBJECT
public:
    explicit PiPage(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::piLayout(), host, parent) {}
};

// "RTD通道工程值"
class RtdEngineeringPage : public ModulePage {
    Q_OBJECT
public:
    explicit RtdEngineeringPage(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::rtdEngineeringLayout(), host, parent) {}
};

// "AI通道工程值及量程转换"
class AiEngineeringPage : public ModulePage {
    Q_OBJECT
public:
    explicit AiEngineeringPage(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::aiEngineeringLayout(), host, parent) {}
};

}  // namespace kestrix::pages
