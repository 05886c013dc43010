/*
 * Asks the user before values in a module are overwritten, and judges and words the result
 * afterwards. The three confirm functions share ask() and only return the answer, so sending the
 * write is left to the caller. isAcknowledgement() checks an answer against its request, and
 * acknowledgedStatus() adds what was done to the outcome text without checking anything itself.
 */
#include "pages/write_guard.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "link/transaction_engine.h"

namespace kestrix::pages {

namespace {

// Asks `question` (a text of the "kestrix" context with %1 for the page's caption and %2 for the
// module address) over the page; No unless Yes is chosen.
bool ask(QWidget* page, const QString& caption, const char* question, int moduleAddress) {
    // The question must be marked with QT_TRANSLATE_NOOP in the same context, or it is not found
    // for translation. arg() fills the lowest-numbered marker first, so the caption takes %1
    // wherever it stands.
    const QString text =
        QCoreApplication::translate("kestrix", question).arg(caption).arg(moduleAddress);
    // No is the default button, so pressing Enter without reading writes nothing.
    return QMessageBox::question(page, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

bool confirmUnreadWrite(QWidget* page, const QString& caption, int moduleAddress) {
    return ask(page, caption,
               QT_TRANSLATE_NOOP("kestrix", "“%1”的数值既未从模块读取, 也未从参数文件载入。\n"
                                            "写入后, 表中的数值将替换模块(地址 %2)中的数值。\n是否写入?"),
               moduleAddress);
}

bool confirmUnverifiedWrite(QWidget* page, const QString& caption, int moduleAddress) {
    return ask(page, caption,
               QT_TRANSLATE_NOOP("kestrix", "“%1”中标记的数值来自校验错误的应答, 未经证实。\n"
                                            "写入后, 它们将替换模块(地址 %2)中的数值。\n是否写入?"),
               moduleAddress);
}

// Here %2 comes before %1 in the text; the numbers, not the order, decide what goes where.
bool confirmInitialise(QWidget* page, const QString& caption, int moduleAddress) {
    return ask(page, caption,
               QT_TRANSLATE_NOOP("kestrix", "初始化将把模块(地址 %2)的“%1”恢复为出厂值, 模块中现有的数值将丢失。\n"
                                            "是否初始化?"),
               moduleAddress);
}

bool isAcknowledgement(const std::vector<std::uint8_t>& bytes, int received, const QString& outcome,
                       const link::Request& request) {
    if (outcome != QString::fromUtf8(link::kOutcomeOk.data(),
                                     static_cast<qsizetype>(link::kOutcomeOk.size())))
        return false;
    // The sizes are checked before the bytes are compared, as index 4 needs at least 5 bytes in
    // the request.
    if (received != link::kAcknowledgeLength || static_cast<int>(bytes.size()) < received ||
        request.bytes.size() < 5)
        return false;
    // Block code and command of the request: an answer to an earlier request is no proof.
    return bytes[3] == request.bytes[3] && bytes[4] == request.bytes[4];
}

QString acknowledgedStatus(const QString& outcome, Done done) {
    switch (done) {
        case Done::Written: return outcome + QCoreApplication::translate("kestrix", ", 已写入");
        case Done::WrittenToFlash: return outcome + QCoreApplication::translate("kestrix", ", 已写入FLASH");
        case Done::Initialised: return outcome + QCoreApplication::translate("kestrix", ", 已初始化");
        case Done::Calibrated: return outcome + QCoreApplication::translate("kestrix", ", 已标定");
    }
    // Reached only for a value not handled above; the outcome is then returned unchanged.
    return outcome;
}

}  // namespace kestrix::pages
