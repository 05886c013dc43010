#include "pages/png_resource.h"

#include <QImageReader>
#include <QPixmapCache>

namespace kestrix::pages {

QPixmap pngResource(const QString& path) {
    QPixmap pixmap;
    if (QPixmapCache::find(path, &pixmap)) return pixmap;
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    pixmap = QPixmap::fromImage(reader.read());
    if (!pixmap.isNull()) QPixmapCache::insert(path, pixmap);
    return pixmap;
}

}  // namespace kestrix::pages
