// The benchmarks' harness: see harness.h.
#include "bench/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tests/support/test_files.h"

// Handed to posix_spawn, so that commands inherit this process's environment.
extern char** environ;

namespace vond::bench {

namespace {

// The signal that arrived, 0 before; written by the handler only.
volatile std::sig_atomic_t g_signal = 0;

// Thrown by check_interrupted and caught in guarded. It is no std::exception, so a handler for
// those does not swallow it.
struct Interrupted {};

void on_signal(int sig) { g_signal = sig; }

}  // namespace

// The command line wins over the environment, and that over the defaults. With a minimum of 5, 3
// and -2 both become 5 while 0 stays; atoi also gives 0 for text that is no number.
Options parse_options(int argc, char** argv, int min_rounds) {
    const char* env_dir = std::getenv("VOND_CORPUS");
    const char* env_rounds = std::getenv("VOND_ROUNDS");
    Options o{argc > 1 ? argv[1] : env_dir ? env_dir : "corpus",
              argc > 2 ? std::atoi(argv[2]) : env_rounds ? std::atoi(env_rounds) : 7};
    if (o.rounds != 0 && o.rounds < min_rounds) {
        std::printf("rounds raised to %d: fewer give no stable median\n", min_rounds);
        o.rounds = min_rounds;
    }
#ifndef NDEBUG
    std::printf("warning: assertions on; figures of a non-Release build say little\n");
#endif
    return o;
}

// Throws instead of exiting, so the stack unwinds and the destructors of the body's objects run.
void check_interrupted() {
    if (g_signal) throw Interrupted{};
}

int guarded(const std::function<int()>& body) {
    // SA_RESETHAND: a second signal finds the default action and ends the
    // process at once.  SA_RESTART: the run in progress goes on undisturbed.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // Stays 1 when the body ends in an exception.
    int status = 1;
    try {
        status = body();
    } catch (const Interrupted&) {
        const int sig = g_signal;
        std::printf("\ninterrupted by signal %d; scratch files removed\n", sig);
        // Death by a signal does not flush stdio, so this comes before the raise.
        std::fflush(stdout);
        std::signal(sig, SIG_DFL);
        // Raised again with the default action, so the parent sees a death by that signal. The
        // return below matters only if the process survives it, for instance with the signal
        // blocked.
        std::raise(sig);
        return 128 + sig;
    } catch (const std::exception& e) {
        std::printf("\nerror: %s\n", e.what());
    }
    std::fflush(stdout);
    return status;
}

int run_main(int argc, char** argv, int min_rounds, const std::function<int(const Options&)>& body) {
    const Options options = parse_options(argc, argv, min_rounds);
    return guarded([&] { return body(options); });
}

// Takes a copy, since it sorts. An even count averages the middle two: 1, 2, 3, 10 gives 2.5. No
// values give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// `ok` is only ever lowered, so one flag can gather the outcome of many runs. A failed run still
// returns its time.
double timed(const std::function<bool()>& op, bool& ok) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool good = op();
    const auto t1 = std::chrono::steady_clock::now();
    if (!good) ok = false;
    return std::chrono::duration<double>(t1 - t0).count();
}

double Timing::median(std::size_t who) const { return bench::median(seconds(who)); }

// The median of the per-round ratios, not the ratio of the medians. Times 1, 4, 3 over 1, 2, 4
// give 1, 2, 0.75 and so 1, where the medians would give 3 / 2.
double Timing::median_ratio(std::size_t num, std::size_t den) const {
    return median_of([num, den](const std::vector<double>& t) { return t[num] / t[den]; });
}

double Timing::median_of(const std::function<double(const std::vector<double>&)>& figure) const {
    std::vector<double> figures, round(seconds_.size());
    for (std::size_t r = 0; r < rounds(); ++r) {
        // Times are stored by contender and then round; this gathers one round across contenders.
        // at() throws if a contender lacks that round.
        for (std::size_t who = 0; who < seconds_.size(); ++who) round[who] = seconds_[who].at(r);
        figures.push_back(figure(round));
    }
    return bench::median(figures);
}

// Returns one Timing per group, in the order of `groups`, even for 0 rounds. Failures clear `ok`
// but do not stop the rounds.
std::vector<Timing> run_rounds(const std::vector<Group>& groups, int rounds, bool& ok) {
    std::vector<Timing> timings;
    for (const Group& g : groups) timings.emplace_back(g.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t gi = 0; gi < groups.size(); ++gi) {
            const Group& g = groups[gi];
            std::vector<double> t(g.size());
            for (std::size_t k = 0; k < g.size(); ++k) {
                // The starting contender moves on each round, so none always runs first: three
                // contenders go 0 1 2, then 1 2 0, then 2 0 1.
                const std::size_t who = (static_cast<std::size_t>(r) + k) % g.size();
                check_interrupted();
                if (g[who].prepare && !g[who].prepare()) ok = false;
                // A signal does not break off a run or a preparation, so it is looked for before
                // both.
                check_interrupted();
                t[who] = timed(g[who].run, ok);
            }
            // Added only once the whole group has run, so the contenders keep equal numbers of
            // rounds.
            for (std::size_t who = 0; who < g.size(); ++who) timings[gi].add(who, t[who]);
        }
    }
    return timings;
}

Timing run_rounds(const Group& group, int rounds, bool& ok) {
    return std::move(run_rounds(std::vector<Group>{group}, rounds, ok).front());
}

void Table::print_header() const {
    std::vector<std::string> heads;
    for (const Column& c : columns_) heads.push_back(c.head);
    std::printf("\n");
    print_row(heads);
}

void Table::print_row(const std::vector<std::string>& cells) const {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Cells beyond the last column are printed unpadded. A cell wider than its column is not
        // cut; it pushes the rest of the row to the right.
        const Column c = i < columns_.size() ? columns_[i] : Column{"", 0, true};
        const std::size_t w = static_cast<std::size_t>(std::max(c.width, 0));
        const std::string pad(cells[i].size() < w ? w - cells[i].size() : 0, ' ');
        if (i) line += ' ';
        line += c.left ? cells[i] + pad : pad + cells[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string times(double ratio) { return fixed(ratio, 2) + "x"; }

std::string percent(double share) { return fixed(100 * share, 1) + "%"; }

bool read_input(const std::string& dir, const std::string& name, Bytes& data) {
    const std::string path = dir + "/" + name;
    // An empty file counts as missing, since callers divide by the size.
    if (vond::test::try_read_file(path, data) && !data.empty()) return true;
    std::printf("%-15s missing or empty: %s\n", name.c_str(), path.c_str());
    return false;
}

// True only if the command started, exited by itself and returned 0. Its output goes to `text` if
// given, else to command.out, else to /dev/null. argv[0] must be a path, as posix_spawn does not
// search PATH.
bool run_command(const Command& command, std::string* text) {
    if (command.argv.empty()) return false;
    std::vector<char*> argv;
    for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return false;
    int pipe_fd[2] = {-1, -1};
    bool ok = true;
    if (text) {
        // Both pipe ends close on exec in the child; the copy that dup2 puts on its stdout stays
        // open.
        ok = ::pipe2(pipe_fd, O_CLOEXEC) == 0 &&
             posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], STDOUT_FILENO) == 0;
    } else {
        const char* out = command.out.empty() ? "/dev/null" : command.out.c_str();
        ok = posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0;
    }
    if (ok && command.quiet)
        ok = posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    // File actions run in the order added, so a relative command.out is opened before the change
    // of directory.
    if (ok && !command.cwd.empty()) ok = posix_spawn_file_actions_addchdir_np(&fa, command.cwd.c_str()) == 0;
    pid_t pid = -1;
    if (ok) ok = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed first, or the read loop would never see the end of the
    // output. Reading comes before waitpid, because a child facing a full pipe could not exit.
    if (pipe_fd[1] >= 0) {
        ::close(pipe_fd[1]);
        char buf[512];
        for (ssize_t k; ok && (k = ::read(pipe_fd[0], buf, sizeof buf)) != 0;) {
            if (k > 0) text->append(buf, static_cast<std::size_t>(k));
            else if (errno != EINTR) break;
        }
        ::close(pipe_fd[0]);
    }
    if (!ok) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Tries the PATH entries in order and returns the first hit, or an empty string. "/a::/b" gives
// /a/name, ./name, /b/name.
std::string find_program(const std::string& name) {
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/bin:/bin";
    for (std::size_t from = 0;;) {
        const std::size_t to = path.find(':', from);
        const std::size_t len = (to == std::string::npos ? path.size() : to) - from;
        // An empty entry is the current directory.
        const std::string cand = len ? path.substr(from, len) + "/" + name : "./" + name;
        if (::access(cand.c_str(), X_OK) == 0) return cand;
        if (to == std::string::npos) return "";
        from = to + 1;
    }
}

}  // namespace vond::bench
