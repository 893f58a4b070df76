// The library manager benchmark, two tables.
//
// 1. Cost per member: libraries of 1,000, 10,000 and 30,000 small members.
//    Per size: the first add of all the files, an update that replaces every
//    member with a new version of its file, and the table of contents.  The
//    sizes alternate within each round; the table gives the median time per
//    member and the median of the per-round ratios to the 1,000-member
//    figure, which must stay within 2x.
// 2. The corpus: adding each file to a new library (lib_add, the Vond code 0
//    path) against CompressFile of the same file, and extracting it
//    (lib_extract, Vond code 1) against ExpandFile of the compressed file,
//    alternating in each round.  Medians in MiB/s of the file's size and the
//    median of the per-round ratios ours / peer, which must reach 0.90.
//
//   library_bench [CORPUS_DIR] [ROUNDS]    (or VOND_CORPUS / VOND_ROUNDS)
//
// ROUNDS defaults to 7 and is at least 5; 0 runs the checks only.  Work files
// live in a private directory under $TMPDIR (or /tmp), removed at exit.  Exit
// status 1 when an input is missing or a check fails.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_common.h"
#include "io/lzfile.h"
#include "library/vond.h"

namespace {

namespace fs = std::filesystem;
using vond::bench::Bytes;
using vond::bench::median;
using vond::bench::timed;

constexpr int kMinRounds = 5;
constexpr double kFlatTarget = 2.0;     // most time per member at 30,000 / at 1,000
constexpr double kSpeedTarget = 0.90;   // least library speed / file-function speed

// Strings joined by appending (GCC 12 warns falsely on chains of operator+).
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
    std::string s;
    (s.append(pieces), ...);
    return s;
}

class WorkDir {
public:
    WorkDir() {
        const char* env = std::getenv("TMPDIR");
        std::string t = cat(env && *env ? env : "/tmp", "/library_bench.XXXXXX");
        if (mkdtemp(t.data())) path_ = t;
    }
    ~WorkDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    bool ok() const { return !path_.empty(); }
    std::string operator/(const std::string& name) const { return cat(path_, "/", name); }

private:
    std::string path_;
};

bool write_bytes(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

std::string member_file_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%07d", i);
    return name;
}

// A directory of n small files (some compress, some are stored), version v.
bool make_members(const std::string& dir, int n, int v) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (int i = 0; i < n; ++i) {
        std::string data = cat("member ", std::to_string(i), " version ", std::to_string(v), "\n");
        if (i % 2) data.append(200, static_cast<char>('a' + i % 26));
        if (!write_bytes(cat(dir, "/", member_file_name(i)), data)) return false;
    }
    return true;
}

struct Scale {
    int n;
    std::string dir, lib;
    std::vector<double> add, update, toc;  // seconds per member, per round
};

// One round of one size: a new library of all the files, an update that
// replaces each member, the table of contents.
bool run_scale(Scale& s, int version) {
    std::error_code ec;
    fs::remove(s.lib, ec);
    if (!make_members(s.dir, s.n, version)) return false;
    vond::LibOptions options;
    options.dir_fd = open(s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (options.dir_fd < 0) return false;
    bool ok = true;
    const double per = 1.0 / s.n;
    s.add.push_back(per * timed([&] { return vond::lib_add(s.lib.c_str(), {"*"}, options).result == 0; }, ok));
    if (!make_members(s.dir, s.n, version + 1)) ok = false;
    s.update.push_back(per * timed([&] { return vond::lib_add(s.lib.c_str(), {"*"}, options).result == 0; }, ok));
    std::vector<vond::tagModuleHeader> headers;
    s.toc.push_back(per * timed([&] { return vond::lib_table_of_contents(s.lib.c_str(), headers) == s.n; }, ok));
    close(options.dir_fd);
    // The files were appended the last gathered first, and the replacing
    // update kept every member in its place.
    ok = ok && headers.size() == static_cast<std::size_t>(s.n) &&
         vond::member_name(headers.front()) == member_file_name(s.n - 1) &&
         vond::member_name(headers.back()) == member_file_name(0);
    return ok;
}

// Median of the per-round ratios a[i] / b[i].
double ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
    return median(r);
}

bool scale_table(const WorkDir& work, int rounds) {
    std::vector<Scale> scales;
    for (int n : {1000, 10000, 30000})
        scales.push_back({n, work / cat("m", std::to_string(n)), work / cat("m", std::to_string(n), ".vnd"), {}, {}, {}});
    const int total = rounds == 0 ? 1 : rounds;
    for (int r = 0; r < total; ++r)
        for (Scale& s : scales)
            if (!run_scale(s, 2 * r)) {
                std::printf("members %d: a check failed\n", s.n);
                return false;
            }
    std::printf("\ncost per member (median of %d rounds; x1000 = median per-round ratio to 1,000 members)\n", total);
    std::printf("%8s %12s %8s %12s %8s %12s %8s\n", "members", "add us", "x1000", "update us", "x1000", "toc us",
                "x1000");
    bool met = true;
    for (const Scale& s : scales) {
        const double ra = ratio(s.add, scales[0].add), ru = ratio(s.update, scales[0].update),
                     rt = ratio(s.toc, scales[0].toc);
        std::printf("%8d %12.2f %8.2f %12.2f %8.2f %12.2f %8.2f\n", s.n, 1e6 * median(s.add), ra,
                    1e6 * median(s.update), ru, 1e6 * median(s.toc), rt);
        if (rounds > 0 && (ra > kFlatTarget || ru > kFlatTarget || rt > kFlatTarget)) met = false;
    }
    if (rounds > 0) std::printf("target: within %.1fx of 1,000 members: %s\n", kFlatTarget, met ? "met" : "MISSED");
    return true;
}

bool corpus_row(const WorkDir& work, const std::string& corpus, const char* name, int rounds, bool& met) {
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
    const double mib = static_cast<double>(fs::file_size(member)) / (1 << 20);
    vond::LibOptions add_opt;
    add_opt.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    vond::LibOptions ext_opt;
    ext_opt.dir_fd = open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    bool ok = true;
    std::vector<double> t_add, t_cf, t_ext, t_ef;
    const int total = rounds == 0 ? 1 : rounds;
    for (int r = 0; r < total; ++r) {
        auto add = [&] {
            fs::remove(lib, ec);
            return vond::lib_add(lib.c_str(), {"data.bin"}, add_opt).result == 0;
        };
        auto cf = [&] { return vond::compress_file(member.c_str(), packed.c_str()) > 0; };
        auto ext = [&] { return vond::lib_extract(lib.c_str(), {"data.bin"}, ext_opt).result == 0; };
        auto ef = [&] { return vond::expand_file(packed.c_str(), expanded.c_str()) >= 0; };
        if (r % 2 == 0) {
            t_add.push_back(timed(add, ok));
            t_cf.push_back(timed(cf, ok));
            t_ext.push_back(timed(ext, ok));
            t_ef.push_back(timed(ef, ok));
        } else {
            t_cf.push_back(timed(cf, ok));
            t_add.push_back(timed(add, ok));
            t_ef.push_back(timed(ef, ok));
            t_ext.push_back(timed(ext, ok));
        }
    }
    // Checks: both ways give the file back; a compressed member is the compressed file.
    Bytes original, a, b;
    ok = ok && vond::bench::read_file(member, original) && vond::bench::read_file(cat(out_dir, "/data.bin"), a) &&
         vond::bench::read_file(expanded, b) && a == original;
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
    const double ra = ratio(t_cf, t_add), re = ratio(t_ef, t_ext);
    std::printf("%-14s %6c %9.1f %9.1f %6.2f %9.1f %9.1f %6.2f\n", name, h[0].cPackType, mib / median(t_add),
                mib / median(t_cf), ra, mib / median(t_ext), mib / median(t_ef), re);
    if (rounds > 0 && (ra < kSpeedTarget || (!stored && re < kSpeedTarget))) met = false;
    return true;
}

bool corpus_table(const WorkDir& work, const std::string& corpus, int rounds) {
    std::printf("\ncorpus (MiB/s, median of %d rounds; ratio = median per-round ours/peer speed)\n",
                rounds == 0 ? 1 : rounds);
    std::printf("%-14s %6s %9s %9s %6s %9s %9s %6s\n", "file", "stored", "lib add", "CompFile", "ratio", "lib ext",
                "ExpFile", "ratio");
    bool ok = true, met = true;
    for (const char* name : {"text.bin", "exe.bin", "random.bin", "zeros.bin", "img_flat.bin", "img_dither.bin"})
        ok = corpus_row(work, corpus, name, rounds, met) && ok;
    if (rounds > 0) std::printf("target: at least %.2f of the file functions: %s\n", kSpeedTarget, met ? "met" : "MISSED");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const vond::bench::Options o = vond::bench::parse_options(argc, argv, kMinRounds);
    WorkDir work;
    if (!work.ok()) {
        std::printf("no working directory\n");
        return 1;
    }
    const bool scales = scale_table(work, o.rounds);
    const bool corpus = corpus_table(work, o.corpus, o.rounds);
    return scales && corpus ? 0 : 1;
}
