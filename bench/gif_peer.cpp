// libgif on in-memory GIFs, for the engine benchmark's same-run comparison.
// The benchmarks' only file that includes gif_lib.h.
#include "bench/gif_peer.h"

#include <gif_lib.h>

#include <climits>
#include <cstring>

namespace vond::bench {

namespace {

// The write callback given to EGifOpen. UserData is the pointer that call received, so it must be
// a std::vector<uint8_t>*. Returning n reports the whole piece as taken; libgif treats a shorter
// count as a write failure.
int write_to_vector(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

struct MemReader {
    const uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// The read callback given to DGifOpen. A request past the end is cut to what is left, so with 3
// bytes left and 10 asked for it copies 3 and returns 3, then 0 from there on. libgif takes the
// short count as a read failure.
int read_from_memory(GifFileType* gif, GifByteType* dst, int n) {
    auto* in = static_cast<MemReader*>(gif->UserData);
    const std::size_t left = in->size - in->pos;
    const std::size_t take = static_cast<std::size_t>(n) < left ? static_cast<std::size_t>(n) : left;
    std::memcpy(dst, in->data + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}

// GifErrorString gives null for a code it does not know; the number is shown then.
std::string describe(const char* step, int code) {
    const char* text = GifErrorString(code);
    return std::string(step) + ": " + (text ? text : "error " + std::to_string(code));
}

// Skips a chain of sub-blocks starting at `pos` (a count byte); leaves `pos`
// just past the empty block.
bool skip_sub_blocks(const std::vector<uint8_t>& gif, std::size_t& pos) {
    for (;;) {
        if (pos >= gif.size()) return false;
        const std::size_t n = gif[pos++];
        if (n == 0) return true;
        // This may step past the end when a block is cut short; the size check of the next turn
        // catches that. For the bytes 03 a b c 00, pos goes 0, 1, 4, 5.
        pos += n;
    }
}

}  // namespace

std::string gif_version() {
    return std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." +
           std::to_string(GIFLIB_RELEASE);
}

bool gif_encode(uint8_t* pixels, std::size_t width, std::size_t height, std::vector<uint8_t>& gif,
                std::string& error) {
    // GIF stores each dimension in 16 bits, and EGifPutLine takes the pixel count as an int. A
    // refused size leaves `gif` as it was.
    if (width == 0 || height == 0 || width > 65535 || height > 65535 ||
        width * height > static_cast<std::size_t>(INT_MAX)) {
        error = "image size out of range";
        return false;
    }
    gif.clear();
    // A grey ramp: libgif only needs 256 entries to choose 8 bits per pixel.
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)};
    // The map points at colours and owns nothing; both live until the encoder has been closed.
    const ColorMapObject map{256, 8, false, colours};

    int err = 0;
    GifFileType* f = EGifOpen(&gif, write_to_vector, &err);
    if (!f) {
        error = describe("EGifOpen", err);
        return false;
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    bool ok = EGifPutScreenDesc(f, w, h, 8, 0, &map) == GIF_OK;
    if (!ok) error = describe("EGifPutScreenDesc", f->Error);
    // The null local map makes the image use the global one. Each step runs only if those before
    // it succeeded, so `error` keeps the first failure.
    if (ok && !(ok = EGifPutImageDesc(f, 0, 0, w, h, false, nullptr) == GIF_OK))
        error = describe("EGifPutImageDesc", f->Error);
    // One call for the whole image: rows are only a count to libgif, and one
    // call keeps its per-call overhead out of the figures.
    if (ok && !(ok = EGifPutLine(f, pixels, w * h) == GIF_OK))
        error = describe("EGifPutLine", f->Error);
    // Closing writes the trailer and frees f, so it runs after a failed step too, and f->Error has
    // to be read before it.
    if (EGifCloseFile(f, &err) != GIF_OK && ok) {
        error = describe("EGifCloseFile", err);
        ok = false;
    }
    return ok;
}

bool gif_decode(const std::vector<uint8_t>& gif, uint8_t* pixels, std::size_t size, std::string& error) {
    MemReader reader{gif.data(), gif.size(), 0};
    int err = 0;
    GifFileType* f = DGifOpen(&reader, read_from_memory, &err);
    if (!f) {
        error = describe("DGifOpen", err);
        return false;
    }
    bool ok = false;
    // Stands for the exits below that set no message of their own; cleared again on success.
    error = "no image in the GIF";
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(f, &type) != GIF_OK) {
            error = describe("DGifGetRecordType", f->Error);
            break;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(f) != GIF_OK) {
                error = describe("DGifGetImageDesc", f->Error);
                break;
            }
            const std::size_t n = std::size_t(f->Image.Width) * std::size_t(f->Image.Height);
            // Checked before decoding, since DGifGetLine writes n bytes to `pixels` and takes n as
            // an int.
            if (n != size || n > static_cast<std::size_t>(INT_MAX)) {
                error = "image size " + std::to_string(n) + ", expected " + std::to_string(size);
                break;
            }
            if (DGifGetLine(f, pixels, static_cast<int>(n)) != GIF_OK) {
                error = describe("DGifGetLine", f->Error);
                break;
            }
            ok = true;
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(f, &code, &block) != GIF_OK) break;
            // The blocks' contents are dropped. A null block marks the end of the chain; one still
            // set after the loop means that a read failed.
            while (block && DGifGetExtensionNext(f, &block) == GIF_OK) {
            }
            if (block) break;
            continue;
        }
        break;      // the trailer (or anything else) before an image
    }
    DGifCloseFile(f, &err);
    if (ok) error.clear();
    return ok;
}

// Walks the bytes without libgif. `begin` is set before the sub-blocks have been checked, so both
// results count only when this returns true.
bool gif_image_data(const std::vector<uint8_t>& gif, std::size_t& begin, std::size_t& end) {
    // The header is 6 bytes of signature and version and 7 of screen descriptor; byte 10 holds the
    // colour table flags.
    if (gif.size() < 13 || std::memcmp(gif.data(), "GIF8", 4) != 0) return false;
    std::size_t pos = 13;
    // The low three bits N give 2^(N+1) entries of 3 bytes. For N = 7 that is 3 << 8 = 768, so the
    // first block starts at 781.
    if (gif[10] & 0x80) pos += 3u << ((gif[10] & 7) + 1);     // global colour table
    while (pos < gif.size()) {
        const uint8_t introducer = gif[pos];
        if (introducer == 0x21) {                            // extension: label, sub-blocks
            pos += 2;
            if (!skip_sub_blocks(gif, pos)) return false;
        } else if (introducer == 0x2C) {                     // image descriptor, 10 bytes
            if (pos + 10 > gif.size()) return false;
            const uint8_t flags = gif[pos + 9];
            pos += 10;
            if (flags & 0x80) pos += 3u << ((flags & 7) + 1);   // local colour table
            // With a descriptor at 781 and no local table, begin is 791 and the first count byte
            // is at 792.
            begin = pos;
            ++pos;                                           // minimum code size
            if (!skip_sub_blocks(gif, pos)) return false;
            end = pos;
            return true;
        } else {
            return false;
        }
    }
    return false;
}

}  // namespace vond::bench
