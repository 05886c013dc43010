// The program's PNGs decoded without asking every image plugin, and the style's group-box frame
// put where QPixmap::load finds it, so that the first paint loads no image plugin.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>
#include <QResource>
#include <QVBoxLayout>
#include <QLabel>

#include "pages/png_resource.h"

namespace kp = kestrix::pages;

namespace {

QImage paintedGroupBox() {
    QGroupBox box(QStringLiteral("串口通讯"));
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(QStringLiteral("站  号:")));
    box.resize(160, 90);
    return box.grab().toImage();
}

}  // namespace

TEST(PngResource, DecodesTheProgramsOwnPngsAndNoMissingOne) {
    const QPixmap icon = kp::pngResource(QStringLiteral(":/kestrix/kestrix.png"));
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.toImage(), QImage(QStringLiteral(":/kestrix/kestrix.png")).convertToFormat(icon.toImage().format()));
    EXPECT_TRUE(kp::pngResource(QStringLiteral(":/kestrix/no-such.png")).isNull());
}

// What the first paint shows is decoded by the build, pixel for pixel as Qt's PNG reader does;
// bytes other than those it decoded (another Qt's image) are left to the reader.
TEST(PngResource, TheFirstPaintsImagesComeDecodedByTheBuild) {
    QStringList paths{QStringLiteral(":/kestrix/kestrix.png"),
                      QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png")};
    for (int i = 1; i <= 8; ++i) paths << QStringLiteral(":/kestrix/arrow%1.png").arg(i);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray bytes = QResource(path).uncompressedData();
        ASSERT_FALSE(bytes.isEmpty());
        const QImage decoded = kp::decodedPixmap(path, bytes).toImage();
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded, QImage(path).convertToFormat(decoded.format()));
        QByteArray other = bytes;
        other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 1);
        EXPECT_TRUE(kp::decodedPixmap(path, other).isNull());
        EXPECT_TRUE(kp::decodedPixmap(QStringLiteral(":/kestrix/other.png"), bytes).isNull());
    }
}

// A pixmap put under the key is what QPixmap::load then returns: the key is Qt's own.
TEST(PngResource, TheCacheKeyIsTheOneQPixmapLoadLooksUp) {
    const QString path = QStringLiteral(":/kestrix/kestrix.png");
    QPixmapCache::clear();
    QPixmap marker(3, 3);
    marker.fill(Qt::red);
    ASSERT_TRUE(QPixmapCache::insert(kp::pixmapLoadCacheKey(path), marker));
    const QPixmap loaded(path);
    EXPECT_EQ(loaded.size(), QSize(3, 3));
    EXPECT_EQ(loaded.toImage().pixel(1, 1), QColor(Qt::red).rgb());
    QPixmapCache::clear();
    EXPECT_NE(QPixmap(path).size(), QSize(3, 3));
}

TEST(PngResource, APreloadedGroupBoxFrameLooksAsTheStyleDrawsIt) {
    QPixmapCache::clear();
    const QImage asQtLoadsIt = paintedGroupBox();
    QPixmapCache::clear();
    kp::preloadGroupBoxFrame();
    const QString frame = QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png");
    QPixmap cached;
    EXPECT_TRUE(QPixmapCache::find(kp::pixmapLoadCacheKey(frame), &cached));
    EXPECT_FALSE(cached.isNull());
    EXPECT_EQ(paintedGroupBox(), asQtLoadsIt);
}
