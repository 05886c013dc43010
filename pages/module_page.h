#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "link/frame.h"
#include "pages/sheet_page.h"
#include "pages/status_indicator.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kestrix::pages {

class CsvLogBox;
class LiveValues;

// One module parameter page, driven by its block layout: a grid of one edit per channel and
// column, the module texts, and the buttons that read, write and initialise the module's block.
class ModulePage : public SheetPage {
    Q_OBJECT
public:
    ModulePage(const blocks::PageLayout& layout, PageHost* host, QWidget* parent = nullptr);

    void initializePage() override;
    bool leaving() override;
    void transactionEnded() override;
    void onAnswer(const std::vector<std::uint8_t>& bytes, int received,
                  const QString& outcome) override;

    // Grid and module texts <- block.
    virtual void showBlock();
    // Block <- grid, every column whatever its read-only state; the module texts stay. Every
    // cell is checked first: on a refused cell the block is left alone, the cell marked and
    // named on the status line, and false returned. Display-only cells (neither typed into nor
    // sent) are never refused: one that holds no number leaves its field as it is.
    bool readFields();
    // Block <- grid as the C library reads the texts, unchecked: what a page that was never
    // read, loaded or typed into saves to a parameter file.
    void readFieldsAsShown();

    // Where the block last came from since start-up.
    enum class BlockOrigin { None, Module, File, Written };
    BlockOrigin blockOrigin() const { return origin_; }
    // Neither read, loaded nor typed into since start-up.
    bool untouched() const { return origin_ == BlockOrigin::None && !typedInto_; }
    // A cell differs from the block last read, loaded or written.
    bool hasUnwrittenChanges() const override;
    // The first cell (reading order) that the last check refused; nullptr when none.
    QLineEdit* firstRefusedCell() const;
    // The block was just loaded from a parameter file and shown.
    void blockLoaded();

    void showStatus(const QString& text) { indicator_.showStatus(text); }
    void stepIndicator() { indicator_.stepIndicator(); }
    // The indicator steps once for every answer, also for those never shown.
    void onAnswersSuperseded(int count) override {
        for (int k = 0; k < count % StatusIndicator::kPositions; ++k) stepIndicator();
    }

    const blocks::PageLayout& layout() const { return layout_; }
    std::span<std::uint8_t> block() { return block_; }
    std::span<const std::uint8_t> block() const { return block_; }
    bool readingFlag() const { return readingFlag_; }
    // The last request built, as handed to the sheet.
    const link::Request& lastRequest() const { return request_; }

    LiveValues* liveValues() const override { return live_; }

    QLineEdit* cell(int column, int channel) const;
    QLineEdit* moduleTextEdit() const { return moduleText_; }
    QCheckBox* continuousReadBox() const { return continuousBox_; }
    QCheckBox* flashBox() const { return flashBox_; }
    CsvLogBox* csvLogBox() const { return csvLogBox_; }
    QPushButton* readButton() const { return readButton_; }
    QPushButton* writeButton() const { return writeButton_; }
    QPushButton* initialiseButton() const { return initialiseButton_; }
    const StatusIndicator& indicator() const { return indicator_; }

protected:
    void buildPage() override;
    // The page's own fields of the block that have no cell (the AO mode word).
    virtual void readPageFields() {}
    // Lets a page change which columns accept typing (the AO page does so by mode).
    void setColumnEditable(int column, bool editable);
    // Puts a page's own controls beside the grid; their focus follows the grid's.
    void addBesideGrid(QWidget* widget);

private:
    void onRead();
    void onContinuousRead(bool ticked);
    void onWrite();
    void onInitialise();
    void build(link::RequestKind kind);
    void chainFocus();
    // What cell (column, channel) holds: its edit's text, or before the page is built the text
    // showBlock gave it (empty while nothing was shown).
    std::string cellText(int column, int channel) const;
    void markCell(QLineEdit* edit, const blocks::Column& column, const QString& channelText);
    // Cells whose text goes into the block, in reading order (row by row).
    QList<QLineEdit*> checkedCells() const;
    void takeShownAsBaseline(bool unverified, bool fromFile);
    bool confirmWrite();
    QString acknowledgedText(const std::vector<std::uint8_t>& bytes, int received,
                             const QString& outcome);

    const blocks::PageLayout& layout_;
    std::vector<std::uint8_t> block_;
    link::Request request_;
    bool readingFlag_ = false;
    // What the last request sent did, for its acknowledgement's status text.
    enum class Sent { Nothing, Read, Write, FlashWrite, Initialise };
    Sent sent_ = Sent::Nothing;
    BlockOrigin origin_ = BlockOrigin::None;
    bool typedInto_ = false;

    std::vector<QLineEdit*> cells_;  // column-major: cells_[column * channels + channel]
    // Until the page is built: the texts shown so far, in the order of cells_ (empty: none).
    std::vector<std::string> cellTexts_;
    QString moduleTextShown_;
    QVBoxLayout* besideGrid_ = nullptr;
    QList<QWidget*> besideGridWidgets_;
    QLineEdit* moduleText_ = nullptr;
    StatusIndicator indicator_;
    LiveValues* live_;
    QCheckBox* continuousBox_ = nullptr;
    CsvLogBox* csvLogBox_ = nullptr;
    QCheckBox* flashBox_ = nullptr;
    QPushButton* initialiseButton_ = nullptr;
    QPushButton* readButton_ = nullptr;
    QPushButton* writeButton_ = nullptr;
};

}  // namespace kestrix::pages
