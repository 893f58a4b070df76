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
// bytes (kHistory, or a quarter of a smaller buffer) move to the front;
// strings that lay further back are walked.  A run told that its output is
// short gets a buffer just larger, so that it allocates little; a run given
// a RunSpace takes the whole buffer from it, allocated once for many runs.
// No byte, result or read of the source depends on the buffer's size, only
// how often the sink is called, and the cost of a byte does not either: the
// buffer is shifted only once half of it is used (see Output).
inline constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
inline constexpr std::size_t kHistory = std::size_t(1) << 16;
inline constexpr std::size_t kMinBufferBytes = std::size_t(16) << 10;
static_assert(kMinBufferBytes / 2 >= kMaxCodes, "half a buffer holds the longest string a code can stand for");

// The buffer for an output of about `expected` bytes (0: not known).
inline std::size_t buffer_for(std::size_t expected) {
    if (expected == 0 || expected >= kBufferBytes - kMinBufferBytes) return kBufferBytes;
    return expected + kMinBufferBytes;
}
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
// full, so that adding an entry needs no test; no code reads it.  Behind the
// tables, in the same block: mem, the literals' bytes and the output buffer,
// 16-aligned as the block is (measured: long strings copy some 4 per cent
// faster than from an offset 4 bytes off).
struct alignas(16) Tables {
    Entry entry[kMaxCodes + 1];
    uint16_t length[kMaxCodes + 1];
    uint32_t offset[kMaxCodes + 1];

    static std::size_t bytes(std::size_t buffer) {
        return sizeof(Tables) + kLiteralBytes + buffer + kMaxCodes + kCopySlack;
    }
    uint8_t* mem() { return reinterpret_cast<uint8_t*>(this + 1); }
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

// The code at `bit` of a window; mask: 2^width - 1.
VOND_ALWAYS_INLINE inline uint32_t extract(const uint8_t* window, unsigned bit, uint32_t mask) {
    uint32_t v;
    std::memcpy(&v, window + (bit >> 3), sizeof v);   // little-endian, as the packing
    return (v >> (bit & 7)) & mask;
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
        code = decomp_detail::extract(window_, bit_offset_, (1u << width) - 1);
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

// How the table grows within a cycle.  Locals of the run, passed by
// reference to inlined steps only, so that they stay in registers.
struct Growth {
    unsigned code_size = 0;     // width of the next code, S+1..12
    uint32_t code_mask = 0;     // 2^code_size - 1
    // The entry the next code completes, first_free..4096.  Its offset and
    // length are set ahead, when the code before is decoded: its string is
    // that code's string plus one byte, and it stands right there in the
    // output once the next string follows.  So a code equal to free_code (a
    // string that repeats itself) is copied like any other.
    uint32_t free_code = 0;
    uint32_t grow = 1;          // added to free_code a code: 0 once the table is full
    // The free_code at which the codes widen, or at 12 bits the table is
    // full (4096); UINT32_MAX once it is.  Codes are decoded in runs that
    // end there, so that no code tests for it.
    uint32_t event_at = 0;

    // Opens a cycle at code size S: the strings of the cycle that ends are
    // forgotten, the one set ahead (or the spare) included.
    void open(Tables& t, unsigned S) {
        const uint32_t first_free = (1u << S) + 2;
        if (free_code >= first_free)
            std::memset(t.length + first_free, 0, (free_code + 1 - first_free) * sizeof(uint16_t));
        code_size = S + 1;
        code_mask = (1u << code_size) - 1;
        event_at = code_mask + 1;
        free_code = first_free;
        grow = 1;
    }
    // The first code of a cycle, a literal, written at `pos`: it adds no
    // entry, but the next code's entry is set ahead from it.
    void first_literal(Tables& t, uint32_t code, std::size_t& pos) const {
        t.mem()[pos] = static_cast<uint8_t>(code);
        t.entry[free_code].prefix = static_cast<uint16_t>(code);
        t.offset[free_code] = static_cast<uint32_t>(pos);
        t.length[free_code] = 2;
        pos += 1;
    }

    // Codes that may be decoded before the next event.
    uint32_t codes_to_event() const { return event_at - free_code; }
    // Once free_code reached event_at.
    void on_event() {
        if (code_size < kMaxCodeBits) {
            ++code_size;
            code_mask = (1u << code_size) - 1;
            event_at = code_mask + 1;
        } else {
            grow = 0;           // codes decode without adding an entry; the writes go to the spare
            event_at = UINT32_MAX;
        }
    }
};

// The output buffer of a run and the sink behind it.  Positions count from
// the start of Tables::mem, so that a string's offset is where it was
// written: the output buffer is mem[kLiteralBytes..kBufferEnd).
//
// A pass of the decoder asks for room for the most its codes could write,
// which a small buffer may never have.  Room is made (the buffer flushed and
// shifted) only when less than half of the buffer is free; with more free,
// the pass takes fewer codes instead.  So between two shifts at least a
// quarter of the buffer is decoded, and a shift (its history moved, the
// offsets of the table's codes mended) costs a bounded share of each byte
// whatever the buffer's size: a buffer that made room whenever a pass asked
// for more than it holds would shift at every window of codes.
template <class Sink>
class Output {
public:
    Output(Sink& sink, Tables& t, std::size_t buffer)
        : end(kLiteralBytes + buffer), sink_(sink), t_(t), history_(buffer / 4 < kHistory ? buffer / 4 : kHistory),
          low_water_(buffer / 2) {}

    const std::size_t end;                  // the buffer's end
    std::size_t pos = kLiteralBytes;        // where the next string goes
    std::size_t flushed = kLiteralBytes;    // output up to here was handed to the sink

    uint16_t flush() {
        const uint16_t st = sink_put_n(sink_, t_.mem() + flushed, pos - flushed);
        flushed = pos;
        return st;
    }
    // Makes room for `need` bytes when they would not fit and less than
    // half of the buffer is free: the buffer goes to the sink and its last
    // bytes move to the front; strings that lay before them can only be
    // walked from now on.  Afterwards at least half of the buffer is free
    // (kMinBufferBytes: room for two strings of kMaxCodes bytes), but `need`
    // may still not fit.
    VOND_ALWAYS_INLINE uint16_t room_for(std::size_t need, uint32_t first_free, uint32_t free_code) {
        if (pos + need <= end || end - pos >= low_water_) [[likely]] return 0;
        return make_room(first_free, free_code);
    }

private:
    uint16_t make_room(uint32_t first_free, uint32_t free_code) {
        if (uint16_t st = flush()) return st;
        if (pos - kLiteralBytes <= history_) return 0;      // nothing before the bytes kept
        uint8_t* const mem = t_.mem();
        const std::size_t delta = pos - kLiteralBytes - history_;
        std::memmove(mem + kLiteralBytes, mem + pos - history_, history_);
        for (uint32_t c = first_free; c <= free_code; ++c) {   // the one set ahead included
            uint32_t& off = t_.offset[c];
            if (off != kGone) off = off - kLiteralBytes >= delta ? off - static_cast<uint32_t>(delta) : kGone;
        }
        pos = flushed = kLiteralBytes + history_;
        return 0;
    }

    Sink& sink_;
    Tables& t_;
    const std::size_t history_;             // the bytes kept: kHistory, or a quarter of a smaller buffer
    const std::size_t low_water_;           // room is made only when fewer bytes than this are free
};

// The entry set ahead ends with the decoded string's first byte; the next
// one is that string plus the byte to come, starting where it was written.
// While the table is full (not kGrow) free_code stays at 4096, the spare.
template <bool kGrow>
VOND_ALWAYS_INLINE inline void set_ahead(Tables& t, uint32_t& free_code, uint32_t code, uint8_t first, uint32_t at,
                                         uint32_t len) {
    t.entry[free_code].suffix = first;
    if constexpr (kGrow) ++free_code;
    t.entry[free_code].prefix = static_cast<uint16_t>(code);
    t.offset[free_code] = at;
    t.length[free_code] = static_cast<uint16_t>(len + 1);
}

// Decodes one code at `pos` (room made by the caller); false when it stands
// for no string.
template <bool kGrow>
VOND_ALWAYS_INLINE inline bool decode(Tables& t, uint32_t& free_code, uint32_t c, std::size_t& pos) {
    uint8_t* const mem = t.mem();
    const uint32_t len = t.length[c];
    if (len == 0) return false;
    const uint32_t from = t.offset[c];
    uint8_t first;              // taken from the source: no wait for the copy's store
    if (from != kGone) [[likely]] {
        first = mem[from];
        copy_string(mem + pos, mem + from, len);
    } else {                    // walk it back to front, then keep it here
        uint32_t w = c;
        for (uint32_t i = len; i-- > 0;) {
            mem[pos + i] = t.entry[w].suffix;
            w = t.entry[w].prefix;
        }
        t.offset[c] = static_cast<uint32_t>(pos);
        first = mem[pos];
    }
    set_ahead<kGrow>(t, free_code, c, first, static_cast<uint32_t>(pos), len);
    pos += len;
    return true;
}

// One code from the table's state: widening or growing, or full.
VOND_ALWAYS_INLINE inline bool decode_one(Tables& t, Growth& g, uint32_t c, std::size_t& pos) {
    return g.grow ? decode<true>(t, g.free_code, c, pos) : decode<false>(t, g.free_code, c, pos);
}

// Decodes the codes from bit `bit` up to `end` of the window, all of which
// begin within it, none of which reaches the table's next event.  With
// kLiterals (code size 8) a literal takes its own short way, a byte and
// nothing to look up, behind a branch that pays where nearly every code is
// one (incompressible data); elsewhere literals are strings of the table
// like any other.  @return false when a code stood for no string (it is in
// `code`, and `bit` is behind it).
template <bool kLiterals, bool kGrow>
VOND_ALWAYS_INLINE inline bool decode_run(Tables& t, uint32_t& free_code, const uint8_t* window, unsigned& bit,
                                          unsigned end, unsigned size, uint32_t mask, std::size_t& pos,
                                          uint32_t& code) {
    unsigned b = bit;
    uint32_t free = free_code;
    std::size_t p = pos;
    bool going = true;
    while (b != end) {
        code = extract(window, b, mask);
        b += size;
        if (kLiterals && code < kLiteralBytes) {
            t.mem()[p] = static_cast<uint8_t>(code);
            set_ahead<kGrow>(t, free, code, static_cast<uint8_t>(code), static_cast<uint32_t>(p), 1);
            p += 1;
        } else if (!decode<kGrow>(t, free, code, p)) {
            going = false;
            break;
        }
    }
    bit = b;
    free_code = free;
    pos = p;
    return going;
}

// The one-byte strings of the literals, at the front of mem, and the
// literals' table entries.  Every other code stands for no string yet.
inline void init_literals(Tables& t, uint32_t literal_limit) {
    std::memset(t.length, 0, sizeof t.length);
    for (uint32_t i = 0; i < kLiteralBytes; ++i) t.mem()[i] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < literal_limit; ++i) {
        t.entry[i] = {0, static_cast<uint8_t>(i)};
        t.length[i] = 1;
        t.offset[i] = i;
    }
}

// Which step the codes take: judged every 1024 codes by their bytes, across
// cycles (a cycle of incompressible data holds fewer than 4096 codes).
struct StepChoice {
    bool literals = false;      // nearly every code was a literal: decode_run<true>
    uint32_t codes = 0;
    std::size_t bytes = 0;

    void saw(uint32_t n, std::size_t made) {
        codes += n;
        bytes += made;
        if (codes < 1024) return;
        literals = bytes * 8 < std::size_t{codes} * 9;
        codes = 0;
        bytes = 0;
    }
};

// The codes of a cycle after its first, up to the code that stands for no
// string (in `code`: a clear or end code, or one the stream may not hold).
// Most codes lie well inside the window: they are read without asking it
// each time whether it needs filling, with room made in the buffer
// beforehand for as many strings as could come, in runs that end at the
// table's next event, by the step that `choice` picks.
// @return 0; a negative status (source, corrupt stream); the sink's positive status.
template <bool kBatched, class Source, class Sink>
VOND_ALWAYS_INLINE inline int32_t decode_cycle(Tables& t, Growth& growth, CodeReader<Source>& in, Output<Sink>& out,
                                               StepChoice& choice, uint32_t first_free, bool literals_apart,
                                               uint32_t& code) {
    Growth g = growth;          // in registers for the run; handed back at every way out
    std::size_t pos = out.pos;
    auto leave = [&](int32_t st) {
        growth = g;
        out.pos = pos;
        return st;
    };
    for (;;) {
        // Room for the window's unchecked codes and the one read after them,
        // each at most as long as the longest string the table can hold by
        // then; fewer codes where a small buffer has no room for them all.
        uint32_t n = in.unchecked_codes();
        const uint32_t longest = g.free_code - first_free + 2 + n < kMaxCodes ? g.free_code - first_free + 2 + n
                                                                             : kMaxCodes;
        out.pos = pos;
        if (uint16_t st = out.room_for(std::size_t{n + 1} * longest, first_free, g.free_code)) return leave(st);
        pos = out.pos;
        if (pos + std::size_t{n + 1} * longest > out.end) n = static_cast<uint32_t>((out.end - pos) / longest) - 1;
        // The window's unchecked codes, or those up to the table's next
        // event: the codes after it are wider, and read one at a time below.
        unsigned bit = in.bit_offset();
        const uint32_t k = g.codes_to_event() < n ? g.codes_to_event() : n;
        const unsigned end = bit + k * g.code_size;
        const std::size_t pos_before = pos;
        bool going;
        if (!g.grow)
            going = decode_run<false, false>(t, g.free_code, in.window(), bit, end, g.code_size, g.code_mask, pos, code);
        else if (literals_apart && choice.literals)
            going = decode_run<true, true>(t, g.free_code, in.window(), bit, end, g.code_size, g.code_mask, pos, code);
        else
            going = decode_run<false, true>(t, g.free_code, in.window(), bit, end, g.code_size, g.code_mask, pos, code);
        in.skip_to(bit);
        if (!going) return leave(0);
        if (g.free_code == g.event_at) g.on_event();
        choice.saw(k, pos - pos_before);
        out.pos = pos;
        if (!kBatched)
            if (uint16_t st = out.flush()) return leave(st);
        if (int16_t st = in.read(g.code_size, code)) return leave(st);
        if (!decode_one(t, g, code, pos)) return leave(0);
        if (g.free_code == g.event_at) g.on_event();
    }
}

// The run over a block of Tables::bytes(buffer) bytes, whatever it held.
template <class Source, class Sink>
int16_t decompress_in(Source& source, Sink& sink, Tables* t, std::size_t buffer) {
    constexpr bool kBatched = requires(Sink& s, const uint8_t* p, std::size_t n) { s.put_n(p, n); };
    static_assert(std::endian::native == std::endian::little, "codes are read as little-endian words");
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
    init_literals(*t, literal_limit);
    // A literal's own short way is for bytes: code size 8.
    const bool literals_apart = S == 8;

    Growth g;
    g.open(*t, S);

    Output<Sink> out(sink, *t, buffer);
    // A failing source or a corrupt stream still leaves the sink with every
    // byte decoded before the failure, as an unbatched run would.
    auto fail = [&](int16_t st) -> int16_t {
        if (uint16_t sst = out.flush()) return failed(sst);
        return st;
    };

    CodeReader<Source> in(source);
    StepChoice choice;
    uint32_t code;
    // Each pass opens a cycle: a clear code was read (or the stream starts,
    // read as if it had one).
    for (;;) {
        // The first code of a cycle is a literal (or a clear or end code) and
        // adds no entry.
        if (!kBatched)
            if (uint16_t st = out.flush()) return failed(st);
        if (int16_t st = in.read(g.code_size, code)) return fail(st);
        if (code == eof_code) break;
        if (code == clear_code) {               // repeated clear codes open the cycle again
            g.open(*t, S);
            continue;
        }
        if (code >= literal_limit) return fail(kLzCorrupt);
        if (uint16_t st = out.room_for(1, first_free, g.free_code)) return failed(st);
        g.first_literal(*t, code, out.pos);

        const int32_t st = decode_cycle<kBatched>(*t, g, in, out, choice, first_free, literals_apart, code);
        if (st > 0) return failed(static_cast<uint16_t>(st));
        if (st < 0) return fail(static_cast<int16_t>(st));
        if (code == eof_code) break;
        if (code != clear_code) return fail(kLzCorrupt);   // beyond the table, or a literal of no byte
        g.open(*t, S);
    }
    if (uint16_t st = out.flush()) return failed(st);
    return kLzOk;
}

}  // namespace vond::decomp_detail

namespace vond {

// The decompressor run over any source and sink with the members of
// ByteSource and ByteSink: the entry that every caller reaches.
// Expands one code stream.  The source is read for the size byte, then for
// count and data bytes as a 64-byte window needs them, and never after the
// empty block: on a stream whose last block ends with the end code's byte the
// run reads exactly to the stream's end, so the caller may read on behind it.
// `expected`, when not 0, is about how many bytes the stream holds (a
// member's size): only how much the run allocates and how often a batched
// sink is called depend on it.  A run given a RunSpace instead takes its
// block from there (kLzNoMemory when none can be had).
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
int16_t lz_decompress(Source& source, Sink& sink, const TableMemory& memory, std::size_t expected = 0) {
    using namespace decomp_detail;
    const std::size_t buffer = buffer_for(expected);
    struct Owner {
        const TableMemory& memory;
        Tables* t;
        ~Owner() { if (t) memory.release(t); }
    } owner{memory, static_cast<Tables*>(memory.allocate(Tables::bytes(buffer)))};
    return decompress_in(source, sink, owner.t, buffer);
}

template <class Source, class Sink>
int16_t lz_decompress(Source& source, Sink& sink, RunSpace& space) {
    using namespace decomp_detail;
    return decompress_in(source, sink, static_cast<Tables*>(space.take(Tables::bytes(kBufferBytes))), kBufferBytes);
}

}  // namespace vond
