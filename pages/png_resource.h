#pragma once

#include <QPixmap>
#include <QString>

namespace kestrix::pages {

// One of the program's own PNG resources (":/kestrix/..."), decoded by Qt's PNG reader at once
// and kept in QPixmapCache. Loaded the usual way, Qt first asks every installed image plugin
// (loading each: GIF, ICO, JPEG, ...) whether it reads the file, which costs more than the
// rest of the window's start. A null pixmap when the resource is missing or not a PNG.
QPixmap pngResource(const QString& path);

}  // namespace kestrix::pages
