#pragma once

#include <array>

#include "blocks/calibration.h"
#include "pages/calibration_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrix::pages {

class CsvLogBox;
class LiveValues;

// "电表标定": reference values sent to the controller's power meter ("校UIP", "校Cosφ") and the
// meter's running values shown while "读取电表值" reads. It keeps no block, and leaving the page
// does not stop the meter read.
class MeterCalibrationPage : public CalibrationPage {
    Q_OBJECT
  public:
    using MeterRow = blocks::calibration::MeterRow;
    using MeterColumn = blocks::calibration::MeterColumn;

    // Rows of the reference grid "电流标定".
    enum ReferenceRow { kRefCurrent, kRefVoltage, kRefActivePower, kRefPowerFactor };
    static constexpr int kPhases = 3;

    explicit MeterCalibrationPage(PageHost* host, QWidget* parent = nullptr);

    void initializePage() override;
    void transactionEnded() override;
    void onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                  const QString& outcome) override;
    LiveValues* liveValues() const override { return live_; }

    // Reference edit of `row` for phase 0..2.
    QLineEdit* referenceEdit(ReferenceRow row, int phase) const { return reference_[row][phase]; }
    // Display cell; nullptr where the display has none (current total, frequency B/C, ...).
    QLineEdit* displayCell(MeterRow row, MeterColumn column) const;
    QCheckBox* externalBox() const { return externalBox_; }
    QPushButton* initialiseButton() const { return initialise_; }
    QPushButton* uipButton() const { return uip_; }
    QPushButton* powerFactorButton() const { return powerFactor_; }
    QPushButton* meterReadButton() const { return meterRead_; }
    CsvLogBox* csvLogBox() const { return csvLogBox_; }

  protected:
    void buildPage() override;

  private:
    void onExternalCalibration();
    void onInitialise();
    void onCalibrateUip();
    void onCalibratePowerFactor();
    void onMeterRead();
    void showRecord(const std::vector<std::uint8_t>& bytes);
    void setPowerFactorRowVisible(bool visible);

    LiveValues* live_;
    std::array<std::array<QLineEdit*, kPhases>, 4> reference_{};
    std::array<std::array<QLineEdit*, blocks::calibration::kMeterColumnCount>,
               blocks::calibration::kMeterRowCount>
        display_{};
    QLabel* powerFactorLabel_ = nullptr;
    QLabel* powerFactorFactor_ = nullptr;
    QCheckBox* externalBox_ = nullptr;
    QPushButton* initialise_ = nullptr;
    QPushButton* uip_ = nullptr;
    QPushButton* powerFactor_ = nullptr;
    QPushButton* meterRead_ = nullptr;
    CsvLogBox* csvLogBox_ = nullptr;
};

}  // namespace kestrix::pages
