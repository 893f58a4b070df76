// The benchmarks' harness, the one home of what every benchmark does the same
// way: the command line, the rounds (the order of the contenders rotated from
// round to round), the statistics (medians of the times and of the per-round
// ratios), the tables, and whole commands started without a shell.  What a
// benchmark measures and what it checks stay in the benchmark.
//
// The machine is shared and noisy: every contender runs once in every round,
// in the same process, so that a busy spell slows all of them alike, and the
// ratios are taken within a round before their median is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vond::bench {

using Bytes = std::vector<uint8_t>;

inline constexpr double kMiB = 1 << 20;

// ----------------------------------------------------------- command line --

struct Options {
    std::string corpus;     // the directory bench/make_corpus.sh filled
    int rounds;             // 0: checks only
};

// PROGRAM [CORPUS_DIR] [ROUNDS], or VOND_CORPUS / VOND_ROUNDS; ROUNDS
// defaults to 7 and is raised to min_rounds unless it is 0.
Options parse_options(int argc, char** argv, int min_rounds);

// Runs a benchmark's body and returns its exit status.  SIGINT, SIGTERM and
// SIGHUP end the body at the harness's next run or prepare step by an
// exception, so that its destructors remove its scratch directories; then the
// signal is raised again (a second signal ends the process at once).  An
// exception from the body (a helper of tests/support/test_files.h that
// failed) is printed and gives exit status 1.  The library installs no
// handler of its own (only the tool calls install_interrupt_cleanup()), so
// these signals stay the harness's.
int guarded(const std::function<int()>& body);

// A benchmark's main: parse_options, then `body` guarded.
int run_main(int argc, char** argv, int min_rounds, const std::function<int(const Options&)>& body);

// Throws when a signal arrived: for a benchmark's own long loops.
void check_interrupted();

// ----------------------------------------------------------------- rounds --

// One thing that is timed.  `run` is timed, `prepare` (when set) runs just
// before it, untimed (removing the output of the last run, writing the
// files the run reads).  A false from either marks the rounds failed.
struct Contender {
    std::string name;
    std::function<bool()> run;
    std::function<bool()> prepare = nullptr;
};

// Contenders that are compared with each other: one rotation per round.
using Group = std::vector<Contender>;

// The seconds of every contender of a group in every round.
class Timing {
public:
    explicit Timing(std::size_t contenders = 0) : seconds_(contenders) {}
    void add(std::size_t who, double seconds) { seconds_.at(who).push_back(seconds); }

    std::size_t rounds() const { return seconds_.empty() ? 0 : seconds_[0].size(); }
    const std::vector<double>& seconds(std::size_t who) const { return seconds_.at(who); }
    // The median of one contender's times.
    double median(std::size_t who) const;
    // The median of the per-round ratios time[num] / time[den]: above 1 when
    // `den` is the faster.
    double median_ratio(std::size_t num, std::size_t den) const;
    // The median of any figure of a round's times (indexed by contender).
    double median_of(const std::function<double(const std::vector<double>&)>& figure) const;

private:
    std::vector<std::vector<double>> seconds_;     // [contender][round]
};

// Runs `rounds` rounds.  Each round runs the groups one after the other, and
// in each group every contender once: in round r, the k-th to run is
// contender (r + k) mod n, so the one that runs first moves on by one every
// round and none always follows another.  A failed prepare or run sets `ok`
// to false and its time is kept.  One Timing per group.
std::vector<Timing> run_rounds(const std::vector<Group>& groups, int rounds, bool& ok);
Timing run_rounds(const Group& group, int rounds, bool& ok);

// Runs `op` once and returns its time in seconds; a false from op sets ok false.
double timed(const std::function<bool()>& op, bool& ok);

double median(std::vector<double> v);
inline double mib_per_s(double bytes, double seconds) { return bytes / kMiB / seconds; }

// ----------------------------------------------------------------- tables --

struct Column {
    std::string head;
    int width;
    bool left = false;      // names and verdicts; figures are aligned right
};

// Rows printed as they come, so a long run shows its progress; columns are
// one space apart and a cell wider than its column pushes the rest along.
class Table {
public:
    explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
    void print_header() const;      // after an empty line
    void print_row(const std::vector<std::string>& cells) const;

private:
    std::vector<Column> columns_;
};

std::string fixed(double v, int decimals);             // "12.3"
std::string times(double ratio);                       // "1.23x"
std::string percent(double share);                     // "85.0%" for 0.85
inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }
inline const char* yes_no(bool b) { return b ? "yes" : "NO"; }

// ----------------------------------------------------------------- corpus --

// What bench/make_corpus.sh writes: the six generated inputs, then the real
// text; every benchmark reports both kinds.
inline constexpr const char* kCorpusFiles[] = {"text.bin",     "exe.bin",        "random.bin",  "zeros.bin",
                                               "img_flat.bin", "img_dither.bin", "manpages.bin"};
inline constexpr const char* kRealText = "manpages.bin";
inline constexpr const char* kSmallTree = "small";      // 5,000 files of 100 to 2,000 bytes of the real text

// The corpus file `name` of `dir` into `data`; false, and a line saying so,
// when it is missing or empty.
bool read_input(const std::string& dir, const std::string& name, Bytes& data);

// --------------------------------------------------------- whole commands --

// A program run without a shell: argv[0] is the path of the program.
struct Command {
    std::vector<std::string> argv;
    std::string cwd = {};           // "" the current directory
    std::string out = {};           // standard output: this file (created or emptied), "" /dev/null
    bool quiet = false;             // standard error to /dev/null
};

// Runs it and waits.  With `text`, standard output is read into it through a
// pipe instead.  True when it exited with status 0.
bool run_command(const Command& command, std::string* text = nullptr);

// The first executable `name` on PATH, or "".
std::string find_program(const std::string& name);

}  // namespace vond::bench
