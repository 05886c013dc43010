#pragma once

#include <array>

#include "blocks/block_layout.h"
#include "pages/module_page.h"

class QGroupBox;
class QRadioButton;

namespace kestrix::pages {

// "AO通道标定及输出设置": the generic module page on the AO layout, plus three mode buttons. The
// mode chosen decides which columns accept typing and, on "写", the block's output mode word;
// reads and loads never change it.
class AoPage : public ModulePage {
    Q_OBJECT
  public:
    // The three modes in the order of their group boxes, left to right.
    enum class Mode { Calibration, Processed, Current };

    explicit AoPage(PageHost* host, QWidget* parent = nullptr);

    void initializePage() override;

    QRadioButton* modeButton(Mode mode) const { return modeButtons_[index(mode)]; }

    // The output mode word that the mode buttons stand for: 2 "标定", else 1 "电流", else 0.
    blocks::AoOutputMode outputMode() const;

  protected:
    void buildPage() override;
    // The output mode word from the mode buttons, after the grid; the reserved word and the
    // module texts stay.
    void readPageFields() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static constexpr std::size_t index(Mode m) { return static_cast<std::size_t>(m); }

    // As a click on the mode's button: tick it, clear the other two, set the columns.
    void chooseMode(Mode mode);
    // Keeps each column group's frame around its columns, its button on the frame's top edge.
    void placeModeFrames();

    // The mode chosen, which the buttons show once the page is built.
    Mode mode_ = Mode::Current;
    std::array<QRadioButton*, 3> modeButtons_{};
    std::array<QGroupBox*, 3> modeFrames_{};
};

}  // namespace kestrix::pages
