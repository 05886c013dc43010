#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QWidget;

namespace kestrix::pages {

// The status line and activity indicator that every page shows: a read-only edit with the last
// outcome or page message, an eight-position arrow picture, and the hidden digit "1".."8" that
// holds the indicator's position. The widgets are children of the page, which places them; they
// are made when first asked for (makeRow, when the page is built), and until then the indicator
// keeps its text and position itself.
class StatusIndicator {
public:
    static constexpr int kPositions = 8;

    explicit StatusIndicator(QWidget* page);

    // The status line takes the text, then the indicator steps once.
    void showStatus(const QString& text);
    // Advances the indicator by one position (after "8" comes "1" again) and repaints it at once.
    void stepIndicator();

    QLineEdit* statusLine() const { return made().statusLine_; }
    QLabel* picture() const { return made().picture_; }
    QLabel* digit() const { return made().digit_; }

    // A new row with the indicator (its hidden digit above it) and then the status line, which
    // takes the spare width; a page adds its own controls behind it.
    QHBoxLayout* makeRow() const;

    QString statusText() const;
    // 0..7: the arrow shown (0 points right, each next one 45 degrees counter-clockwise).
    int position() const;

    // Resource path of arrow bitmap `index` (0..7).
    static QString arrowResource(int index);

private:
    // The indicator with its widgets.
    const StatusIndicator& made() const;

    QWidget* page_;
    // Before the widgets exist.
    QString text_;
    int position_ = 0;
    mutable QLineEdit* statusLine_ = nullptr;
    mutable QLabel* picture_ = nullptr;
    mutable QLabel* digit_ = nullptr;
};

}  // namespace kestrix::pages
