#pragma once

#include "blocks/block_layout.h"
#include "pages/module_page.h"

// The module parameter pages whose behaviour is their block layout alone.
namespace kestrix::pages {

// "RTD通道标定参数"
class CModueRtdParam : public ModulePage {
    Q_OBJECT
public:
    explicit CModueRtdParam(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::RtdCalibrationLayout(), host, parent) {}
};

// "RTD通道采集参数"
class CModuleRtdMeasure : public ModulePage {
    Q_OBJECT
public:
    explicit CModuleRtdMeasure(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::RtdAcquisitionLayout(), host, parent) {}
};

// "AI通道采集及标定": the layout already limits "写" to the first 96 bytes.
class CModuleAiParam : public ModulePage {
    Q_OBJECT
public:
    explicit CModuleAiParam(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::AiAcquisitionLayout(), host, parent) {}
};

// "PI通道参数设置"
class CModulePiParam : public ModulePage {
    Q_OBJECT
public:
    explicit CModulePiParam(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::PiLayout(), host, parent) {}
};

// "RTD通道工程值"
class CParamModuleRtdLocale : public ModulePage {
    Q_OBJECT
public:
    explicit CParamModuleRtdLocale(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::RtdEngineeringLayout(), host, parent) {}
};

// "AI通道工程值及量程转换"
class CModuleAiLocaleParam : public ModulePage {
    Q_OBJECT
public:
    explicit CModuleAiLocaleParam(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::AiEngineeringLayout(), host, parent) {}
};

}  // namespace kestrix::pages
