// The compressor's run, as a template over the byte source and sink so that
// callers with their own source and sink types (buffered files, memory) get
// the per-byte path inlined.  comp.cpp instantiates it for the callbacks.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond::comp_detail {

// The string table as an open-addressed hash table of string codes, with the
// key of each string (prefix << 8 | byte) kept per code.  A slot holds a code;
// 0 marks an empty slot, which no string can be since string codes start at
// 2^S + 2 > 0.  With at most 3838 strings in 69632 slots a search nearly
// always ends at its first probe, and linear probing always ends.  Which slot
// a string lands in decides nothing in the output: only the codes do.
//
// The home slot is the prefix code plus a spread of the byte, unmasked: the
// table is long enough for every sum.  The byte is known long before the
// prefix (the previous search yields it), so a single add lies on the chain
// from one search to the next; and the strings of a run of one byte value,
// whose prefixes are consecutive codes, sit in consecutive slots that stay in
// cache.  Slots are 16-bit so that the table clears with one memset of
// 136 KiB per cycle.
class HashTable {
public:
    static constexpr unsigned kSpreadBits = 16;
    // Home slots run up to 4095 + 2^16 - 1; probes wrap at the end.
    static constexpr uint32_t kSlots = kMaxCodes + (1u << kSpreadBits);
    static constexpr std::size_t kBlockBytes = 260;   // the block being built
    static constexpr std::size_t kBytes = kSlots * sizeof(uint16_t) + kMaxCodes * sizeof(uint32_t) + kBlockBytes;

    explicit HashTable(const TableMemory& memory)
        : memory_(memory), mem_(static_cast<uint8_t*>(memory.allocate(kBytes))),
          slots_(reinterpret_cast<uint16_t*>(mem_)),
          key_of_(reinterpret_cast<uint32_t*>(mem_ + kSlots * sizeof(uint16_t))) {}
    ~HashTable() {
        if (mem_) memory_.release(mem_);
    }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    bool ok() const { return mem_ != nullptr; }
    // key_of_ needs no clearing: only codes found in slots are looked up there.
    void clear() { std::memset(slots_, 0, kSlots * sizeof(uint16_t)); }

    // Room for the block writer's buffer, in the same allocation.  It lies
    // outside the writer so that the writer's counters can live in registers:
    // byte stores into a buffer of its own would force them back to memory.
    uint8_t* block_buffer() const { return mem_ + kSlots * sizeof(uint16_t) + kMaxCodes * sizeof(uint32_t); }

    // Looks up the string prefix+byte.  Returns its code, or 0 with `slot` set
    // to the empty slot where it would go.
    VOND_ALWAYS_INLINE uint32_t find(uint32_t prefix, uint32_t byte, uint32_t& slot) const {
        const uint32_t key = prefix << 8 | byte;
        uint32_t h = prefix + ((byte * 0x9E3779B1u) >> (32 - kSpreadBits));
        for (;;) {
            const uint32_t code = slots_[h];
            if (code == 0) {
                slot = h;
                return 0;
            }
            if (key_of_[code] == key) return code;
            if (++h == kSlots) h = 0;
        }
    }
    VOND_ALWAYS_INLINE void insert(uint32_t slot, uint32_t prefix, uint32_t byte, uint32_t code) {
        slots_[slot] = static_cast<uint16_t>(code);
        key_of_[code] = prefix << 8 | byte;
    }

private:
    TableMemory memory_;
    uint8_t* mem_;
    uint16_t* slots_;
    uint32_t* key_of_;
};

// Packs codes LSB first into the data block being built and hands each block
// to the sink once 254 or more whole bytes are pending when the next code
// comes: the same cut points as a byte-at-a-time packer, so the blocks are
// 254 or 255 bytes.  Bits wait in a 64-bit accumulator and go to the block
// buffer 32 at a time.
template <class Sink>
class BlockWriter {
public:
    // buf: 260 bytes that the writer owns for the run.
    BlockWriter(Sink& sink, uint8_t* buf) : sink_(sink), buf_(buf) {}

    // Appends one code of `width` bits (code < 2^width).  Non-zero: the
    // sink's status while writing out the previous block.
    uint16_t put(uint32_t code, unsigned width) {
        if (pos_ * 8 + nbits_ >= 254 * 8) {
            if (uint16_t st = emit_block()) return st;
        }
        acc_ |= uint64_t(code) << nbits_;
        nbits_ += width;
        if (nbits_ >= 32) {
            const uint32_t low = static_cast<uint32_t>(acc_);
            std::memcpy(buf_ + pos_, &low, sizeof low);     // little-endian, as the packing
            pos_ += 4;
            acc_ >>= 32;
            nbits_ -= 32;
        }
        return 0;
    }

    // After the end code: the remaining bytes as the last data block (a
    // block of 255 and one of 1 when they number 256), then the empty block.
    uint16_t finish() {
        spill_whole_bytes();
        if (nbits_ > 0) {                               // the byte in progress, zero-padded
            buf_[pos_++] = static_cast<uint8_t>(acc_);
            acc_ = 0;
            nbits_ = 0;
        }
        if (pos_ == 256) {
            if (uint16_t st = write_block(buf_, 255)) return st;
            if (uint16_t st = write_block(buf_ + 255, 1)) return st;
        } else if (uint16_t st = write_block(buf_, pos_)) {
            return st;
        }
        return sink_.put(0);
    }

private:
    void spill_whole_bytes() {
        while (nbits_ >= 8) {
            buf_[pos_++] = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
            nbits_ -= 8;
        }
    }
    uint16_t emit_block() {
        spill_whole_bytes();                            // the partial byte stays in acc_
        const unsigned n = pos_;
        pos_ = 0;
        return write_block(buf_, n);
    }
    uint16_t write_block(const uint8_t* p, unsigned n) {
        if (uint16_t st = sink_.put(static_cast<uint8_t>(n))) return st;
        return sink_put_n(sink_, p, n);
    }

    Sink& sink_;
    uint8_t* const buf_;        // at most 253 + 4 bytes between blocks, 256 at the end
    uint64_t acc_ = 0;
    unsigned nbits_ = 0;        // bits pending in acc_, 0..31 between calls
    unsigned pos_ = 0;          // whole bytes in buf_, 0..256
};

}  // namespace vond::comp_detail

namespace vond {

// The compressor run over any source and sink with the members of ByteSource
// and ByteSink: the entry that every caller reaches.
// Compresses the source's bytes into a code stream of minimum code size S
// (min_code_size 2..9; 1 is taken as 2).  The size byte goes to the sink before
// the source is first read; then whole data blocks, each once it is complete.
// @return kLzOk when the whole stream, empty block included, reached the sink;
//         kLzBadCodeSize for min_code_size outside 1..9 (nothing called);
//         kLzNoMemory when the table can't be allocated (nothing called);
//         kLzCorrupt when the source yields a value the stream can't carry
//           (above 255, or 2^S and above when S < 8);
//         a negative status other than -1 that the source returned;
//         the non-zero status that the sink returned (as a signed value).
template <class Source, class Sink>
int16_t lz_compress(int16_t min_code_size, Source& source, Sink& sink,
                    const TableMemory& memory) {
    static_assert(std::endian::native == std::endian::little, "codes are packed as little-endian words");
    using comp_detail::BlockWriter;
    using comp_detail::HashTable;

    if (min_code_size == 1) min_code_size = 2;
    if (min_code_size < kMinCodeSizeLow || min_code_size > kMinCodeSizeHigh) return kLzBadCodeSize;
    const unsigned S = static_cast<unsigned>(min_code_size);

    HashTable table(memory);
    if (!table.ok()) return kLzNoMemory;

    // Sink statuses are unsigned 16-bit; the run reports them as signed.
    auto failed = [](uint16_t st) { return static_cast<int16_t>(st); };

    if (uint16_t st = sink.put(static_cast<uint8_t>(S))) return failed(st);

    const uint32_t clear_code = 1u << S;
    const uint32_t eof_code = clear_code + 1;
    const uint32_t first_free = clear_code + 2;
    // Values the stream can carry as literals: all bytes for S >= 8.
    const int limit = S < 8 ? int(1u << S) : 256;

    unsigned code_size = 0;     // width of the next code, S+1..12
    uint32_t max_code = 0;      // 2^code_size
    uint32_t free_code = 0;     // the next new string's code, first_free..4096
    auto init_table = [&] {
        code_size = S + 1;
        max_code = 1u << code_size;
        free_code = first_free;
        table.clear();
    };

    BlockWriter<Sink> out(sink, table.block_buffer());
    init_table();
    if (uint16_t st = out.put(clear_code, code_size)) return failed(st);

    int c = source.get();
    if (c >= 0) {
        if (c >= limit) return kLzCorrupt;
        uint32_t prefix_code = static_cast<uint32_t>(c);
        for (;;) {
            c = source.get();
            if (c < 0) break;
            if (c >= limit) return kLzCorrupt;
            const uint32_t suffix_char = static_cast<uint32_t>(c);
            uint32_t slot = 0;
            if (uint32_t code = table.find(prefix_code, suffix_char, slot)) {
                prefix_code = code;
                continue;
            }
            // A new string: the known one goes out, the new one gets a code.
            if (uint16_t st = out.put(prefix_code, code_size)) return failed(st);
            const uint32_t d = free_code;
            if (free_code < kMaxCodes) {
                table.insert(slot, prefix_code, suffix_char, free_code);
                ++free_code;
            }
            if (d == max_code) {
                if (code_size < kMaxCodeBits) {
                    ++code_size;
                    max_code <<= 1;
                } else {                                // table full: start a new cycle
                    if (uint16_t st = out.put(clear_code, code_size)) return failed(st);
                    init_table();
                }
            }
            prefix_code = suffix_char;
        }
        if (c != kLzEndOfInput) return static_cast<int16_t>(c);
        if (uint16_t st = out.put(prefix_code, code_size)) return failed(st);
        // The decoder adds this last code's entry when it reads it and widens
        // there, so the end code comes at the wider width.
        if (free_code == max_code && code_size < kMaxCodeBits) {
            ++code_size;
            max_code <<= 1;
        }
    } else if (c != kLzEndOfInput) {
        return static_cast<int16_t>(c);
    }

    if (uint16_t st = out.put(eof_code, code_size)) return failed(st);
    if (uint16_t st = out.finish()) return failed(st);
    return kLzOk;
}

}  // namespace vond
