// Run by the build: decodes the PNGs that the window shows at its first paint and writes them,
// with the fingerprint of the bytes they came from, as a C++ source for pages/png_resource.
//   decode_images OUT.cpp SOURCE_DIR
// The program's own PNGs are read from SOURCE_DIR (as the resource file holds them), Qt's from
// the Qt Widgets library this tool runs with, which is the one the program is built against.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QResource>
#include <QStyleFactory>
#include <cstdio>

#include "pages/decoded_image.h"

namespace {

struct Source {
    const char* resource;
    const char* file;  // in SOURCE_DIR; null for Qt's own resource
};

constexpr Source kSources[] = {
    {":/kestrix/kestrix.png", "res/kestrix.png"},
    {":/kestrix/arrow1.png", "res/arrow1.png"},
    {":/kestrix/arrow2.png", "res/arrow2.png"},
    {":/kestrix/arrow3.png", "res/arrow3.png"},
    {":/kestrix/arrow4.png", "res/arrow4.png"},
    {":/kestrix/arrow5.png", "res/arrow5.png"},
    {":/kestrix/arrow6.png", "res/arrow6.png"},
    {":/kestrix/arrow7.png", "res/arrow7.png"},
    {":/kestrix/arrow8.png", "res/arrow8.png"},
    {":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png", nullptr},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_images OUT.cpp SOURCE_DIR\n");
        return 2;
    }
    // Qt Widgets, which holds the style's images, is loaded with its resources.
    (void)QStyleFactory::keys();
    QByteArray out =
        "// Written by res/decode_images.cpp when the program is built.\n"
        "#include \"pages/decoded_image.h\"\n\nnamespace kestrix::pages {\n\nnamespace {\n";
    QByteArray table = "}  // namespace\n\nconst DecodedImage kDecodedImages[] = {\n";
    int n = 0;
    for (const Source& s : kSources) {
        QByteArray bytes;
        if (s.file) {
            QFile f(QString::fromUtf8(argv[2]) + QLatin1Char('/') + QString::fromUtf8(s.file));
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "decode_images: cannot read %s\n", s.file);
                return 1;
            }
            bytes = f.readAll();
        } else {
            const QResource r(QString::fromUtf8(s.resource));
            // Not in this Qt: that image is decoded at run time, as before.
            if (!r.isValid()) continue;
            bytes = r.uncompressedData();
        }
        const QImage image =
            QImage::fromData(bytes, "png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            std::fprintf(stderr, "decode_images: %s is not a PNG\n", s.resource);
            return 1;
        }
        out += "alignas(4) constexpr unsigned char kPixels" + QByteArray::number(n) + "[] = {";
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = image.constScanLine(y);
            for (qsizetype x = 0; x < image.width() * 4; ++x) {
                if (x % 24 == 0) out += "\n   ";
                out += ' ' + QByteArray::number(row[x]) + ',';
            }
        }
        out += "\n};\n";
        table += "    {\"" + QByteArray(s.resource) + "\", " +
                 QByteArray::number(static_cast<qulonglong>(kestrix::pages::imageFingerprint(bytes))) +
                 "ull, " + QByteArray::number(image.width()) + ", " +
                 QByteArray::number(image.height()) + ", kPixels" + QByteArray::number(n) + "},\n";
        ++n;
    }
    out += table + "};\nconst int kDecodedImageCount = " + QByteArray::number(n) +
           ";\n\n}  // namespace kestrix::pages\n";
    QFile f(QString::fromUtf8(argv[1]));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(out) != out.size()) {
        std::fprintf(stderr, "decode_images: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
