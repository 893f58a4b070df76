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
// last byte, and the string's first byte.
struct Entry {
    uint16_t prefix;
    uint8_t suffix;
    uint8_t first;
};

// Decoded bytes stay in the output buffer after they went to the sink, so that
// a string is copied from where it last appeared (a string code's string
// always appeared whole earlier in the output) instead of being walked down its
// prefixes one dependent load per byte.  When the buffer fills, its last
// kHistory bytes move to the front; strings that lay further back are walked.
inline constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
inline constexpr std::size_t kHistory = std::size_t(1) << 16;
inline constexpr std::size_t kCopySlack = 16;   // a 16-byte copy may write past a string's end

// Everything a run allocates, in one block, indexed by code (0..4095).
struct Tables {
    Entry entry[kMaxCodes];
    uint16_t length[kMaxCodes];
    uint64_t offset[kMaxCodes];     // where the string begins in the whole output
    uint8_t out[kBufferBytes + kMaxCodes + kCopySlack];
};

// Copies a string that begins `distance` bytes back.  The copy may overlap its
// own source (distance < len: a string that repeats itself), so chunks go
// forward, and whole 16-byte chunks only when no chunk reads bytes it writes.
inline void copy_back(uint8_t* dst, std::size_t distance, std::size_t len) {
    const uint8_t* src = dst - distance;
    if (distance >= 16) {
        for (std::size_t i = 0; i < len; i += 16) std::memcpy(dst + i, src + i, 16);
    } else {
        for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
    }
}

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
//
// A sink with put_n() gets the output in large batches: the bytes, the result
// and how far the source is read are the same, only the sink is called less
// often.  A sink without it gets every string as soon as it is decoded, one
// byte per call, before the next code is read.
template <class Source, class Sink>
int16_t lz_decompress(Source& source, Sink& sink, const TableMemory& memory) {
    using namespace decomp_detail;
    constexpr bool kBatched = requires(Sink& s, const uint8_t* p, std::size_t n) { s.put_n(p, n); };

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

    uint8_t* const buf = t->out;
    std::size_t pos = 0;        // where the next string goes in buf
    std::size_t flushed = 0;    // bytes of buf already handed to the sink
    uint64_t base = 0;          // output offset of buf[0]
    uint64_t last_start = 0;    // output offset where the previous code's string begins

    auto flush = [&]() -> uint16_t {
        const uint16_t st = sink_put_n(sink, buf + flushed, pos - flushed);
        flushed = pos;
        return st;
    };
    // A failing source or a corrupt stream still leaves the sink with every
    // byte decoded before the failure, as an unbatched run would.
    auto fail = [&](int16_t st) -> int16_t {
        if (uint16_t sst = flush()) return failed(sst);
        return st;
    };

    CodeReader<Source> in(source);
    for (;;) {
        uint32_t code;
        if (int16_t st = in.read(code_size, code)) return fail(st);
        if (code == eof_code) break;
        if (code == clear_code) {               // repeated clear codes open the cycle again
            init_table();
            continue;
        }
        if (pos >= kBufferBytes) {
            if (uint16_t st = flush()) return failed(st);
            std::memmove(buf, buf + pos - kHistory, kHistory);
            base += pos - kHistory;
            pos = flushed = kHistory;
        }

        uint32_t len;
        uint8_t first;
        if (old_code == kNone) {
            // The first code of a cycle is a literal and adds no entry.
            if (code >= literal_limit) return fail(kLzCorrupt);
            buf[pos] = static_cast<uint8_t>(code);
            last_start = base + pos;
            pos += 1;
            old_code = code;
            if (!kBatched)
                if (uint16_t st = flush()) return failed(st);
            continue;
        }
        if (code < literal_limit) {
            len = 1;
            first = static_cast<uint8_t>(code);
            buf[pos] = first;
        } else if (code == free_code) {
            // The previous string plus its own first byte: the previous string
            // ends right here, so this is a copy that overlaps itself.
            const uint32_t prev = t->length[old_code];
            len = prev + 1;
            first = t->entry[old_code].first;
            copy_back(buf + pos, prev, len);
        } else if (code > free_code || code < first_free) {
            return fail(kLzCorrupt);            // beyond the table, or a literal of no byte
        } else {
            len = t->length[code];
            first = t->entry[code].first;
            const uint64_t from = t->offset[code];
            if (from >= base) {
                copy_back(buf + pos, static_cast<std::size_t>(base + pos - from), len);
            } else {                            // moved out of the buffer: walk it back to front
                uint32_t c = code;
                for (uint32_t i = len; i-- > 0;) {
                    buf[pos + i] = t->entry[c].suffix;
                    c = t->entry[c].prefix;
                }
            }
        }

        // While the table is full, codes decode without adding an entry.
        if (free_code < kMaxCodes) {
            t->entry[free_code] = {static_cast<uint16_t>(old_code), first, t->entry[old_code].first};
            t->length[free_code] = static_cast<uint16_t>(t->length[old_code] + 1u);
            t->offset[free_code] = last_start;
            ++free_code;
            if (free_code >= max_code && code_size < kMaxCodeBits) {
                ++code_size;
                max_code <<= 1;
            }
        }
        old_code = code;
        last_start = base + pos;
        pos += len;
        if (!kBatched)
            if (uint16_t st = flush()) return failed(st);
    }
    if (uint16_t st = flush()) return failed(st);
    return kLzOk;
}

}  // namespace vond
