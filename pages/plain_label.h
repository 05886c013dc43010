#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <optional>

namespace kestrix::pages {

// A label of one line of plain text that measures its text once. QLabel lays the text out up
// to three times for its size (at no width, at its widest and unbounded), each time shaping it
// anew; this gives the same sizes from one layout of the text, kept until the text, the font or
// the frame changes. Word wrap, rich text, a picture or a buddy are left to QLabel.
class PlainLabel : public QLabel {
    Q_OBJECT
public:
    explicit PlainLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {}

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // One line of plain text with no buddy: what this label measures itself.
    bool oneLineOfPlainText() const;
    // The alignment as laid out, mirrored for a right-to-left text.
    Qt::Alignment visualAlignment() const;

private:
    // What the size is worked out from.
    struct Inputs {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int frameWidth = 0;
        Qt::Alignment alignment;
        QSize minimum;
        bool operator==(const Inputs&) const = default;
    };
    mutable std::optional<Inputs> measuredFrom_;
    mutable QSize measured_;
};

}  // namespace kestrix::pages
