// A plain, independent model of the code stream for tests: builds streams
// from a list of codes (widths follow the table's growth) and lists the codes
// of a stream with their widths.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/streams.h"

namespace vond::test {

struct CodeAt {
    uint32_t code;
    unsigned width;
    bool operator==(const CodeAt&) const = default;
};

// Tracks the next free code N as a reader counts it and gives each code's width.
class WidthModel {
public:
    explicit WidthModel(unsigned s) : s_(s) { reset(); }
    unsigned width() const {
        unsigned w = s_ + 1;
        while (w < 12 && (1u << w) <= next_free_) ++w;
        return w;
    }
    // Accounts for a code that was just read.
    void after(uint32_t code) {
        const uint32_t clear = 1u << s_;
        if (code == clear) { reset(); return; }
        if (first_) { first_ = false; return; }
        if (next_free_ < 4096) ++next_free_;
    }
    uint32_t next_free() const { return next_free_; }

private:
    void reset() { next_free_ = (1u << s_) + 2; first_ = true; }
    unsigned s_;
    uint32_t next_free_ = 0;
    bool first_ = true;
};

// Packs codes LSB first at the widths a reader expects and cuts the data into
// blocks of `block` bytes; the size byte in front, the empty block behind.
inline Bytes build_stream(unsigned s, const std::vector<uint32_t>& codes, unsigned block = 255) {
    WidthModel model(s);
    Bytes packed;
    uint64_t acc = 0;
    unsigned nbits = 0;
    for (uint32_t c : codes) {
        acc |= uint64_t(c) << nbits;
        nbits += model.width();
        model.after(c);
        while (nbits >= 8) { packed.push_back(uint8_t(acc)); acc >>= 8; nbits -= 8; }
    }
    if (nbits) packed.push_back(uint8_t(acc));
    Bytes out{uint8_t(s)};
    for (size_t i = 0; i < packed.size(); i += block) {
        size_t n = std::min<size_t>(block, packed.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), packed.begin() + long(i), packed.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

struct StreamLayout {
    std::vector<unsigned> blocks;   // count bytes, the final 0 excluded
    Bytes packed;                   // data bytes joined
    size_t length = 0;              // bytes up to and including the empty block
    bool complete = false;          // an empty block was found
};

inline StreamLayout layout_of(const Bytes& stream) {
    StreamLayout l;
    size_t i = 1;
    while (i < stream.size()) {
        unsigned n = stream[i++];
        if (n == 0) { l.complete = true; break; }
        l.blocks.push_back(n);
        for (unsigned k = 0; k < n && i < stream.size(); ++k) l.packed.push_back(stream[i++]);
    }
    l.length = i;
    return l;
}

// The codes of a well-formed stream, up to and including the end code.
inline std::vector<CodeAt> codes_of(const Bytes& stream) {
    const unsigned s = stream.at(0);
    const Bytes packed = layout_of(stream).packed;
    WidthModel model(s);
    std::vector<CodeAt> out;
    size_t bit = 0;
    for (;;) {
        const unsigned w = model.width();
        if (bit + w > packed.size() * 8) break;
        uint32_t c = 0;
        for (unsigned k = 0; k < w; ++k, ++bit) c |= uint32_t(packed[bit / 8] >> (bit % 8) & 1) << k;
        out.push_back({c, w});
        if (c == (1u << s) + 1) break;
        model.after(c);
    }
    return out;
}

}  // namespace vond::test
