#pragma once

#include <array>
#include <span>

#include "blocks/calibration.h"
#include "pages/calibration_page.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kestrix::pages {

class LiveValues;

// "AO标定": the calibration block of a four-channel AO module, read from and written to FLASH,
// and the raw output values of one column sent on their own. It never reads continuously.
class AoCalibrationPage : public CalibrationPage {
    Q_OBJECT
  public:
    using AoColumn = blocks::calibration::AoColumn;
    static constexpr int kChannels = blocks::calibration::kAoChannels;

    explicit AoCalibrationPage(PageHost* host, QWidget* parent = nullptr);

    void initializePage() override;
    void onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                  const QString& outcome) override;
    LiveValues* liveValues() const override { return live_; }

    // Clears "偏移" and puts the default texts in every row, offsets "0" and disabled.
    void resetAllRows();
    // Offset edits enabled while "偏移" is ticked; every offset back to "0" either way.
    void updateOffsetColumn();
    void readFields();
    void showBlock();

    std::span<const std::uint8_t> block() const { return block_; }

    QLineEdit* cell(int channel, AoColumn column) const;
    QCheckBox* offsetBox() const { return offsetBox_; }
    QPushButton* defaultsButton() const { return defaults_; }
    QPushButton* initialiseButton() const { return initialise_; }
    QPushButton* rawLowerButton() const { return rawLower_; }
    QPushButton* rawUpperButton() const { return rawUpper_; }
    QPushButton* writeFlashButton() const { return writeFlash_; }
    QPushButton* readFlashButton() const { return readFlash_; }

  protected:
    void buildPage() override;

  private:
    void onInitialise();
    void onWriteRaw(AoColumn column);
    void onWriteFlash();
    void onReadFlash();
    blocks::calibration::AoGrid gridTexts() const;

    LiveValues* live_;
    blocks::calibration::AoBlock block_{};

    std::array<std::array<QLineEdit*, blocks::calibration::kAoColumnCount>, kChannels> cells_{};
    QCheckBox* offsetBox_ = nullptr;
    QPushButton* defaults_ = nullptr;
    QPushButton* initialise_ = nullptr;
    QPushButton* rawLower_ = nullptr;
    QPushButton* rawUpper_ = nullptr;
    QPushButton* writeFlash_ = nullptr;
    QPushButton* readFlash_ = nullptr;
};

}  // namespace kestrix::pages
