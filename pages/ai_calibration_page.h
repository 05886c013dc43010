#pragma once

#include <array>
#include <span>

#include "blocks/calibration.h"
#include "pages/calibration_page.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kestrix::pages {

class LiveValues;

// "AI标定": the calibration block of an eight-channel AI module, read from and written to FLASH,
// and the raw-value reads whose running mean fills "原始a0" or "原始a1". Leaving the page does
// not stop a raw read.
class AiCalibrationPage : public CalibrationPage {
    Q_OBJECT
  public:
    using AiColumn = blocks::calibration::AiColumn;
    static constexpr int kChannels = blocks::calibration::kAiChannels;

    explicit AiCalibrationPage(PageHost* host, QWidget* parent = nullptr);

    void initializePage() override;
    void transactionEnded() override;
    void onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                  const QString& outcome) override;
    LiveValues* liveValues() const override { return live_; }

    // Clears the channel boxes, puts the current-type defaults in every row and enables the
    // boxes only for the voltage type.
    void resetAllChannels();
    // The defaults of the type that channel `channel` (0..7) now shows in its box.
    void setChannelDefaults(int channel);
    // Radio buttons <- channel type; offset edits enabled while "偏移" is ticked.
    void updateOffsetColumn();
    void readFields();
    void showBlock();

    // 0 "电流型", 1 "电压型".
    int channelType() const { return channelType_; }
    std::span<const std::uint8_t> block() const { return block_; }
    const blocks::calibration::RawSampleRing& sampleRing() const { return ring_; }

    QLineEdit* cell(int channel, AiColumn column) const;
    QCheckBox* channelBox(int channel) const { return channelBoxes_[channel]; }
    QCheckBox* offsetBox() const { return offsetBox_; }
    QRadioButton* currentTypeButton() const { return currentType_; }
    QRadioButton* voltageTypeButton() const { return voltageType_; }
    QPushButton* initialiseButton() const { return initialise_; }
    QPushButton* rawLowerButton() const { return rawLower_; }
    QPushButton* rawUpperButton() const { return rawUpper_; }
    QPushButton* writeFlashButton() const { return writeFlash_; }
    QPushButton* readFlashButton() const { return readFlash_; }

  protected:
    void buildPage() override;

  private:
    void onTypeChosen(int type);
    void onRawRead(QPushButton* button, const QString& ownCaption);
    void onInitialise();
    void onWriteFlash();
    void onReadFlash();
    void takeRawSample(const std::vector<std::uint8_t>& bytes, bool intoUpper);
    // Both raw buttons with their captions, enabled.
    void showRawButtons();

    LiveValues* live_;
    blocks::calibration::AiBlock block_{};
    blocks::calibration::RawSampleRing ring_;
    int channelType_ = 0;
    // The column that the raw read last started fills.
    AiColumn rawColumn_ = blocks::calibration::kAiRawLower;

    std::array<std::array<QLineEdit*, blocks::calibration::kAiColumnCount>, kChannels> cells_{};
    std::array<QCheckBox*, kChannels> channelBoxes_{};
    QCheckBox* offsetBox_ = nullptr;
    QRadioButton* currentType_ = nullptr;
    QRadioButton* voltageType_ = nullptr;
    QPushButton* initialise_ = nullptr;
    QPushButton* rawLower_ = nullptr;
    QPushButton* rawUpper_ = nullptr;
    QPushButton* writeFlash_ = nullptr;
    QPushButton* readFlash_ = nullptr;
};

}  // namespace kestrix::pages
