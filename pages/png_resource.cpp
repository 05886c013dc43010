#include "pages/png_resource.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>
#include <QResource>
#include <cstdint>
#include <cstring>

#include "pages/decoded_image.h"

namespace kestrix::pages {

QPixmap decodedPixmap(const QString& path, QByteArrayView bytes) {
    const std::uint64_t fingerprint = imageFingerprint(bytes);
    for (int i = 0; i < kDecodedImageCount; ++i) {
        const DecodedImage& d = kDecodedImages[i];
        if (d.fingerprint != fingerprint || path != QLatin1String(d.path)) continue;
        // The pixels stay where the build put them; the pixmap shares them.
        return QPixmap::fromImage(QImage(d.pixels, d.width, d.height, d.width * 4,
                                         QImage::Format_ARGB32_Premultiplied));
    }
    return {};
}

namespace {

// The resource decoded by the build when it is the one decoded, else decoded now by Qt's PNG
// reader alone.
QPixmap decodePng(const QString& path) {
    const QResource resource(path);
    if (resource.isValid()) {
        const QPixmap decoded = decodedPixmap(path, resource.uncompressedData());
        if (!decoded.isNull()) return decoded;
    }
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

}  // namespace

QPixmap pngResource(const QString& path) {
    QPixmap pixmap;
    if (QPixmapCache::find(path, &pixmap)) return pixmap;
    pixmap = decodePng(path);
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
    pixmap = decodePng(path);
    if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
}

}  // namespace kestrix::pages
