// The engine benchmark: our LZW compressor and decompressor against libgif's
// encoder and decoder, on the same inputs in the same process, alternating.
// Each input is first checked (our two paths agree, our stream is the one
// libgif writes, both round trips give the input back), then timed; the
// tables give medians in MiB/s of uncompressed data and the ratio to libgif.
//
//   engine_bench [CORPUS_DIR] [ROUNDS]     (or VOND_CORPUS / VOND_ROUNDS)
//
// ROUNDS defaults to 7 and is at least 5; 0 runs the checks only.
// Exit status 1 when an input is missing or any check fails.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/gif_peer.h"
#include "bench/harness.h"
#include "engine/comp.h"
#include "engine/comp_run.h"
#include "engine/decomp.h"
#include "engine/decomp_run.h"
#include "tests/support/codes.h"
#include "tests/support/streams.h"

namespace {

using vond::bench::Bytes;
using vond::bench::kGifWidth;

constexpr int kMinRounds = 5;
constexpr int16_t kMinCodeSize = 8;

using MemSink = vond::test::LeanMemSink;
using MemSource = vond::test::LeanMemSource;
using vond::bench::Table;
using vond::bench::Timing;
using vond::test::CodeWalk;

enum class Path { callback, inlined };

// One engine run over `in` into `out` (whose size is the capacity); `n` gets
// the bytes written.  True when the run returned kLzOk.
bool run_compress(Path path, const Bytes& in, Bytes& out, std::size_t& n) {
    MemSource src{in.data(), in.data() + in.size()};
    MemSink sink{out.data(), out.data(), out.data() + out.size()};
    const int16_t st = path == Path::callback
                           ? vond::LZCompress(kMinCodeSize, src.as_source(), sink.as_sink())
                           : vond::lz_compress(kMinCodeSize, src, sink, vond::heap_memory());
    n = sink.size();
    return st == vond::kLzOk;
}

bool run_expand(Path path, const uint8_t* in, std::size_t in_size, Bytes& out, std::size_t& n) {
    MemSource src{in, in + in_size};
    MemSink sink{out.data(), out.data(), out.data() + out.size()};
    const int16_t st = path == Path::callback
                           ? vond::LZDecompress(src.as_source(), sink.as_sink())
                           : vond::lz_decompress(src, sink, vond::heap_memory());
    n = sink.size();
    return st == vond::kLzOk;
}

// The packed data, count bytes (and the size byte) left out: two streams
// that differ only in where their blocks are cut are equal in this form.
Bytes unblock(const uint8_t* s, std::size_t n) {
    Bytes out;
    for (std::size_t pos = 1; pos < n;) {
        const std::size_t len = s[pos++];
        if (len == 0) break;
        for (std::size_t i = 0; i < len && pos < n; ++i) out.push_back(s[pos++]);
    }
    return out;
}

std::size_t first_difference(const uint8_t* a, std::size_t na, const uint8_t* b, std::size_t nb) {
    const std::size_t n = std::min(na, nb);
    const auto* hit = std::mismatch(a, a + n, b).first;
    return static_cast<std::size_t>(hit - a);
}

void dump_around(const char* label, const uint8_t* s, std::size_t n, std::size_t at) {
    const std::size_t from = at > 8 ? at - 8 : 0;
    std::printf("      %-7s @%zu:", label, from);
    for (std::size_t i = from; i < n && i < at + 8; ++i) std::printf(i == at ? " [%02x]" : " %02x", s[i]);
    std::printf("\n");
}

// Counts of the block lengths in a stream, as "len x count" for the lengths
// that occur, the last data block apart.
std::string block_lengths(const uint8_t* s, std::size_t n) {
    std::size_t count[256] = {};
    std::size_t last = 0;
    for (std::size_t pos = 1; pos < n;) {
        const std::size_t len = s[pos];
        pos += len + 1;
        if (len == 0) break;
        ++count[len];
        last = len;
    }
    if (last) --count[last];
    std::string out;
    for (std::size_t len = 1; len < 256; ++len)
        if (count[len]) out += std::to_string(len) + " x" + std::to_string(count[len]) + ", ";
    return out + "last " + std::to_string(last);
}

// Where our stream and libgif's image data part: raw bytes, block lengths,
// packed data and the first code that differs.
void report_difference(const Bytes& ours, std::size_t ours_n, const uint8_t* gif, std::size_t gif_n) {
    const std::size_t at = first_difference(ours.data(), ours_n, gif, gif_n);
    std::printf("    streams differ: ours %zu bytes, libgif %zu bytes, first difference at byte %zu\n",
                ours_n, gif_n, at);
    dump_around("ours", ours.data(), ours_n, at);
    dump_around("libgif", gif, gif_n, at);
    std::printf("    block lengths: ours %s; libgif %s\n", block_lengths(ours.data(), ours_n).c_str(),
                block_lengths(gif, gif_n).c_str());
    const Bytes a = unblock(ours.data(), ours_n);
    const Bytes b = unblock(gif, gif_n);
    if (a == b) {
        std::printf("    packed data (count bytes left out) identical: only the block cuts differ\n");
        return;
    }
    const std::size_t pat = first_difference(a.data(), a.size(), b.data(), b.size());
    std::printf("    packed data differs: ours %zu, libgif %zu bytes, first difference at packed byte %zu\n",
                a.size(), b.size(), pat);
    CodeWalk wa(ours_n ? ours[0] : 8, a), wb(gif_n ? gif[0] : 8, b);
    bool more_a = false, more_b = false;
    for (;;) {
        more_a = wa.next();
        more_b = wb.next();
        if (!more_a || !more_b || wa.code() != wb.code() || wa.width() != wb.width()) break;
    }
    if (more_a || more_b) {
        std::printf("    first differing code: #%zu at bit %zu; ours %u (%u bits, next free code %u), "
                    "libgif %u (%u bits, next free code %u)\n",
                    wa.index(), wa.start_bit(), wa.code(), wa.width(), wa.next_free(), wb.code(),
                    wb.width(), wb.next_free());
    }
    while (wa.next()) {}
    while (wb.next()) {}
    std::printf("    clear codes: ours %zu, libgif %zu; codes: ours %zu, libgif %zu\n", wa.clears(),
                wb.clears(), wa.index() + 1, wb.index() + 1);
}

struct Target {
    const char* file;
    double compress;    // least ratio ours (inlined) / libgif
    double expand;
};
// The real text has the generated text's targets.
constexpr Target kInputs[] = {
    {"text.bin", 2.0, 3.5},     {"exe.bin", 2.0, 2.9},      {"random.bin", 3.5, 2.5},
    {"zeros.bin", 1.9, 20.0},   {"img_flat.bin", 2.0, 3.5}, {"img_dither.bin", 2.0, 3.5},
    {"manpages.bin", 2.0, 3.5},
};

// The contenders of each direction, in the order of the table.
enum Who { kCallback = 0, kInlined = 1, kGif = 2 };

struct Result {
    const Target* target = nullptr;
    std::size_t size = 0;
    std::size_t stream = 0;
    bool identical = false;
    Timing compress, expand;
};

const Table kChecks({{"input", 15, true}, {"bytes", 9}, {"stream", 9}, {"size", 7}, {"cb==inl", 7, true},
                     {"expand", 8, true}, {"==libgif", 9, true}, {"ours(gif)", 9, true}, {"gif trip", 8, true},
                     {"libgif image data", 0, true}});

// Checks one input and times it.  False when a check or a timed run failed.
bool bench_input(const std::string& dir, const Target& target, int rounds, Result& r) {
    Bytes in;
    if (!vond::bench::read_input(dir, target.file, in)) return false;
    if (in.size() % kGifWidth) {
        std::printf("%-15s %zu bytes is not a multiple of %zu: cut to whole rows\n", target.file,
                    in.size(), kGifWidth);
        in.resize(in.size() - in.size() % kGifWidth);
    }
    const std::size_t n = in.size();
    const std::size_t height = n / kGifWidth;
    r.target = &target;
    r.size = n;

    // Every buffer is sized and touched here, so the timed runs reuse warm
    // memory: 12-bit codes of single bytes plus count bytes stay below 2n.
    Bytes comp_cb(2 * n + 4096), comp_inl(2 * n + 4096);
    Bytes exp_cb(n), exp_inl(n), exp_gif(n);
    Bytes pixels(in);                   // libgif's encoder takes writable pixels
    Bytes gif;
    gif.reserve(2 * n + 4096);
    std::string err;

    bool ok = true;
    std::size_t ncb = 0, ninl = 0;
    const bool cb_ok = run_compress(Path::callback, in, comp_cb, ncb);
    const bool inl_ok = run_compress(Path::inlined, in, comp_inl, ninl);
    const bool same_paths = cb_ok && inl_ok && ncb == ninl &&
                            std::memcmp(comp_cb.data(), comp_inl.data(), ncb) == 0;
    r.stream = ninl;

    std::size_t gb = 0, ge = 0;
    const bool gif_ok = vond::bench::gif_encode(pixels.data(), kGifWidth, height, gif, err) &&
                        vond::bench::gif_image_data(gif, gb, ge);
    if (!gif_ok) std::printf("%-15s libgif encode failed: %s\n", target.file, err.c_str());
    r.identical = gif_ok && inl_ok && ge - gb == ninl &&
                  std::memcmp(gif.data() + gb, comp_inl.data(), ninl) == 0;

    std::size_t m = 0;
    const bool exp_cb_ok = run_expand(Path::callback, comp_inl.data(), ninl, exp_cb, m) && m == n &&
                           exp_cb == in;
    const bool exp_inl_ok = run_expand(Path::inlined, comp_inl.data(), ninl, exp_inl, m) && m == n &&
                            exp_inl == in;
    // Our decoder on libgif's stream, and libgif's own round trip.
    bool ours_reads_gif = false;
    if (gif_ok) {
        ours_reads_gif = run_expand(Path::inlined, gif.data() + gb, ge - gb, exp_inl, m) && m == n &&
                         exp_inl == in;
    }
    const bool gif_round = gif_ok && vond::bench::gif_decode(gif, exp_gif.data(), n, err) &&
                           exp_gif == in;
    if (gif_ok && !gif_round) std::printf("%-15s libgif decode failed: %s\n", target.file, err.c_str());

    using vond::bench::yes_no;
    kChecks.print_row({target.file, std::to_string(n), std::to_string(ninl),
                       vond::bench::percent(double(ninl) / double(n)), yes_no(same_paths),
                       yes_no(exp_cb_ok && exp_inl_ok), yes_no(r.identical), yes_no(ours_reads_gif),
                       yes_no(gif_round), gif_ok ? std::to_string(ge - gb) : "-"});
    if (gif_ok && inl_ok && !r.identical) report_difference(comp_inl, ninl, gif.data() + gb, ge - gb);
    if (!same_paths || !exp_cb_ok || !exp_inl_ok || !gif_ok || !gif_round) ok = false;
    std::fflush(stdout);

    // Timing: compress, then expand, in every round, each in rotating order.
    const std::vector<uint8_t>& gif_file = gif;
    const uint8_t* stream = comp_inl.data();
    auto comp = [&](Path p) {
        Bytes& out = p == Path::callback ? comp_cb : comp_inl;
        return [&in, &out, p, ninl] {
            std::size_t k = 0;
            return run_compress(p, in, out, k) && k == ninl;
        };
    };
    auto expand = [&](Path p) {
        Bytes& out = p == Path::callback ? exp_cb : exp_inl;
        return [&out, p, stream, ninl, n] {
            std::size_t k = 0;
            return run_expand(p, stream, ninl, out, k) && k == n;
        };
    };
    const vond::bench::Group compress{
        {"callback", comp(Path::callback)},
        {"inlined", comp(Path::inlined)},
        {"libgif", [&] { return vond::bench::gif_encode(pixels.data(), kGifWidth, height, gif, err); }}};
    const vond::bench::Group expansion{
        {"callback", expand(Path::callback)},
        {"inlined", expand(Path::inlined)},
        {"libgif", [&] { return vond::bench::gif_decode(gif_file, exp_gif.data(), n, err); }}};
    std::vector<Timing> t = vond::bench::run_rounds({compress, expansion}, rounds, ok);
    r.compress = std::move(t[0]);
    r.expand = std::move(t[1]);
    // The last timed outputs must still be the checked ones.
    if (exp_cb != in || exp_inl != in || exp_gif != in ||
        std::memcmp(comp_cb.data(), comp_inl.data(), ninl) != 0) {
        std::printf("%-15s outputs of the timed runs differ from the checked ones\n", target.file);
        ok = false;
    }
    if (!ok) std::printf("%-15s a check or a timed run failed\n", target.file);
    return ok;
}

void print_table(const char* title, const std::vector<Result>& results, bool compress) {
    using vond::bench::fixed;
    using vond::bench::times;
    const Table table({{title, 15, true}, {"callback", 9}, {"inlined", 9}, {"libgif", 9}, {"cb/gif", 8},
                       {"inl/gif", 8}, {"target", 7}, {"(inlined)", 0, true}});
    table.print_header();
    for (const Result& r : results) {
        const Timing& t = compress ? r.compress : r.expand;
        const double want = compress ? r.target->compress : r.target->expand;
        const double ratio_inl = t.median_ratio(kGif, kInlined);
        auto speed = [&](Who w) { return fixed(vond::bench::mib_per_s(double(r.size), t.median(w)), 1); };
        table.print_row({r.target->file, speed(kCallback), speed(kInlined), speed(kGif),
                         times(t.median_ratio(kGif, kCallback)), times(ratio_inl), fixed(want, 1) + "x",
                         vond::bench::verdict(ratio_inl >= want)});
    }
}

}  // namespace

int main(int argc, char** argv) {
    return vond::bench::run_main(argc, argv, kMinRounds, [](const vond::bench::Options& options) {
        const std::string& dir = options.corpus;
        const int rounds = options.rounds;
        std::printf("engine_bench: corpus %s, %d rounds each, medians; MiB/s of uncompressed data "
                    "(MiB = 2^20 bytes)\n", dir.c_str(), rounds);
        std::printf("peer: libgif %s, GIF %zu pixels wide, 256 colours (minimum code size 8), the whole "
                    "image in one EGifPutLine / DGifGetLine call\n",
                    vond::bench::gif_version().c_str(), kGifWidth);
        kChecks.print_header();

        bool all_ok = true;
        std::vector<Result> results;
        for (const Target& t : kInputs) {
            Result r;
            const bool ok = bench_input(dir, t, rounds, r);
            all_ok = all_ok && ok;
            if (r.target) results.push_back(std::move(r));
        }
        bool all_identical = !results.empty() && results.size() == std::size(kInputs);
        for (const Result& r : results) all_identical = all_identical && r.identical;

        if (rounds > 0) {
            print_table("compress", results, true);
            print_table("expand", results, false);
        }
        std::printf("\nratios: medians of the per-round ratios libgif time / our time.  stream == libgif's LZW "
                    "image data on every input: %s\n", all_identical ? "yes" : "NO");
        return all_ok ? 0 : 1;
    });
}
