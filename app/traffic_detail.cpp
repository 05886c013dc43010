/*
 * Renders one logged transaction as preformatted HTML. The frames are split into their parts and
 * written as coloured hex, followed by notes on missing bytes, timeout or stop. The data is then
 * decoded a second time as named fields, through the page's block layout or, for the system page,
 * through fixed offsets. The helpers return an empty string when they have nothing to show, and
 * the caller uses that to leave out the heading as well.
 */
#include "app/traffic_detail.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include "blocks/block_layout.h"
#include <array>

#include "link/bytes.h"
#include "link/crc16.h"
#include "link/traffic_log.h"

namespace kestrix::app {

namespace {

// lupdate files the texts of this free function under the namespace's context.
QString tr(const char* text) { return QCoreApplication::translate("kestrix::app", text); }

constexpr int kBytesPerLine = 16;

// The first line gets no indent because the caller has already written a label in front of it;
// only continuation lines carry it. 20 bytes give a line of 16 and an indented line of 4.
QString hexLines(std::span<const std::uint8_t> bytes, const QString& indent) {
    QString text;
    for (std::size_t at = 0; at < bytes.size(); at += kBytesPerLine) {
        if (at) text += QLatin1Char('\n') + indent;
        text += QString::fromStdString(link::hexBytes(
            bytes.subspan(at, std::min<std::size_t>(kBytesPerLine, bytes.size() - at))));
    }
    return text;
}

QString part(const QString& label, std::span<const std::uint8_t> bytes, const char* colour) {
    // A part the frame does not have leaves no line at all.
    if (bytes.empty()) return {};
    // The three texts go in with a single arg() call, so a percent sign in one of them is not
    // taken for a place marker.
    return QStringLiteral("<span style='color:%1'>%2  %3</span>\n")
        .arg(QLatin1String(colour), label.toHtmlEscaped(), hexLines(bytes, QStringLiteral("      ")));
}

QString frameHtml(const QString& title, std::span<const std::uint8_t> frame, bool withPrefix,
                  bool crcSound) {
    if (frame.empty()) return QStringLiteral("<b>%1</b>  %2\n").arg(title.toHtmlEscaped(), tr("(无)"));
    const link::FrameParts p = link::splitFrame(frame, withPrefix);
    QString html = QStringLiteral("<b>%1</b>  (%2 %3)\n")
                       .arg(title.toHtmlEscaped())
                       .arg(frame.size())
                       .arg(tr("字节"));
    html += part(tr("前缀"), p.prefix, "#808080");
    html += part(tr("帧头"), p.head, "#1f4fa0");
    html += part(tr("数据"), p.data, "#000000");
    html += part(QStringLiteral("CRC "), p.crc, crcSound ? "#1a7f1a" : "#c00000");
    // The expected value is shown only when a complete CRC arrived and was judged wrong. It is
    // computed over everything in the frame before the last kCrcLength bytes.
    if (!crcSound && p.crc.size() == link::kCrcLength) {
        const std::uint16_t due = link::crc16(frame.first(frame.size() - link::kCrcLength));
        // Written low byte first: a computed 0x1234 appears as the bytes 34 and 12.
        html += QStringLiteral("<span style='color:#c00000'>      %1 %2</span>\n")
                    .arg(tr("应为"))
                    .arg(QString::fromStdString(link::hexBytes(std::array<std::uint8_t, 2>{
                        static_cast<std::uint8_t>(due & 0xFF), static_cast<std::uint8_t>(due >> 8)})));
    }
    return html;
}

QString gbkText(std::string_view bytes) {
    QStringDecoder gbk("GBK");
    // GBK may be unavailable in the Qt build in use. Latin-1 then turns each byte into one
    // character, so the text is unreadable where it is not ASCII but nothing is dropped.
    if (!gbk.isValid()) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return gbk(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The fields of a module block (or of the part of it that a write carries).
QString fieldsHtml(const blocks::PageLayout& layout, std::span<const std::uint8_t> data,
                   bool whole) {
    QString html;
    for (const blocks::Column& c : layout.columns) {
        QStringList values;
        for (int ch = 0; ch < layout.channels; ++ch) {
            // Data may end before the block does. The first channel whose field would run past the
            // end closes the column: a field of width 2 at offset 6 needs 8 bytes. A column left
            // without values is skipped below.
            if (static_cast<std::size_t>(c.fieldOffset(ch) + blocks::fieldWidth(c.type)) > data.size()) break;
            values << QString::fromStdString(blocks::formatField(data, c, ch));
        }
        if (values.isEmpty()) continue;
        html += QStringLiteral("  %1: %2\n")
                    .arg(QCoreApplication::translate("kestrix", c.heading).toHtmlEscaped(),
                         values.join(QStringLiteral(", ")).toHtmlEscaped());
    }
    // The module texts are joined from the block as a whole, so a partial write does not show
    // them.
    if (whole && static_cast<int>(data.size()) >= layout.blockSize)
        html += QStringLiteral("  %1: %2\n")
                    .arg(tr("模块文字"), gbkText(blocks::joinedModuleTexts(data, layout)).toHtmlEscaped());
    return html;
}

QString systemInfoHtml(std::span<const std::uint8_t> data) {
    // Guards the fixed offsets below; an answer that is too short shows no fields.
    if (data.size() < static_cast<std::size_t>(blocks::kSystemInfoBlockSize)) return {};
    const auto version = data.subspan(blocks::kSystemInfoVersionOffset, blocks::kSystemInfoVersionLength);
    std::string text(version.begin(), version.end());
    // The version ends at its first NUL. Without one, find() returns npos and substr() keeps the
    // full length.
    text = text.substr(0, text.find('\0'));
    return QStringLiteral("  %1: %2\n  %3: %4\n  %5: %6\n")
        .arg(tr("状态"))
        .arg(link::getU16le(data, blocks::kSystemInfoStatusOffset))
        .arg(tr("错误信息"))
        .arg(link::getU16le(data, blocks::kSystemInfoErrorOffset))
        .arg(tr("版本"), gbkText(text).toHtmlEscaped());
}

}  // namespace

QString trafficDetailHtml(const link::TrafficRow& row, const QString& pageCaption) {
    const bool prefix = row.hasPrefix();
    // A row that carries no CRC counts as sound, so that it is not marked as an error.
    const bool sound = row.crc() == link::CrcVerdict::Sound ||
                       row.crc() == link::CrcVerdict::NotCarried;
    QString html = QStringLiteral("<pre style='font-family:monospace'>");
    // The caption is filled in last, so that no later arg() call can replace a marker inside it.
    html += QStringLiteral("<b>%1</b> #%2  %3\n\n")
                .arg(tr("交易"))
                .arg(row.transaction)
                .arg(pageCaption.toHtmlEscaped());
    if (!row.stale.empty()) {
        html += QStringLiteral("<b>%1</b>  (%2 %3)\n<span style='color:#a05000'>      %4</span>\n\n")
                    .arg(tr("丢弃的旧数据"))
                    .arg(row.stale.size())
                    .arg(tr("字节"), hexLines(row.stale, QStringLiteral("      ")));
    }
    // The row's verdict is applied to the answer only; the request is passed as sound.
    html += frameHtml(tr("请求"), row.request, prefix, true);
    html += QLatin1Char('\n');
    html += frameHtml(tr("应答"), row.answer, prefix, sound);
    // An expected length of 0 or less means there is nothing to compare with. With 37 expected and
    // 20 received, the line reports 17 missing.
    if (row.expected > 0 && static_cast<int>(row.answer.size()) < row.expected)
        html += QStringLiteral("  %1\n").arg(tr("缺 %1 字节").arg(row.expected - static_cast<int>(row.answer.size())));
    if (row.timedOut) html += tr("  等待超时") + QLatin1Char('\n');
    if (row.stopped) html += tr("  等待被停止") + QLatin1Char('\n');

    // The data as the page's fields: the answer's block for a read, the request's for a write.
    const auto requestData = link::splitFrame(row.request, prefix).data;
    const auto answerData = link::splitFrame(row.answer, prefix).data;
    QString fields;
    if (const blocks::PageLayout* layout = blocks::findLayout(row.page)) {
        // Commands 2 and 4 are treated as writes, 1 and 3 as reads; an absent command becomes 0
        // and matches neither. A write may show part of a block, while a read needs the full block
        // and ignores bytes beyond it.
        const int command = row.command().value_or(0);
        if ((command == 2 || command == 4) && !requestData.empty())
            fields = fieldsHtml(*layout, requestData, false);
        else if ((command == 1 || command == 3) &&
                 static_cast<int>(answerData.size()) >= layout->blockSize)
            fields = fieldsHtml(*layout, answerData.first(static_cast<std::size_t>(layout->blockSize)), true);
    } else if (row.page == link::PageCode::System) {
        fields = systemInfoHtml(answerData);
    }
    if (!fields.isEmpty()) {
        html += QStringLiteral("\n<b>%1</b>\n").arg(tr("数据字段"));
        html += fields;
    }
    html += QStringLiteral("</pre>");
    return html;
}

}  // namespace kestrix::app
