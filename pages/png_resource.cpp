#include "pages/png_resource.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>
#include <cstdint>
#include <cstring>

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

namespace {

// The bytes of `value` in memory order, each as its low then its high hex digit, as Qt writes
// the numbers of its pixmap cache keys.
template <typename T>
QString hexBytes(T value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    QString text;
    for (unsigned char b : bytes) {
        text += QLatin1Char(kDigits[b & 0xf]);
        text += QLatin1Char(kDigits[b >> 4]);
    }
    return text;
}

}  // namespace

QString pixmapLoadCacheKey(const QString& path) {
    const QFileInfo info(path);
    constexpr std::uint32_t kPixmapType = 0;  // QPlatformPixmap::PixmapType
    return QStringLiteral("qt_pixmap") + info.absoluteFilePath() +
           hexBytes(static_cast<std::uint32_t>(info.lastModified().toSecsSinceEpoch())) +
           hexBytes(static_cast<std::uint64_t>(info.size())) + hexBytes(kPixmapType);
}

void preloadGroupBoxFrame() {
    const QString path = QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png");
    const QString key = pixmapLoadCacheKey(path);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return;
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    pixmap = QPixmap::fromImage(reader.read());
    if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
}

}  // namespace kestrix::pages
