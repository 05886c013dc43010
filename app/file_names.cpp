/*
 * Carries file names between raw bytes and QString without losing a byte. fileNameFromBytes parks
 * each byte that starts no UTF-8 sequence in a lone surrogate, and fileNameToBytes turns it back.
 * argumentsFromArgv uses the first, pathOnDisk the second, so a name typed on the command line
 * reaches the same file.
 */
#include "app/file_names.h"

#include <string_view>

#include "blocks/utf8.h"

namespace kestrix::app {

namespace {
constexpr char16_t kEscapeBase = 0xDC00;  // lone surrogates U+DC80..U+DCFF carry raw bytes
}

QString fileNameFromBytes(const QByteArray& bytes) {
    QString name;
    const std::string_view s(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = blocks::utf8SequenceLength(s.substr(i));
        if (n == 0) {
            // Byte 0xE9 becomes U+DCE9. Without the unsigned cast, a signed char would go negative
            // and land below the base.
            name += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(s[i])));
            ++i;
            continue;
        }
        name += QString::fromUtf8(s.data() + i, static_cast<qsizetype>(n));
        i += n;
    }
    return name;
}

QByteArray fileNameToBytes(const QString& name) {
    QByteArray bytes;
    qsizetype runStart = 0;  // of the text not yet encoded
    const auto flush = [&](qsizetype end) {
        bytes += name.mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool escapedByte = c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
        // U+1F480 is stored as D83D DC80: its second unit looks like an escape but belongs to a
        // real character, so it stays in the run.
        const bool pairedLow = i > 0 && name.at(i - 1).isHighSurrogate();
        if (!escapedByte || pairedLow) continue;
        flush(i);
        bytes += static_cast<char>(c - kEscapeBase);
        runStart = i + 1;
    }
    // The text after the last escape, or the whole name when there was none.
    flush(name.size());
    return bytes;
}

std::filesystem::path pathOnDisk(const std::filesystem::path& workDir, const QString& name) {
    const QByteArray bytes = fileNameToBytes(name);
    std::filesystem::path p(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (p.is_relative() && !workDir.empty()) p = workDir / p;
    return p;
}

QStringList argumentsFromArgv(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << fileNameFromBytes(QByteArray(argv[i]));
    return arguments;
}

}  // namespace kestrix::app
