// The decompressor's run, as a template over the byte source and sink so that
// callers with buffered files get the per-byte path inlined.  Included by
// decomp.cpp and by the file functions in api/; nobody else.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond::decomp_detail {

// One string of the table: the code of the string without its last byte, that
// last byte, and the string's first byte.  Lengths live apart so that the walk
// down a string touches 4 bytes per step.
struct Entry {
    uint16_t prefix;
    uint8_t suffix;
    uint8_t first;
};

// Everything a run allocates, in one block: the string table (indexed by
// code, 0..4095), each string's length, and the buffer a string is written
// into back to front before it goes to the sink.
struct Tables {
    Entry entry[kMaxCodes];
    uint16_t length[kMaxCodes];
    uint8_t out[kMaxCodes];     // longest string: 4096 - 258 + 1 bytes
};

// The window over the packed data: up to 64 bytes taken from the blocks,
// count bytes left out, refilled when the next code begins in its last 3
// bytes.  The refill points decide how far the source is read, so they are
// kept exactly: fill up to 64 bytes, a count byte only when the first byte
// of its block is needed, nothing once the empty block has been read.
template <class Source>
class CodeReader {
public:
    explicit CodeReader(Source& source) : source_(source) {}

    // Reads the next code of `width` bits into `code`.  Non-zero: the failing
    // status (the source's negative value, or kLzCorrupt when the data ended
    // before the code).
    int16_t read(unsigned width, uint32_t& code) {
        unsigned byte_offset = bit_offset_ >> 3;
        if (byte_offset > 60) {
            if (int16_t st = refill(byte_offset)) return st;
            byte_offset = 0;
        }
        // Codes never take bits from bytes past the end of the data.
        if (bit_offset_ + width > valid_ * 8) return kLzCorrupt;
        const unsigned bits_left = bit_offset_ & 7;
        const uint32_t v = uint32_t(window_[byte_offset]) | uint32_t(window_[byte_offset + 1]) << 8 |
                           uint32_t(window_[byte_offset + 2]) << 16;
        bit_offset_ += width;
        code = (v >> bits_left) & ((1u << width) - 1);
        return 0;
    }

private:
    int16_t refill(unsigned byte_offset) {
        // Keep the up to 3 bytes from byte_offset on; bytes past the data's
        // end are leftovers and stay invalid.
        const unsigned keep = 64 - byte_offset;
        std::memmove(window_, window_ + byte_offset, keep);
        unsigned pos = valid_ > byte_offset ? valid_ - byte_offset : 0;
        bit_offset_ &= 7;
        while (pos < 64 && !(bytes_unread_ == 0 && ended_)) {
            if (bytes_unread_ == 0) {
                const int16_t n = source_.get();
                if (n < 0) return n;
                if (n == 0) { ended_ = true; break; }
                bytes_unread_ = static_cast<unsigned>(n);
            }
            const int16_t b = source_.get();
            if (b < 0) return b;
            window_[pos++] = static_cast<uint8_t>(b);
            --bytes_unread_;
        }
        valid_ = pos;
        return 0;
    }

    Source& source_;
    unsigned bit_offset_ = 512;   // next code's bit in the window; 512: fill at the first read
    unsigned valid_ = 64;         // bytes of real data at the front of the window
    unsigned bytes_unread_ = 0;   // bytes of the current block not yet read
    bool ended_ = false;          // the empty block has been read
    uint8_t window_[64 + 2] = {};  // +2: the 3-byte load at offset 62 never leaves the array
};

}  // namespace vond::decomp_detail

namespace vond {

// The decompressor run over any source and sink with the members of
// ByteSource and ByteSink.  Contract and results: LZDecompress in decomp.h.
template <class Source, class Sink>
int16_t lz_decompress(Source& source, Sink& sink, const TableMemory& memory) {
    using decomp_detail::CodeReader;
    using decomp_detail::Tables;

    struct Owner {
        const TableMemory& memory;
        Tables* t;
        ~Owner() { if (t) memory.release(t); }
    } owner{memory, static_cast<Tables*>(memory.allocate(sizeof(Tables)))};
    Tables* const t = owner.t;
    if (!t) return kLzNoMemory;

    auto failed = [](uint16_t st) { return static_cast<int16_t>(st); };

    const int16_t size_byte = source.get();
    if (size_byte < 0) return size_byte;
    if (size_byte < kMinCodeSizeLow || size_byte > kMinCodeSizeHigh) return kLzBadCodeSize;
    const unsigned S = static_cast<unsigned>(size_byte);

    const uint32_t clear_code = 1u << S;
    const uint32_t eof_code = clear_code + 1;
    const uint32_t first_free = clear_code + 2;
    // Literals that stand for a byte: all of them for S <= 8; with S = 9 the
    // codes 256..511 are literals of no byte.
    const uint32_t literal_limit = clear_code < 256 ? clear_code : 256;
    for (uint32_t i = 0; i < literal_limit; ++i) {
        t->entry[i] = {0, static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        t->length[i] = 1;
    }

    unsigned code_size = 0;     // width of the next code, S+1..12
    uint32_t max_code = 0;      // 2^code_size
    uint32_t free_code = 0;     // the next entry to add, first_free..4096
    // The code before the current one; kNone right after a clear code (and at
    // the start: a stream that does not begin with a clear code is read as if
    // it did, never with leftovers).
    constexpr uint32_t kNone = UINT32_MAX;
    uint32_t old_code = kNone;
    auto init_table = [&] {
        code_size = S + 1;
        max_code = 1u << code_size;
        free_code = first_free;
        old_code = kNone;
    };
    init_table();

    CodeReader<Source> in(source);
    for (;;) {
        uint32_t code;
        if (int16_t st = in.read(code_size, code)) return st;
        if (code == eof_code) break;
        if (code == clear_code) {               // repeated clear codes open the cycle again
            init_table();
            continue;
        }
        if (old_code == kNone) {
            // The first code of a cycle is a literal and adds no entry.
            if (code >= literal_limit) return kLzCorrupt;
            old_code = code;
            if (uint16_t st = sink.put(static_cast<uint8_t>(code))) return failed(st);
            continue;
        }
        if (code > free_code || (code >= literal_limit && code < first_free)) return kLzCorrupt;

        // Write the string back to front into t->out, then hand it on whole.
        uint32_t len;
        uint8_t first;
        if (code == free_code) {                // the previous string plus its own first byte
            len = t->length[old_code] + 1u;
            first = t->entry[old_code].first;
            t->out[len - 1] = first;
            uint32_t c = old_code;
            for (uint32_t i = len - 1; i-- > 0;) {
                t->out[i] = t->entry[c].suffix;
                c = t->entry[c].prefix;
            }
        } else {
            len = t->length[code];
            first = t->entry[code].first;
            uint32_t c = code;
            for (uint32_t i = len; i-- > 0;) {
                t->out[i] = t->entry[c].suffix;
                c = t->entry[c].prefix;
            }
        }
        if (uint16_t st = sink_put_n(sink, t->out, len)) return failed(st);

        // While the table is full, codes decode without adding an entry.
        if (free_code < kMaxCodes) {
            t->entry[free_code] = {static_cast<uint16_t>(old_code), first, t->entry[old_code].first};
            t->length[free_code] = static_cast<uint16_t>(t->length[old_code] + 1u);
            ++free_code;
            if (free_code >= max_code && code_size < kMaxCodeBits) {
                ++code_size;
                max_code <<= 1;
            }
        }
        old_code = code;
    }
    return kLzOk;
}

}  // namespace vond
