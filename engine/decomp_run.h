// The decompressor's run, as a template over the byte source and sink so that
// callers with their own source and sink types (buffered files, memory) get
// the per-byte path inlined.  decomp.cpp instantiates it for the callbacks.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond::decomp_detail {

// One string of the table as its last byte and the code of the string
// without it: what a walk down the prefixes needs.
struct Entry {
    uint16_t prefix;
    uint8_t suffix;
};

// Decoded bytes stay in the output buffer after they went to the sink, so that
// a string is copied from where it last appeared (a string code's string
// always appeared whole earlier in the output) instead of being walked down its
// prefixes one dependent load per byte.  When the buffer fills, its last
// kHistory bytes move to the front; strings that lay further back are walked.
inline constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
inline constexpr std::size_t kHistory = std::size_t(1) << 16;
inline constexpr std::size_t kCopySlack = 16;   // a 16-byte copy may write past a string's end

// Offsets are into Tables::mem: the 256 one-byte strings of the literals come
// first, so that a literal is copied like any other string, then the output
// buffer.  kGone: the string's bytes left the buffer.
inline constexpr uint32_t kLiteralBytes = 256;
inline constexpr uint32_t kGone = UINT32_MAX;

// Everything a run allocates, in one block, indexed by code (0..4095).  A
// length of 0 marks a code that stands for no string: the clear and end codes,
// literals of no byte, and codes the table has not reached.  Index 4096 is a
// spare that takes the writes for the entry after 4095 while the table is
// full, so that adding an entry needs no test; no code reads it.
struct Tables {
    Entry entry[kMaxCodes + 1];
    uint16_t length[kMaxCodes + 1];
    uint32_t offset[kMaxCodes + 1];
    uint8_t mem[kLiteralBytes + kBufferBytes + kMaxCodes + kCopySlack];
};

// Copies a string from an earlier place in the same block to dst.  The copy
// may overlap its own source (a string that repeats itself begins less than
// its length back), so chunks go forward, and whole 16-byte chunks only when
// no chunk reads bytes it writes.
inline void copy_string(uint8_t* dst, const uint8_t* src, std::size_t len) {
    if (dst - src >= 16) [[likely]] {
        std::memcpy(dst, src, 16);
        for (std::size_t i = 16; i < len; i += 16) std::memcpy(dst + i, src + i, 16);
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
    VOND_ALWAYS_INLINE int16_t read(unsigned width, uint32_t& code) {
        unsigned byte_offset = bit_offset_ >> 3;
        if (byte_offset > 60) {
            if (int16_t st = refill(byte_offset)) return st;
            byte_offset = 0;
        }
        // Codes never take bits from bytes past the end of the data.
        if (bit_offset_ + width > valid_ * 8) return kLzCorrupt;
        code = extract(window_, bit_offset_, (1u << width) - 1);
        bit_offset_ += width;
        return 0;
    }

    // How many codes may be read unchecked before read() must
    // look at the window again: codes that surely begin within its first 61
    // bytes, all of which hold data.
    unsigned unchecked_codes() const {
        constexpr unsigned kLastStart = 61 * 8;
        if (valid_ < 64 || bit_offset_ >= kLastStart) return 0;
        return (kLastStart - bit_offset_ + kMaxCodeBits - 1) / kMaxCodeBits;
    }
    // The unchecked codes are read straight from window() at bit_offset(),
    // with the bit offset kept in a register meanwhile and handed back with
    // skip_to(): as a member it would go to memory at every code.
    const uint8_t* window() const { return window_; }
    unsigned bit_offset() const { return bit_offset_; }
    void skip_to(unsigned bit) { bit_offset_ = bit; }
    // The code at `bit` of the window; mask: 2^width - 1.
    VOND_ALWAYS_INLINE static uint32_t extract(const uint8_t* window, unsigned bit, uint32_t mask) {
        uint32_t v;
        std::memcpy(&v, window + (bit >> 3), sizeof v);   // little-endian, as the packing
        return (v >> (bit & 7)) & mask;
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
            const unsigned want = bytes_unread_ < 64 - pos ? bytes_unread_ : 64 - pos;
            const unsigned got = static_cast<unsigned>(source_take(source_, window_ + pos, want));
            pos += got;
            bytes_unread_ -= got;
            if (got == want) continue;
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
    uint8_t window_[64 + 3] = {};  // +3: the 4-byte load at offset 63 never leaves the array
};

}  // namespace vond::decomp_detail

namespace vond {

// The decompressor run over any source and sink with the members of
// ByteSource and ByteSink: the entry that every caller reaches.
// Expands one code stream.  The source is read for the size byte, then for
// count and data bytes as a 64-byte window needs them, and never after the
// empty block: on a stream whose last block ends with the end code's byte the
// run reads exactly to the stream's end, so the caller may read on behind it.
// @return kLzOk when the end code was reached and every byte reached the sink;
//         kLzNoMemory when the table can't be allocated (nothing read);
//         kLzBadCodeSize for a size byte outside 2..9;
//         kLzCorrupt for a stream that breaks the format's rules (a code above
//           the next free code, a string code right after a clear code, a
//           literal that stands for no byte, data that ends before the end code);
//         the negative value the source returned where a byte was due (-1 for
//           a stream cut short);
//         the non-zero status the sink returned (as a signed value).
//
// A sink with put_n() gets the output in large batches: the bytes, the result
// and how far the source is read are the same, only the sink is called less
// often.  A sink without it gets one byte per call, and every string decoded
// before the source is read again: a host whose routines see both calls sees
// the same order as if each string went out as soon as it was decoded.  The
// strings decoded from one window go out together, in one tight loop of
// calls rather than one short loop per string.
template <class Source, class Sink>
int16_t lz_decompress(Source& source, Sink& sink, const TableMemory& memory) {
    using namespace decomp_detail;
    constexpr bool kBatched = requires(Sink& s, const uint8_t* p, std::size_t n) { s.put_n(p, n); };
    static_assert(std::endian::native == std::endian::little, "codes are read as little-endian words");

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
    uint8_t* const mem = t->mem;
    std::memset(t->length, 0, sizeof t->length);
    for (uint32_t i = 0; i < kLiteralBytes; ++i) mem[i] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < literal_limit; ++i) {
        t->entry[i] = {0, static_cast<uint8_t>(i)};
        t->length[i] = 1;
        t->offset[i] = i;
    }

    unsigned code_size = 0;     // width of the next code, S+1..12
    uint32_t code_mask = 0;     // 2^code_size - 1
    uint32_t widen_at = 0;      // the free_code that widens the codes: 2^code_size, or never at 12 bits
    // The entry the next code completes, first_free..4096.  Its offset and
    // length are set ahead, when the code before is decoded: its string is
    // that code's string plus one byte, and it stands right there in the
    // output once the next string follows.  So a code equal to free_code (a
    // string that repeats itself) is copied like any other.
    uint32_t free_code = 0;
    auto init_table = [&] {
        // Forget the strings of the cycle that ends, the one set ahead (or
        // the spare) included.
        if (free_code >= first_free)
            std::memset(t->length + first_free, 0, (free_code + 1 - first_free) * sizeof(uint16_t));
        code_size = S + 1;
        code_mask = (1u << code_size) - 1;
        widen_at = code_mask + 1;
        free_code = first_free;
    };
    init_table();

    // Positions count from the start of mem, so that a string's offset is
    // where it was written: the output buffer is mem[kLiteralBytes..kBufferEnd).
    constexpr std::size_t kBufferEnd = kLiteralBytes + kBufferBytes;
    std::size_t pos = kLiteralBytes;        // where the next string goes
    std::size_t flushed = kLiteralBytes;    // output up to here was handed to the sink

    auto flush = [&]() -> uint16_t {
        const uint16_t st = sink_put_n(sink, mem + flushed, pos - flushed);
        flushed = pos;
        return st;
    };
    // A failing source or a corrupt stream still leaves the sink with every
    // byte decoded before the failure, as an unbatched run would.
    auto fail = [&](int16_t st) -> int16_t {
        if (uint16_t sst = flush()) return failed(sst);
        return st;
    };
    // Keeps the last kHistory bytes when the buffer is full; strings that lay
    // before them can only be walked from now on.
    auto make_room = [&]() -> uint16_t {
        if (uint16_t st = flush()) return st;
        const std::size_t delta = pos - kLiteralBytes - kHistory;
        std::memmove(mem + kLiteralBytes, mem + pos - kHistory, kHistory);
        for (uint32_t c = first_free; c <= free_code; ++c) {   // the one set ahead included
            uint32_t& off = t->offset[c];
            if (off != kGone) off = off - kLiteralBytes >= delta ? off - static_cast<uint32_t>(delta) : kGone;
        }
        pos = flushed = kLiteralBytes + kHistory;
        return 0;
    };
    // Where a string starts once written at pos.
    auto here = [&] { return static_cast<uint32_t>(pos); };

    CodeReader<Source> in(source);
    uint32_t code;
    // Each pass opens a cycle: a clear code was read (or the stream starts,
    // read as if it had one).
    for (;;) {
        // The first code of a cycle is a literal (or a clear or end code) and
        // adds no entry.
        if (!kBatched)
            if (uint16_t st = flush()) return failed(st);
        if (int16_t st = in.read(code_size, code)) return fail(st);
        if (code == eof_code) break;
        if (code == clear_code) {               // repeated clear codes open the cycle again
            init_table();
            continue;
        }
        if (code >= literal_limit) return fail(kLzCorrupt);
        if (pos >= kBufferEnd)
            if (uint16_t st = make_room()) return failed(st);
        mem[pos] = static_cast<uint8_t>(code);
        t->entry[free_code].prefix = static_cast<uint16_t>(code);
        t->offset[free_code] = here();
        t->length[free_code] = 2;
        pos += 1;

        // Decodes one code; false when it stands for no string.  The caller
        // has made room for the string in the buffer.
        auto decode = [&](uint32_t c) VOND_ALWAYS_INLINE -> bool {
            const uint32_t len = t->length[c];
            if (len == 0) return false;
            const uint32_t from = t->offset[c];
            uint8_t first;              // taken from the source: no wait for the copy's store
            if (from != kGone) [[likely]] {
                first = mem[from];
                copy_string(mem + pos, mem + from, len);
            } else {                            // walk it back to front, then keep it here
                uint32_t w = c;
                for (uint32_t i = len; i-- > 0;) {
                    mem[pos + i] = t->entry[w].suffix;
                    w = t->entry[w].prefix;
                }
                t->offset[c] = here();
                first = mem[pos];
            }
            // The entry set ahead ends with this string's first byte; the next
            // one is this string plus the byte to come.  While the table is
            // full, codes decode without adding an entry: free_code stays at
            // 4096 and the writes go to the spare.
            t->entry[free_code].suffix = first;
            if (free_code < kMaxCodes) [[likely]] ++free_code;
            t->entry[free_code].prefix = static_cast<uint16_t>(c);
            t->offset[free_code] = here();
            t->length[free_code] = static_cast<uint16_t>(len + 1);
            if (free_code >= widen_at) [[unlikely]] {
                ++code_size;
                code_mask = (1u << code_size) - 1;
                widen_at = code_size < kMaxCodeBits ? code_mask + 1 : UINT32_MAX;
            }
            pos += len;
            return true;
        };
        bool more = true;
        do {
            // Most codes lie well inside the window: read them without asking
            // it each time whether it needs filling, with room made in the
            // buffer beforehand for as many strings as could come.
            const unsigned n = in.unchecked_codes();
            if (pos + (n + 1) * kMaxCodes > kBufferEnd)
                if (uint16_t st = make_room()) return failed(st);
            {
                const uint8_t* const window = in.window();
                unsigned bit = in.bit_offset();
                for (unsigned i = n; i > 0 && more; --i) {
                    code = CodeReader<Source>::extract(window, bit, code_mask);
                    bit += code_size;
                    more = decode(code);
                }
                in.skip_to(bit);
            }
            if (!more) break;
            if (!kBatched)
                if (uint16_t st = flush()) return failed(st);
            if (int16_t rst = in.read(code_size, code)) return fail(rst);
            more = decode(code);
        } while (more);
        if (code == eof_code) break;
        if (code != clear_code) return fail(kLzCorrupt);   // beyond the table, or a literal of no byte
        init_table();
    }
    if (uint16_t st = flush()) return failed(st);
    return kLzOk;
}

}  // namespace vond
