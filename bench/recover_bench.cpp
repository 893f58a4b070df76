// Recovery against extraction.  Two libraries of the corpus: the 5,000 small
// files of real text, and the corpus files of 20 MiB that have member names.
// Each is extracted with lib_extract and recovered with lib_recover, with one
// worker and with as many as the tool takes by default, and recovered again
// (default workers) from a copy whose first member header is overwritten
// with zeros, so that the walk starts with a scan.  Every contender writes
// into an emptied directory; the contenders of a library rotate from round to
// round.  Medians in MiB/s of the library's size; ratios are medians of the
// per-round ratios of the times.  Targets: recovery within 1.5x of
// extraction with as many workers, and the damaged library within 1.1x of
// the sound one.
//
//   recover_bench [CORPUS_DIR] [ROUNDS]    (or VOND_CORPUS / VOND_ROUNDS)
//
// ROUNDS defaults to 7 and is at least 5; 0 runs the checks only.  Work
// files live in a private directory under $TMPDIR (or /tmp), removed at
// exit.  Exit status 1 when an input is missing or a check fails.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/harness.h"
#include "library/vond.h"
#include "platform/cores.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vond::bench::Table;
using vond::bench::Timing;
using vond::test::TempDir;

constexpr int kMinRounds = 5;
constexpr double kRecoverTarget = 1.5;     // most recovery time / extraction time, as many workers
constexpr double kDamagedTarget = 1.1;     // most damaged recovery time / sound recovery time

// The contenders, in the order of the table.
enum Who { kExtract1 = 0, kRecover1 = 1, kDamaged1 = 2, kExtractN = 3, kRecoverN = 4, kDamaged = 5 };

const Table kTable({{"library", 14, true}, {"MiB", 6}, {"members", 8}, {"ext -j1", 8}, {"rec -j1", 8},
                    {"dmg -j1", 8}, {"ext -jN", 8}, {"rec -jN", 8}, {"dmg -jN", 8}, {"rec/ext", 8},
                    {"dmg/rec", 8}, {"rec/ext", 8}, {"dmg/rec", 8}});

bool emptied(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return fs::create_directory(dir, ec) && !ec;
}

// The files a run left in `dir`, name by name.
bool same_files(const std::string& a, const std::string& b, std::size_t& count) {
    const std::vector<std::string> names = vond::test::names_in(a);
    if (names != vond::test::names_in(b)) return false;
    vond::test::FileBytes x, y;
    for (const std::string& n : names)
        if (!vond::test::try_read_file(a + "/" + n, x) || !vond::test::try_read_file(b + "/" + n, y) || x != y)
            return false;
    count = names.size();
    return true;
}

bool row(const TempDir& work, const std::string& label, const std::string& src, const std::vector<std::string>& add,
         int rounds, bool& met) {
    const std::string lib = work / (label + ".vnd"), damaged = work / (label + ".damaged.vnd");
    const std::string out[6] = {work / "outE1", work / "outR1", work / "outD1",
                                work / "outEN", work / "outRN", work / "outDN"};
    std::error_code ec;
    fs::remove(lib, ec);
    vond::LibOptions add_opt;
    add_opt.dir_fd = open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    add_opt.workers = vond::platform::usable_cores();
    const bool added = add_opt.dir_fd >= 0 && vond::lib_add(lib.c_str(), add, add_opt).result == 0;
    close(add_opt.dir_fd);
    vond::test::FileBytes bytes;
    if (!added || !vond::test::try_read_file(lib, bytes) || bytes.size() < 64 + 26) {
        std::printf("%-14s could not be built from %s\n", label.c_str(), src.c_str());
        return false;
    }
    std::fill(bytes.begin() + 64, bytes.begin() + 64 + 26, 0);
    if (!vond::test::try_write_file(damaged, bytes.data(), bytes.size())) return false;
    const double mib = static_cast<double>(fs::file_size(lib)) / vond::bench::kMiB;

    auto extract = [&](int workers, const std::string& dir) {
        vond::LibOptions o;
        o.match = vond::Match::kDos;
        o.workers = workers;
        o.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool ok = o.dir_fd >= 0 && vond::lib_extract(lib.c_str(), {"*"}, o).result == 0;
        close(o.dir_fd);
        return ok;
    };
    vond::RecoverResult sound1, broken1, sound, broken;
    auto recover = [](int workers, const std::string& from, const std::string& dir, vond::RecoverResult& r) {
        vond::RecoverOptions o;
        o.directory = dir;
        o.workers = workers;
        r = vond::lib_recover(from.c_str(), o);
        return r.result == 0;
    };
    const int cores = vond::platform::usable_cores();
    const vond::bench::Group group{
        {"extract -j1", [&] { return extract(1, out[kExtract1]); }, [&] { return emptied(out[kExtract1]); }},
        {"recover -j1", [&] { return recover(1, lib, out[kRecover1], sound1); },
         [&] { return emptied(out[kRecover1]); }},
        {"damaged -j1", [&] { return recover(1, damaged, out[kDamaged1], broken1); },
         [&] { return emptied(out[kDamaged1]); }},
        {"extract -jN", [&] { return extract(cores, out[kExtractN]); }, [&] { return emptied(out[kExtractN]); }},
        {"recover -jN", [&] { return recover(cores, lib, out[kRecoverN], sound); },
         [&] { return emptied(out[kRecoverN]); }},
        {"damaged", [&] { return recover(cores, damaged, out[kDamaged], broken); },
         [&] { return emptied(out[kDamaged]); }},
    };
    bool ok = true;
    const Timing t = vond::bench::run_rounds(group, std::max(rounds, 1), ok);

    // Checks: recovery of the sound library writes what extraction does,
    // and of the damaged one all of it but the first member, whose bytes
    // are the one range lost.
    std::size_t members = 0, left = 0;
    ok = ok && same_files(out[kExtract1], out[kExtractN], members) && same_files(out[kExtract1], out[kRecover1], members) &&
         same_files(out[kExtract1], out[kRecoverN], members);
    ok = ok && sound.whole == static_cast<int32_t>(members) && sound.partial == 0 && sound.lost_ranges == 0 &&
         sound1.whole == sound.whole;
    ok = ok && broken.whole == static_cast<int32_t>(members) - 1 && broken.partial == 0 && broken.lost_ranges == 1 &&
         broken1.whole == broken.whole;
    ok = ok && vond::test::names_in(out[kDamaged]).size() == members - 1 &&
         same_files(out[kDamaged], out[kDamaged1], left);
    for (const std::string& n : vond::test::names_in(out[kDamaged])) {
        vond::test::FileBytes x, y;
        ok = ok && vond::test::try_read_file(out[kDamaged] + "/" + n, x) &&
             vond::test::try_read_file(out[kRecoverN] + "/" + n, y) && x == y;
    }
    if (!ok) {
        std::printf("%-14s a check failed\n", label.c_str());
        return false;
    }
    auto speed = [&](Who w) { return vond::bench::fixed(mib / t.median(w), 1); };
    const double r1 = t.median_ratio(kRecover1, kExtract1), d1 = t.median_ratio(kDamaged1, kRecover1);
    const double rn = t.median_ratio(kRecoverN, kExtractN), dn = t.median_ratio(kDamaged, kRecoverN);
    kTable.print_row({label, vond::bench::fixed(mib, 1), std::to_string(members), speed(kExtract1), speed(kRecover1),
                      speed(kDamaged1), speed(kExtractN), speed(kRecoverN), speed(kDamaged), vond::bench::times(r1),
                      vond::bench::times(d1), vond::bench::times(rn), vond::bench::times(dn)});
    if (rounds > 0 && (r1 > kRecoverTarget || rn > kRecoverTarget || d1 > kDamagedTarget || dn > kDamagedTarget))
        met = false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    return vond::bench::run_main(argc, argv, kMinRounds, [](const vond::bench::Options& o) {
        std::printf("recover_bench: corpus %s, %d rounds, medians; -jN: %d workers\n", o.corpus.c_str(), o.rounds,
                    vond::platform::usable_cores());
        std::printf("MiB/s of the library's size; ratios: median per-round ratio of the times, at -j1 then at -jN\n");
        const TempDir work("recover_bench");
        kTable.print_header();
        bool met = true;
        const bool small = row(work, "small (real)", o.corpus + "/" + vond::bench::kSmallTree, {"*"}, o.rounds, met);
        std::vector<std::string> big(std::begin(vond::bench::kCorpusFiles), std::end(vond::bench::kCorpusFiles));
        const bool large = row(work, "corpus files", o.corpus, big, o.rounds, met);
        if (o.rounds > 0)
            std::printf("targets: recovery within %.1fx of extraction, the damaged library within %.1fx: %s\n",
                        kRecoverTarget, kDamagedTarget, vond::bench::verdict(met));
        return small && large ? 0 : 1;
    });
}
