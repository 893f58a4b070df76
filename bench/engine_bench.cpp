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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/gif_peer.h"
#include "bench/bench_common.h"
#include "engine/comp.h"
#include "engine/comp_run.h"
#include "engine/decomp.h"
#include "engine/decomp_run.h"
#include "tests/support/codes.h"

namespace {

using vond::bench::Bytes;
using vond::bench::kGifWidth;

constexpr int kMinRounds = 5;
constexpr int16_t kMinCodeSize = 8;

using MemSink = vond::test::LeanMemSink;
using MemSource = vond::test::LeanMemSource;
using vond::bench::median;
using vond::bench::read_file;
using vond::bench::timed;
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
constexpr Target kInputs[] = {
    {"text.bin", 2.0, 3.5},     {"exe.bin", 2.0, 2.9},      {"random.bin", 3.5, 2.5},
    {"zeros.bin", 1.9, 20.0},   {"img_flat.bin", 2.0, 3.5}, {"img_dither.bin", 2.0, 3.5},
};

struct Result {
    const Target* target = nullptr;
    std::size_t size = 0;
    std::size_t stream = 0;
    bool identical = false;
    // Medians in seconds: [0] callback, [1] inlined, [2] libgif.
    double compress[3] = {};
    double expand[3] = {};
};

// Checks one input and times it.  False when a check or a timed run failed.
bool bench_input(const std::string& dir, const Target& target, int rounds, Result& r) {
    const std::string path = dir + "/" + target.file;
    Bytes in;
    if (!read_file(path, in) || in.empty()) {
        std::printf("%-15s missing or empty: %s\n", target.file, path.c_str());
        return false;
    }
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

    auto yn = [](bool b) { return b ? "yes" : "NO"; };
    std::printf("%-15s %9zu %9zu %6.2f%%  %-7s %-8s %-9s %-9s %-8s %s\n", target.file, n, ninl,
                100.0 * double(ninl) / double(n), yn(same_paths), yn(exp_cb_ok && exp_inl_ok),
                yn(r.identical), yn(ours_reads_gif), yn(gif_round),
                gif_ok ? std::to_string(ge - gb).c_str() : "-");
    if (gif_ok && inl_ok && !r.identical) report_difference(comp_inl, ninl, gif.data() + gb, ge - gb);
    if (!same_paths || !exp_cb_ok || !exp_inl_ok || !gif_ok || !gif_round) ok = false;
    std::fflush(stdout);

    // Timing.  Each round runs ours, libgif, ours; odd rounds swap our two
    // paths, so neither always follows libgif.
    const std::vector<uint8_t>& gif_file = gif;
    const uint8_t* stream = comp_inl.data();
    std::vector<double> tc[3], te[3];
    for (int round = 0; round < rounds; ++round) {
        const Path first = round % 2 ? Path::inlined : Path::callback;
        const Path second = round % 2 ? Path::callback : Path::inlined;
        auto comp = [&](Path p) {
            Bytes& out = p == Path::callback ? comp_cb : comp_inl;
            std::size_t k = 0;
            tc[int(p)].push_back(timed([&] { return run_compress(p, in, out, k) && k == ninl; }, ok));
        };
        auto expand = [&](Path p) {
            Bytes& out = p == Path::callback ? exp_cb : exp_inl;
            std::size_t k = 0;
            te[int(p)].push_back(timed([&] { return run_expand(p, stream, ninl, out, k) && k == n; }, ok));
        };
        comp(first);
        tc[2].push_back(timed(
            [&] { return vond::bench::gif_encode(pixels.data(), kGifWidth, height, gif, err); }, ok));
        comp(second);
        expand(first);
        te[2].push_back(
            timed([&] { return vond::bench::gif_decode(gif_file, exp_gif.data(), n, err); }, ok));
        expand(second);
    }
    for (int i = 0; i < 3 && rounds > 0; ++i) {
        r.compress[i] = median(tc[i]);
        r.expand[i] = median(te[i]);
    }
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
    std::printf("\n%-15s %9s %9s %9s %8s %8s %8s  %s\n", title, "callback", "inlined", "libgif", "cb/gif",
                "inl/gif", "target", "(inlined)");
    for (const Result& r : results) {
        const double* t = compress ? r.compress : r.expand;
        const double mib = double(r.size) / double(1 << 20);
        const double want = compress ? r.target->compress : r.target->expand;
        const double ratio_cb = t[2] / t[0];
        const double ratio_inl = t[2] / t[1];
        std::printf("%-15s %9.1f %9.1f %9.1f %7.2fx %7.2fx %6.1fx   %s\n", r.target->file, mib / t[0],
                    mib / t[1], mib / t[2], ratio_cb, ratio_inl, want,
                    ratio_inl >= want ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const vond::bench::Options options = vond::bench::parse_options(argc, argv, kMinRounds);
    const std::string& dir = options.corpus;
    const int rounds = options.rounds;
    std::printf("engine_bench: corpus %s, %d rounds each, medians; MiB/s of uncompressed data "
                "(MiB = 2^20 bytes)\n", dir.c_str(), rounds);
    std::printf("peer: libgif %s, GIF %zu pixels wide, 256 colours (minimum code size 8), the whole "
                "image in one EGifPutLine / DGifGetLine call\n\n",
                vond::bench::gif_version().c_str(), kGifWidth);
    std::printf("%-15s %9s %9s %7s  %-7s %-8s %-9s %-9s %-8s %s\n", "input", "bytes", "stream", "size",
                "cb==inl", "expand", "==libgif", "ours(gif)", "gif trip", "libgif image data");

    bool all_ok = true;
    std::vector<Result> results;
    for (const Target& t : kInputs) {
        Result r;
        const bool ok = bench_input(dir, t, rounds, r);
        all_ok = all_ok && ok;
        if (r.target) results.push_back(r);
    }
    bool all_identical = !results.empty() && results.size() == std::size(kInputs);
    for (const Result& r : results) all_identical = all_identical && r.identical;

    if (rounds > 0) {
        print_table("compress", results, true);
        print_table("expand", results, false);
    }
    std::printf("\nratios: libgif time / our time, same run.  stream == libgif's LZW image data on "
                "every input: %s\n", all_identical ? "yes" : "NO");
    return all_ok ? 0 : 1;
}
