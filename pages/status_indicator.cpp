#include "pages/status_indicator.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPixmap>
#include <QWidget>

#include "pages/png_resource.h"

// The resources live in this static library; naming them here links them into every program.
static void initKestrixResources() { Q_INIT_RESOURCE(kestrix); }

namespace kestrix::pages {

namespace {
constexpr char kDigits[] = "12345678";
}

StatusIndicator::StatusIndicator(QWidget* page) : page_(page) {}

const StatusIndicator& StatusIndicator::made() const {
    if (statusLine_) return *this;
    static const bool resourcesReady = (initKestrixResources(), true);
    (void)resourcesReady;

    statusLine_ = new QLineEdit(page_);
    picture_ = new QLabel(page_);
    digit_ = new QLabel(page_);
    statusLine_->setReadOnly(true);
    // Read, not typed into: a click may select its text, Tab passes it by.
    statusLine_->setFocusPolicy(Qt::ClickFocus);
    statusLine_->setAccessibleName(QCoreApplication::translate("kestrix", "状态栏"));
    statusLine_->setText(text_);

    picture_->setFrameShape(QFrame::Panel);
    picture_->setFrameShadow(QFrame::Sunken);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setPixmap(pngResource(arrowResource(position_)));
    picture_->setAccessibleName(QCoreApplication::translate("kestrix", "活动指示"));
    picture_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    digit_->setText(QString(QChar::fromLatin1(kDigits[position_])));
    digit_->setAccessibleName(QCoreApplication::translate("kestrix", "活动指示位置"));
    digit_->hide();
    return *this;
}

void StatusIndicator::showStatus(const QString& text) {
    // The engine's outcome texts come in Chinese from link/; shown in the window's language.
    const QString shown = QCoreApplication::translate("kestrix", text.toUtf8().constData());
    if (statusLine_)
        statusLine_->setText(shown);
    else
        text_ = shown;
    stepIndicator();
}

void StatusIndicator::stepIndicator() {
    if (!digit_) {
        position_ = (position_ + 1) % kPositions;
        return;
    }
    const auto found = static_cast<int>(QString::fromLatin1(kDigits).indexOf(digit_->text()));
    // An unknown digit text counts as -1, so the indicator starts over at the first arrow.
    const int p = ((digit_->text().size() == 1 ? found : -1) + 1) % kPositions;
    digit_->setText(QString(QChar::fromLatin1(kDigits[p])));
    picture_->setPixmap(pngResource(arrowResource(p)));
    picture_->repaint();
}

QString StatusIndicator::statusText() const { return statusLine_ ? statusLine_->text() : text_; }

int StatusIndicator::position() const {
    if (!digit_) return position_;
    const auto found = static_cast<int>(QString::fromLatin1(kDigits).indexOf(digit_->text()));
    return digit_->text().size() == 1 ? found : -1;
}

QString StatusIndicator::arrowResource(int index) {
    return QStringLiteral(":/kestrix/arrow%1.png").arg(index + 1);
}

QHBoxLayout* StatusIndicator::makeRow() const {
    made();
    auto* indicatorColumn = new QVBoxLayout;
    indicatorColumn->setSpacing(0);
    indicatorColumn->addWidget(digit_, 0, Qt::AlignHCenter);
    indicatorColumn->addWidget(picture_, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->addLayout(indicatorColumn);
    row->addWidget(statusLine_, 1);
    return row;
}

}  // namespace kestrix::pages
