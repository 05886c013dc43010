#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <filesystem>

namespace kestrix::app {

// File names in the platform's own form. On Linux a name is bytes, usually UTF-8 but not
// always (a file copied from an old machine). Qt's decoding turns every byte that is not UTF-8
// into U+FFFD, so such a file could never be opened again; these keep each such byte as a lone
// surrogate U+DC80..U+DCFF instead, which the way back turns into the same byte.
QString fileNameFromBytes(const QByteArray& bytes);
QByteArray fileNameToBytes(const QString& name);

// The path on disk of a name the user gave; a relative one lives in `workDir`.
std::filesystem::path pathOnDisk(const std::filesystem::path& workDir, const QString& name);

// The command line as the program got it (after QApplication took its own options), each
// argument decoded as a file name, so that a ".par" name of any bytes reaches the file.
QStringList argumentsFromArgv(int argc, char** argv);

}  // namespace kestrix::app
