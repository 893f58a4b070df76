// A member inside a library against the same bytes as one compressed file,
// per member size from 1 KiB to 1 MiB.
//
// For each input (the generated text.bin, the real manpages.bin) and each
// size, members of that size are cut from the input one after another (as
// many as make about 16 MiB, from 8 to 2,000) and added to one library; each
// is also written as a compressed file of its own.  Each round times, in
// rotating order:
//   member   the library's test walk (lib_test, one worker): every member
//            read and expanded to nowhere, opening the library included;
//   file     vond::expand_file of every member's compressed file into the
//            null device, one after another;
//   engine   the engine inlined over memory (bench/mem_runs.h) on every
//            member's stream, into a buffer sized beforehand;
//   sized    the same, each run told its member's size, so that it decodes
//            in a buffer just larger than the member (as a run on its own
//            that knows the size does: recovery, the Python module).
// The table gives medians in MiB/s of expanded data and the medians of the
// per-round ratios file time / member time (target: at least 0.90, a member
// decodes within 10 % of the file's rate), engine time / member time, and
// engine time / sized time (a small buffer costs a byte no more than a large
// one: target 0.90 as well).
//
//   member_bench [CORPUS_DIR] [ROUNDS]    (or VOND_CORPUS / VOND_ROUNDS)
//
// ROUNDS defaults to 7 and is at least 5; 0 runs the checks only.  Checks
// first, per input and size: the test walk passes every member, every
// compressed file expands to its member's bytes and size, and so does the
// engine.  Exit status 1 when an input is missing or a check fails.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/mem_runs.h"
#include "include/vondapi.h"
#include "io/file_run.h"
#include "library/vond.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vond::bench::Bytes;
using vond::bench::Table;
using vond::bench::Timing;

constexpr int kMinRounds = 5;
constexpr double kTarget = 0.90;            // least member rate / file rate
constexpr std::size_t kBytesPerSize = 16 << 20;

const Table kTable({{"input", 13, true}, {"size", 8}, {"members", 7}, {"member", 8}, {"file", 8}, {"engine", 8},
                    {"sized", 8}, {"file/mem", 8}, {"eng/mem", 8}, {"target", 7, true}, {"eng/size", 8},
                    {"target", 7, true}});

std::string size_name(std::size_t n) {
    return n >= (1u << 20) ? std::to_string(n >> 20) + " MiB" : std::to_string(n >> 10) + " KiB";
}

struct Members {
    std::string dir;                        // src/ (the files), vz/ (compressed), lib.vl
    std::vector<Bytes> bytes;
    std::vector<Bytes> streams;             // each compressed file's code stream (signature left off)
    std::size_t total = 0;
};

std::string name_of(std::size_t i) {
    const std::string digits = std::to_string(i);
    std::string name = "m";
    name.append(4 - std::min<std::size_t>(digits.size(), 4), '0').append(digits).append(".txt");
    return name;
}

// The members of one size cut from `input`, written as files, as compressed
// files and as one library.
bool make_members(const Bytes& input, std::size_t size, const std::string& dir, Members& m) {
    m.dir = dir;
    const std::size_t count = std::clamp<std::size_t>(kBytesPerSize / size, 8, 2000);
    fs::create_directories(dir + "/src");
    fs::create_directories(dir + "/vz");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (i * size) % (input.size() - size);
        m.bytes.emplace_back(input.begin() + long(at), input.begin() + long(at + size));
        m.total += size;
        const std::string name = name_of(i);
        vond::test::write_file(dir + "/src/" + name, m.bytes.back());
        const std::string vz = dir + "/vz/" + name;
        if (vond::compress_file((dir + "/src/" + name).c_str(), vz.c_str()) <= 0) return false;
        const Bytes file = vond::test::read_file(vz);
        m.streams.emplace_back(file.begin() + VOND_SIG_LEN, file.end());
        names.push_back(name);
    }
    const int src = open((dir + "/src").c_str(), O_RDONLY | O_DIRECTORY);
    vond::LibOptions options;
    options.dir_fd = src;
    const bool added = vond::lib_add((dir + "/lib.vl").c_str(), names, options).result == 0;
    close(src);
    return added;
}

bool test_walk(const Members& m) {
    vond::LibOptions options;
    options.match = vond::Match::kDos;
    std::size_t tested = 0;
    options.report = [&tested](const vond::MemberReport& r) { tested += r.outcome == vond::Outcome::kTested; };
    return vond::lib_test((m.dir + "/lib.vl").c_str(), {"*"}, options).result == 0 && tested == m.bytes.size();
}

bool expand_files(const Members& m) {
    bool ok = true;
    for (std::size_t i = 0; i < m.bytes.size(); ++i)
        ok &= vond::expand_file((m.dir + "/vz/" + name_of(i)).c_str(), "/dev/null") ==
              static_cast<int32_t>(m.bytes[i].size());
    return ok;
}

bool expand_in_memory(const Members& m, Bytes& out, bool sized) {
    bool ok = true;
    for (std::size_t i = 0; i < m.bytes.size(); ++i)
        ok &= vond::bench::mem_expand(m.streams[i].data(), m.streams[i].size(), out,
                                      sized ? m.bytes[i].size() : 0) == m.bytes[i].size();
    return ok;
}

// The checks that the timed runs do not repeat: the bytes themselves.
bool check(const Members& m, Bytes& out) {
    bool ok = test_walk(m);
    for (std::size_t i = 0; i < m.bytes.size() && ok; ++i) {
        const std::string back = m.dir + "/back";
        ok = vond::expand_file((m.dir + "/vz/" + name_of(i)).c_str(), back.c_str()) ==
                 static_cast<int32_t>(m.bytes[i].size()) &&
             vond::test::read_file(back) == m.bytes[i];
        for (bool sized : {false, true})
            ok = ok &&
                 vond::bench::mem_expand(m.streams[i].data(), m.streams[i].size(), out,
                                         sized ? m.bytes[i].size() : 0) == m.bytes[i].size() &&
                 std::equal(m.bytes[i].begin(), m.bytes[i].end(), out.begin());
    }
    return ok;
}

int body(const vond::bench::Options& opt) {
    vond::test::TempDir scratch("vond.member_bench");
    const std::size_t sizes[] = {1 << 10, 4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20};
    bool all_ok = true;
    kTable.print_header();
    for (const char* name : {"text.bin", vond::bench::kRealText}) {
        Bytes input;
        if (!vond::bench::read_input(opt.corpus, name, input)) return 1;
        for (std::size_t size : sizes) {
            Members m;
            const std::string dir = scratch.path() + "/" + name + "." + std::to_string(size);
            Bytes out(size + 64);
            if (!make_members(input, size, dir, m) || !check(m, out)) {
                std::printf("%s, members of %s: checks NO\n", name, size_name(size).c_str());
                all_ok = false;
                continue;
            }
            if (opt.rounds == 0) continue;
            const vond::bench::Group group = {{"member", [&] { return test_walk(m); }},
                                              {"file", [&] { return expand_files(m); }},
                                              {"engine", [&] { return expand_in_memory(m, out, false); }},
                                              {"sized", [&] { return expand_in_memory(m, out, true); }}};
            bool ok = true;
            const Timing t = vond::bench::run_rounds(group, opt.rounds, ok);
            all_ok &= ok;
            const double vs_file = t.median_ratio(1, 0);
            const double sized = t.median_ratio(2, 3);
            kTable.print_row({name, size_name(size), std::to_string(m.bytes.size()),
                              vond::bench::fixed(vond::bench::mib_per_s(double(m.total), t.median(0)), 0),
                              vond::bench::fixed(vond::bench::mib_per_s(double(m.total), t.median(1)), 0),
                              vond::bench::fixed(vond::bench::mib_per_s(double(m.total), t.median(2)), 0),
                              vond::bench::fixed(vond::bench::mib_per_s(double(m.total), t.median(3)), 0),
                              vond::bench::times(vs_file), vond::bench::times(t.median_ratio(2, 0)),
                              ok ? vond::bench::verdict(vs_file >= kTarget) : "FAILED", vond::bench::times(sized),
                              ok ? vond::bench::verdict(sized >= kTarget) : "FAILED"});
            fs::remove_all(dir);
        }
    }
    return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return vond::bench::run_main(argc, argv, kMinRounds, body); }
