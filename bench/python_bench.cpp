// The Python module against the C++ core on the same bytes, in one process:
// the interpreter is embedded, and each round runs the module's call and the
// core's call back to back (the harness rotates their order).
//
// 1. read(): Library.read() of a large member (the corpus files as members)
//    against the core's lib_extract_to of the same member into the null
//    device (the core reading and expanding it, its bytes dropped: the
//    strictest peer) and into a file in memory (the core's bytes kept, as a
//    C++ host that wants them in memory gets them).
// 2. expand(): vondapi.expand(data) against the engine run over memory into
//    a buffer sized and touched beforehand (bench/mem_runs.h).
// 3. namelist(): Library(path).namelist() of libraries of 1,000 and 30,000
//    members, opening included, against the core's listing alone.
//
// Targets: read() and expand() within 10 % of the core (ratio core/module
// 0.90 or more against the strictest peer); namelist() of 30,000 members
// under 50 ms.  Medians in MiB/s of the member's size; ratios are medians
// of per-round ratios.
//
//   python_bench [CORPUS_DIR] [ROUNDS]    (or VOND_CORPUS / VOND_ROUNDS)
//
// The module is imported from this build (VOND_PYTHON_DIR, set at build
// time).  Exit status 1 when an input is missing or a check fails.
#include <pybind11/embed.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/mem_runs.h"
#include "include/vondapi.h"
#include "library/vond.h"
#include "platform/file.h"
#include "tests/support/test_files.h"

namespace {

namespace pb = pybind11;
using vond::bench::Bytes;
using vond::bench::Table;
using vond::bench::Timing;

constexpr int kMinRounds = 5;
constexpr double kSpeedTarget = 0.90;       // least core time / module time
constexpr double kNamelistTarget = 0.050;   // most seconds for 30,000 names

std::string cat(const std::string& a, const std::string& b) { return a + b; }

// The core reading one member into a descriptor.
bool core_extract(const std::string& lib, const std::string& name, int fd) {
    vond::LibOptions o;
    return vond::lib_extract_to(lib.c_str(), {name}, fd, o).result == 0;
}

struct Speed {
    std::string name;
    std::size_t size = 0;
    Timing read, expand;
};

bool measure_input(const std::string& dir, const std::string& file, int rounds, const std::string& scratch,
                   pb::module_& vondapi, std::vector<Speed>& out) {
    Bytes in;
    if (!vond::bench::read_input(dir, file, in)) return false;
    const std::string src = scratch + "/" + "member.bin";
    const std::string lib = scratch + "/" + file + ".vnd";
    vond::test::write_file(src, in);
    vond::LibOptions o;
    if (vond::lib_add(lib.c_str(), {src}, o).result != 0) return false;
    ::unlink(src.c_str());

    pb::object library = vondapi.attr("Library")(lib);
    const pb::bytes expected(reinterpret_cast<const char*>(in.data()), in.size());
    const pb::bytes packed = vondapi.attr("compress")(expected);
    const std::string packed_s = packed;
    const Bytes stream(packed_s.begin() + VOND_SIG_LEN, packed_s.end());   // the code stream alone
    Bytes expanded(in.size() + 64);

    // Checks: each contender gives the member's bytes.
    const vond::platform::Fd null_fd(vond::platform::open_null_sink());
    const vond::platform::Fd mem_fd(vond::platform::memory_file());
    const bool read_ok = library.attr("read")("member.bin").equal(expected);
    const bool core_ok = core_extract(lib, "member.bin", mem_fd.get()) &&
                         vond::platform::seek(mem_fd.get(), 0, SEEK_END) == int64_t(in.size());
    const bool expand_ok = vondapi.attr("expand")(packed).equal(expected) &&
                           vond::bench::mem_expand(stream.data(), stream.size(), expanded) == in.size() &&
                           std::equal(in.begin(), in.end(), expanded.begin());
    if (!read_ok || !core_ok || !expand_ok) {
        std::printf("%-15s check failed: read %d, core %d, expand %d\n", file.c_str(), read_ok, core_ok, expand_ok);
        return false;
    }

    bool ok = true;
    pb::object read = library.attr("read");
    pb::object expand = vondapi.attr("expand");
    const std::size_t n = in.size();
    const vond::bench::Group reading{
        {"module", [&] { return pb::len(read("member.bin")) == n; }},
        {"core>null", [&] { return core_extract(lib, "member.bin", null_fd.get()); }},
        {"core>mem", [&] { return core_extract(lib, "member.bin", mem_fd.get()); },
         [&] { return ftruncate(mem_fd.get(), 0) == 0 && vond::platform::seek(mem_fd.get(), 0, SEEK_SET) == 0; }}};
    const vond::bench::Group expanding{
        {"module", [&] { return pb::len(expand(packed)) == n; }},
        {"core", [&] { return vond::bench::mem_expand(stream.data(), stream.size(), expanded) == n; }}};
    std::vector<Timing> t = vond::bench::run_rounds({reading, expanding}, rounds, ok);
    out.push_back({file, n, std::move(t[0]), std::move(t[1])});
    if (!ok) std::printf("%-15s a timed run failed\n", file.c_str());
    return ok;
}

// A library of n small members, made by the core.
bool make_library(const std::string& scratch, int n, std::string& lib) {
    const std::string dir = scratch + "/m" + std::to_string(n);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%07d", i);
        const std::string text = "member " + std::to_string(i) + "\n";
        if (!vond::test::try_write_file(dir + "/" + name, text.data(), text.size())) return false;
    }
    lib = dir + ".vnd";
    vond::LibOptions o;
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    o.dir_fd = dir_fd;
    const bool added = vond::lib_add(lib.c_str(), {"*"}, o).result == 0;
    ::close(dir_fd);
    std::filesystem::remove_all(dir);
    return added;
}

}  // namespace

int main(int argc, char** argv) {
    return vond::bench::run_main(argc, argv, kMinRounds, [](const vond::bench::Options& options) {
        pb::scoped_interpreter python;
        pb::module_::import("sys").attr("path").attr("insert")(0, VOND_PYTHON_DIR);
        pb::module_ vondapi = pb::module_::import("vondapi");
        const int rounds = options.rounds;
        const vond::test::TempDir scratch("python_bench");
        std::printf("python_bench: corpus %s, %d rounds each, medians; MiB/s of the member's size "
                    "(MiB = 2^20 bytes)\nmodule: %s\n", options.corpus.c_str(), rounds,
                    pb::str(vondapi.attr("__file__")).cast<std::string>().c_str());

        bool ok = true;
        std::vector<Speed> speeds;
        for (const char* file : {"text.bin", "exe.bin", "img_dither.bin", vond::bench::kRealText})
            ok = measure_input(options.corpus, file, rounds, scratch.path(), vondapi, speeds) && ok;

        using vond::bench::fixed;
        using vond::bench::percent;
        using vond::bench::verdict;
        const Table reads({{"read()", 15, true}, {"module", 9}, {"core>null", 9}, {"core>mem", 9},
                           {"vs null", 8}, {"vs mem", 8}, {"target", 6}, {"", 0, true}});
        reads.print_header();
        for (const Speed& s : speeds) {
            auto speed = [&](std::size_t who) { return fixed(vond::bench::mib_per_s(double(s.size), s.read.median(who)), 1); };
            const double vs_null = s.read.median_ratio(1, 0), vs_mem = s.read.median_ratio(2, 0);
            reads.print_row({s.name, speed(0), speed(1), speed(2), percent(vs_null), percent(vs_mem),
                             fixed(100 * kSpeedTarget, 0) + "%", verdict(vs_null >= kSpeedTarget)});
            ok = ok && (rounds == 0 || vs_null >= kSpeedTarget);
        }
        const Table expands({{"expand()", 15, true}, {"module", 9}, {"core", 9}, {"ratio", 8}, {"target", 6},
                             {"", 0, true}});
        expands.print_header();
        for (const Speed& s : speeds) {
            auto speed = [&](std::size_t who) { return fixed(vond::bench::mib_per_s(double(s.size), s.expand.median(who)), 1); };
            const double ratio = s.expand.median_ratio(1, 0);
            expands.print_row({s.name, speed(0), speed(1), percent(ratio), fixed(100 * kSpeedTarget, 0) + "%",
                               verdict(ratio >= kSpeedTarget)});
            ok = ok && (rounds == 0 || ratio >= kSpeedTarget);
        }

        const Table names({{"namelist()", 15, true}, {"members", 8}, {"module ms", 10}, {"core ms", 8},
                           {"target", 7}, {"", 0, true}});
        names.print_header();
        pb::object library = vondapi.attr("Library");
        for (int n : {1000, 30000}) {
            std::string lib;
            if (!make_library(scratch.path(), n, lib)) return 1;
            auto module_list = [&] { return pb::len(library(lib).attr("namelist")()) == std::size_t(n); };
            auto core_list = [&] {
                vond::LibOptions o;
                o.match = vond::Match::kDos;
                int count = 0;
                o.report = [&](const vond::MemberReport&) { ++count; };
                return vond::lib_list(lib.c_str(), {"*"}, o).result == 0 && count == n;
            };
            bool listed = module_list() && core_list();
            const Timing t = vond::bench::run_rounds(vond::bench::Group{{"module", module_list}, {"core", core_list}},
                                                     std::max(rounds, 1), listed);
            const bool met = t.median(0) < kNamelistTarget;
            names.print_row({cat(std::to_string(n), " members"), std::to_string(n), fixed(1000 * t.median(0), 1),
                             fixed(1000 * t.median(1), 1), n == 30000 ? "<50 ms" : "",
                             n == 30000 ? verdict(met) : ""});
            ok = ok && listed && (n != 30000 || met || rounds == 0);
        }
        return ok ? 0 : 1;
    });
}
