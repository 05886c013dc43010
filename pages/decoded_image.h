#pragma once

// Images decoded when the program is built, for the PNGs the window shows at its first paint:
// decoding a PNG at start costs about as much as making a dozen widgets. Each keeps the
// fingerprint of the bytes it was decoded from, so that a resource that is not those bytes
// (Qt's own images under another Qt) is decoded from its PNG as before.

#include <QByteArrayView>
#include <cstdint>

namespace kestrix::pages {

struct DecodedImage {
    const char* path;        // the resource, ":/..."
    std::uint64_t fingerprint;  // of the resource's bytes, imageFingerprint()
    int width;
    int height;
    const unsigned char* pixels;  // QImage::Format_ARGB32_Premultiplied, rows without padding
};

// FNV-1a (64 bits) of the bytes and their count: the same in the build's decoder and here.
constexpr std::uint64_t imageFingerprint(QByteArrayView bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h ^ static_cast<std::uint64_t>(bytes.size());
}

// The images decoded by the build (decoded_images.cpp, written by res/decode_images.cpp).
extern const DecodedImage kDecodedImages[];
extern const int kDecodedImageCount;

}  // namespace kestrix::pages
