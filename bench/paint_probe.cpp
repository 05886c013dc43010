// From an answer handed over by the worker to the grid painted: the real sheet (offscreen), its
// link settings from the current directory (TCP to kestrix-sim in its own process), every page
// that reads a block, SAMPLES reads each. Beside each read, the same page's "初始化", whose
// answer changes only the status line: the least an answer costs the window. Prints per run
//   sample PAGE KIND TOTAL_MS HANDOVER_MS
// KIND "read" or "status"; TOTAL from the worker's hand-over until the paint that followed it
// has been handled, HANDOVER the part until the window's thread took the answer.
//   kestrix-bench-paint SAMPLES
#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/sheet.h"
#include "app/sheet_link.h"
#include "pages/ai_calibration_page.h"
#include "pages/ao_calibration_page.h"
#include "pages/meter_calibration_page.h"
#include "pages/module_page.h"
#include "pages/system_page.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes the end of the first paint of the window after the link's next answer was taken: a
// zero timer queued from that paint runs once the paint pass has been handled.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(const kestrix::app::SheetLink* link) : link_(link) {}
    void arm(Clock::time_point after) {
        after_ = after;
        armed_ = true;
        paintedAt_.reset();
    }
    std::optional<Clock::time_point> paintedAt() const { return paintedAt_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            link_->lastAnswerTaken() > after_) {
            armed_ = false;
            QTimer::singleShot(0, this, [this] { paintedAt_ = Clock::now(); });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    const kestrix::app::SheetLink* link_;
    Clock::time_point after_{};
    bool armed_ = false;
    std::optional<Clock::time_point> paintedAt_;
};

bool waitUntil(const std::function<bool()>& done, int limitMs = 10'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct PageCase {
    int index;          // in the sheet
    int address;        // the simulator's module of this page
    const char* name;
    QAbstractButton* (*read)(kestrix::pages::SheetPage*);
    QAbstractButton* (*status)(kestrix::pages::SheetPage*);  // nullptr: no status-only answer
    bool continuous;    // the read runs until its button is clicked again
};

template <typename Page>
Page* as(kestrix::pages::SheetPage* p) {
    return qobject_cast<Page*>(p);
}

using namespace kestrix::pages;
const PageCase kCases[] = {
    {1, 0, "RTD calibration", [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->readButton(); },
     [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->initialiseButton(); }, false},
    {2, 0, "RTD acquisition", [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->readButton(); },
     [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->initialiseButton(); }, false},
    {3, 0, "AI acquisition", [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->readButton(); },
     [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->initialiseButton(); }, false},
    {4, 0, "AO", [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->readButton(); },
     [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->initialiseButton(); }, false},
    {5, 0, "PI", [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->readButton(); },
     [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->initialiseButton(); }, false},
    {6, 0, "RTD engineering", [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->readButton(); },
     [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->initialiseButton(); }, false},
    {7, 0, "AI engineering", [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->readButton(); },
     [](SheetPage* p) -> QAbstractButton* { return as<ModulePage>(p)->initialiseButton(); }, false},
    {8, 5, "AO calibration", [](SheetPage* p) -> QAbstractButton* { return as<AoCalibrationPage>(p)->readFlashButton(); },
     [](SheetPage* p) -> QAbstractButton* { return as<AoCalibrationPage>(p)->initialiseButton(); }, false},
    {9, 2, "AI calibration", [](SheetPage* p) -> QAbstractButton* { return as<AiCalibrationPage>(p)->readFlashButton(); },
     [](SheetPage* p) -> QAbstractButton* { return as<AiCalibrationPage>(p)->initialiseButton(); }, false},
    {10, 255, "power meter", [](SheetPage* p) -> QAbstractButton* { return as<MeterCalibrationPage>(p)->meterReadButton(); },
     nullptr, true},
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrix"));
    const int samples = argc > 1 ? std::atoi(argv[1]) : 0;
    if (samples <= 0) {
        std::fprintf(stderr, "usage: kestrix-bench-paint SAMPLES\n");
        return 2;
    }
    kestrix::app::Sheet sheet({std::filesystem::current_path(), {QStringLiteral("kestrix")}});
    sheet.show();
    kestrix::app::SheetLink* link = sheet.deviceLink();
    PaintWatch paint(link);
    app.installEventFilter(&paint);
    // "初始化" asks first; the probe says yes, so the question is outside the measured span
    // (hand-over of the answer to its paint).
    QTimer yes;
    QObject::connect(&yes, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (QAbstractButton* b = box->button(QMessageBox::Yes)) b->click();
            else box->accept();
        }
    });
    yes.start(5);
    // Continuous reads (the meter's) at a pace that paints every answer on its own.
    sheet.systemPage()->intervalEdit()->setText(QStringLiteral("50"));
    int status = 0;

    // One answer: from the click (or, continuing, the previous answer) until it is painted.
    const auto measure = [&](const char* name, const char* kind, QAbstractButton* button,
                             bool endsByItself) {
        const Clock::time_point before = Clock::now();
        paint.arm(before);
        if (button) button->click();
        const bool taken = waitUntil([&] { return link->lastAnswerTaken() > before; });
        if (!taken || !waitUntil([&] { return paint.paintedAt().has_value(); })) {
            std::fprintf(stderr, "kestrix-bench-paint: %s %s: no answer painted (%s)\n", name, kind,
                         taken ? "not painted" : "no answer");
            status = 1;
            return;
        }
        std::printf("sample %s\t%s\t%.4f\t%.4f\n", name, kind,
                    ms(*paint.paintedAt() - link->lastAnswerHandedOver()),
                    ms(link->lastAnswerTaken() - link->lastAnswerHandedOver()));
        std::fflush(stdout);
        if (endsByItself)
            waitUntil([&] { return !link->deviceLink().transactionEngine().busy(); });
    };

    for (const PageCase& c : kCases) {
        sheet.setCurrentPage(c.index);
        SheetPage* page = sheet.page(c.index);
        // The page's first paint (building it, its glyphs) is over before the first read.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        sheet.linkSettings().moduleAddress = c.address;
        QAbstractButton* read = c.read(page);
        for (int i = 0; i < samples && status == 0; ++i) {
            if (c.continuous) {
                measure(c.name, "read", i == 0 ? read : nullptr, false);
            } else {
                measure(c.name, "read", read, true);
                if (c.status) measure(c.name, "status", c.status(page), true);
            }
        }
        if (c.continuous) {
            read->click();  // stops it
            waitUntil([&] { return !link->deviceLink().transactionEngine().busy(); });
        }
    }
    sheet.reject();
    return status;
}
