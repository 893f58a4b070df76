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
// 4. Against zipfile, in the same interpreter, on the small tree (5,000
//    files of the real text) as a library and as two zips, one stored and
//    one deflated at level 1: every member read (opening included), and
//    extractall into an empty directory.
// 5. One read() of libraries of 500, 5,000 and 30,000 members: the cost of a
//    read whatever the library holds.
// 6. A member read as a stream (1 MiB reads) against `vond expand -c` of
//    the same compressed bytes as a compressed file, into the null device.
//
// Targets: read() and expand() within 10 % of the core (ratio core/module
// 0.90 or more against the strictest peer); namelist() of 30,000 members
// under 50 ms; reading every member at 1.5x zipfile's deflated zip and 1.0x
// its stored one; extractall at 1.5x zipfile's (both zips); one read of
// 30,000 members at most 1.25x one of 500; the stream at 90 % of the tool.
// Medians in MiB/s of the member's size; ratios are medians of per-round
// ratios.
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

// The Python side of the comparisons with zipfile: the same work each way.
constexpr const char* kPeerCode = R"(
import os, shutil, zipfile, vondapi

def make_zip(src, path, method, level):
    with zipfile.ZipFile(path, "w", method, compresslevel=level) as z:
        for name in sorted(os.listdir(src)):
            z.write(os.path.join(src, name), name)

def read_all_ours(path):
    with vondapi.Library(path) as lib:
        return sum(len(lib.read(name)) for name in lib.namelist())

def read_all_zip(path):
    with zipfile.ZipFile(path) as z:
        return sum(len(z.read(name)) for name in z.namelist())

def extract_ours(path, out, workers=None):
    with vondapi.Library(path, workers=workers) as lib:
        lib.extractall(out)
    return True

def extract_zip(path, out):
    with zipfile.ZipFile(path) as z:
        z.extractall(out)
    return True

def reads(lib, names):
    return sum(len(lib.read(name)) for name in names)

def stream(lib, name):
    n = 0
    with lib.open(name) as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                return n
            n += len(piece)
)";

constexpr double kZipDeflatedTarget = 1.5;   // least zipfile time / module time, reading every member
constexpr double kZipStoredTarget = 1.0;
constexpr double kExtractTarget = 1.5;
constexpr double kFlatTarget = 1.25;         // most time of a read at 30,000 members / at 500
constexpr double kStreamTarget = 0.90;       // least tool time / module time

// The small tree against zipfile: reading every member, and extractall.
bool versus_zipfile(const std::string& corpus, const std::string& scratch, int rounds, pb::module_& vondapi,
                    pb::dict& peer) {
    const std::string src = corpus + "/" + vond::bench::kSmallTree;
    if (!std::filesystem::is_directory(src)) {
        std::printf("%s: missing (bench/make_corpus.sh makes it)\n", src.c_str());
        return false;
    }
    int64_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(src)) bytes += int64_t(e.file_size());
    const std::string lib = scratch + "/small.vnd", stored = scratch + "/stored.zip", deflated = scratch + "/deflated.zip";
    vondapi.attr("Library")(lib, "w").attr("add")(src + "/*");
    vondapi.attr("Library")(lib).attr("close")();
    pb::module_ zipfile = pb::module_::import("zipfile");
    peer["make_zip"](src, stored, zipfile.attr("ZIP_STORED"), pb::none());
    peer["make_zip"](src, deflated, zipfile.attr("ZIP_DEFLATED"), 1);
    pb::object ours = peer["read_all_ours"], theirs = peer["read_all_zip"];
    auto all_of = [&](pb::object f, const std::string& path) { return f(path).cast<int64_t>() == bytes; };
    bool ok = all_of(ours, lib) && all_of(theirs, stored) && all_of(theirs, deflated);
    if (!ok) std::printf("small tree: a reader did not give every byte\n");
    const std::string out = scratch + "/out";
    auto fresh = [&] {
        std::filesystem::remove_all(out);
        return true;
    };
    auto extract = [&](const char* f, const std::string& path) {
        return [&, f, path] { return peer[f](path, out).cast<bool>(); };
    };
    const vond::bench::Group reading{{"module", [&] { return all_of(ours, lib); }},
                                     {"zip stored", [&] { return all_of(theirs, stored); }},
                                     {"zip -1", [&] { return all_of(theirs, deflated); }}};
    const vond::bench::Group extracting{{"module", extract("extract_ours", lib), fresh},
                                        {"zip stored", extract("extract_zip", stored), fresh},
                                        {"zip -1", extract("extract_zip", deflated), fresh},
                                        {"module -j1", [&] { return peer["extract_ours"](lib, out, 1).cast<bool>(); }, fresh}};
    const std::vector<Timing> t = vond::bench::run_rounds({reading, extracting}, std::max(rounds, 1), ok);
    fresh();
    using vond::bench::fixed;
    using vond::bench::times;
    using vond::bench::verdict;
    const Table table({{"small tree", 15, true}, {"module", 9}, {"zip st.", 9}, {"zip -1", 9}, {"vs st.", 7},
                       {"target", 6}, {"", 7, true}, {"vs -1", 7}, {"target", 6}, {"", 0, true}});
    table.print_header();
    struct Row {
        const char* name;
        const Timing& timing;
        double stored_target, deflated_target;
    };
    for (const Row& r : {Row{"read all", t[0], kZipStoredTarget, kZipDeflatedTarget},
                         Row{"extractall", t[1], kExtractTarget, kExtractTarget}}) {
        auto speed = [&](std::size_t who) { return fixed(vond::bench::mib_per_s(double(bytes), r.timing.median(who)), 1); };
        const double vs_stored = r.timing.median_ratio(1, 0), vs_deflated = r.timing.median_ratio(2, 0);
        table.print_row({r.name, speed(0), speed(1), speed(2), times(vs_stored), times(r.stored_target),
                         verdict(vs_stored >= r.stored_target), times(vs_deflated), times(r.deflated_target),
                         verdict(vs_deflated >= r.deflated_target)});
        ok = ok && (rounds == 0 || (vs_stored >= r.stored_target && vs_deflated >= r.deflated_target));
    }
    // The calling thread alone, beside: what the workers add.
    auto one = [&](std::size_t who) { return fixed(vond::bench::mib_per_s(double(bytes), t[1].median(who)), 1); };
    table.print_row({"extractall -j1", one(3), one(1), one(2), times(t[1].median_ratio(1, 3)), "", "",
                     times(t[1].median_ratio(2, 3)), "", ""});
    return ok;
}

// One read() of libraries of growing size: 500 members read, spread over
// the whole library, from a library opened once.
bool read_cost(const std::string& scratch, int rounds, pb::module_& vondapi, pb::dict& peer) {
    constexpr int kReads = 500;
    const Table table({{"one read()", 15, true}, {"members", 8}, {"us/read", 8}, {"vs 500", 7}, {"target", 7},
                       {"", 0, true}});
    table.print_header();
    bool ok = true;
    double first = 0;
    for (int n : {500, 5000, 30000}) {
        std::string lib;
        if (!make_library(scratch, n, lib)) return false;
        pb::object library = vondapi.attr("Library")(lib);
        pb::list all = library.attr("namelist")(), names;
        for (int i = 0; i < kReads; ++i) names.append(all[std::size_t(i) * std::size_t(n) / kReads]);
        pb::object reads = peer["reads"];
        const Timing t = vond::bench::run_rounds(
            vond::bench::Group{{"module", [&] { return reads(library, names).cast<int64_t>() > 0; }}},
            std::max(rounds, 1), ok);
        const double per_read = t.median(0) / kReads;
        if (n == 500) first = per_read;
        const bool last = n == 30000;
        const double ratio = per_read / first;
        table.print_row({cat(std::to_string(n), " members"), std::to_string(n), vond::bench::fixed(1e6 * per_read, 2),
                         vond::bench::times(ratio), last ? "<=" + vond::bench::times(kFlatTarget) : std::string(),
                         last ? vond::bench::verdict(ratio <= kFlatTarget) : ""});
        ok = ok && (!last || rounds == 0 || ratio <= kFlatTarget);
        library.attr("close")();
    }
    return ok;
}

// A member read as a stream against the tool expanding the same bytes.
bool stream_speed(const std::string& corpus, const std::string& scratch, int rounds, pb::module_& vondapi,
                  pb::dict& peer) {
    const std::string tool = VOND_TOOL;
    const Table table({{"stream", 15, true}, {"module", 9}, {"vond -c", 9}, {"ratio", 7}, {"target", 6},
                       {"", 0, true}});
    table.print_header();
    bool ok = true;
    for (const char* file : {"text.bin", vond::bench::kRealText}) {
        Bytes in;
        if (!vond::bench::read_input(corpus, file, in)) return false;
        const std::string src = scratch + "/member.bin", lib = scratch + "/stream.vnd", vz = scratch + "/member.vz";
        vond::test::write_file(src, in);
        std::filesystem::remove(lib);
        vond::LibOptions o;
        if (vond::lib_add(lib.c_str(), {src}, o).result != 0) return false;
        pb::object library = vondapi.attr("Library")(lib);
        // The member's data is the compressed file the tool expands.
        const pb::bytes packed = vondapi.attr("compress")(pb::bytes(reinterpret_cast<const char*>(in.data()), in.size()));
        vond::test::write_text(vz, packed.cast<std::string>());
        const std::size_t n = in.size();
        pb::object stream = peer["stream"];
        const vond::bench::Command expand{{tool, "expand", "-c", vz}};
        const vond::bench::Group g{{"module", [&] { return stream(library, "member.bin").cast<std::size_t>() == n; }},
                                   {"vond -c", [&] { return vond::bench::run_command(expand); }}};
        const Timing t = vond::bench::run_rounds(g, std::max(rounds, 1), ok);
        auto speed = [&](std::size_t who) { return vond::bench::fixed(vond::bench::mib_per_s(double(n), t.median(who)), 1); };
        const double ratio = t.median_ratio(1, 0);
        table.print_row({file, speed(0), speed(1), vond::bench::percent(ratio), vond::bench::percent(kStreamTarget),
                         vond::bench::verdict(ratio >= kStreamTarget)});
        ok = ok && (rounds == 0 || ratio >= kStreamTarget);
        library.attr("close")();
    }
    return ok;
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
        pb::dict peer;
        pb::exec(kPeerCode, peer);
        ok = versus_zipfile(options.corpus, scratch.path(), rounds, vondapi, peer) && ok;
        ok = read_cost(scratch.path(), rounds, vondapi, peer) && ok;
        ok = stream_speed(options.corpus, scratch.path(), rounds, vondapi, peer) && ok;
        return ok ? 0 : 1;
    });
}
