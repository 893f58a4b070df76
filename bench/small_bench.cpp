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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/gif_peer.h"
#include "bench/mem_runs.h"
#include "io/lzfile.h"

namespace {

using vond::bench::Bytes;
using vond::bench::median;
using vond::bench::read_file;
using vond::bench::timed;
using vond::bench::mem_compress;
using vond::bench::mem_expand;

constexpr int kMinRounds = 5;
constexpr std::size_t kSizes[] = {100, 1024};
constexpr std::size_t kOffset = 1 << 20;      // the pieces start past any file header
const char* const kInputs[] = {"text.bin", "exe.bin", "random.bin", "img_dither.bin"};

// Calls per timed batch: enough that a batch takes milliseconds.
std::size_t calls_for(std::size_t size) { return size < 1000 ? 4000 : 1000; }

struct Row {
    std::string name;
    // Per call, medians in microseconds: ours in memory, libgif, ours through files.
    double comp[3] = {}, expand[3] = {};
    double comp_ratio = 0, expand_ratio = 0;     // medians of per-round libgif / ours in memory
};

bool write_bytes(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

struct TempDir {
    std::string path;
    TempDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/small_bench.XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        if (path.empty()) return;
        for (const char* f : {"/in", "/in.vnd", "/out"}) unlink((path + f).c_str());
        rmdir(path.c_str());
    }
};

bool bench_piece(const std::string& name, Bytes piece, const TempDir& dir, int rounds, Row& row) {
    const std::size_t n = piece.size();
    const std::size_t calls = calls_for(n);
    row.name = name;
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
    const std::string in_path = dir.path + "/in", z_path = dir.path + "/in.vnd", out_path = dir.path + "/out";
    ok = ok && write_bytes(in_path, piece) &&
         vond::compress_file(in_path.c_str(), z_path.c_str()) == static_cast<int32_t>(ns + 6) &&
         vond::expand_file(z_path.c_str(), out_path.c_str()) == static_cast<int32_t>(n);
    Bytes back;
    ok = ok && read_file(out_path, back) && back == piece;
    if (!ok) {
        std::printf("%-22s check failed %s\n", name.c_str(), err.c_str());
        return false;
    }

    auto batch = [&](auto&& one) {
        return [&, one] {
            bool good = true;
            for (std::size_t i = 0; i < calls; ++i) good = one() && good;
            return good;
        };
    };
    auto mem_comp = batch([&] { return mem_compress(piece.data(), n, stream) == ns; });
    auto gif_comp = batch([&] { return vond::bench::gif_encode(pixels.data(), n, 1, gif, err); });
    auto file_comp = batch([&] { return vond::compress_file(in_path.c_str(), z_path.c_str()) > 0; });
    auto mem_exp = batch([&] { return mem_expand(stream.data(), ns, out) == n; });
    auto gif_exp = batch([&] { return vond::bench::gif_decode(gif, gif_out.data(), n, err); });
    auto file_exp = batch([&] { return vond::expand_file(z_path.c_str(), out_path.c_str()) == int32_t(n); });

    std::vector<double> tc[3], te[3], qc, qe;
    for (int round = 0; round < rounds; ++round) {
        double c[3], e[3];
        for (int i = 0; i < 3; ++i) {
            const int k = (i + round) % 3;       // the one that runs first moves on every round
            c[k] = timed(k == 0 ? std::function<bool()>(mem_comp) : k == 1 ? std::function<bool()>(gif_comp)
                                                                          : std::function<bool()>(file_comp), ok);
        }
        for (int i = 0; i < 3; ++i) {
            const int k = (i + round) % 3;
            e[k] = timed(k == 0 ? std::function<bool()>(mem_exp) : k == 1 ? std::function<bool()>(gif_exp)
                                                                         : std::function<bool()>(file_exp), ok);
        }
        for (int k = 0; k < 3; ++k) {
            tc[k].push_back(c[k] / double(calls) * 1e6);
            te[k].push_back(e[k] / double(calls) * 1e6);
        }
        qc.push_back(c[1] / c[0]);
        qe.push_back(e[1] / e[0]);
    }
    if (rounds > 0) {
        for (int k = 0; k < 3; ++k) {
            row.comp[k] = median(tc[k]);
            row.expand[k] = median(te[k]);
        }
        row.comp_ratio = median(qc);
        row.expand_ratio = median(qe);
    }
    if (!ok) std::printf("%-22s a timed run failed\n", name.c_str());
    return ok;
}

void print_table(const char* title, const std::vector<Row>& rows, bool comp) {
    std::printf("\n%-22s %10s %10s %10s %9s  %s\n", title, "ours mem", "libgif", "ours file", "gif/mem",
                "target 1.0x (in memory)");
    for (const Row& r : rows) {
        const double* t = comp ? r.comp : r.expand;
        const double q = comp ? r.comp_ratio : r.expand_ratio;
        std::printf("%-22s %10.2f %10.2f %10.2f %8.2fx  %s\n", r.name.c_str(), t[0], t[1], t[2], q,
                    q >= 1.0 ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const vond::bench::Options options = vond::bench::parse_options(argc, argv, kMinRounds);
    std::printf("small_bench: corpus %s, %d rounds each, medians; microseconds per call\n",
                options.corpus.c_str(), options.rounds);
    TempDir dir;
    if (dir.path.empty()) {
        std::printf("no temporary directory\n");
        return 1;
    }
    bool all_ok = true;
    std::vector<Row> rows;
    for (const char* file : kInputs) {
        Bytes data;
        if (!read_file(options.corpus + "/" + file, data) || data.size() < kOffset + 1024) {
            std::printf("%s missing or short\n", file);
            all_ok = false;
            continue;
        }
        for (std::size_t size : kSizes) {
            Row row;
            const Bytes piece(data.begin() + long(kOffset), data.begin() + long(kOffset + size));
            all_ok = bench_piece(std::string(file) + " " + std::to_string(size), piece, dir, options.rounds, row) &&
                     all_ok;
            rows.push_back(row);
        }
    }
    if (options.rounds > 0) {
        print_table("compress", rows, true);
        print_table("expand", rows, false);
        std::printf("\ngif/mem: median of the per-round ratios libgif time / our in-memory time.  ours file: "
                    "CompressFile / ExpandFile from a file of the piece, per call\n");
    }
    return all_ok ? 0 : 1;
}
