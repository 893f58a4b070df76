// The library manager benchmark, two tables.
//
// 1. Cost per member: libraries of 1,000, 10,000 and 30,000 small generated
//    members, and of the 5,000 files of the corpus's small tree (real text),
//    at one worker and at one a core.  Per library: the first add of all the
//    files, an update that replaces every member with a new version of its
//    file, and the table of contents.  In each round all the adds run, then
//    all the updates, then all the tables of contents, each in rotating
//    order; the table gives the median time per member, for the generated
//    members the median of the per-round ratios to the 1,000-member figure
//    (which must stay within 1.3x for adds and updates, 2x for the table of
//    contents), and the median of the per-round ratios update / add of each
//    library (which must stay within 1.2x).
// 2. The corpus: adding each file to a new library (lib_add, the Vond code 0
//    path) against CompressFile of the same file, and extracting it
//    (lib_extract, Vond code 1) against ExpandFile of the compressed file,
//    alternating in each round.  Medians in MiB/s of the file's size and the
//    median of the per-round ratios ours / peer, which must reach 0.90.
//
//   library_bench [CORPUS_DIR] [ROUNDS]    (or VOND_CORPUS / VOND_ROUNDS)
//
// ROUNDS defaults to 7 and is at least 5; 0 runs the checks only (one round
// of the first table).  Work files live in a private directory under $TMPDIR
// (or /tmp), removed at exit.  Exit status 1 when an input is missing or a
// check fails.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/harness.h"
#include "io/file_run.h"
#include "library/vond.h"
#include "platform/cores.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vond::bench::Bytes;
using vond::bench::Table;
using vond::bench::Timing;
using vond::test::TempDir;

constexpr int kMinRounds = 5;
constexpr double kFlatTarget = 1.3;     // most time per member of adds and updates at 30,000 / at 1,000
constexpr double kTocFlatTarget = 2.0;  // the same of the table of contents
constexpr double kReplaceTarget = 1.2;  // most time of replacing every member / of creating the library
constexpr double kSpeedTarget = 0.90;   // least library speed / file-function speed

// Strings joined by appending (GCC 12 warns falsely on chains of operator+).
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
    std::string s;
    (s.append(pieces), ...);
    return s;
}

std::string member_file_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%07d", i);
    return name;
}

// A directory of n small files (some compress, some are stored), version v.
bool make_members(const std::string& dir, int n, int v) {
    vond::bench::check_interrupted();       // 30,000 files take a while
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (int i = 0; i < n; ++i) {
        std::string data = cat("member ", std::to_string(i), " version ", std::to_string(v), "\n");
        if (i % 2) data.append(200, static_cast<char>('a' + i % 26));
        if (!vond::test::try_write_file(cat(dir, "/", member_file_name(i)), data.data(), data.size())) return false;
    }
    return true;
}

// One library of the first table.
struct Scale {
    std::string label;
    int n = 0;
    bool generated = true;      // members made here, a new version for each update
    std::string dir, lib;
    std::string first, last;    // the names the table of contents must start and end with
    int dir_fd = -1;
    int version = 0;
    std::vector<vond::tagModuleHeader> headers;
};

bool scale_table(const TempDir& work, const std::string& corpus, int rounds, int workers) {
    std::vector<Scale> scales;
    for (int n : {1000, 10000, 30000}) {
        Scale s;
        s.label = std::to_string(n);
        s.n = n;
        s.dir = work / cat("m", std::to_string(n));
        s.lib = work / cat("m", std::to_string(n), ".vnd");
        s.first = member_file_name(n - 1);
        s.last = member_file_name(0);
        scales.push_back(s);
    }
    {
        // The real tree's files stay as they are: its update replaces every
        // member with the same bytes, which costs what a new version does.
        Scale s;
        s.dir = cat(corpus, "/", vond::bench::kSmallTree);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(s.dir, ec)) {
            const std::string name = e.path().filename();
            if (s.n++ == 0) s.first = s.last = name;
            s.first = std::max(s.first, name);
            s.last = std::min(s.last, name);
        }
        if (s.n == 0) {
            std::printf("%s missing or empty\n", s.dir.c_str());
            return false;
        }
        s.label = cat(std::to_string(s.n), " real");
        s.generated = false;
        s.lib = work / "small.vnd";
        scales.push_back(s);
    }
    bool ok = true;
    for (Scale& s : scales) {
        if (s.generated && !make_members(s.dir, s.n, 0)) ok = false;
        s.dir_fd = open(s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (s.dir_fd < 0) ok = false;
    }
    vond::bench::Group adds, updates, tocs;
    for (Scale& s : scales) {
        auto add = [&s, workers] {
            vond::LibOptions options;
            options.dir_fd = s.dir_fd;
            options.workers = workers;
            return vond::lib_add(s.lib.c_str(), {"*"}, options).result == 0;
        };
        adds.push_back({s.label, add, [&s] {
                            std::error_code ec;
                            fs::remove(s.lib, ec);
                            return !s.generated || make_members(s.dir, s.n, s.version += 2);
                        }});
        updates.push_back({s.label, add, [&s] { return !s.generated || make_members(s.dir, s.n, s.version + 1); }});
        tocs.push_back({s.label, [&s] { return vond::lib_table_of_contents(s.lib.c_str(), s.headers) == s.n; }});
    }
    std::vector<Timing> t;
    if (ok) t = vond::bench::run_rounds({adds, updates, tocs}, std::max(rounds, 1), ok);
    for (Scale& s : scales) {
        close(s.dir_fd);
        // The files were appended the last gathered first, and the replacing
        // update kept every member in its place.
        if (s.headers.size() != static_cast<std::size_t>(s.n) || vond::member_name(s.headers.front()) != s.first ||
            vond::member_name(s.headers.back()) != s.last) {
            std::printf("members %s: a check failed\n", s.label.c_str());
            ok = false;
        }
    }
    if (!ok) return false;
    std::printf("\ncost per member, %d worker%s (median of %zu rounds; x1000 = median per-round ratio to 1,000 "
                "members; upd/add = median per-round ratio of the update to the add)\n",
                workers, workers == 1 ? "" : "s", t[0].rounds());
    const Table table({{"members", 10, true}, {"add us", 10}, {"x1000", 6}, {"update us", 10}, {"x1000", 6},
                       {"toc us", 10}, {"x1000", 6}, {"upd/add", 8}});
    table.print_header();
    bool met = true, replace_met = true;
    for (std::size_t i = 0; i < scales.size(); ++i) {
        const Scale& s = scales[i];
        std::vector<std::string> row{s.label};
        for (std::size_t k = 0; k < t.size(); ++k) {
            const Timing& phase = t[k];
            // Per member: n times less than the library's whole time.
            row.push_back(vond::bench::fixed(1e6 * phase.median(i) / s.n, 2));
            if (!s.generated) {
                row.push_back("-");
                continue;
            }
            const double x = phase.median_ratio(i, 0) * scales[0].n / s.n;
            row.push_back(vond::bench::fixed(x, 2));
            if (rounds > 0 && x > (k == 2 ? kTocFlatTarget : kFlatTarget)) met = false;
        }
        std::vector<double> ratios;
        for (std::size_t r = 0; r < t[0].rounds(); ++r) ratios.push_back(t[1].seconds(i)[r] / t[0].seconds(i)[r]);
        const double replace = vond::bench::median(ratios);
        row.push_back(vond::bench::fixed(replace, 2));
        if (rounds > 0 && replace > kReplaceTarget) replace_met = false;
        table.print_row(row);
    }
    if (rounds > 0) {
        std::printf("target: generated members within %.1fx of 1,000 members (table of contents %.1fx): %s\n",
                    kFlatTarget, kTocFlatTarget, vond::bench::verdict(met));
        std::printf("target: replacing every member within %.1fx of creating the library: %s\n", kReplaceTarget,
                    vond::bench::verdict(replace_met));
    }
    return true;
}

// The contenders of the second table, in the order of the table.
enum Who { kOurs = 0, kPeer = 1 };

const Table kCorpusTable({{"file", 14, true}, {"stored", 6}, {"lib add", 9}, {"CompFile", 9}, {"ratio", 6},
                          {"lib ext", 9}, {"ExpFile", 9}, {"ratio", 6}});

bool corpus_row(const TempDir& work, const std::string& corpus, const char* name, int rounds, bool& met) {
    const std::string src = cat(corpus, "/", name);
    const std::string dir = work / "c", lib = cat(dir, "/lib.vnd"), packed = cat(dir, "/x.vnd");
    const std::string out_dir = work / "cout", expanded = cat(out_dir, "/x.out");
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(out_dir, ec);
    fs::create_directories(dir);
    fs::create_directories(out_dir);
    // The corpus file under a member name, in the working directory.
    const std::string member = cat(dir, "/data.bin");
    if (!fs::copy_file(src, member, ec)) {
        std::printf("%-14s missing\n", name);
        return false;
    }
    const double size = static_cast<double>(fs::file_size(member));
    vond::LibOptions add_opt;
    add_opt.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    vond::LibOptions ext_opt;
    ext_opt.dir_fd = open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    bool ok = true;
    const vond::bench::Group adding{
        {"lib add", [&] { return vond::lib_add(lib.c_str(), {"data.bin"}, add_opt).result == 0; },
         [&] {
             std::error_code e;
             fs::remove(lib, e);
             return !e;
         }},
        {"CompFile", [&] { return vond::compress_file(member.c_str(), packed.c_str()) > 0; }}};
    const vond::bench::Group extracting{
        {"lib ext", [&] { return vond::lib_extract(lib.c_str(), {"data.bin"}, ext_opt).result == 0; }},
        {"ExpFile", [&] { return vond::expand_file(packed.c_str(), expanded.c_str()) >= 0; }}};
    const std::vector<Timing> t = vond::bench::run_rounds({adding, extracting}, std::max(rounds, 1), ok);
    // Checks: both ways give the file back; a compressed member is the compressed file.
    Bytes original, a, b;
    using vond::test::try_read_file;
    ok = ok && try_read_file(member, original) && try_read_file(cat(out_dir, "/data.bin"), a) &&
         try_read_file(expanded, b) && a == original;
    std::vector<vond::tagModuleHeader> h;
    ok = ok && vond::lib_table_of_contents(lib.c_str(), h) == 1 &&
         (h[0].cPackType == 'S' || h[0].dwPackedSize == static_cast<int32_t>(fs::file_size(packed)));
    const bool expanded_ok = h.empty() || h[0].cPackType == 'S' || b == original;
    close(add_opt.dir_fd);
    close(ext_opt.dir_fd);
    if (!ok || !expanded_ok) {
        std::printf("%-14s a check failed\n", name);
        return false;
    }
    // A stored member is copied, not expanded: its extraction has no peer.
    const bool stored = h[0].cPackType == 'S';
    const double ra = t[0].median_ratio(kPeer, kOurs), re = t[1].median_ratio(kPeer, kOurs);
    auto speed = [size](const Timing& x, Who w) {
        return vond::bench::fixed(vond::bench::mib_per_s(size, x.median(w)), 1);
    };
    kCorpusTable.print_row({name, std::string(1, h[0].cPackType), speed(t[0], kOurs), speed(t[0], kPeer),
                            vond::bench::fixed(ra, 2), speed(t[1], kOurs), speed(t[1], kPeer),
                            vond::bench::fixed(re, 2)});
    if (rounds > 0 && (ra < kSpeedTarget || (!stored && re < kSpeedTarget))) met = false;
    return true;
}

bool corpus_table(const TempDir& work, const std::string& corpus, int rounds) {
    std::printf("\ncorpus (MiB/s, median of %d rounds; ratio = median per-round ours/peer speed)\n",
                std::max(rounds, 1));
    kCorpusTable.print_header();
    bool ok = true, met = true;
    for (const char* name : vond::bench::kCorpusFiles) ok = corpus_row(work, corpus, name, rounds, met) && ok;
    if (rounds > 0)
        std::printf("target: at least %.2f of the file functions: %s\n", kSpeedTarget, vond::bench::verdict(met));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    return vond::bench::run_main(argc, argv, kMinRounds, [](const vond::bench::Options& o) {
        std::printf("library_bench: corpus %s, %d rounds each, medians\n", o.corpus.c_str(), o.rounds);
        const TempDir work("library_bench");
        const bool scales = scale_table(work, o.corpus, o.rounds, 1) &&
                            scale_table(work, o.corpus, o.rounds, vond::platform::usable_cores());
        const bool corpus = corpus_table(work, o.corpus, o.rounds);
        return scales && corpus ? 0 : 1;
    });
}
