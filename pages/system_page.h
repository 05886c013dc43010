#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "link/link_settings.h"
#include "pages/sheet_page.h"

class QLabel;
class QLineEdit;

namespace kestrix::pages {

// Page 0, "系统信息": the link settings in force, module address, interval, link messages.
class CModuleAddrPage : public SheetPage {
    Q_OBJECT
public:
    explicit CModuleAddrPage(PageHost* host, QWidget* parent = nullptr);

    void OnInitDialog() override;
    bool OnKillActive() override;

    void ShowStatus(const QString& text);
    QString statusText() const;

    void setDisplayField(link::DisplayField field, const QString& text);
    QString displayField(link::DisplayField field) const;

    std::array<std::uint8_t, 12>& systemInfoBlock() { return systemInfo_; }

private:
    std::array<QLabel*, 9> display_{};
    QLineEdit* addressEdit_ = nullptr;
    QLineEdit* intervalEdit_ = nullptr;
    QLineEdit* statusLine_ = nullptr;
    std::array<std::uint8_t, 12> systemInfo_{};
};

}  // namespace kestrix::pages
