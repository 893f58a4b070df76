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
#include <string>
#include <vector>

#include "bench/data_host.h"
#include "bench/harness.h"
#include "bench/mem_runs.h"
#include "include/vondapi.h"

namespace {

using vond::bench::Bytes;
using vond::bench::mem_compress;
using vond::bench::mem_expand;
using vond::bench::Table;
using vond::bench::Timing;

constexpr int kMinRounds = 5;
constexpr double kTarget = 0.85;     // least speed / bound

// The three runs of one function, in the order of the table.
enum Who { kData = 0, kCalls = 1, kEngine = 2 };

struct Result {
    std::string file;
    std::size_t size = 0;
    Timing compress, expand;
};

const Table kChecks({{"input", 15, true}, {"bytes", 9}, {"stream", 9}, {"checks", 0, true}});

bool bench_input(const std::string& dir, const char* file, int rounds, Result& r) {
    Bytes in;
    if (!vond::bench::read_input(dir, file, in)) return false;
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
    kChecks.print_row({file, std::to_string(n), std::to_string(ns),
                       std::string("CompressData ") + vond::bench::yes_no(c_ok) + " (" + std::to_string(c_gets) +
                           " gets, " + std::to_string(c_puts) + " puts)  ExpandData " + vond::bench::yes_no(e_ok) +
                           " (" + std::to_string(e_gets) + " gets, " + std::to_string(e_puts) + " puts)"});
    std::fflush(stdout);
    if (!c_ok || !e_ok) return false;

    bool ok = true;
    const vond::bench::Group compress{
        {"CompressData",
         [&] {
             host_reset(in.data(), n, host_out.data(), host_out.size());
             return CompressData(host_get1, host_put1) == static_cast<int32_t>(ns);
         }},
        {"calls alone",
         [&] {
             host_reset(in.data(), n, host_out.data(), host_out.size());
             host_calls_alone(host_get1, host_put1, c_gets, c_puts);
             return host_gets() == c_gets && host_puts() == c_puts;
         }},
        {"engine", [&] { return mem_compress(in.data(), n, mem_out) == ns; }}};
    const vond::bench::Group expand{
        {"ExpandData",
         [&] {
             host_reset(stream.data(), ns, host_out.data(), host_out.size());
             return ExpandData(host_get1, host_put1) == static_cast<int32_t>(n);
         }},
        {"calls alone",
         [&] {
             host_reset(stream.data(), ns, host_out.data(), host_out.size());
             host_calls_alone(host_get1, host_put1, e_gets, e_puts);
             return host_gets() == e_gets && host_puts() == e_puts;
         }},
        {"engine", [&] { return mem_expand(stream.data(), ns, mem_out) == n; }}};
    r.compress = vond::bench::run_rounds(compress, rounds, ok);
    r.expand = vond::bench::run_rounds(expand, rounds, ok);
    // The last timed outputs must still be right.
    host_reset(stream.data(), ns, host_out.data(), host_out.size());
    if (!expand[kData].run() || std::memcmp(host_out.data(), in.data(), n) != 0) ok = false;
    if (!ok) std::printf("%-15s a timed run failed\n", file);
    return ok;
}

void print_table(const char* title, const std::vector<Result>& results, bool compress) {
    using vond::bench::fixed;
    const Table table({{title, 15, true}, {compress ? "CompressData" : "ExpandData", 12}, {"calls alone", 11},
                       {"engine", 9}, {"bound", 9}, {"share", 9}, {"target 85%", 0, true}});
    table.print_header();
    for (const Result& r : results) {
        const Timing& t = compress ? r.compress : r.expand;
        // What the engine and the calls cost together, and the share of it the function reaches.
        auto bound = [](const std::vector<double>& s) { return s[kCalls] + s[kEngine]; };
        const double share = t.median_of([&](const std::vector<double>& s) { return bound(s) / s[kData]; });
        auto speed = [&](double seconds) { return fixed(vond::bench::mib_per_s(double(r.size), seconds), 1); };
        table.print_row({r.file, speed(t.median(kData)), speed(t.median(kCalls)), speed(t.median(kEngine)),
                         speed(t.median_of(bound)), vond::bench::percent(share),
                         vond::bench::verdict(share >= kTarget)});
    }
}

}  // namespace

int main(int argc, char** argv) {
    return vond::bench::run_main(argc, argv, kMinRounds, [](const vond::bench::Options& options) {
        std::printf("data_bench: corpus %s, %d rounds each, medians; MiB/s of uncompressed data "
                    "(MiB = 2^20 bytes)\n", options.corpus.c_str(), options.rounds);
        kChecks.print_header();
        bool all_ok = true;
        std::vector<Result> results;
        for (const char* file : vond::bench::kCorpusFiles) {
            Result r;
            all_ok = bench_input(options.corpus, file, options.rounds, r) && all_ok;
            if (!r.file.empty()) results.push_back(std::move(r));
        }
        if (options.rounds > 0) {
            print_table("compress", results, true);
            print_table("expand", results, false);
            std::printf("\nbound: 1 / (1/engine + 1/calls alone), the engine inlined over memory; share: "
                        "median of the per-round ratios of speed to the bound\n");
        }
        return all_ok ? 0 : 1;
    });
}
