// Whole or nothing, for every way a command can end and every command that
// writes: ended by SIGINT, SIGTERM or SIGHUP while its output is being
// written, by a broken pipe on its output streams, by SIGKILL at random
// moments, or running out of room (a file size limit; a full disk where a
// small one can be mounted), of memory or of descriptors, or by a system
// call that fails (or raises a signal) at a chosen use, each of extract
// (one worker and eight, into a fresh name and over a file), add (to a
// library and to a new one), delete, recover (into a folder and into a new
// library), compress, expand and the Python module's extractall leaves
// only what was there before or what the command makes when nothing stops
// it: every file under its name whole, no temporary file, each library as
// it was or the whole new one, and no new library from a command that
// failed.  Each case runs in a child of its own, with unnamed temporary
// files and with named ones.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "tests/cli/cli_test.h"
#include "tests/support/small_disk.h"

namespace vond::test {
namespace {

using Tree = std::map<std::string, std::string>;

// Every file under `root` with its bytes (a directory as "name/"), so that
// "as it was" can be compared whole.
Tree snapshot(const std::string& root) {
    Tree files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory()) {
            files[rel + "/"] = "";
        } else {
            const FileBytes b = read_file(e.path().string());
            files[rel] = std::string(b.begin(), b.end());
        }
    }
    return files;
}

// The names whose bytes differ between two trees, or that only one has: a
// message short enough to print, where the trees hold megabytes.
std::string differences(const Tree& a, const Tree& b) {
    std::string names;
    for (const auto& [name, bytes] : a)
        if (const auto it = b.find(name); it == b.end() || it->second != bytes) names.append(name).append(" ");
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) names.append(name).append(" ");
    return names;
}

// Puts the tree back as the snapshot had it, so that a case that failed
// does not spoil the next.  A file that holds what it held is left alone:
// its time goes into the members added from it.
void restore(const std::string& root, const Tree& files) {
    const Tree now = snapshot(root);
    for (const auto& [name, bytes] : now)
        if (!files.count(name)) std::filesystem::remove_all(root + "/" + name);
    for (const auto& [name, bytes] : files) {
        if (name.ends_with("/")) std::filesystem::create_directories(root + "/" + name);
        else if (const auto it = now.find(name); it == now.end() || it->second != bytes)
            write_file(root + "/" + name, FileBytes(bytes.begin(), bytes.end()));
    }
}

// True once the process holds open a file under `dir` that has bytes in it
// (the library it reads aside).
bool writing_under(pid_t pid, const std::string& dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        const std::string link = fds + "/" + e->d_name;
        char target[4096];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        struct stat st {};
        if (std::string_view(target).starts_with(dir + "/") && stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size > 0 && std::string_view(target).find(".vl") == std::string_view::npos) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

enum class Way {
    kNone,          // the run nothing stops
    kInterrupt,     // `sig` once the output has bytes
    kBrokenPipe,    // standard output and error a pipe nobody reads, with -v
    kKill,          // SIGKILL after a random delay, or once the output has bytes
    kFileSize,      // RLIMIT_FSIZE of 1 MiB, SIGXFSZ ignored: writes fail (EFBIG)
    kNoSpace,       // the output's folder a 1 MiB tmpfs (root only)
    kMemory,        // RLIMIT_AS of 60 MB
    kDescriptors,   // RLIMIT_NOFILE of 12
    kFault,         // one system call fails, or raises a signal, at its Nth use (VOND_FAULT)
};

// Starts the command as a child set up for the way it is to end.
pid_t start(const Spawn& s, Way way) {
    std::vector<char*> argv;
    for (const std::string& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int broken[2] = {-1, -1};
    if (way == Way::kBrokenPipe && pipe2(broken, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        if (broken[0] >= 0) close(broken[0]), close(broken[1]);
        return pid;
    }
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || chdir(s.cwd.c_str()) != 0) _exit(127);
    if (way == Way::kBrokenPipe) {
        close(broken[0]);       // nobody reads: the first write breaks it
        if (dup2(broken[1], 1) < 0 || dup2(broken[1], 2) < 0) _exit(127);
    } else if (dup2(null, 1) < 0 || dup2(null, 2) < 0) {
        _exit(127);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct rlimit lim {};
    switch (way) {
        case Way::kFileSize:
            signal(SIGXFSZ, SIG_IGN);
            lim = {1 << 20, 1 << 20};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
            break;
        case Way::kMemory:
            lim = {60000 << 10, 60000 << 10};
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
            break;
        case Way::kDescriptors:
            if (getrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
            lim.rlim_cur = 12;
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
            break;
        default: break;
    }
    for (const std::string& name : s.unset_env) unsetenv(name.c_str());
    for (const std::string& kv : s.set_env) putenv(const_cast<char*>(kv.c_str()));
    execvp(argv[0], argv.data());
    _exit(127);
}

// One command that writes.
struct Op {
    const char* what;
    std::vector<std::string> args;      // the tool's, or the Python module's when `python`
    const char* writes_in;              // the folder its output goes to ("" the top)
    const char* in_the_way = nullptr;   // a file at the output's name beforehand
    const char* new_library = nullptr;  // a library it makes, which a failure must not leave
    bool python = false;
};

class WholeOrNothingTest : public CliTest {
protected:
    void SetUp() override {
        // Enough to take a while, made once per test; noise, so that the
        // compressed output is as large and starts as soon; small members
        // beside it for the workers to take in batches.
        put("big.txt", noise_of(8 << 20));
        std::vector<std::string> add = {"add", "lib.vl", "big.txt"};
        for (int i = 0; i < 40; ++i) {
            std::string name = "s";
            name.append(std::to_string(i)).append(".txt");
            std::string text = "small member ";
            text.append(std::to_string(i)).append(static_cast<std::size_t>(i) * 300, 'x');
            put(name, text);
            add.push_back(name);
        }
        ASSERT_EQ(run(add).code, 0);
        ASSERT_EQ(run({"compress", "big.txt"}).code, 0);
        ASSERT_EQ(mkdir(at("out").c_str(), 0700), 0);
        put("old.txt", "an older file");
        ASSERT_EQ(run({"add", "small.vl", "old.txt"}).code, 0);
    }

    // `fault` is VOND_FAULT's value for Way::kFault.
    Spawn spawn_of(const Op& op, Way way, bool named, const std::string& fault) const {
        std::vector<std::string> env;
        if (named) env.push_back("VOND_NAMED_TEMPORARIES=1");
        if (way == Way::kFault) env.push_back("VOND_FAULT=" + fault);
        if (!op.python) {
            std::vector<std::string> args = op.args;
            if (way == Way::kBrokenPipe) args.insert(args.begin(), "-v");
            return vond_spawn(dir.path(), args, env);
        }
        Spawn s;
        s.argv = {"python3", "-c",
                  "import sys, vondapi\nwith vondapi.Library(sys.argv[1]) as lib: lib.extractall(sys.argv[2])"};
        s.argv.insert(s.argv.end(), op.args.begin(), op.args.end());
        s.cwd = dir.path();
#ifdef VOND_PYTHON_DIR
        s.set_env = {"PYTHONPATH=" VOND_PYTHON_DIR, "PYTHONDONTWRITEBYTECODE=1"};
#endif
        s.set_env.insert(s.set_env.end(), env.begin(), env.end());
        return s;
    }

    // Ends one run of the command the way given.  @return its exit status;
    // 128 + n when killed by signal n.
    int end_one(const Op& op, Way way, bool named, int sig, std::optional<std::chrono::microseconds> delay,
                const std::string& fault = {}) {
        const std::string where = *op.writes_in ? at(op.writes_in) : dir.path();
        const pid_t pid = start(spawn_of(op, way, named, fault), way);
        if (pid < 0) return -1;
        if (way == Way::kInterrupt || (way == Way::kKill && !delay)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!writing_under(pid, where) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            kill(pid, SIGSTOP);
            kill(pid, sig);
            kill(pid, SIGCONT);
        } else if (way == Way::kKill) {
            std::this_thread::sleep_for(*delay);
            kill(pid, SIGKILL);
        }
        return wait_process(pid);
    }
};

// Which temporary files a way out may leave: none, but a SIGKILL in the
// instant between the two steps of replacing a file (a link to a name of
// its own, then the rename) leaves a whole one, and with named
// temporaries any one it stopped.
enum class Leftovers { kNone, kWhole, kAny };

// What a run left, against the tree before it and the tree a run that
// nothing stopped left: each name there holds what it held in one of them.
void expect_whole_or_nothing(const Tree& before, const Tree& finished, const Tree& after, Leftovers may_stay) {
    for (const auto& [name, bytes] : after) {
        SCOPED_TRACE(name);
        const std::string base = std::filesystem::path(name).filename().string();
        if (base.starts_with("vond.") && may_stay == Leftovers::kAny) continue;
        if (base.starts_with("vond.") && may_stay == Leftovers::kWhole) {
            // A copy of something the command makes anew.
            bool whole = false;
            for (const auto& [made, made_bytes] : finished) {
                const auto was = before.find(made);
                whole = whole || (made_bytes == bytes && (was == before.end() || was->second != bytes));
            }
            EXPECT_TRUE(whole) << "a temporary file that is no whole output (" << bytes.size() << " bytes)";
            continue;
        }
        const auto b = before.find(name);
        const auto f = finished.find(name);
        EXPECT_TRUE((b != before.end() && b->second == bytes) || (f != finished.end() && f->second == bytes))
            << "neither what was there nor what the command makes (" << bytes.size() << " bytes)";
    }
}

// The commands that write, each a case of its own: ctest runs them side by
// side.
std::vector<Op> operations() {
    std::vector<Op> ops = {
        {"extract, one worker", {"-j", "1", "extract", "-d", "out", "lib.vl"}, "out"},
        {"extract, eight workers", {"-j", "8", "extract", "-d", "out", "lib.vl"}, "out"},
        {"extract over a file", {"-j", "1", "extract", "-o", "-d", "out", "lib.vl"}, "out", "out/big.txt"},
        {"add", {"add", "small.vl", "big.txt"}, ""},
        {"add to a new library", {"add", "out/new.vl", "big.txt", "old.txt"}, "out", nullptr, "out/new.vl"},
        {"delete", {"delete", "lib.vl", "s1.txt", "s2.txt"}, ""},
        {"recover into a folder", {"-j", "1", "recover", "-d", "out", "lib.vl"}, "out"},
        {"recover into a library", {"recover", "-o", "out/new.vl", "lib.vl"}, "out", nullptr, "out/new.vl"},
        {"compress", {"compress", "-f", "-o", "out/big.vz", "big.txt"}, "out"},
        {"compress over a file", {"compress", "-f", "-o", "out/big.vz", "big.txt"}, "out", "out/big.vz"},
        {"expand", {"expand", "-o", "out/big", "big.txt.vz"}, "out"},
    };
#if defined(VOND_PYTHON_DIR)
    ops.push_back({"Python extractall", {"lib.vl", "out"}, "out", nullptr, nullptr, true});
#endif
    return ops;
}

class WholeOrNothing : public WholeOrNothingTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(WholeOrNothing, EveryWayOutLeavesWholeFilesOrNone) {
    const Op op = operations()[GetParam()];
    struct WayOut {
        const char* what;
        Way way;
        int sig = 0;
        const char* call = nullptr;     // Way::kFault: the call and what it does,
        const char* does = nullptr;     // an errno or "sigN"
    };
    const WayOut ways[] = {
        {"SIGINT", Way::kInterrupt, SIGINT},
        {"SIGTERM", Way::kInterrupt, SIGTERM},
        {"SIGHUP", Way::kInterrupt, SIGHUP},
        {"a broken pipe", Way::kBrokenPipe},
        {"SIGKILL", Way::kKill, SIGKILL},
        {"a file size limit", Way::kFileSize},
        {"a full disk", Way::kNoSpace},
        {"little memory", Way::kMemory},
        {"few descriptors", Way::kDescriptors},
        {"a write that fails (ENOSPC)", Way::kFault, 0, "write", "28"},
        {"a read that fails (EIO)", Way::kFault, 0, "read", "5"},
        {"an open that fails (EMFILE)", Way::kFault, 0, "open", "24"},
        {"a link that fails (EDQUOT)", Way::kFault, 0, "link", "122"},
        {"a rename that fails (EACCES)", Way::kFault, 0, "rename", "13"},
        {"SIGTERM at a write", Way::kFault, SIGTERM, "write", "sig15"},
    };
    std::mt19937 random(std::random_device{}());
    const bool root = getuid() == 0;
    // The module runs in a host that keeps its own signals: only the
    // unnamed files of a file system that has them hold there.
    for (const bool named : op.python ? std::vector<bool>{false} : std::vector<bool>{false, true}) {
        std::string trace = op.what;
        if (named) trace.append(", named temporaries");
        SCOPED_TRACE(trace);
        if (op.in_the_way) put(op.in_the_way, "in the way");
        const Tree before = snapshot(dir.path());
        // What the command leaves when nothing stops it, and how long it takes.
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(end_one(op, Way::kNone, named, 0, {}), 0);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        const Tree finished = snapshot(dir.path());
        ASSERT_NE(differences(finished, before), "");
        restore(dir.path(), before);
        for (const WayOut& w : ways) {
            SCOPED_TRACE(w.what);
            if (w.way == Way::kNoSpace && (!root || !*op.writes_in)) continue;     // no disk of our own
#ifdef VOND_SANITIZED_BUILD
            if (w.way == Way::kMemory || w.way == Way::kDescriptors) continue;
#endif
            // SIGKILL once while the output is being written, then at
            // random moments of the run; a fault at the call's first use,
            // then at a random one.
            const int runs = w.way == Way::kKill ? 4 : w.way == Way::kFault ? 2 : 1;
            for (int r = 0; r < runs; ++r) {
                std::optional<std::chrono::microseconds> delay;
                if (w.way == Way::kKill && r > 0)
                    delay = std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, took.count())(random));
                std::string fault;
                if (w.way == Way::kFault) {
                    const int nth = r == 0 ? 1 : std::uniform_int_distribution<int>(2, 48)(random);
                    fault = std::string(w.call) + ":" + std::to_string(nth) + ":" + w.does;
                }
                SCOPED_TRACE("VOND_FAULT=" + fault);
                std::optional<SmallDisk> disk;
                if (w.way == Way::kNoSpace) {
                    disk.emplace(at(op.writes_in));
                    ASSERT_TRUE(disk->mounted());
                    restore(dir.path(), before);
                }
                int code = -1;
                // A run that finished before the signal was sent is run
                // again: it says nothing of an interrupted one.
                for (int attempt = 0; attempt < 5; ++attempt) {
                    if (attempt > 0) restore(dir.path(), before);
                    code = end_one(op, w.way, named, w.sig, delay, fault);
                    if (w.way != Way::kInterrupt || code != 0) break;
                }
                const Tree after = snapshot(dir.path());
                if (w.way == Way::kInterrupt && !op.python) {
                    EXPECT_EQ(code, 128 + w.sig);
                }
                if (w.way == Way::kFault) {
                    // Every command writes, and the first write has no second
                    // try: it fails the command, or its signal ends it.  (A
                    // read, an open or a link may be tried again another way:
                    // work read ahead by a worker is redone by the walk.)
                    if (r == 0 && w.call == std::string("write")) {
                        EXPECT_NE(code, 0);
                    }
                    if (w.sig && !op.python) {
                        EXPECT_TRUE(code == 0 || code == 128 + w.sig) << "exit " << code;
                    }
                    // A command that says it succeeded made what it makes.
                    if (code == 0) {
                        EXPECT_EQ(differences(after, finished), "");
                    }
                }
                // Only a SIGKILL can leave a temporary behind.
                expect_whole_or_nothing(before, finished, after,
                                        w.way != Way::kKill ? Leftovers::kNone
                                        : named             ? Leftovers::kAny
                                                            : Leftovers::kWhole);
                // A command that failed made no library.
                if (op.new_library && code > 0 && code < 128) {
                    EXPECT_FALSE(after.count(op.new_library)) << "exit " << code;
                }
                disk.reset();
                restore(dir.path(), before);
            }
        }
        if (op.in_the_way) std::filesystem::remove(at(op.in_the_way));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, WholeOrNothing, ::testing::Range<std::size_t>(0, operations().size()));

}  // namespace
}  // namespace vond::test
