#pragma once

#include <QByteArrayView>
#include <QPixmap>
#include <QString>

namespace kestrix::pages {

// One of the program's own PNG resources (":/kestrix/..."), decoded by the build or else by
// Qt's PNG reader at once, and kept in QPixmapCache. Loaded the usual way, Qt first asks every
// installed image plugin (loading each: GIF, ICO, JPEG, ...) whether it reads the file, which
// costs more than the rest of the window's start. A null pixmap when the resource is missing or not a PNG.
QPixmap pngResource(const QString& path);

// The build's decoding of the resource `path` whose bytes are `bytes`; a null pixmap when the
// build decoded no such resource, or other bytes (pngResource then decodes the PNG itself).
QPixmap decodedPixmap(const QString& path, QByteArrayView bytes);

// Qt's Fusion style draws every group box's frame from its own PNG resource through
// QPixmap::load, which goes the slow way above at its first use. QPixmap::load looks in
// QPixmapCache first, under a key of the file's path, time, size and pixmap type: this puts the
// PNG, decoded the quick way, there under that key. Harmless under another style.
void preloadGroupBoxFrame();

// The key under which QPixmap::load(path) keeps what it loaded.
QString pixmapLoadCacheKey(const QString& path);

}  // namespace kestrix::pages
