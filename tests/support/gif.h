// libgif as a real peer for the engine's tests: it writes GIFs whose image
// data is a code stream of minimum code size 8, and reads GIFs around ours.
#pragma once

#include <gif_lib.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/streams.h"

namespace vond::test {

inline constexpr int kGifWidth = 1024;

// The whole GIF that libgif writes for `pixels` (kGifWidth wide, 256 colours).
inline Bytes gif_encode(const Bytes& pixels) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* p, int n) {
        auto* o = static_cast<Bytes*>(g->UserData);
        o->insert(o->end(), p, p + n);
        return n;
    }, &err);
    if (!gif) throw std::runtime_error("EGifOpen failed");
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    const int height = int(pixels.size() / kGifWidth);
    Bytes row(kGifWidth);
    bool ok = EGifPutScreenDesc(gif, kGifWidth, height, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, kGifWidth, height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < height; ++y) {
        std::memcpy(row.data(), pixels.data() + size_t(y) * kGifWidth, kGifWidth);
        ok = EGifPutLine(gif, row.data(), kGifWidth) == GIF_OK;
    }
    ok = EGifCloseFile(gif, &err) == GIF_OK && ok;
    GifFreeMapObject(map);
    if (!ok) throw std::runtime_error("libgif could not encode");
    return out;
}

// The image data of a GIF with a global colour table and one image: the
// minimum code size byte and its blocks up to the empty one.
inline Bytes gif_image_data(const Bytes& gif) {
    const size_t table = (gif.at(10) & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0;
    size_t i = 13 + table;
    if (gif.at(i) != 0x2C) throw std::runtime_error("no image descriptor where expected");
    i += 10;
    const size_t start = i++;
    while (gif.at(i) != 0) i += gif[i] + 1u;
    return Bytes(gif.begin() + long(start), gif.begin() + long(i + 1));
}

// A minimal GIF around a code stream: header, screen, a grey colour table,
// one image descriptor, the stream, the trailer.
inline Bytes gif_wrap(const Bytes& stream, int width, int height) {
    Bytes g{'G', 'I', 'F', '8', '9', 'a'};
    auto le16 = [&g](int v) { g.push_back(uint8_t(v)); g.push_back(uint8_t(v >> 8)); };
    le16(width); le16(height);
    g.insert(g.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i) g.insert(g.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    g.push_back(0x2C);
    le16(0); le16(0); le16(width); le16(height);
    g.push_back(0);
    g.insert(g.end(), stream.begin(), stream.end());
    g.push_back(0x3B);
    return g;
}

// The pixels of the first image as libgif decodes them; throws on an error.
inline Bytes gif_decode(const Bytes& gif) {
    struct Reader { const Bytes* data; size_t pos; } r{&gif, 0};
    int err = 0;
    GifFileType* g = DGifOpen(&r, [](GifFileType* f, GifByteType* p, int n) {
        auto* rd = static_cast<Reader*>(f->UserData);
        const size_t k = std::min<size_t>(size_t(n), rd->data->size() - rd->pos);
        std::memcpy(p, rd->data->data() + rd->pos, k);
        rd->pos += k;
        return int(k);
    }, &err);
    if (!g) throw std::runtime_error("DGifOpen failed");
    if (DGifSlurp(g) != GIF_OK || g->ImageCount < 1) {
        DGifCloseFile(g, &err);
        throw std::runtime_error("libgif could not decode");
    }
    const SavedImage& im = g->SavedImages[0];
    Bytes pixels(im.RasterBits, im.RasterBits + size_t(im.ImageDesc.Width) * size_t(im.ImageDesc.Height));
    DGifCloseFile(g, &err);
    return pixels;
}

}  // namespace vond::test
