// The small-runs benchmark: one engine run per short input, as a library of
// many small members makes them.  Compress and expand of 100-byte and 1 KiB
// pieces of the corpus inputs, per call: our engine in memory against
// libgif's encoder and decoder on the same bytes (an image one row high),
// and our file functions on the same bytes as files.  Same process,
// alternating, medians of per-round ratios.
//
//   small_bench [CORPUS_DIR] [ROUNDS]     (or VOND_CORPUS / VOND_ROUNDS)
//
// ROUNDS defaults to 7 and is at least 5; 0 runs the checks only.  The files
// live in a private directory under $TMPDIR (or /tmp), removed at exit.
// Exit status 1 when an input is missing or any check fails.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/gif_peer.h"
#include "bench/harness.h"
#include "bench/mem_runs.h"
#include "io/file_run.h"
#include "tests/support/test_files.h"

namespace {

using vond::bench::Bytes;
using vond::bench::mem_compress;
using vond::bench::mem_expand;
using vond::bench::Table;
using vond::bench::Timing;

constexpr int kMinRounds = 5;
constexpr std::size_t kSizes[] = {100, 1024};
constexpr std::size_t kOffset = 1 << 20;      // the pieces start past any file header
const char* const kInputs[] = {"text.bin", "exe.bin", "random.bin", "img_dither.bin", vond::bench::kRealText};

// Calls per timed batch: enough that a batch takes milliseconds.
std::size_t calls_for(std::size_t size) { return size < 1000 ? 4000 : 1000; }

// The contenders of each direction, in the order of the table.
enum Who { kMem = 0, kGif = 1, kFile = 2 };

struct Row {
    std::string name;
    std::size_t calls = 0;
    Timing comp, expand;
};

bool bench_piece(const std::string& name, Bytes piece, const vond::test::TempDir& dir, int rounds, Row& row) {
    const std::size_t n = piece.size();
    const std::size_t calls = calls_for(n);
    row.name = name;
    row.calls = calls;
    Bytes stream(2 * n + 64), out(n + 64), gif, pixels(piece), gif_out(n);
    gif.reserve(2 * n + 1024);
    std::string err;

    // Checks: our stream round-trips, libgif's image data is what we read,
    // and the file functions give the bytes back.
    const std::size_t ns = mem_compress(piece.data(), n, stream);
    bool ok = ns != SIZE_MAX && mem_expand(stream.data(), ns, out) == n &&
              std::equal(piece.begin(), piece.end(), out.begin());
    ok = ok && vond::bench::gif_encode(pixels.data(), n, 1, gif, err) &&
         vond::bench::gif_decode(gif, gif_out.data(), n, err) && gif_out == piece;
    const std::string in_path = dir / "in", z_path = dir / "in.vnd", out_path = dir / "out";
    ok = ok && vond::test::try_write_file(in_path, piece.data(), piece.size()) &&
         vond::compress_file(in_path.c_str(), z_path.c_str()) == static_cast<int32_t>(ns + 6) &&
         vond::expand_file(z_path.c_str(), out_path.c_str()) == static_cast<int32_t>(n);
    Bytes back;
    ok = ok && vond::test::try_read_file(out_path, back) && back == piece;
    if (!ok) {
        std::printf("%-22s check failed %s\n", name.c_str(), err.c_str());
        return false;
    }

    auto batch = [calls](auto one) {
        return [calls, one] {
            bool good = true;
            for (std::size_t i = 0; i < calls; ++i) good = one() && good;
            return good;
        };
    };
    const vond::bench::Group compress{
        {"ours mem", batch([&] { return mem_compress(piece.data(), n, stream) == ns; })},
        {"libgif", batch([&] { return vond::bench::gif_encode(pixels.data(), n, 1, gif, err); })},
        {"ours file", batch([&] { return vond::compress_file(in_path.c_str(), z_path.c_str()) > 0; })}};
    const vond::bench::Group expand{
        {"ours mem", batch([&] { return mem_expand(stream.data(), ns, out) == n; })},
        {"libgif", batch([&] { return vond::bench::gif_decode(gif, gif_out.data(), n, err); })},
        {"ours file", batch([&] { return vond::expand_file(z_path.c_str(), out_path.c_str()) == int32_t(n); })}};
    std::vector<Timing> t = vond::bench::run_rounds({compress, expand}, rounds, ok);
    row.comp = std::move(t[0]);
    row.expand = std::move(t[1]);
    if (!ok) std::printf("%-22s a timed run failed\n", name.c_str());
    return ok;
}

void print_table(const char* title, const std::vector<Row>& rows, bool comp) {
    using vond::bench::fixed;
    const Table table({{title, 22, true}, {"ours mem", 10}, {"libgif", 10}, {"ours file", 10}, {"gif/mem", 9},
                       {"target 1.0x (in memory)", 0, true}});
    table.print_header();
    for (const Row& r : rows) {
        const Timing& t = comp ? r.comp : r.expand;
        const double q = t.median_ratio(kGif, kMem);
        auto per_call = [&](Who w) { return fixed(t.median(w) / double(r.calls) * 1e6, 2); };
        table.print_row({r.name, per_call(kMem), per_call(kGif), per_call(kFile), vond::bench::times(q),
                         vond::bench::verdict(q >= 1.0)});
    }
}

}  // namespace

int main(int argc, char** argv) {
    return vond::bench::run_main(argc, argv, kMinRounds, [](const vond::bench::Options& options) {
        std::printf("small_bench: corpus %s, %d rounds each, medians; microseconds per call\n",
                    options.corpus.c_str(), options.rounds);
        const vond::test::TempDir dir("small_bench");
        bool all_ok = true;
        std::vector<Row> rows;
        for (const char* file : kInputs) {
            Bytes data;
            if (!vond::bench::read_input(options.corpus, file, data)) {
                all_ok = false;
                continue;
            }
            if (data.size() < kOffset + 1024) {
                std::printf("%-15s too short\n", file);
                all_ok = false;
                continue;
            }
            for (std::size_t size : kSizes) {
                Row row;
                const Bytes piece(data.begin() + long(kOffset), data.begin() + long(kOffset + size));
                all_ok = bench_piece(std::string(file) + " " + std::to_string(size), piece, dir, options.rounds,
                                     row) &&
                         all_ok;
                rows.push_back(std::move(row));
            }
        }
        if (options.rounds > 0) {
            print_table("compress", rows, true);
            print_table("expand", rows, false);
            std::printf("\ngif/mem: median of the per-round ratios libgif time / our in-memory time.  ours file: "
                        "CompressFile / ExpandFile from a file of the piece, per call\n");
        }
        return all_ok ? 0 : 1;
    });
}
