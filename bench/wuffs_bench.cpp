// wuffs_bench: our decoder inlined over memory against Wuffs' std/lzw, and
// beside them a memcpy of the expanded bytes (the floor of writing them), in
// one process, in rotating order.  Built only when VOND_WUFFS_C names Wuffs'
// single-file release (release/c/wuffs-v0.4.c of github.com/google/wuffs),
// twice: wuffs_bench_O2 and wuffs_bench_O3, ours and the peer at the same
// level, since the two levels order the decoders differently.
//
// Wuffs decodes the LZW codes without the blocks around them: the stream we
// write is unblocked once, outside the timing (its first byte is the literal
// width, which Wuffs takes as a quirk).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/mem_runs.h"

#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__LZW
#include VOND_WUFFS_HEADER

namespace {

using vond::bench::Bytes;

constexpr int kMinRounds = 5;
constexpr double kTarget = 1.0;     // Wuffs time / ours on every input

#ifndef VOND_WUFFS_LEVEL
#define VOND_WUFFS_LEVEL "?"
#endif

// The codes of a stream: the literal width, then the blocks' bytes joined.
Bytes unblock(const uint8_t* s, std::size_t n) {
    Bytes out{s[0]};
    for (std::size_t pos = 1; pos < n;) {
        const std::size_t len = s[pos++];
        if (len == 0 || pos + len > n) break;
        out.insert(out.end(), s + pos, s + pos + len);
        pos += len;
    }
    return out;
}

class WuffsDecoder {
public:
    WuffsDecoder() : mem_(sizeof__wuffs_lzw__decoder()) {}
    // @return the bytes written into `out`, or SIZE_MAX when decoding fails.
    std::size_t decode(const Bytes& codes, Bytes& out) {
        auto* dec = reinterpret_cast<wuffs_lzw__decoder*>(mem_.data());
        if (wuffs_lzw__decoder__initialize(dec, mem_.size(), WUFFS_VERSION,
                                           WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED).repr)
            return SIZE_MAX;
        wuffs_lzw__decoder__set_quirk(dec, WUFFS_LZW__QUIRK_LITERAL_WIDTH_PLUS_ONE, uint64_t{codes[0]} + 1);
        wuffs_base__io_buffer src =
            wuffs_base__ptr_u8__reader(const_cast<uint8_t*>(codes.data()) + 1, codes.size() - 1, true);
        wuffs_base__io_buffer dst = wuffs_base__ptr_u8__writer(out.data(), out.size());
        const wuffs_base__status st = wuffs_lzw__decoder__transform_io(dec, &dst, &src, wuffs_base__empty_slice_u8());
        return st.repr == nullptr ? dst.meta.wi : SIZE_MAX;
    }

private:
    std::vector<uint8_t> mem_;
};

}  // namespace

int main(int argc, char** argv) {
    return vond::bench::run_main(argc, argv, kMinRounds, [](const vond::bench::Options& options) {
        using vond::bench::fixed;
        using vond::bench::times;
        std::printf("wuffs_bench (-O%s): corpus %s, %d rounds each, medians; MiB/s of expanded data "
                    "(MiB = 2^20 bytes); peer: Wuffs %s std/lzw\n",
                    VOND_WUFFS_LEVEL, options.corpus.c_str(), options.rounds, WUFFS_VERSION_STRING);
        const vond::bench::Table table({{"input", 15, true}, {"ours", 9}, {"wuffs", 9}, {"memcpy", 9},
                                        {"w/ours", 7}, {"ours/memcpy", 11}, {"target", 12, true}});
        table.print_header();
        bool all_ok = true;
        WuffsDecoder wuffs;
        for (const char* name : vond::bench::kCorpusFiles) {
            Bytes in;
            if (!vond::bench::read_input(options.corpus, name, in)) {
                all_ok = false;
                continue;
            }
            Bytes comp(2 * in.size() + 4096), ours(in.size() + 64), theirs(in.size() + 64), copy(in.size());
            const std::size_t cn = vond::bench::mem_compress(in.data(), in.size(), comp);
            const Bytes codes = cn == SIZE_MAX ? Bytes{} : unblock(comp.data(), cn);
            const bool checked = cn != SIZE_MAX &&
                                 vond::bench::mem_expand(comp.data(), cn, ours) == in.size() &&
                                 std::memcmp(ours.data(), in.data(), in.size()) == 0 &&
                                 wuffs.decode(codes, theirs) == in.size() &&
                                 std::memcmp(theirs.data(), in.data(), in.size()) == 0;
            if (!checked) {
                std::printf("%s: a decoder did not give the input back\n", name);
                all_ok = false;
                continue;
            }
            if (options.rounds == 0) {
                std::printf("%-15s checked\n", name);
                continue;
            }
            bool ok = true;
            const vond::bench::Group group = {
                {"ours", [&] { return vond::bench::mem_expand(comp.data(), cn, ours) == in.size(); }},
                {"wuffs", [&] { return wuffs.decode(codes, theirs) == in.size(); }},
                {"memcpy", [&] {
                     std::memcpy(copy.data(), in.data(), in.size());
                     return copy[in.size() / 2] == in[in.size() / 2];
                 }},
            };
            const vond::bench::Timing t = vond::bench::run_rounds(group, options.rounds, ok);
            all_ok = all_ok && ok;
            const double ratio = t.median_ratio(1, 0);
            const double bytes = static_cast<double>(in.size());
            table.print_row({name, fixed(vond::bench::mib_per_s(bytes, t.median(0)), 1),
                             fixed(vond::bench::mib_per_s(bytes, t.median(1)), 1),
                             fixed(vond::bench::mib_per_s(bytes, t.median(2)), 1), times(ratio),
                             times(t.median_ratio(2, 0)),
                             std::string(fixed(kTarget, 1)) + "x " + vond::bench::verdict(ratio >= kTarget)});
            std::fflush(stdout);
        }
        std::printf("\nw/ours: median of the per-round ratios Wuffs time / our time (above 1: ours is faster); "
                    "ours/memcpy: memcpy time / our time\n");
        return all_ok ? 0 : 1;
    });
}
