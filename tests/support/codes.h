// A plain, independent model of the code stream for tests: builds streams
// from a list of codes (widths follow the table's growth) and lists the codes
// of a stream with their widths.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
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

// Reads the codes of packed data (count bytes left out) one at a time at the
// widths a reader expects, up to and including the end code or to the data's
// end: what a test or a benchmark needs to tell where two streams part.
class CodeWalk {
public:
    CodeWalk(unsigned s, const Bytes& packed) : s_(s), packed_(packed), model_(s) {}

    // The next code, or false after the end code or at the data's end.
    bool next() {
        if (ended_) return false;
        const unsigned w = model_.width();
        if (bit_ + w > packed_.size() * 8) {
            ended_ = true;
            return false;
        }
        at_ = {0, w};
        start_ = bit_;
        next_free_ = model_.next_free();
        for (unsigned k = 0; k < w; ++k, ++bit_) at_.code |= uint32_t(packed_[bit_ / 8] >> (bit_ % 8) & 1) << k;
        ++count_;
        if (at_.code == 1u << s_) ++clears_;
        if (at_.code == (1u << s_) + 1) ended_ = true;
        else model_.after(at_.code);
        return true;
    }
    CodeAt at() const { return at_; }
    uint32_t code() const { return at_.code; }
    unsigned width() const { return at_.width; }
    size_t start_bit() const { return start_; }
    size_t index() const { return count_ - 1; }
    uint32_t next_free() const { return next_free_; }  // when the code was read
    size_t clears() const { return clears_; }

private:
    unsigned s_;
    const Bytes& packed_;
    WidthModel model_;
    CodeAt at_{0, 0};
    size_t bit_ = 0, start_ = 0, count_ = 0, clears_ = 0;
    uint32_t next_free_ = 0;
    bool ended_ = false;
};

// A code as a compressor must write it, and the input bytes it has read by
// then: a code goes out while the byte after its string is being looked at,
// the last code and the end code once the end was seen (reads = size + 1,
// the end value counting as a read).
struct ModelCode {
    uint32_t code;
    size_t reads;
};

// The codes the compressor writes for `in` with minimum code size s, by the
// plain rule over a map of strings: a clear code first; at each byte that
// ends the longest known string, that string's code, and the string plus the
// byte becomes the next entry; once the entries reach 4095, the code after
// goes out instead of a new entry, followed by a clear code; the last
// string's code and the end code close the stream.  The widths are the
// reader's (WidthModel), which the stream must follow.
inline std::vector<ModelCode> model_codes(const Bytes& in, unsigned s) {
    const uint32_t clear = 1u << s, first = clear + 2;
    std::vector<ModelCode> out{{clear, 0}};
    if (in.empty()) {
        out.push_back({clear + 1, 1});
        return out;
    }
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> strings;
    uint32_t next = first;
    uint32_t prefix = in[0];
    for (size_t i = 1; i < in.size(); ++i) {
        const auto found = strings.find({prefix, in[i]});
        if (found != strings.end()) {
            prefix = found->second;
            continue;
        }
        out.push_back({prefix, i + 1});
        if (next == 4096) {
            out.push_back({clear, i + 1});
            strings.clear();
            next = first;
        } else {
            strings[{prefix, in[i]}] = next++;
        }
        prefix = in[i];
    }
    out.push_back({prefix, in.size() + 1});
    out.push_back({clear + 1, in.size() + 1});
    return out;
}

// Input lengths at which the compressor's last string ends at each point of
// a code table's life (minimum code size s): right after the first literal,
// with a second string, just before and at each widening, one entry short of
// the full table, at the full table (the code after which the clear code
// goes), and after the clear at the first literal, the next string and the
// first widening of the second cycle.  A prefix of `in` of such a length ends the stream
// there.  Each point gives the length one short and one past as well, so
// that the input also ends inside a string.  `in` must fill the table once.
struct TablePoint {
    uint32_t entries;           // the table's next free code when the last string goes out
    int cycle;                  // 1, or 2 after the first clear
    size_t length;              // the prefix of `in` whose last string this is
};
inline std::vector<TablePoint> table_points(const Bytes& in, unsigned s) {
    const uint32_t clear = 1u << s, first = clear + 2;
    std::vector<uint32_t> first_cycle{first, first + 1};
    for (uint32_t w = s + 1; w <= 12; ++w) {
        const uint32_t widen = 1u << w;
        for (uint32_t e : {widen - 2, widen - 1, widen})
            if (e > first + 1) first_cycle.push_back(e);
    }
    std::vector<TablePoint> out;
    int cycle = 1;
    uint32_t entries = first;
    for (const ModelCode& c : model_codes(in, s)) {
        if (c.code == clear) {
            if (c.reads > 0) ++cycle, entries = first;
            continue;
        }
        if (c.code == clear + 1 || cycle > 2) break;
        const bool wanted = cycle == 1 ? std::count(first_cycle.begin(), first_cycle.end(), entries) > 0
                                       : entries <= first + 1 || entries == 2 * clear - 1 || entries == 2 * clear;
        for (size_t d : {size_t(0), size_t(1), size_t(2)})
            if (wanted && c.reads + d >= 2) out.push_back({entries, cycle, c.reads + d - 2});
        ++entries;
    }
    return out;
}

// The codes of a well-formed stream, up to and including the end code.
inline std::vector<CodeAt> codes_of(const Bytes& stream) {
    const Bytes packed = layout_of(stream).packed;
    CodeWalk walk(stream.at(0), packed);
    std::vector<CodeAt> out;
    while (walk.next()) out.push_back(walk.at());
    return out;
}

}  // namespace vond::test
