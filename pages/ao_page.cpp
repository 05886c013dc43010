#include "pages/ao_page.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>

#include "link/bytes.h"

namespace kestrix::pages {

namespace {

using Mode = AoPage::Mode;

// Each mode owns a run of adjacent columns of the AO layout: the columns that accept typing
// while it is chosen, framed together under its button.
struct ModeGroup {
    Mode mode;
    const char* text;
    int firstColumn;
    int columnCount;
};
constexpr ModeGroup kModeGroups[] = {
    {Mode::Calibration, QT_TRANSLATE_NOOP("kestrix", "标定"), 0, 5},  // "零点" "满度" "最小值" "最大值" "测试值"
    {Mode::Processed, QT_TRANSLATE_NOOP("kestrix", "整理"), 5, 1},    // "整理值"
    {Mode::Current, QT_TRANSLATE_NOOP("kestrix", "电流"), 6, 1},      // "电流值"
};

// Room between a frame and the cells it holds, and above the headings under its top edge.
constexpr int kFramePad = 5;
constexpr int kFrameTopPad = 9;

}  // namespace

AoPage::AoPage(PageHost* host, QWidget* parent)
    : ModulePage(blocks::aoLayout(), host, parent) {}

void AoPage::buildPage() {
    ModulePage::buildPage();
    QWidget* gridBox = cell(0, 0)->parentWidget();
    for (const ModeGroup& g : kModeGroups) {
        auto* frame = new QGroupBox(gridBox);
        frame->lower();  // behind the cells it frames
        modeFrames_[index(g.mode)] = frame;

        auto* button = new QRadioButton(QCoreApplication::translate("kestrix", g.text), gridBox);
        // Each button is a group of its own, as on the controller's original dialog: the page
        // itself clears the other two.
        button->setAutoExclusive(false);
        button->setAutoFillBackground(true);  // hides the frame's top edge behind its text
        button->setObjectName(QStringLiteral("mode_%1").arg(static_cast<int>(g.mode)));
        connect(button, &QRadioButton::clicked, this, [this, mode = g.mode] { chooseMode(mode); });
        modeButtons_[index(g.mode)] = button;
    }

    // Room for the buttons above the headings and for the frames between the column groups.
    if (auto* grid = qobject_cast<QGridLayout*>(gridBox->layout())) {
        QMargins m = grid->contentsMargins();
        m.setTop(m.top() + modeButtons_[0]->sizeHint().height() / 2 + kFrameTopPad);
        m.setLeft(m.left() + kFramePad);
        m.setRight(m.right() + kFramePad);
        m.setBottom(m.bottom() + kFramePad);
        grid->setContentsMargins(m);
        grid->setHorizontalSpacing(std::max(grid->horizontalSpacing(), 2 * kFramePad + 4));
    }
    gridBox->installEventFilter(this);

    // The buttons take focus after the grid's cells, before the module texts.
    QWidget* previous = cell(static_cast<int>(layout().columns.size()) - 1, layout().channels - 1);
    for (QRadioButton* b : modeButtons_) {
        QWidget::setTabOrder(previous, b);
        previous = b;
    }
    QWidget::setTabOrder(previous, moduleTextEdit());

    chooseMode(mode_);
}

void AoPage::initializePage() {
    ModulePage::initializePage();
    chooseMode(Mode::Current);
}

blocks::AoOutputMode AoPage::outputMode() const {
    const auto chosen = [this](Mode m) {
        return isBuilt() ? modeButton(m)->isChecked() : mode_ == m;
    };
    if (chosen(Mode::Calibration)) return blocks::AoOutputMode::Calibration;
    if (chosen(Mode::Current)) return blocks::AoOutputMode::Current;
    return blocks::AoOutputMode::Processed;
}

void AoPage::readPageFields() {
    link::putU16le(block(), blocks::kAoOutputModeOffset, static_cast<std::uint16_t>(outputMode()));
}

void AoPage::chooseMode(Mode mode) {
    mode_ = mode;
    if (!isBuilt()) return;
    for (const ModeGroup& g : kModeGroups) {
        const bool chosen = g.mode == mode;
        // A click on a ticked automatic radio button leaves it ticked.
        modeButtons_[index(g.mode)]->setChecked(chosen);
        for (int c = g.firstColumn; c < g.firstColumn + g.columnCount; ++c)
            setColumnEditable(c, chosen);
    }
}

bool AoPage::eventFilter(QObject* watched, QEvent* event) {
    // The grid box's layout has placed the cells by the time its filters see these events.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
        event->type() == QEvent::Show)
        placeModeFrames();
    return ModulePage::eventFilter(watched, event);
}

void AoPage::placeModeFrames() {
    QWidget* gridBox = cell(0, 0)->parentWidget();
    const QLayout* grid = gridBox->layout();
    if (!grid) return;
    const int headingsTop = grid->contentsRect().top();
    const int lastChannel = layout().channels - 1;
    for (const ModeGroup& g : kModeGroups) {
        const QRect first = cell(g.firstColumn, 0)->geometry();
        const QRect last = cell(g.firstColumn + g.columnCount - 1, lastChannel)->geometry();
        const QRect frame(QPoint(first.left() - kFramePad, headingsTop - kFrameTopPad),
                          QPoint(last.right() + kFramePad, last.bottom() + kFramePad));
        modeFrames_[index(g.mode)]->setGeometry(frame);
        QRadioButton* button = modeButtons_[index(g.mode)];
        const QSize size = button->sizeHint();
        button->setGeometry(
            QRect(QPoint(frame.left() + 2 * kFramePad, frame.top() - size.height() / 2), size));
        button->raise();
    }
}

}  // namespace kestrix::pages
