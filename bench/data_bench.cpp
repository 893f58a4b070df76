// The data functions benchmark: CompressData and ExpandData, called by a host
// in C (data_host.c) whose routines read and write memory, against what any
// implementation of that interface pays: the engine run in memory plus the
// same number of calls to the same host routines alone.  The bound is the
// speed of the two together, 1 / (1/engine + 1/calls alone); the tables give
// each function's speed as a share of it.  Same process, alternating.
//
//   data_bench [CORPUS_DIR] [ROUNDS]     (or VOND_CORPUS / VOND_ROUNDS)
//
// ROUNDS defaults to 7 and is at least 5; 0 runs the checks only.
// Exit status 1 when an input is missing or any check fails.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/data_host.h"
#include "bench/mem_runs.h"
#include "include/vondapi.h"

namespace {

using vond::bench::Bytes;
using vond::bench::median;
using vond::bench::read_file;
using vond::bench::timed;
using vond::bench::mem_compress;
using vond::bench::mem_expand;

constexpr int kMinRounds = 5;
constexpr double kTarget = 0.85;     // least speed / bound
const char* const kInputs[] = {"text.bin", "exe.bin", "random.bin", "zeros.bin", "img_flat.bin",
                               "img_dither.bin"};

// One function measured: medians in seconds of the function, the calls
// alone and the engine in memory, and the median of the per-round shares
// (engine + calls) / function.
struct Figures {
    double data = 0, calls = 0, engine = 0, bound = 0, share = 0;
};

struct Result {
    std::string file;
    std::size_t size = 0;
    Figures compress, expand;
};

// The three runs of one function, timed in rotating order.
struct Runs {
    std::function<bool()> data, calls, engine;
};

Figures time_runs(const Runs& runs, int rounds, bool& ok) {
    std::vector<double> td, tc, te, tb, q;
    for (int round = 0; round < rounds; ++round) {
        double t[3] = {};
        const std::function<bool()>* order[3] = {&runs.data, &runs.calls, &runs.engine};
        for (int i = 0; i < 3; ++i) {
            const int k = (i + round) % 3;
            t[k] = timed(*order[k], ok);
        }
        td.push_back(t[0]);
        tc.push_back(t[1]);
        te.push_back(t[2]);
        tb.push_back(t[1] + t[2]);
        q.push_back((t[1] + t[2]) / t[0]);
    }
    return {median(td), median(tc), median(te), median(tb), median(q)};
}

bool bench_input(const std::string& dir, const char* file, int rounds, Result& r) {
    Bytes in;
    if (!read_file(dir + "/" + file, in) || in.empty()) {
        std::printf("%-15s missing or empty\n", file);
        return false;
    }
    const std::size_t n = in.size();
    r.file = file;
    r.size = n;

    // Buffers sized and touched here, so no timed run allocates them.
    Bytes stream(2 * n + 4096), mem_out(2 * n + 4096), host_out(2 * n + 4096);
    const std::size_t ns = mem_compress(in.data(), n, stream);
    if (ns == SIZE_MAX) return false;

    host_reset(in.data(), n, host_out.data(), host_out.size());
    const int32_t cr = CompressData(host_get1, host_put1);
    const std::size_t c_gets = host_gets(), c_puts = host_puts();
    const bool c_ok = cr == static_cast<int32_t>(ns) && std::memcmp(host_out.data(), stream.data(), ns) == 0;
    host_reset(stream.data(), ns, host_out.data(), host_out.size());
    const int32_t er = ExpandData(host_get1, host_put1);
    const std::size_t e_gets = host_gets(), e_puts = host_puts();
    const bool e_ok = er == static_cast<int32_t>(n) && std::memcmp(host_out.data(), in.data(), n) == 0;
    std::printf("%-15s %9zu %9zu  CompressData %-3s (%zu gets, %zu puts)  ExpandData %-3s (%zu gets, %zu puts)\n",
                file, n, ns, c_ok ? "yes" : "NO", c_gets, c_puts, e_ok ? "yes" : "NO", e_gets, e_puts);
    std::fflush(stdout);
    if (!c_ok || !e_ok) return false;

    bool ok = true;
    const Runs compress{
        [&] {
            host_reset(in.data(), n, host_out.data(), host_out.size());
            return CompressData(host_get1, host_put1) == static_cast<int32_t>(ns);
        },
        [&] {
            host_reset(in.data(), n, host_out.data(), host_out.size());
            host_calls_alone(host_get1, host_put1, c_gets, c_puts);
            return host_gets() == c_gets && host_puts() == c_puts;
        },
        [&] { return mem_compress(in.data(), n, mem_out) == ns; }};
    const Runs expand{
        [&] {
            host_reset(stream.data(), ns, host_out.data(), host_out.size());
            return ExpandData(host_get1, host_put1) == static_cast<int32_t>(n);
        },
        [&] {
            host_reset(stream.data(), ns, host_out.data(), host_out.size());
            host_calls_alone(host_get1, host_put1, e_gets, e_puts);
            return host_gets() == e_gets && host_puts() == e_puts;
        },
        [&] { return mem_expand(stream.data(), ns, mem_out) == n; }};
    if (rounds > 0) {
        r.compress = time_runs(compress, rounds, ok);
        r.expand = time_runs(expand, rounds, ok);
    }
    // The last timed outputs must still be right.
    host_reset(stream.data(), ns, host_out.data(), host_out.size());
    if (!expand.data() || std::memcmp(host_out.data(), in.data(), n) != 0) ok = false;
    if (!ok) std::printf("%-15s a timed run failed\n", file);
    return ok;
}

void print_table(const char* title, const std::vector<Result>& results, bool compress) {
    std::printf("\n%-15s %12s %11s %9s %9s %9s  %s\n", title, compress ? "CompressData" : "ExpandData",
                "calls alone", "engine", "bound", "share", "target 85%");
    for (const Result& r : results) {
        const Figures& f = compress ? r.compress : r.expand;
        const double mib = double(r.size) / double(1 << 20);
        std::printf("%-15s %12.1f %11.1f %9.1f %9.1f %8.1f%%  %s\n", r.file.c_str(), mib / f.data,
                    mib / f.calls, mib / f.engine, mib / f.bound, 100 * f.share,
                    f.share >= kTarget ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const vond::bench::Options options = vond::bench::parse_options(argc, argv, kMinRounds);
    std::printf("data_bench: corpus %s, %d rounds each, medians; MiB/s of uncompressed data "
                "(MiB = 2^20 bytes)\n\n", options.corpus.c_str(), options.rounds);
    std::printf("%-15s %9s %9s  checks\n", "input", "bytes", "stream");
    bool all_ok = true;
    std::vector<Result> results;
    for (const char* file : kInputs) {
        Result r;
        all_ok = bench_input(options.corpus, file, options.rounds, r) && all_ok;
        if (!r.file.empty()) results.push_back(r);
    }
    if (options.rounds > 0) {
        print_table("compress", results, true);
        print_table("expand", results, false);
        std::printf("\nbound: 1 / (1/engine + 1/calls alone), the engine inlined over memory; share: "
                    "median of the per-round ratios of speed to the bound\n");
    }
    return all_ok ? 0 : 1;
}
