// The compressor's run, as a template over the byte source and sink so that
// callers with buffered files get the per-byte path inlined.  Included by
// comp.cpp and by the file functions in api/; nobody else.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond::comp_detail {

// The string table as an open-addressed hash table.  A slot holds
// (prefix << 20 | byte << 12 | code) packed in 32 bits; 0 marks an empty slot,
// which no string can be since string codes start at 2^S + 2 > 0.  With at most
// 3838 strings in 32768 slots the load stays below 12 %, so a search nearly
// always ends at its first probe, and linear probing always ends.  Which slot
// a string lands in decides nothing in the output: only the codes do.  The
// table stays within L2; smaller ones that fit L1 measured slower, as their
// longer probe runs cost more than the cache misses save.
class HashTable {
public:
    static constexpr unsigned kSlotBits = 15;
    static constexpr uint32_t kSlots = 1u << kSlotBits;
    static constexpr std::size_t kWords = kSlots + kMaxCodes;

    explicit HashTable(const TableMemory& memory)
        : memory_(memory), slots_(static_cast<uint32_t*>(memory.allocate(kWords * sizeof(uint32_t)))),
          recent_(slots_ ? slots_ + kSlots : nullptr) {}
    ~HashTable() {
        if (slots_) memory_.release(slots_);
    }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    bool ok() const { return slots_ != nullptr; }
    void clear() { std::memset(slots_, 0, kWords * sizeof(uint32_t)); }

    // Looks up the string prefix+byte.  Returns its code, or 0 with `slot` set
    // to the empty slot where it would go.
    uint32_t find(uint32_t prefix, uint32_t byte, uint32_t& slot) {
        // Most searches repeat the last extension found for the same prefix
        // (always, in a run of one byte).  recent_ remembers it, indexed by
        // the prefix itself, so such a search is one load from a 16 KiB array
        // instead of a hash and a load from the big table.
        const uint32_t r = recent_[prefix];
        if ((r >> 12) == byte + 1) return r & 0xFFF;
        const uint32_t key = prefix << 8 | byte;        // 20 bits
        // Multiplicative hashing spreads the dense run of string codes over
        // the whole table; a shift-xor clustered them into long probe runs.
        uint32_t h = (key * 0x9E3779B1u) >> (32 - kSlotBits);
        for (;;) {
            const uint32_t e = slots_[h];
            if (e == 0) { slot = h; return 0; }
            if ((e >> 12) == key) {
                recent_[prefix] = (byte + 1) << 12 | (e & 0xFFF);
                return e & 0xFFF;
            }
            h = (h + 1) & (kSlots - 1);
        }
    }
    void insert(uint32_t slot, uint32_t prefix, uint32_t byte, uint32_t code) {
        slots_[slot] = (prefix << 8 | byte) << 12 | code;
        recent_[prefix] = (byte + 1) << 12 | code;
    }

private:
    TableMemory memory_;
    uint32_t* slots_;
    uint32_t* recent_;          // per prefix code: (byte + 1) << 12 | code of its last extension; 0 none
};

// Packs codes LSB first into the data block being built and hands each block
// to the sink once 254 or more whole bytes are pending when the next code
// comes: the same cut points as a byte-at-a-time packer, so the blocks are
// 254 or 255 bytes.  Bits wait in a 64-bit accumulator and go to the block
// buffer 32 at a time.
template <class Sink>
class BlockWriter {
public:
    explicit BlockWriter(Sink& sink) : sink_(sink) {}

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
            buf_[pos_] = static_cast<uint8_t>(low);
            buf_[pos_ + 1] = static_cast<uint8_t>(low >> 8);
            buf_[pos_ + 2] = static_cast<uint8_t>(low >> 16);
            buf_[pos_ + 3] = static_cast<uint8_t>(low >> 24);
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
    uint64_t acc_ = 0;
    unsigned nbits_ = 0;        // bits pending in acc_, 0..31 between calls
    unsigned pos_ = 0;          // whole bytes in buf_, 0..256
    uint8_t buf_[260];          // at most 253 + 4 bytes between blocks, 256 at the end
};

}  // namespace vond::comp_detail

namespace vond {

// The compressor run over any source and sink with the members of ByteSource
// and ByteSink.  Contract and results: LZCompress in comp.h.
template <class Source, class Sink>
int16_t lz_compress(int16_t min_code_size, Source& source, Sink& sink,
                    const TableMemory& memory) {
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

    BlockWriter<Sink> out(sink);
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
