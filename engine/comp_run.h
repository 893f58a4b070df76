// The compressor's run, as a template over the byte source and sink so that
// callers with their own source and sink types (buffered files, memory) get
// the per-byte path inlined.  comp.cpp instantiates it for the callbacks.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond::comp_detail {

// The per-byte step is a chain from one byte to the next: the string so far
// (its code, the prefix) and the byte give a slot, the slot gives the code of
// the longer string or none.  On text a string ends every 2 to 3 bytes, too
// irregularly for a branch to be predicted, so the step takes "found or not"
// as data: every byte stores the prefix as the code that would go out, and
// the count of codes grows by one only when the string was not found.  The
// codes pile up in a short run (the stage) and are packed together later, in
// a loop without a data-dependent branch.  Only the slot load and a maximum
// lie on the chain; a second load (the slot's key) confirms the find off the
// chain, and a slot taken by another string is the one rare branch.  Where
// strings end predictably (at nearly every byte, or hardly ever) a branch is
// right, and takes the slot load off the chain: the run switches to a step
// with branches there (see step_predicted), judged by what it just saw.
//
// The string table is an open-addressed hash table of string codes: a slot
// holds a code, 0 an empty slot (no string has code 0: string codes start at
// 2^S + 2).  The key of each string (prefix << 8 | byte) is kept per code.
// The home slot is the prefix XOR a spread of the byte: one operation on the
// chain (the byte is known long before the prefix), and below kSlots for
// every prefix.  At most 3839 strings in 65536 slots: a search finds its
// string, or an empty slot, at the first probe for all but a few bytes in a
// hundred.  Measured: tables of 16384 or 32768 slots, nearer the core, lose
// more to those few (each a mispredicted branch) than they gain, and one of
// 131072 loses to its clearing.  An input known to be short makes fewer
// strings and uses as sparse a part of the slots for them, so that its
// clearing costs little (a small file's run is mostly its clearing
// otherwise).  Which slot a string lands in decides nothing in the output:
// only the codes do.
inline constexpr unsigned kSlotBits = 16;
inline constexpr uint32_t kSlots = 1u << kSlotBits;
inline constexpr unsigned kMinSlotBits = 12;
static_assert((1u << kMinSlotBits) >= kMaxCodes, "a prefix XOR a spread must stay below the slots used");

// The slots used for an input of about `expected` bytes (0: not known):
// eight for each string it can make, 4096 to all of them.
inline unsigned slot_bits_for(std::size_t expected) {
    unsigned bits = kMinSlotBits;
    while (bits < kSlotBits && (expected == 0 || (std::size_t{1} << bits) < 8 * expected)) ++bits;
    return bits;
}

// Codes staged before they are packed: a run of codes between two events
// (a width change, a full table, a block cut when the source is read byte by
// byte) never holds more.
inline constexpr uint32_t kStageCodes = 1024;
// Bytes taken from a source that hands over runs, at a time.
inline constexpr std::size_t kChunkBytes = 4096;
// The data block being built: at most 255 whole bytes, and the 8-byte store
// of the packer at byte 255.
inline constexpr std::size_t kBlockRoom = 256 + 8;

// Everything a run allocates, in one block.
struct Tables {
    uint16_t slot[kSlots];
    uint32_t key_of[kMaxCodes + 1];     // index 4096: the store of the code past a full table
    uint16_t stage[kStageCodes];
    uint16_t spread[256];               // the byte's part of the home slot
    uint8_t chunk[kChunkBytes];
    uint8_t block[kBlockRoom];
    uint32_t slot_mask;                 // the slots used, less one: 2^slot_bits - 1

    void init(unsigned slot_bits) {
        slot_mask = (1u << slot_bits) - 1;
        for (uint32_t b = 0; b < 256; ++b) spread[b] = static_cast<uint16_t>((b * 0x9E3779B1u) >> (32 - slot_bits));
    }
    // key_of needs no clearing: only codes found in slots are looked up there.
    void clear() { std::memset(slot, 0, (slot_mask + 1) * sizeof(uint16_t)); }
};

// The state of a run that changes from byte to byte and from cycle to cycle.
// A local of the run, passed by reference to inlined steps only, so that it
// stays in registers: no store into the tables can be taken for a store
// into it.
struct Strings {
    uint32_t prefix = 0;        // the code of the string so far
    uint32_t staged = 0;        // codes in the stage
    uint32_t free_code = 0;     // the next new string's code (the last before a clear: 4096)
    unsigned code_size = 0;     // width of the next code, S+1..12
    uint32_t max_code = 0;      // 2^code_size: the new code that widens the next one (or clears, at 4096)
};

// One byte of input: the string grows by it, or the string so far is staged
// and a new one (the string plus the byte) gets free_code.  At the code after
// a full table (free_code 4096) the writes go to slot and key 4096's spare
// places and the table is cleared before the next byte.
VOND_ALWAYS_INLINE inline void step(Tables& t, Strings& s, uint32_t byte) {
    const uint32_t prefix = s.prefix;
    const uint32_t key = prefix << 8 | byte;
    uint32_t h = prefix ^ t.spread[byte];
    uint32_t code = t.slot[h];
    // All ones when the slot is empty.  The selects below are masks, not
    // conditions, so that no compiler turns them back into a branch; the
    // test for a slot that holds another string is one branch, taken only
    // then, whether the slot was empty or not.
    uint32_t empty = 0u - static_cast<uint32_t>(code == 0);
    if ((t.key_of[code] ^ key) & ~empty) [[unlikely]] {
        do {                            // linear probing: the slot is some other string's
            h = (h + 1) & t.slot_mask;
            code = t.slot[h];
        } while (code != 0 && t.key_of[code] != key);
        empty = 0u - static_cast<uint32_t>(code == 0);
    }
    const uint32_t new_code = s.free_code;
    t.stage[s.staged] = static_cast<uint16_t>(prefix);
    s.staged -= empty;
    t.slot[h] = static_cast<uint16_t>(code | (new_code & empty));
    t.key_of[new_code] = key;           // unused until the slot names it
    s.free_code = new_code - empty;
    // A string code is above every literal, and an empty slot reads 0: the
    // larger of the two is the next prefix.  GCC compiles the maximum to a
    // conditional move at -O2 and -O3 alike, where it turned a ?: into a
    // branch at -O3.
    s.prefix = std::max(code, byte);
}

// The same step with branches, for input whose strings end predictably:
// at nearly every byte (incompressible data) or hardly ever (long repeats).
// The branch is then predicted and the chain is shorter: at nearly every
// byte the next prefix is the byte itself, known before the slot is read;
// hardly ever, it is the slot's code, without the maximum.
VOND_ALWAYS_INLINE inline void step_predicted(Tables& t, Strings& s, uint32_t byte) {
    const uint32_t prefix = s.prefix;
    const uint32_t key = prefix << 8 | byte;
    uint32_t h = prefix ^ t.spread[byte];
    uint32_t code;
    for (;;) {
        code = t.slot[h];
        if (code == 0) break;
        if (t.key_of[code] == key) {
            s.prefix = code;
            return;
        }
        h = (h + 1) & t.slot_mask;
    }
    const uint32_t new_code = s.free_code;
    t.stage[s.staged++] = static_cast<uint16_t>(prefix);
    t.slot[h] = static_cast<uint16_t>(new_code);
    t.key_of[new_code] = key;
    s.free_code = new_code + 1;
    s.prefix = byte;
}

// Packs codes LSB first into the data block being built and hands each block
// to the sink once 254 or more whole bytes are pending when the next code
// comes, so the blocks are 254 or 255 bytes.  The codes between two cuts are
// known in advance at a fixed width, so they go in without a test: four at a
// time into a 64-bit accumulator (at most 7 + 4 * 12 bits), whose whole bytes
// then go to the block in one 8-byte store; fewer than 8 bits wait.
template <class Sink>
class BlockWriter {
public:
    BlockWriter(Sink& sink, uint8_t* block) : sink_(sink), buf_(block) {}

    // Appends codes of `width` bits (each < 2^width).  Non-zero: the sink's
    // status while writing out a block.
    VOND_ALWAYS_INLINE uint16_t put(const uint16_t* codes, uint32_t n, unsigned width) {
        uint64_t acc = acc_;
        unsigned nbits = nbits_, pos = pos_;
        auto spill = [&]() VOND_ALWAYS_INLINE {
            std::memcpy(buf_ + pos, &acc, sizeof acc);      // little-endian, as the packing
            pos += nbits >> 3;
            acc >>= nbits & ~7u;
            nbits &= 7;
        };
        while (n > 0) {
            if (pos >= 254) {
                if (uint16_t st = write_block(buf_, pos)) return st;
                pos = 0;                // the partial byte stays in acc
            }
            uint32_t k = codes_before_cut(pos * 8 + nbits, width);
            if (k > n) k = n;
            n -= k;
            for (; k >= 4; k -= 4, codes += 4) {
                acc |= uint64_t(codes[0]) << nbits;
                acc |= uint64_t(codes[1]) << (nbits + width);
                acc |= uint64_t(codes[2]) << (nbits + 2 * width);
                acc |= uint64_t(codes[3]) << (nbits + 3 * width);
                nbits += 4 * width;
                spill();
            }
            for (; k > 0; --k, ++codes) {
                acc |= uint64_t(codes[0]) << nbits;
                nbits += width;
                spill();
            }
        }
        acc_ = acc;
        nbits_ = nbits;
        pos_ = pos;
        return 0;
    }
    uint16_t put_one(uint32_t code, unsigned width) {
        const auto c = static_cast<uint16_t>(code);
        return put(&c, 1, width);
    }

    // How many codes of `width` bits go in before the one that finds a
    // block's worth pending: that one is the (n+1)-th.
    uint32_t codes_before_cut(unsigned width) const { return codes_before_cut(pos_ * 8 + nbits_, width); }

    // After the end code: the remaining bytes as the last data block (a
    // block of 255 and one of 1 when they number 256), then the empty block.
    uint16_t finish() {
        unsigned n = pos_ + (nbits_ > 0);       // the byte in progress, zero-padded, is in place
        if (n == 256) {
            if (uint16_t st = write_block(buf_, 255)) return st;
            if (uint16_t st = write_block(buf_ + 255, 1)) return st;
        } else if (uint16_t st = write_block(buf_, n)) {
            return st;
        }
        return sink_.put(0);
    }

private:
    static uint32_t codes_before_cut(unsigned pending, unsigned width) {
        return pending >= 254 * 8 ? 0 : (254 * 8 - pending + width - 1) / width;
    }
    uint16_t write_block(const uint8_t* p, unsigned n) {
        if (uint16_t st = sink_.put(static_cast<uint8_t>(n))) return st;
        return sink_put_n(sink_, p, n);
    }

    Sink& sink_;
    uint8_t* const buf_;        // kBlockRoom bytes
    uint64_t acc_ = 0;          // the bits of the byte in progress, nbits_ of them
    unsigned nbits_ = 0;        // 0..7
    unsigned pos_ = 0;          // whole bytes in buf_, 0..255
};

// Whether a source hands over runs of bytes (take); one that does not is
// read one get() at a time, and then every block reaches the sink right
// after the byte whose code completed it, before the next byte is asked for.
template <class Source>
inline constexpr bool kTakesRuns = requires(Source& s, uint8_t* p, std::size_t n) { s.take(p, n); };

// A run's cycles: the table cleared and the codes at their narrowest at a
// clear code, the codes widened as the table grows, the stage packed.  The
// table and the packer belong to the run; the Strings are the caller's.
template <class Sink>
class Cycles {
public:
    Cycles(Tables& t, Sink& sink, unsigned S) : t_(t), out_(sink, t.block), S_(S) {}

    BlockWriter<Sink>& out() { return out_; }
    uint32_t clear_code() const { return 1u << S_; }

    void open(Strings& s) {
        s.code_size = S_ + 1;
        s.max_code = 1u << s.code_size;
        s.free_code = clear_code() + 2;
        t_.clear();
    }

    // The codes that may be staged before the stage must be packed: up to
    // and including the one whose new string is max_code (it widens the
    // codes or ends the cycle), and, when every byte is asked for, up to the
    // one that finds a block's worth pending.
    VOND_ALWAYS_INLINE uint32_t stage_limit(const Strings& s, bool bytewise) const {
        uint32_t n = s.max_code - s.free_code + 1;
        if (n > kStageCodes) n = kStageCodes;
        if (bytewise) {
            const uint32_t cut = out_.codes_before_cut(s.code_size) + 1;
            if (n > cut) n = cut;
        }
        return n;
    }

    // Packs the stage at the codes' width.
    VOND_ALWAYS_INLINE uint16_t put_stage(Strings& s) {
        const uint32_t n = s.staged;
        s.staged = 0;
        return out_.put(t_.stage, n, s.code_size);
    }

    // Packs the stage; then widens or clears once the stage ends at max_code.
    VOND_ALWAYS_INLINE uint16_t pack(Strings& s) {
        if (uint16_t st = put_stage(s)) return st;
        if (s.free_code <= s.max_code) return 0;
        if (s.code_size < kMaxCodeBits) {
            ++s.code_size;
            s.max_code <<= 1;
            return 0;
        }
        if (uint16_t st = out_.put_one(clear_code(), s.code_size)) return st;    // table full: a new cycle
        open(s);
        return 0;
    }

    // After the input's end: the last string's code, the end code and the
    // last blocks.
    uint16_t close(const Strings& s, bool any_input) {
        unsigned width = s.code_size;
        if (any_input) {
            if (uint16_t st = out_.put_one(s.prefix, width)) return st;
            // The decoder adds this last code's entry when it reads it and
            // widens there, so the end code comes at the wider width.
            if (s.free_code == s.max_code && width < kMaxCodeBits) ++width;
        }
        if (uint16_t st = out_.put_one(clear_code() + 1, width)) return st;
        return out_.finish();
    }

private:
    Tables& t_;
    BlockWriter<Sink> out_;
    const unsigned S_;
};

// The byte-at-a-time run after the first byte, up to the source's end.
// @return the source's negative value (kLzEndOfInput at the end), kLzCorrupt,
//         or the sink's status (positive as a signed value or not).
template <class Source, class Sink>
VOND_ALWAYS_INLINE inline int32_t feed_bytes(Source& source, Tables& t, Cycles<Sink>& cycles, Strings& s, uint32_t limit) {
    uint32_t room = cycles.stage_limit(s, true);
    for (;;) {
        const int16_t c = source.get();
        if (c < 0) return c;
        if (static_cast<uint32_t>(c) >= limit) return kLzCorrupt;
        step(t, s, static_cast<uint32_t>(c));
        if (s.staged == room) {
            if (uint16_t st = cycles.pack(s)) return st;
            room = cycles.stage_limit(s, true);
        }
    }
}

// The run over a source that hands over runs of bytes, after the first
// byte, up to the source's end; results as feed_bytes.  Every 4096 bytes it
// judges by the codes they made whether strings end predictably, and picks
// the step for the next ones.
template <class Source, class Sink>
VOND_ALWAYS_INLINE inline int32_t feed_runs(Source& source, Tables& t, Cycles<Sink>& cycles, Strings& s, uint32_t limit) {
    constexpr std::size_t kJudgeBytes = 4096;
    bool predictable = false;
    std::size_t bytes_seen = 0, codes_seen = 0;
    uint32_t room = cycles.stage_limit(s, false);
    for (;;) {
        std::size_t got = source_take(source, t.chunk, kChunkBytes);
        if (got == 0) {
            const int16_t c = source.get();
            if (c < 0) return c;
            if (static_cast<uint32_t>(c) >= limit) return kLzCorrupt;
            t.chunk[0] = static_cast<uint8_t>(c);
            got = 1;
        }
        const uint8_t* p = t.chunk;
        const uint8_t* const end = p + got;
        // With S < 8 the chunk runs only up to its first byte the stream can't carry.
        const uint8_t* const stop = limit < 256 ? std::find_if(p, end, [limit](uint8_t b) { return b >= limit; }) : end;
        while (p != stop) {
            // Each byte stages at most one code: as many bytes as codes may still be staged.
            const std::size_t run = std::min<std::size_t>(static_cast<std::size_t>(stop - p), room - s.staged);
            const uint32_t staged_before = s.staged;
            if (predictable) {
                for (std::size_t i = 0; i < run; ++i) step_predicted(t, s, p[i]);
            } else {
                for (std::size_t i = 0; i < run; ++i) step(t, s, p[i]);
            }
            p += run;
            bytes_seen += run;
            codes_seen += s.staged - staged_before;
            if (bytes_seen >= kJudgeBytes) {
                // Strings that end at nearly every byte or at hardly any.
                predictable = codes_seen * 8 > bytes_seen * 7 || codes_seen * 16 < bytes_seen;
                bytes_seen = codes_seen = 0;
            }
            if (s.staged == room) {
                if (uint16_t st = cycles.pack(s)) return st;
                room = cycles.stage_limit(s, false);
            }
        }
        if (stop != end) return kLzCorrupt;
    }
}

}  // namespace vond::comp_detail

namespace vond {

// The compressor run over any source and sink with the members of ByteSource
// and ByteSink: the entry that every caller reaches.
// Compresses the source's bytes into a code stream of minimum code size S
// (min_code_size 2..9; 1 is taken as 2).  The size byte goes to the sink before
// the source is first read; then whole data blocks, each once it is complete.
// `expected`, when not 0, is about how many bytes the source holds: only how
// much of its table the run clears depends on it, never a byte it writes.
// @return kLzOk when the whole stream, empty block included, reached the sink;
//         kLzBadCodeSize for min_code_size outside 1..9 (nothing called);
//         kLzNoMemory when the table can't be allocated (nothing called);
//         kLzCorrupt when the source yields a value the stream can't carry
//           (above 255, or 2^S and above when S < 8);
//         a negative status other than -1 that the source returned;
//         the non-zero status that the sink returned (as a signed value).
template <class Source, class Sink>
int16_t lz_compress(int16_t min_code_size, Source& source, Sink& sink,
                    const TableMemory& memory, std::size_t expected = 0) {
    static_assert(std::endian::native == std::endian::little, "codes are packed as little-endian words");
    using namespace comp_detail;

    if (min_code_size == 1) min_code_size = 2;
    if (min_code_size < kMinCodeSizeLow || min_code_size > kMinCodeSizeHigh) return kLzBadCodeSize;
    const unsigned S = static_cast<unsigned>(min_code_size);

    struct Owner {
        const TableMemory& memory;
        Tables* t;
        ~Owner() { if (t) memory.release(t); }
    } owner{memory, static_cast<Tables*>(memory.allocate(sizeof(Tables)))};
    Tables* const t = owner.t;
    if (!t) return kLzNoMemory;
    t->init(slot_bits_for(expected));

    // Sink statuses are unsigned 16-bit; the run reports them as signed.
    auto failed = [](uint16_t st) { return static_cast<int16_t>(st); };

    if (uint16_t st = sink.put(static_cast<uint8_t>(S))) return failed(st);

    // Values the stream can carry as literals: all bytes for S >= 8.
    const uint32_t limit = S < 8 ? 1u << S : 256;
    Cycles<Sink> cycles(*t, sink, S);
    Strings s;
    cycles.open(s);
    if (uint16_t st = cycles.out().put_one(cycles.clear_code(), s.code_size)) return failed(st);

    const int16_t first = source.get();
    if (first >= 0) {
        if (static_cast<uint32_t>(first) >= limit) return kLzCorrupt;
        s.prefix = static_cast<uint32_t>(first);
        int32_t end;
        if constexpr (kTakesRuns<Source>) end = feed_runs(source, *t, cycles, s, limit);
        else end = feed_bytes(source, *t, cycles, s, limit);
        if (end > 0) return failed(static_cast<uint16_t>(end));
        // Every code made before the end, a bad value or a failing source
        // goes to the sink, as it would have before the next byte was read.
        if (uint16_t st = cycles.put_stage(s)) return failed(st);
        if (end != kLzEndOfInput) return static_cast<int16_t>(end);
    } else if (first != kLzEndOfInput) {
        return first;
    }
    if (uint16_t st = cycles.close(s, first >= 0)) return failed(st);
    return kLzOk;
}

}  // namespace vond
