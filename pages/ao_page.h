#pragma once

#include "blocks/block_layout.h"
#include "pages/module_page.h"

namespace kestrix::pages {

// "AO通道标定及输出设置". For now the generic page on the AO layout; its mode buttons (which
// columns are editable, and the mode word that ReadFields writes) come with the AO page's work.
class CModuleAoParam : public ModulePage {
    Q_OBJECT
public:
    explicit CModuleAoParam(PageHost* host, QWidget* parent = nullptr)
        : ModulePage(blocks::AoLayout(), host, parent) {}
};

}  // namespace kestrix::pages
