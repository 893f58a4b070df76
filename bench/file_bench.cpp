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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/comp_run.h"
#include "engine/decomp_run.h"
#include "include/vondapi.h"
#include "io/lzfile.h"

extern char** environ;

namespace {

using vond::bench::Bytes;

constexpr int kMinRounds = 5;
constexpr int16_t kMinCodeSize = 8;     // what the file functions use
constexpr double kMemTarget = 0.85;     // least file speed / in-memory speed
constexpr double kPeerTarget = 1.0;     // file speed / compress -b12 speed must exceed this

using MemSink = vond::test::LeanMemSink;
using MemSource = vond::test::LeanMemSource;
using vond::bench::median;
using vond::bench::read_file;
using vond::bench::timed;

bool mem_compress(const Bytes& in, Bytes& out, std::size_t& n) {
    MemSource src{in.data(), in.data() + in.size()};
    MemSink sink{out.data(), out.data(), out.data() + out.size()};
    const int16_t st = vond::lz_compress(kMinCodeSize, src, sink, vond::heap_memory());
    n = sink.size();
    return st == vond::kLzOk;
}

bool mem_expand(const uint8_t* in, std::size_t in_size, Bytes& out, std::size_t& n) {
    MemSource src{in, in + in_size};
    MemSink sink{out.data(), out.data(), out.data() + out.size()};
    const int16_t st = vond::lz_decompress(src, sink, vond::heap_memory());
    n = sink.size();
    return st == vond::kLzOk;
}

// -1 when the file can't be asked.
long long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The private directory of the temporary files.  The names are fixed and
// few, so removal at exit (and on a signal, which can only call unlink and
// rmdir) needs no directory walk.
class TempDir {
public:
    static constexpr const char* kNames[] = {"x.vnd", "x.out", "x.Z", "x.Zout"};
    static constexpr int kCount = 4;

    bool make() {
        const char* env = std::getenv("TMPDIR");
        std::string templ = std::string(env && *env ? env : "/tmp") + "/file_bench.XXXXXX";
        if (templ.size() >= sizeof dir_) return false;
        std::memcpy(dir_, templ.c_str(), templ.size() + 1);
        if (!::mkdtemp(dir_)) {
            dir_[0] = 0;
            return false;
        }
        for (int i = 0; i < kCount; ++i)
            std::snprintf(paths_[i], sizeof paths_[i], "%s/%s", dir_, kNames[i]);
        return true;
    }
    const char* dir() const { return dir_; }
    const char* path(int i) const { return paths_[i]; }

    // Async-signal-safe: unlink and rmdir only.
    void remove() const {
        if (!dir_[0]) return;
        for (int i = 0; i < kCount; ++i) ::unlink(paths_[i]);
        ::rmdir(dir_);
    }

private:
    char dir_[4096] = {};
    char paths_[kCount][4096 + 16] = {};
};

TempDir g_tmp;

enum FileIndex { kVnd = 0, kOut = 1, kZ = 2, kZOut = 3 };

void remove_on_signal(int sig) {
    g_tmp.remove();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The first executable `compress` on PATH, or "".
std::string find_compress() {
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/bin:/bin";
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = path.find(':', from);
        const std::size_t len = (to == std::string::npos ? path.size() : to) - from;
        // An empty entry is the current directory.
        const std::string cand = len ? path.substr(from, len) + "/compress" : std::string("./compress");
        if (::access(cand.c_str(), X_OK) == 0) return cand;
        if (to == std::string::npos) return "";
        from = to + 1;
    }
}

// Runs `prog argv...` with stdout going to `out` (created or emptied) or, if
// out is null, to a pipe whose text lands in `text`.  No shell is involved:
// paths go to the program as they are.  True when it exited with status 0.
bool run_command(const std::string& prog, std::vector<const char*> args, const char* out,
                 std::string* text = nullptr) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return false;
    int pipe_fd[2] = {-1, -1};
    bool ok = true;
    if (out) {
        ok = posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC,
                                              0644) == 0;
    } else {
        ok = ::pipe(pipe_fd) == 0 &&
             posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], STDOUT_FILENO) == 0 &&
             posix_spawn_file_actions_addclose(&fa, pipe_fd[0]) == 0;
    }
    pid_t pid = -1;
    if (ok) ok = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!out && pipe_fd[1] >= 0) {
        ::close(pipe_fd[1]);
        char buf[512];
        ssize_t k;
        while (ok && (k = ::read(pipe_fd[0], buf, sizeof buf)) > 0)
            if (text) text->append(buf, static_cast<std::size_t>(k));
        ::close(pipe_fd[0]);
    }
    if (!ok) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr const char* kInputs[] = {"text.bin",  "exe.bin",      "random.bin",
                                   "zeros.bin", "img_flat.bin", "img_dither.bin"};

// The three contestants of each direction, in the order of the table.
enum Who { kFile = 0, kMem = 1, kPeer = 2 };

struct Result {
    const char* name = nullptr;
    std::size_t size = 0;
    long long ours = 0;         // compressed file, signature included
    long long peer = 0;         // the .Z file
    // Medians: seconds per run, and the per-round ratios of file speed to
    // in-memory speed and to compress's speed.
    double compress[3] = {}, expand[3] = {};
    double c_mem = 0, c_peer = 0, e_mem = 0, e_peer = 0;
};

// Checks one input and times it.  False when a check or a timed run failed.
bool bench_input(const std::string& dir, const char* name, const std::string& compress, int rounds,
                 Result& r) {
    const std::string path = dir + "/" + name;
    Bytes in;
    if (!read_file(path, in) || in.empty()) {
        std::printf("%-15s missing or empty: %s\n", name, path.c_str());
        return false;
    }
    const std::size_t n = in.size();
    r.name = name;
    r.size = n;
    const char* vnd = g_tmp.path(kVnd);
    const char* out = g_tmp.path(kOut);
    const char* z = g_tmp.path(kZ);
    const char* zout = g_tmp.path(kZOut);

    // Every buffer is sized and touched here: 12-bit codes of single bytes
    // plus count bytes stay below 2n.
    Bytes comp(2 * n + 4096), expd(n);
    bool ok = true;

    // Compress: the file must be the signature and then exactly the stream
    // the engine writes in memory, and the result its length.
    std::size_t ns = 0;
    const bool mem_ok = mem_compress(in, comp, ns);
    const int32_t cf = vond::compress_file(path.c_str(), vnd);
    Bytes file;
    const bool file_read = read_file(vnd, file);
    const long long vnd_size = file_size(vnd);
    const bool size_ok = mem_ok && cf >= 0 && cf == vnd_size &&
                         static_cast<std::size_t>(cf) == VOND_SIG_LEN + ns;
    const bool stream_ok = mem_ok && file_read && file.size() == VOND_SIG_LEN + ns &&
                           std::memcmp(file.data(), VOND_SIG, VOND_SIG_LEN) == 0 &&
                           std::memcmp(file.data() + VOND_SIG_LEN, comp.data(), ns) == 0;
    r.ours = vnd_size;

    // Expand: the file back to the input, the result its length; the
    // in-memory run too, since it is timed against the file.
    const int32_t ef = vond::expand_file(vnd, out);
    Bytes back;
    const bool expand_ok = ef >= 0 && static_cast<std::size_t>(ef) == n && read_file(out, back) &&
                           back == in;
    std::size_t m = 0;
    const bool mem_back = mem_ok && mem_expand(comp.data(), ns, expd, m) && m == n && expd == in;

    // compress's own round trip.
    const bool zc = run_command(compress, {"-b12", "-c", path.c_str()}, z);
    r.peer = file_size(z);
    back.clear();
    const bool peer_ok = zc && run_command(compress, {"-d", "-c", z}, zout) && read_file(zout, back) &&
                         back == in;

    auto yn = [](bool b) { return b ? "yes" : "NO"; };
    std::printf("%-15s %9zu %9lld %6.2f%% %9lld %6.2f%%  %-7s %-8s %-7s %-8s %s\n", name, n, r.ours,
                100.0 * double(r.ours) / double(n), r.peer, 100.0 * double(r.peer) / double(n),
                yn(size_ok), yn(stream_ok), yn(expand_ok), yn(mem_back), yn(peer_ok));
    if (!size_ok)
        std::printf("    CompressFile %d, file %lld bytes, in-memory stream %zu (+%d)\n", cf, vnd_size,
                    ns, VOND_SIG_LEN);
    if (!expand_ok) std::printf("    ExpandFile %d for %zu bytes\n", ef, n);
    std::fflush(stdout);
    if (!size_ok || !stream_ok || !expand_ok || !mem_back || !peer_ok) return false;
    file = Bytes();
    back = Bytes();

    // Timing.  Each round runs all three in a direction, and the first of
    // them moves on by one every round, so none always follows another.
    // Every output file is unlinked before its run, outside the timing, so
    // each run writes a fresh file the same way for all.
    const std::size_t cf_want = static_cast<std::size_t>(cf);
    std::vector<double> tc[3], te[3], rc_mem, rc_peer, re_mem, re_peer;
    auto comp_run = [&](int who) -> double {
        switch (who) {
            case kFile:
                ::unlink(vnd);
                return timed([&] { return vond::compress_file(path.c_str(), vnd) == int32_t(cf_want); },
                             ok);
            case kMem:
                return timed([&] { std::size_t k = 0; return mem_compress(in, comp, k) && k == ns; }, ok);
            default:
                ::unlink(z);
                return timed([&] { return run_command(compress, {"-b12", "-c", path.c_str()}, z); }, ok);
        }
    };
    auto exp_run = [&](int who) -> double {
        switch (who) {
            case kFile:
                ::unlink(out);
                return timed([&] { return vond::expand_file(vnd, out) == int32_t(n); }, ok);
            case kMem:
                return timed([&] { std::size_t k = 0; return mem_expand(comp.data(), ns, expd, k) && k == n; },
                             ok);
            default:
                ::unlink(zout);
                return timed([&] { return run_command(compress, {"-d", "-c", z}, zout); }, ok);
        }
    };
    for (int round = 0; round < rounds; ++round) {
        double c[3], e[3];
        for (int k = 0; k < 3; ++k) {
            const int who = (round + k) % 3;
            c[who] = comp_run(who);
        }
        for (int k = 0; k < 3; ++k) {
            const int who = (round + k) % 3;
            e[who] = exp_run(who);
        }
        for (int i = 0; i < 3; ++i) {
            tc[i].push_back(c[i]);
            te[i].push_back(e[i]);
        }
        rc_mem.push_back(c[kMem] / c[kFile]);
        rc_peer.push_back(c[kPeer] / c[kFile]);
        re_mem.push_back(e[kMem] / e[kFile]);
        re_peer.push_back(e[kPeer] / e[kFile]);
    }
    if (rounds > 0) {
        for (int i = 0; i < 3; ++i) {
            r.compress[i] = median(tc[i]);
            r.expand[i] = median(te[i]);
        }
        r.c_mem = median(rc_mem);
        r.c_peer = median(rc_peer);
        r.e_mem = median(re_mem);
        r.e_peer = median(re_peer);

        // The last timed outputs must still be the checked ones.
        Bytes f, o, zo;
        const bool same = read_file(vnd, f) && f.size() == VOND_SIG_LEN + ns &&
                          std::memcmp(f.data() + VOND_SIG_LEN, comp.data(), ns) == 0 &&
                          read_file(out, o) && o == in && expd == in && read_file(zout, zo) && zo == in &&
                          file_size(z) == r.peer;
        if (!same) {
            std::printf("%-15s outputs of the timed runs differ from the checked ones\n", name);
            ok = false;
        }
    }
    if (!ok) std::printf("%-15s a timed run failed or gave another result\n", name);
    return ok;
}

void print_table(const char* title, const std::vector<Result>& results, bool compress) {
    std::printf("\n%-15s %9s %9s %9s  %8s %6s %-6s  %8s %6s %s\n", title, "file", "in-mem", "compress",
                "file/mem", "target", "", "file/.Z", "target", "");
    for (const Result& r : results) {
        const double* t = compress ? r.compress : r.expand;
        const double mib = double(r.size) / double(1 << 20);
        const double vs_mem = compress ? r.c_mem : r.e_mem;
        const double vs_peer = compress ? r.c_peer : r.e_peer;
        std::printf("%-15s %9.1f %9.1f %9.1f  %7.1f%% %5.0f%% %-6s  %7.2fx %5.1fx %s\n", r.name,
                    mib / t[kFile], mib / t[kMem], mib / t[kPeer], 100.0 * vs_mem, 100.0 * kMemTarget,
                    vs_mem >= kMemTarget ? "met" : "MISSED", vs_peer, kPeerTarget,
                    vs_peer > kPeerTarget ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const vond::bench::Options options = vond::bench::parse_options(argc, argv, kMinRounds);
    const std::string& dir = options.corpus;
    const int rounds = options.rounds;
    const std::string compress = find_compress();
    if (compress.empty()) {
        std::printf("compress not found on PATH (Debian: apt-get install ncompress)\n");
        return 1;
    }
    std::string version;
    run_command(compress, {"-V"}, nullptr, &version);
    version = version.substr(0, version.find('\n'));
    if (const std::size_t colon = version.find(": "); colon != std::string::npos)
        version = version.substr(colon + 2);            // "Compress version: (N)compress 4.2.4.6"
    if (!g_tmp.make()) {
        std::printf("can't make a temporary directory under %s\n",
                    std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        return 1;
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, remove_on_signal);

    std::printf("file_bench: corpus %s, %d rounds each, medians; MiB/s of uncompressed data "
                "(MiB = 2^20 bytes)\n", dir.c_str(), rounds);
    std::printf("temporary files in %s (written to the page cache, not waited for on the disk)\n",
                g_tmp.dir());
    std::printf("peer: %s (%s), -b12, the whole command timed, process start included\n\n",
                compress.c_str(), version.empty() ? "version unknown" : version.c_str());
    std::printf("%-15s %9s %9s %7s %9s %7s  %-7s %-8s %-7s %-8s %s\n", "input", "bytes", "ours",
                "size", ".Z", "size", "size==", "stream==", "expand", "in-mem", ".Z trip");

    bool all_ok = true;
    std::vector<Result> results;
    for (const char* name : kInputs) {
        Result r;
        const bool ok = bench_input(dir, name, compress, rounds, r);
        all_ok = all_ok && ok;
        if (ok && r.name) results.push_back(r);
    }

    if (rounds > 0 && !results.empty()) {
        print_table("compress", results, true);
        print_table("expand", results, false);
        std::printf("\nratios: medians of the per-round ratios of speed, file / in-memory and "
                    "file / compress -b12, same run\n");
    }
    g_tmp.remove();
    return all_ok ? 0 : 1;
}
