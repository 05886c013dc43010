// Draws the eight arrow bitmaps of the activity indicator and the program icon into PNG files.
// Run once by hand (the PNGs are kept in the tree); the build does not run it.
//   make_images OUTPUT_FOLDER
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <QVector>
#include <cstdio>

namespace {

// The classic 16-colour palette; index 0 is made transparent for the indicator background.
QVector<QRgb> sixteenColours() {
    return {qRgba(0, 0, 0, 0),     qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),
            qRgb(128, 128, 0),     qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128),
            qRgb(128, 128, 128),   qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),
            qRgb(255, 255, 0),     qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(255, 255, 255)};
}

// A black arrow in a grey circle; `turns` counts 45-degree steps counter-clockwise from "right".
QImage arrow(int turns) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(128, 128, 128));
    p.setBrush(QColor(192, 192, 192));
    p.drawEllipse(QRectF(0.5, 0.5, 14.5, 14.5));

    // Shaft and head around the centre, pointing right before rotation.
    const QPolygonF arrow{{-5.5, -1.2}, {1.0, -1.2}, {1.0, -4.5}, {6.0, 0.0},
                          {1.0, 4.5},   {1.0, 1.2},  {-5.5, 1.2}};
    QTransform t;
    t.translate(8.0, 8.0);
    t.rotate(-45.0 * turns);  // screen y grows downwards, so negative turns counter-clockwise
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(t.map(arrow));
    p.end();
    return image.convertToFormat(QImage::Format_Indexed8, sixteenColours(),
                                 Qt::ThresholdDither | Qt::AvoidDither);
}

// The program icon: a small controller with a row of module LEDs and a signal trace.
QImage icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(QColor(20, 40, 90), 1.0));
    p.setBrush(QColor(40, 90, 170));
    p.drawRoundedRect(QRectF(2.5, 4.5, 27, 23), 3, 3);
    p.setBrush(QColor(225, 235, 245));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(5, 7, 22, 11));
    QPainterPath trace;
    trace.moveTo(6, 15);
    trace.lineTo(10, 15);
    trace.lineTo(12, 9);
    trace.lineTo(15, 16);
    trace.lineTo(18, 10);
    trace.lineTo(21, 14);
    trace.lineTo(26, 14);
    p.setPen(QPen(QColor(200, 40, 40), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(trace);
    const QColor leds[] = {QColor(60, 200, 60), QColor(60, 200, 60), QColor(240, 200, 40),
                           QColor(230, 60, 60)};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        p.setBrush(leds[i]);
        p.drawEllipse(QRectF(6 + i * 6, 21, 3.5, 3.5));
    }
    p.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    for (int i = 0; i < 8; ++i) {
        ok = arrow(i).save(out.filePath(QStringLiteral("arrow%1.png").arg(i + 1))) && ok;
    }
    ok = icon(32).save(out.filePath(QStringLiteral("kestrix.png"))) && ok;
    ok = icon(64).save(out.filePath(QStringLiteral("kestrix@2x.png"))) && ok;
    // The desktop's icon theme sizes, installed under share/icons/hicolor.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = QStringLiteral("icons/%1x%1").arg(size);
        ok = out.mkpath(folder) &&
             icon(size).save(out.filePath(folder + QStringLiteral("/kestrix.png"))) && ok;
    }
    if (!ok) std::fprintf(stderr, "make_images: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
