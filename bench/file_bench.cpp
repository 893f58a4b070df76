// The file functions benchmark: CompressFile / ExpandFile (vond::compress_file
// and vond::expand_file) against the same engine run in memory, and against
// ncompress's `compress -b12` run as a whole command, on the same inputs in
// the same process, alternating.  Each input is first checked (the file holds
// the signature and exactly the in-memory stream, the results are the sizes,
// both round trips give the input back), then timed; the tables give medians
// in MiB/s of uncompressed data and the ratios to both peers.
//
//   file_bench [CORPUS_DIR] [ROUNDS]     (or VOND_CORPUS / VOND_ROUNDS)
//
// ROUNDS defaults to 7 and is at least 5; 0 runs the checks only.  The
// temporary files live in a private directory under $TMPDIR (or /tmp), which
// is removed at exit.  Exit status 1 when an input is missing, compress can't
// be run, or any check fails.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/mem_runs.h"
#include "include/vondapi.h"
#include "io/file_run.h"
#include "tests/support/test_files.h"

namespace {

using vond::bench::Bytes;
using vond::bench::Command;
using vond::bench::Table;
using vond::bench::Timing;
using vond::test::file_size;
using vond::test::try_read_file;

constexpr int kMinRounds = 5;
constexpr double kMemTarget = 0.85;     // least file speed / in-memory speed
constexpr double kPeerTarget = 1.0;     // file speed / compress -b12 speed must exceed this

// The three contenders of each direction, in the order of the table.
enum Who { kFile = 0, kMem = 1, kPeer = 2 };

// The scratch files, in a private directory.
struct Paths {
    std::string vnd, out, z, zout;
    explicit Paths(const vond::test::TempDir& dir)
        : vnd(dir / "x.vnd"), out(dir / "x.out"), z(dir / "x.Z"), zout(dir / "x.Zout") {}
};

struct Result {
    const char* name = nullptr;
    std::size_t size = 0;
    long long ours = 0;         // compressed file, signature included
    long long peer = 0;         // the .Z file
    Timing compress, expand;
};

const Table kChecks({{"input", 15, true}, {"bytes", 9}, {"ours", 9}, {"size", 7}, {".Z", 9}, {"size", 7},
                     {"size==", 7, true}, {"stream==", 8, true}, {"expand", 7, true}, {"in-mem", 8, true},
                     {".Z trip", 0, true}});

// Checks one input and times it.  False when a check or a timed run failed.
bool bench_input(const std::string& dir, const char* name, const std::string& compress, const Paths& p,
                 int rounds, Result& r) {
    const std::string path = dir + "/" + name;
    Bytes in;
    if (!vond::bench::read_input(dir, name, in)) return false;
    const std::size_t n = in.size();
    r.name = name;
    r.size = n;

    // Every buffer is sized and touched here: 12-bit codes of single bytes
    // plus count bytes stay below 2n.
    Bytes comp(2 * n + 4096), expd(n);
    bool ok = true;

    // Compress: the file must be the signature and then exactly the stream
    // the engine writes in memory, and the result its length.
    const std::size_t ns = vond::bench::mem_compress(in.data(), n, comp);
    const bool mem_ok = ns != SIZE_MAX;
    const int32_t cf = vond::compress_file(path.c_str(), p.vnd.c_str());
    Bytes file;
    const bool file_read = try_read_file(p.vnd, file);
    const long long vnd_size = file_size(p.vnd);
    const bool size_ok = mem_ok && cf >= 0 && cf == vnd_size &&
                         static_cast<std::size_t>(cf) == VOND_SIG_LEN + ns;
    const bool stream_ok = mem_ok && file_read && file.size() == VOND_SIG_LEN + ns &&
                           std::memcmp(file.data(), VOND_SIG, VOND_SIG_LEN) == 0 &&
                           std::memcmp(file.data() + VOND_SIG_LEN, comp.data(), ns) == 0;
    r.ours = vnd_size;

    // Expand: the file back to the input, the result its length; the
    // in-memory run too, since it is timed against the file.
    const int32_t ef = vond::expand_file(p.vnd.c_str(), p.out.c_str());
    Bytes back;
    const bool expand_ok = ef >= 0 && static_cast<std::size_t>(ef) == n && try_read_file(p.out, back) &&
                           back == in;
    const bool mem_back = mem_ok && vond::bench::mem_expand(comp.data(), ns, expd) == n && expd == in;

    // compress's own round trip, as whole commands.
    const Command zc{{compress, "-b12", "-c", path}, "", p.z};
    const Command zd{{compress, "-d", "-c", p.z}, "", p.zout};
    const bool z_ok = run_command(zc);
    r.peer = file_size(p.z);
    back.clear();
    const bool peer_ok = z_ok && run_command(zd) && try_read_file(p.zout, back) && back == in;

    using vond::bench::percent;
    using vond::bench::yes_no;
    kChecks.print_row({name, std::to_string(n), std::to_string(r.ours), percent(double(r.ours) / double(n)),
                       std::to_string(r.peer), percent(double(r.peer) / double(n)), yes_no(size_ok),
                       yes_no(stream_ok), yes_no(expand_ok), yes_no(mem_back), yes_no(peer_ok)});
    if (!size_ok)
        std::printf("    CompressFile %d, file %lld bytes, in-memory stream %zu (+%d)\n", cf, vnd_size,
                    ns, VOND_SIG_LEN);
    if (!expand_ok) std::printf("    ExpandFile %d for %zu bytes\n", ef, n);
    std::fflush(stdout);
    if (!size_ok || !stream_ok || !expand_ok || !mem_back || !peer_ok) return false;
    file = Bytes();
    back = Bytes();

    // Timing.  Every output file is unlinked before its run, outside the
    // timing, so each run writes a fresh file the same way for all.
    auto unlink_first = [](const std::string& f) {
        return [&f] { return ::unlink(f.c_str()) == 0 || errno == ENOENT; };
    };
    const vond::bench::Group compressing{
        {"file", [&] { return vond::compress_file(path.c_str(), p.vnd.c_str()) == cf; }, unlink_first(p.vnd)},
        {"in-mem", [&] { return vond::bench::mem_compress(in.data(), n, comp) == ns; }},
        {"compress", [&] { return run_command(zc); }, unlink_first(p.z)}};
    const vond::bench::Group expanding{
        {"file", [&] { return vond::expand_file(p.vnd.c_str(), p.out.c_str()) == int32_t(n); },
         unlink_first(p.out)},
        {"in-mem", [&] { return vond::bench::mem_expand(comp.data(), ns, expd) == n; }},
        {"compress", [&] { return run_command(zd); }, unlink_first(p.zout)}};
    std::vector<Timing> t = vond::bench::run_rounds({compressing, expanding}, rounds, ok);
    r.compress = std::move(t[0]);
    r.expand = std::move(t[1]);
    if (rounds > 0) {
        // The last timed outputs must still be the checked ones.
        Bytes f, o, zo;
        const bool same = try_read_file(p.vnd, f) && f.size() == VOND_SIG_LEN + ns &&
                          std::memcmp(f.data() + VOND_SIG_LEN, comp.data(), ns) == 0 &&
                          try_read_file(p.out, o) && o == in && expd == in && try_read_file(p.zout, zo) &&
                          zo == in && file_size(p.z) == r.peer;
        if (!same) {
            std::printf("%-15s outputs of the timed runs differ from the checked ones\n", name);
            ok = false;
        }
    }
    if (!ok) std::printf("%-15s a timed run failed or gave another result\n", name);
    return ok;
}

void print_table(const char* title, const std::vector<Result>& results, bool compress) {
    using vond::bench::fixed;
    using vond::bench::percent;
    using vond::bench::times;
    using vond::bench::verdict;
    const Table table({{title, 15, true}, {"file", 9}, {"in-mem", 9}, {"compress", 9}, {"file/mem", 9},
                       {"target", 6}, {"", 6, true}, {"file/.Z", 8}, {"target", 6}, {"", 0, true}});
    table.print_header();
    for (const Result& r : results) {
        const Timing& t = compress ? r.compress : r.expand;
        // Speed ratios: time of the other / time of the file path.
        const double vs_mem = t.median_ratio(kMem, kFile);
        const double vs_peer = t.median_ratio(kPeer, kFile);
        auto speed = [&](Who w) { return fixed(vond::bench::mib_per_s(double(r.size), t.median(w)), 1); };
        table.print_row({r.name, speed(kFile), speed(kMem), speed(kPeer), percent(vs_mem),
                         fixed(100.0 * kMemTarget, 0) + "%", verdict(vs_mem >= kMemTarget), times(vs_peer),
                         fixed(kPeerTarget, 1) + "x", verdict(vs_peer > kPeerTarget)});
    }
}

}  // namespace

int main(int argc, char** argv) {
    return vond::bench::run_main(argc, argv, kMinRounds, [](const vond::bench::Options& options) {
        const std::string& dir = options.corpus;
        const int rounds = options.rounds;
        const std::string compress = vond::bench::find_program("compress");
        if (compress.empty()) {
            std::printf("compress not found on PATH (Debian: apt-get install ncompress)\n");
            return 1;
        }
        std::string version;
        vond::bench::run_command({{compress, "-V"}}, &version);
        version = version.substr(0, version.find('\n'));
        if (const std::size_t colon = version.find(": "); colon != std::string::npos)
            version = version.substr(colon + 2);            // "Compress version: (N)compress 4.2.4.6"
        const vond::test::TempDir scratch("file_bench");
        const Paths paths(scratch);

        std::printf("file_bench: corpus %s, %d rounds each, medians; MiB/s of uncompressed data "
                    "(MiB = 2^20 bytes)\n", dir.c_str(), rounds);
        std::printf("temporary files in %s (written to the page cache, not waited for on the disk)\n",
                    scratch.path().c_str());
        std::printf("peer: %s (%s), -b12, the whole command timed, process start included\n", compress.c_str(),
                    version.empty() ? "version unknown" : version.c_str());
        kChecks.print_header();

        bool all_ok = true;
        std::vector<Result> results;
        for (const char* name : vond::bench::kCorpusFiles) {
            Result r;
            const bool ok = bench_input(dir, name, compress, paths, rounds, r);
            all_ok = all_ok && ok;
            if (ok && r.name) results.push_back(std::move(r));
        }

        if (rounds > 0 && !results.empty()) {
            print_table("compress", results, true);
            print_table("expand", results, false);
            std::printf("\nratios: medians of the per-round ratios of speed, file / in-memory and "
                        "file / compress -b12, same run\n");
        }
        return all_ok ? 0 : 1;
    });
}
