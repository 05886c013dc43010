// onAnswer of every page, as the engine would call it, with any bytes, any count and any outcome
// text, between clicks on the page's own buttons. A block may change only by an answer that
// arrived in full while the page was reading, and then only to that answer's data.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/page_host.h"
#include "link/transaction_engine.h"
#include "pages/csv_log_box.h"

using namespace kestrix;
using kestrix::fuzz::FuzzInput;

namespace {

constexpr int kMaxSteps = 24;
constexpr std::size_t kAnswerBufferSize = link::kSerialReceiveBufferSize;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

QString outcomeOf(FuzzInput& in) {
    const std::uint8_t choice = in.u8();
    switch (choice) {
        case 0: return QString::fromUtf8(link::kOutcomeOk.data(), link::kOutcomeOk.size());
        case 1:
            return QString::fromUtf8(link::kOutcomeCrcError.data(), link::kOutcomeCrcError.size());
        case 2:
            return QString::fromUtf8(link::kOutcomeTimeout.data(), link::kOutcomeTimeout.size());
        case 3: return QString();
        default: {
            const auto text = in.bytes(choice - 4u);
            return QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                                     static_cast<qsizetype>(text.size()));
        }
    }
}

// The bytes the page's block should hold after an answer, or nothing when it must stay.
struct BlockCheck {
    std::span<const std::uint8_t> block;
    bool takes = false;  // this answer must replace the block
};

BlockCheck expect(pages::SheetPage& page, const std::vector<std::uint8_t>& bytes, int received) {
    const int size = static_cast<int>(bytes.size());
    const int arrived = std::clamp(received, 0, size);
    if (auto* module = dynamic_cast<pages::ModulePage*>(&page)) {
        const int wanted = module->layout().readAnswerLength();
        return {module->block(), module->readingFlag() && received >= wanted && size >= wanted};
    }
    if (auto* ad = dynamic_cast<pages::AiCalibrationPage*>(&page))
        return {ad->block(), ad->readingFlag() && arrived == static_cast<int>(ad->block().size()) + 10};
    if (auto* da = dynamic_cast<pages::AoCalibrationPage*>(&page))
        return {da->block(), da->readingFlag() && arrived == static_cast<int>(da->block().size()) + 10};
    if (auto* system = dynamic_cast<pages::SystemPage*>(&page)) {
        const int wanted = static_cast<int>(system->systemInfoBlock().size()) + 10;
        return {system->systemInfoBlock(), received >= wanted && size >= wanted};
    }
    return {};
}

void feedAnswer(pages::SheetPage& page, fuzz::FuzzHost& host, FuzzInput& in) {
    const int received = static_cast<std::int16_t>(in.u16());
    const QString outcome = outcomeOf(in);
    // Mostly the length the page asked for, as the engine hands it; sometimes any length.
    std::size_t size = static_cast<std::size_t>(std::clamp(host.lastExpectedAnswerLength, 0,
                                                           static_cast<int>(kAnswerBufferSize)));
    if (in.u8() >= 192) size = in.u16() % (kAnswerBufferSize + 1);
    std::vector<std::uint8_t> bytes = in.bytes(size);
    bytes.resize(size, 0);

    const BlockCheck check = expect(page, bytes, received);
    const std::vector<std::uint8_t> before(check.block.begin(), check.block.end());
    page.onAnswer(bytes, received, outcome);
    if (check.block.empty()) return;
    const std::vector<std::uint8_t> after(check.block.begin(), check.block.end());
    if (check.takes) {
        require(std::equal(after.begin(), after.end(), bytes.begin() + link::kHeadLength),
                "a full answer puts its data into the block");
    } else {
        require(after == before, "no block changes except by a full answer while reading");
    }
}

// Every page once, kept from input to input as the sheet keeps them: building a page costs far
// more than an answer, and an answer must be right whatever the page went through before.
struct Sheet {
    fuzz::FuzzHost host;
    std::unique_ptr<pages::SheetPage> pages[std::size(fuzz::kPageCodes)];
    QList<QAbstractButton*> buttons[std::size(fuzz::kPageCodes)];
};

// Kept until the process ends: destroying its widgets in the exit handlers would run after the
// application object is gone (a page that made a native window crashed there).
Sheet& theSheet() {
    static Sheet* sheet = new Sheet;
    return *sheet;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::startOffscreenApplication();
    Sheet& sheet = theSheet();
    for (std::size_t i = 0; i < std::size(fuzz::kPageCodes); ++i) {
        sheet.pages[i] = fuzz::makePage(fuzz::kPageCodes[i], &sheet.host);
        // The system page's other buttons open modal dialogs; its read is its only request.
        if (auto* system = dynamic_cast<pages::SystemPage*>(sheet.pages[i].get())) {
            if (QAbstractButton* info = system->button(QStringLiteral("模块信息")))
                sheet.buttons[i] << info;
        } else {
            // "记录CSV" opens a file dialog when ticked; the log itself is tested elsewhere.
            for (QAbstractButton* b : sheet.pages[i]->findChildren<QAbstractButton*>())
                if (!qobject_cast<pages::CsvLogBox*>(b)) sheet.buttons[i] << b;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    Sheet& sheet = theSheet();
    const std::size_t index = in.u8() % std::size(fuzz::kPageCodes);
    sheet.host.settings.station = in.u8();
    sheet.host.settings.moduleAddress = in.u8();
    pages::SheetPage& page = *sheet.pages[index];
    const QList<QAbstractButton*>& buttons = sheet.buttons[index];

    for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
        const std::uint8_t op = in.u8();
        if ((op & 3) == 0 && !buttons.isEmpty()) {
            // "写" and "初始化" may ask first: the question is answered from within its own loop.
            const bool yes = (op & 4) != 0;
            QTimer::singleShot(0, [yes] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->done(yes ? QMessageBox::Yes : QMessageBox::No);
            });
            buttons[in.u8() % buttons.size()]->click();
            QCoreApplication::processEvents();  // the answer's timer, when nothing asked
        } else {
            feedAnswer(page, sheet.host, in);
        }
    }
    return 0;
}
