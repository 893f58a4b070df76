// The platform layer on its own, each call checked against the target's own
// reading of what it promises:
//   output   what stands at a name (nothing, a file, links, a directory, a
//            FIFO, a device, a socket) and a policy give a decision; the
//            output made from it is committed or discarded, unnamed or
//            under a name of its own, with a system call failing at a
//            chosen use: the directory is as it was, or holds the complete
//            file under its final name, and nothing else changed.
//   signal   in a child, files registered for the interrupt cleanup (some
//            dropped, some whose name another file took meanwhile), then a
//            signal: delivered, raised by the fault seam, met under a hold,
//            ignored from the start, or the process exiting; exactly the
//            registered names that still lead to their files are gone.
//   fault    a VOND_FAULT text: armed as it says, or not at all.
//   copy     a file, a pipe or a FIFO copied to a memory file under a limit.
//   dirs     make_directories over '/' and '\\', past files in the way.
//   text     DOS text lines; paths split, joined and followed through links;
//            code page 437 both ways; error texts; DOS dates in zones with
//            daylight saving; the global memory handles against a model.
// Input: the operation (byte 0), then its parameters.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <ucontext.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/lib_model.h"
#include "platform/cp437.h"
#include "platform/dostime.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "platform/globalmem.h"
#include "platform/interrupt.h"
#include "platform/output.h"
#include "platform/path.h"
#include "platform/textfile.h"

// Present in coverage builds only: a child that a signal ends writes its
// counts first, else what it ran would count as never run.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
namespace faults = vond::platform::faults;
using namespace vond::platform;

void check(bool ok, const char* what) { vond::fuzz::check(ok, "platform_fuzzer", what); }

struct Input {
    const uint8_t* p;
    std::size_t n;
    uint8_t u8() { return n ? (--n, *p++) : uint8_t{0}; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    bool bit(uint8_t byte, int i) const { return (byte >> i) & 1; }
    std::string rest(std::size_t max) {
        const std::size_t k = std::min(max, n);
        std::string s(reinterpret_cast<const char*>(p), k);
        p += k;
        n -= k;
        return s;
    }
};

constexpr int kErrors[] = {EIO, ENOSPC, EPERM, ENOENT, EINVAL, EEXIST, EACCES, EMFILE, ENOMEM, EDQUOT};
template <class T, std::size_t N> constexpr std::size_t count_of(const T (&)[N]) { return N; }

// What a directory holds: each name, with a regular file's bytes, a link's
// text, or a tag of its kind.
using Listing = std::map<std::string, std::string>;

Listing list(const std::string& dir) {
    Listing out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename();
        const auto st = fs::symlink_status(e.path());
        if (fs::is_symlink(st)) {
            out[name] = "link:" + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(st)) {
            std::ifstream in(e.path(), std::ios::binary);
            out[name] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
        } else if (fs::is_directory(st)) {
            out[name] = "dir";
            for (auto& [sub, what] : list(e.path())) out[name + "/" + sub] = what;
        } else {
            out[name] = "other";
        }
    }
    return out;
}

// A name of a numbered series ("r7").
std::string numbered(const char* prefix, std::size_t i) {
    std::string name(prefix);
    name += std::to_string(i);
    return name;
}

// Both listings on standard error, where they differ: what a failed check
// of a directory found.
bool same_listing(const Listing& got, const Listing& want) {
    if (got == want) return true;
    for (const auto& [name, what] : got)
        if (!want.count(name) || want.at(name) != what) std::fprintf(stderr, "  found  %s: %.40s\n", name.c_str(), what.c_str());
    for (const auto& [name, what] : want)
        if (!got.count(name) || got.at(name) != what) std::fprintf(stderr, "  wanted %s: %.40s\n", name.c_str(), what.c_str());
    return false;
}

void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh, empty box for one input.
std::string fresh_box() {
    const std::string box = vond::fuzz::work_dir() + "/box";
    fs::remove_all(box);
    fs::create_directory(box);
    return box;
}

// Bytes made from a seed, for sizes the input is too short to hold.
std::string made_bytes(std::size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return s;
}

// ---- output ---------------------------------------------------------------

enum class Stands { kNothing, kFile, kLinkToFile, kDangling, kLinkToDir, kDir, kFifo, kLinkToFifo, kLinkToDevice,
                    kSocket, kCount };

// What the target expects decide_output to say, from what it put there.
OutputDecision::What expected_decision(Stands at, const OutputPolicy& p, int& error) {
    error = 0;
    if (at == Stands::kNothing) return OutputDecision::kFresh;
    if (!p.replace && !p.in_place) return OutputDecision::kTaken;
    const bool link = at == Stands::kLinkToFile || at == Stands::kDangling || at == Stands::kLinkToDir ||
                      at == Stands::kLinkToFifo || at == Stands::kLinkToDevice;
    bool dir = at == Stands::kDir, special = at == Stands::kFifo;
    if (link && p.follow_links) {
        dir = at == Stands::kLinkToDir;
        special = at == Stands::kLinkToFifo || at == Stands::kLinkToDevice;
    }
    if (dir) return error = -EISDIR, OutputDecision::kRefuse;
    if (at == Stands::kSocket) return error = kErrNotRegular, OutputDecision::kRefuse;
    if (special) return p.in_place ? OutputDecision::kInPlace : OutputDecision::kTaken;
    return p.replace ? OutputDecision::kBeside : OutputDecision::kTaken;
}

int g_socket = -1;   // a socket at a name is bound only while its descriptor lives

void make_stand(const std::string& dir, const std::string& name, Stands at) {
    const std::string path = dir + "/" + name;
    switch (at) {
        case Stands::kNothing: case Stands::kCount: break;
        case Stands::kFile: put_file(path, "old"); break;
        case Stands::kLinkToFile: put_file(dir + "/target", "target"); fs::create_symlink("target", path); break;
        case Stands::kDangling: fs::create_symlink("nowhere", path); break;
        case Stands::kLinkToDir: fs::create_directory(dir + "/d"); fs::create_symlink("d", path); break;
        case Stands::kDir: fs::create_directory(path); break;
        case Stands::kFifo: check(mkfifo(path.c_str(), 0600) == 0, "mkfifo"); break;
        case Stands::kLinkToFifo:
            check(mkfifo((dir + "/fifo").c_str(), 0600) == 0, "mkfifo");
            fs::create_symlink("fifo", path);
            break;
        case Stands::kLinkToDevice: fs::create_symlink("/dev/null", path); break;
        case Stands::kSocket: {
            g_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            check(path.size() < sizeof addr.sun_path, "socket path too long");
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            check(bind(g_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
            break;
        }
    }
}

// Bytes: what stands (0), policy and switches (1, 2), mode (3), the final
// name (4), a fault: call, use, errno (5-7); then the bytes written.
void run_output(Input in) {
    const std::string box = fresh_box();
    const uint8_t what = in.u8(), flags = in.u8(), more = in.u8(), mode_pick = in.u8(), rename = in.u8();
    const auto call = static_cast<faults::Call>(in.u8() % static_cast<int>(faults::Call::kCount));
    const uint64_t nth = 1 + in.u8() % 16;
    const int error = kErrors[in.u8() % count_of(kErrors)];
    const std::string bytes = in.rest(4096);

    const auto at = static_cast<Stands>(what % static_cast<int>(Stands::kCount));
    const OutputPolicy policy{in.bit(flags, 0), in.bit(flags, 1), in.bit(flags, 2)};
    const bool in_sub = in.bit(flags, 3), by_path = in.bit(flags, 4), durable = in.bit(flags, 5),
               do_commit = in.bit(flags, 6), replace_yes = in.bit(flags, 7);
    const bool unnamed = !in.bit(more, 0), with_reader = in.bit(more, 1), fault = in.bit(more, 2),
               moved = in.bit(more, 3), retry_yes = in.bit(more, 4), owner = in.bit(more, 5);
    static constexpr uint32_t kModes[] = {0600, 0644, 0640, 0755, 0700, 0444};
    const uint32_t mode = kModes[mode_pick % count_of(kModes)];

    const std::string dir = in_sub ? box + "/sub" : box;
    if (in_sub) fs::create_directory(dir);
    make_stand(dir, "out", at);
    // The name the file takes at commit: its own, another free one, or one a file has.
    const int rename_how = rename % 3;
    if (rename_how == 2) put_file(dir + "/taken", "taken");
    const std::string final_name = rename_how == 0 ? "out" : rename_how == 1 ? "free" : "taken";
    int reader = -1;
    if (with_reader && (at == Stands::kFifo || at == Stands::kLinkToFifo))
        reader = open((dir + (at == Stands::kFifo ? "/out" : "/fifo")).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const Listing before = list(box);

    const int box_fd = open(box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(box_fd >= 0, "open box");
    const std::string rel = in_sub ? "sub/out" : "out";
    Output::allow_unnamed(unnamed);
    if (fault) faults::arm(call, nth, error);

    const OutputDecision d = decide_output(box_fd, rel.c_str(), policy);
    int want_error = 0;
    const OutputDecision::What want = expected_decision(at, policy, want_error);
    const bool fired_deciding = fault && faults::fired();
    if (!fired_deciding) {
        check(d.what == want, "decide_output: another decision");
        check(d.what != OutputDecision::kRefuse || d.error == want_error, "decide_output: another error");
        check(d.through_link == (d.what == OutputDecision::kInPlace && at != Stands::kFifo), "decide_output: through_link");
    }

    Output out;
    int rc;
    if (by_path && (d.what == OutputDecision::kFresh || d.what == OutputDecision::kBeside))
        rc = Output::create_at_path(dir + "/out", mode, out);
    else if (by_path && d.what == OutputDecision::kInPlace)
        rc = Output::open_in_place_at_path(dir + "/out", d.at, d.through_link, out);
    else
        rc = Output::open_decided(box_fd, rel, d, mode, out);
    if (moved) {
        Output other;
        other = std::move(out);
        out = std::move(other);
    }
    if (!faults::fired()) {
        if (d.what == OutputDecision::kTaken) check(rc == -EEXIST, "open_decided: a name taken opens nothing");
        if (d.what == OutputDecision::kRefuse) check(rc == d.error, "open_decided: a refusal's error");
        if (d.what == OutputDecision::kFresh || d.what == OutputDecision::kBeside) check(rc == 0, "create failed");
        if (d.what == OutputDecision::kInPlace && at == Stands::kLinkToDevice) check(rc == 0, "open a device");
        if (d.what == OutputDecision::kInPlace && at != Stands::kLinkToDevice)
            check(rc == (reader >= 0 ? 0 : -ENXIO), "open a FIFO: with a reader only");
    }
    check((rc == 0) == static_cast<bool>(out), "an output exactly when made");

    bool committed = false;
    if (rc == 0) {
        const bool beside = out.place() == Place::kBeside;
        check(beside == (d.what != OutputDecision::kInPlace), "the output's place");
        if (rename_how != 0) check(out.rename_to(final_name) == beside, "rename_to: only beside");
        if (owner) out.keep_owner(getuid(), getgid());
        const bool written = write_all(out.fd(), bytes.data(), bytes.size()) == 0;
        if (written && do_commit) {
            Replace r = replace_yes ? Replace::kYes : d.replace();
            rc = out.commit(r, durable);
            const bool name_free = beside && !before.count((in_sub ? "sub/" : "") + (beside ? final_name : "out"));
            // An EEXIST the fault made up for a call that never gives it
            // (a close) is no name taken.
            const bool made_up = fault && error == EEXIST && faults::fired() && call != faults::Call::kLink &&
                                 call != faults::Call::kRename && call != faults::Call::kOpen;
            if (rc == -EEXIST && !out.placed() && !made_up) {
                check(faults::fired() || (r == Replace::kNo && !name_free), "commit: -EEXIST only for a name taken");
                check(static_cast<bool>(out), "commit: a name taken keeps the file");
                if (retry_yes) rc = out.commit(r = Replace::kYes, durable);
            }
            if (!faults::fired()) check(rc == 0 || rc == -EEXIST, "commit failed");
            if (rc == 0 && r == Replace::kNo && beside)
                check(name_free, "commit: a name taken replaced without leave");
            // A file system without a rename that keeps a name taken: a link does it.
            if (fault && call == faults::Call::kRename && error == EINVAL && r == Replace::kNo && !out.placed())
                check(rc == -EEXIST && !name_free, "commit: no fallback for a rename that can't keep a name");
            committed = rc == 0 || out.placed();
        }
        if (!committed) out.discard();
        check(!out, "closed after commit or discard");
    }
    // Its removal failed, or the look that makes sure the name still leads
    // to the file before it goes: a name that may not be the output's own
    // is not removed.
    const bool removal_unsure =
        fault && (call == faults::Call::kUnlink || call == faults::Call::kStat) && faults::fired();
    faults::disarm();

    if (reader >= 0 && committed && d.what == OutputDecision::kInPlace) {
        std::string got(bytes.size() + 1, '\0');
        const ssize_t n = read(reader, got.data(), got.size());
        got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        check(got == bytes, "a FIFO in place: the bytes written");
    }
    if (reader >= 0) close(reader);
    close(box_fd);
    if (g_socket >= 0) close(g_socket), g_socket = -1;

    Listing want_after = before;
    if (committed && d.what != OutputDecision::kInPlace) {
        const std::string key = (in_sub ? "sub/" : "") + final_name;
        want_after[key] = "file:" + bytes;
        struct stat st;
        check(stat((dir + "/" + final_name).c_str(), &st) == 0 && (st.st_mode & 07777) == mode,
              "commit: the file's mode");
    }
    Listing after = list(box);
    // Such a failure leaves the temporary's own name: the one thing nothing
    // can undo (it is never a final name).
    if (removal_unsure)
        for (auto it = after.begin(); it != after.end();)
            it = fs::path(it->first).filename().string().rfind("vond.", 0) == 0 ? after.erase(it) : std::next(it);
    check(same_listing(after, want_after), committed ? "commit: more changed than the file's name"
                                             : "discard: the directory is not as it was");
}

// ---- signal ---------------------------------------------------------------

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGABRT};

enum class Ending { kDelivered, kHandlerCalled, kBySeam, kUnderHold, kExit, kIgnored, kLateHold, kCount };

void flush_counts() {
    if (__llvm_profile_write_file) __llvm_profile_write_file();
}

// Where the exit hook of the cleanup has run: the counts, then the end.
void flush_and_end() {
    flush_counts();
    _exit(0);
}

int g_late_signal = 0;

// The timer's end of a late hold: the counts, then the signal the wait
// holds back is let through on the way back to it.
extern "C" void end_late_hold(int, siginfo_t*, void* context) {
    flush_counts();
    sigdelset(&static_cast<ucontext_t*>(context)->uc_sigmask, g_late_signal);
}

// A registration's fate before the signal.
enum class Fate { kKept, kDropped, kNameTaken, kGone, kMoved, kCount };

int child_for_signal(const std::string& box, int sig, Ending ending, const std::vector<Fate>& fates,
                     int named_outputs, uint64_t nth) {
    signal(SIGPIPE, SIG_DFL);
    if (ending == Ending::kIgnored) signal(sig, SIG_IGN);
    if (ending == Ending::kExit) std::atexit(flush_and_end);   // runs after the cleanup's own hook
    install_interrupt_cleanup();
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    if ((ending == Ending::kIgnored) != (now.sa_handler == SIG_IGN)) return 10;
    if (ending != Ending::kIgnored && now.sa_handler == SIG_DFL) return 23;

    const int dir_fd = open(box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<Registration> regs(fates.size());
    std::vector<int> fds;
    for (std::size_t i = 0; i < fates.size(); ++i) {
        const std::string name = numbered("r", i);
        const int fd = create_exclusive(dir_fd, name.c_str(), 0600);
        if (fd < 0) return 11;
        fds.push_back(fd);
        if (!regs[i].add(dir_fd, name.c_str(), fd) || !regs[i].active()) return 12;
        switch (fates[i]) {
            case Fate::kDropped: regs[i].drop(); break;
            case Fate::kNameTaken:
                put_file(box + "/" + numbered("x", i), "other");
                std::rename((box + "/" + numbered("x", i)).c_str(), (box + "/" + name).c_str());
                break;
            case Fate::kGone: unlink((box + "/" + name).c_str()); break;
            case Fate::kMoved: {
                Registration elsewhere(std::move(regs[i]));
                if (regs[i].active() || !elsewhere.active()) return 13;
                regs[i] = std::move(elsewhere);
                break;
            }
            default: break;
        }
    }
    if (Registration r; r.add(dir_fd, std::string(300, 'n').c_str(), fds.empty() ? 0 : fds[0])) return 14;
    Output::allow_unnamed(false);
    std::vector<Output> outs(static_cast<std::size_t>(named_outputs));
    for (auto& o : outs)
        if (Output::create(dir_fd, "never", 0644, o) != 0) return 15;

    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    auto handler = now.sa_handler;
    switch (ending) {
        case Ending::kDelivered: kill(getpid(), sig); return 16;
        case Ending::kIgnored: raise(sig); flush_counts(); _exit(0);
        case Ending::kExit: std::exit(0);
        case Ending::kHandlerCalled:
            // The handler itself, the signal blocked: it removes, then
            // raises the signal again, which ends the process once unblocked.
            sigprocmask(SIG_BLOCK, &just, nullptr);
            handler(sig);
            break;
        case Ending::kBySeam: {
            sigprocmask(SIG_BLOCK, &just, nullptr);
            faults::arm(faults::Call::kWrite, nth, 0, sig);
            const int w = create_exclusive(dir_fd, "w", 0600);
            for (uint64_t k = 0; k < nth; ++k) (void)write_all(w, "w", 1);
            if (!faults::fired()) return 17;
            // Delivered now, the handler would have found every file still there.
            break;
        }
        case Ending::kUnderHold: {
            sigprocmask(SIG_BLOCK, &just, nullptr);
            {
                SignalHold hold;
                handler(sig);   // deferred: a file is being made
                for (std::size_t i = 0; i < fates.size(); ++i)
                    if (fates[i] != Fate::kGone && access((box + "/" + numbered("r", i)).c_str(), F_OK) != 0)
                        return 18;
            }   // the hold's end raises it again
            break;
        }
        case Ending::kLateHold: {
            // A hold begun once the process is being ended makes nothing:
            // it waits for the end.  Here the end is the signal the handler
            // raised again, blocked; a timer's handler writes the counts
            // and unblocks it as the wait returns to it.
            sigprocmask(SIG_BLOCK, &just, nullptr);
            handler(sig);
            g_late_signal = sig;
            struct sigaction alarm {};
            alarm.sa_sigaction = end_late_hold;
            alarm.sa_flags = SA_SIGINFO;
            sigemptyset(&alarm.sa_mask);
            sigaction(SIGALRM, &alarm, nullptr);
            const itimerval soon{{0, 0}, {0, 20000}};
            setitimer(ITIMER_REAL, &soon, nullptr);
            SignalHold late;
            return 20;   // never: the hold waits
        }
        case Ending::kCount: break;
    }
    flush_counts();
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    return 21;   // the signal should have ended the process
}

// Bytes: the signal, the ending, named outputs and use (2), then one byte
// per registration's fate.
void run_signal(Input in) {
    const std::string box = fresh_box();
    const int sig = kSignals[in.u8() % count_of(kSignals)];
    auto ending = static_cast<Ending>(in.u8() % static_cast<int>(Ending::kCount));
    // A signal this process was started to ignore (a fork-mode job of
    // libFuzzer ignores SIGQUIT) stays ignored in the child too; SIGPIPE
    // is ignored here by choice, and the child takes it back.
    struct sigaction started {};
    if (sig != SIGPIPE && sigaction(sig, nullptr, &started) == 0 && started.sa_handler == SIG_IGN)
        ending = Ending::kIgnored;
    const uint8_t b = in.u8();
    const int named_outputs = b % 4;
    const uint64_t nth = 1 + (b >> 2) % 8;
    std::vector<Fate> fates;
    while (in.n && fates.size() < 100) fates.push_back(static_cast<Fate>(in.u8() % static_cast<int>(Fate::kCount)));

    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        _exit(child_for_signal(box, sig, ending, fates, named_outputs, nth));
    }
    int status = 0;
    check(vond::fuzz::wait_child(pid, status), "waitpid");
    const bool survives = ending == Ending::kExit || ending == Ending::kIgnored;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child ended with %d\n", WEXITSTATUS(status));
        check(false, "the child's own check failed");
    }
    check(survives ? WIFEXITED(status) : WIFSIGNALED(status) && WTERMSIG(status) == sig,
          "the child ended otherwise than by its signal");

    Listing want;
    for (std::size_t i = 0; i < fates.size(); ++i) {
        const std::string name = numbered("r", i);
        if (fates[i] == Fate::kDropped || (ending == Ending::kIgnored && fates[i] != Fate::kGone &&
                                           fates[i] != Fate::kNameTaken))
            want[name] = "file:";
        if (fates[i] == Fate::kNameTaken) want[name] = "file:other";
    }
    if (ending == Ending::kBySeam) want["w"] = "file:" + std::string(nth, 'w');
    Listing got = list(box);
    if (ending == Ending::kIgnored)   // the process lived on: its named outputs were never discarded
        for (auto it = got.begin(); it != got.end();) it = it->first.rfind("vond.", 0) == 0 ? got.erase(it) : ++it;
    check(same_listing(got, want), "the cleanup removed other files than the registered ones still ours");
}

// ---- fault text -----------------------------------------------------------

constexpr const char* kCallNames[] = {"open", "close", "read", "write", "seek", "stat", "sync", "truncate",
                                      "lock", "chmod", "chown", "times", "setfl", "link", "rename", "unlink",
                                      "mkdir", "readlink", "memfd", "pipe", "random"};
static_assert(count_of(kCallNames) == static_cast<std::size_t>(faults::Call::kCount));

volatile sig_atomic_t g_caught = 0;
extern "C" void count_signal(int) { g_caught = g_caught + 1; }

// Bytes: how the text is made (0), the call (1), the use (2), the errno or
// signal (3); then junk that may stand in for the text.
void run_fault_text(Input in) {
    for (int i = 0; i < static_cast<int>(faults::Call::kCount); ++i)
        check(std::strcmp(faults::call_name(static_cast<faults::Call>(i)), kCallNames[i]) == 0, "call_name");
    check(faults::call_name(faults::Call::kCount) == nullptr, "call_name past the end");
    const uint8_t how = in.u8();
    const int call = in.u8() % static_cast<int>(faults::Call::kCount);
    const unsigned nth = in.u8() % 40;     // 0 counts as 1
    const uint8_t value = in.u8();
    const bool as_signal = in.bit(how, 0), bad_name = in.bit(how, 1), no_second_colon = in.bit(how, 2),
               junk = in.bit(how, 3);
    const int sig = in.bit(value, 0) ? SIGUSR1 : SIGUSR2;
    const int errnum = value % 140;
    std::string text = junk ? in.rest(64)
                            : std::string(bad_name ? "nosuch" : kCallNames[call]) + ":" + std::to_string(nth) +
                                  (no_second_colon ? "" : as_signal ? numbered(":sig", static_cast<std::size_t>(sig))
                                                                    : numbered(":", static_cast<std::size_t>(errnum)));
    text = text.c_str();   // the environment's text ends at a NUL
    bool want_ok = !junk && !bad_name && !no_second_colon;
    if (junk) {   // junk may be a well-formed text too: then the target reads it as below
        const auto a = text.find(':');
        const auto b = a == std::string::npos ? a : text.find(':', a + 1);
        want_ok = false;
        for (int i = 0; b != std::string::npos && i < static_cast<int>(faults::Call::kCount); ++i)
            want_ok = want_ok || text.substr(0, a) == kCallNames[i];
    }
    faults::disarm();
    const bool ok = faults::arm_from_text(text.c_str());
    check(ok == want_ok, "arm_from_text: armed otherwise than the text says");
    if (junk || !ok) {
        // Junk that armed something is not followed further; nothing armed gives nothing.
        if (!ok)
            for (int i = 0; i < static_cast<int>(faults::Call::kCount); ++i)
                check(faults::injected(static_cast<faults::Call>(i)) == 0, "a fault without a text");
        faults::disarm();
        return;
    }
    const auto armed = static_cast<faults::Call>(call), other = static_cast<faults::Call>((call + 1) % 21);
    for (unsigned k = 1; k < std::max(nth, 1u); ++k) {
        check(faults::injected(other) == 0 && faults::injected(armed) == 0 && !faults::fired(), "a fault too soon");
    }
    if (as_signal) {
        struct sigaction sa {}, old {};
        sa.sa_handler = count_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, &old);
        g_caught = 0;
        check(faults::injected(armed) == 0, "a signal fault fails no call");
        sigaction(sig, &old, nullptr);
        check(g_caught == 1, "the signal raised at the use");
    } else {
        check(faults::injected(armed) == errnum, "the errno at the use");
    }
    check(faults::fired(), "fired at the use");
    check(faults::injected(armed) == 0, "a fault fires once");
    faults::disarm();
}

// ---- copy -----------------------------------------------------------------

// The writer's side bypasses the seam, so that a fault is the copy's.
void raw_write_all(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// Bytes: the source (0), size (1-2), limit (3), fault (4-6), then a seed.
void run_copy(Input in) {
    const std::string box = fresh_box();
    const uint8_t how = in.u8();
    const std::size_t size = static_cast<std::size_t>(in.u16()) * (in.bit(how, 2) ? 4 : 1);
    const uint8_t lim = in.u8();
    const auto call = static_cast<faults::Call>(in.u8() % static_cast<int>(faults::Call::kCount));
    const uint64_t nth = 1 + in.u8() % 8;
    const int error = kErrors[in.u8() % count_of(kErrors)];
    const std::string bytes = made_bytes(size, in.u16());
    const int64_t limit = lim < 64 ? static_cast<int64_t>(size) + (lim % 3) - 1 : static_cast<int64_t>(lim) << 10;

    int source = -1;
    Fd read_end, write_end;
    std::thread writer;
    const int kind = how % 3;
    const bool fault = in.bit(how, 3);
    if (fault && kind == 1) faults::arm(call, nth, error);
    if (kind == 0) {
        put_file(box + "/src", bytes);
        source = open_regular(kCurrentDir, (box + "/src").c_str(), kOpenRead);
    } else if (kind == 1) {
        static constexpr int kCapacities[] = {4096, 65536, 1 << 20};
        if (const int rc = open_pipe(read_end, write_end, kCapacities[(how >> 4) % 3]); rc < 0) {
            check(faults::fired(), "open_pipe failed without a fault");
            faults::disarm();
            return;
        }
        source = read_end.get();
        writer = std::thread([&] {
            raw_write_all(write_end.get(), bytes);
            (void)write_end.close();
        });
    } else {
        const std::string fifo = box + "/fifo";
        check(mkfifo(fifo.c_str(), 0600) == 0, "mkfifo");
        writer = std::thread([&] {
            const int w = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (w >= 0) raw_write_all(w, bytes), close(w);
        });
        source = open_stream(fifo.c_str());
    }
    check(source >= 0, "open the source");
    if (fault && kind != 1) faults::arm(call, nth, error);
    const int mem = copy_to_memory_file(source, limit);
    const bool fired = fault && faults::fired();
    faults::disarm();
    // A reader that gave up leaves a writer that would wait for ever.
    if (kind == 1) read_end.close();
    if (kind == 2) close(source);
    if (writer.joinable()) writer.join();
    if (kind == 0) close(source);
    check(sync_directory(kCurrentDir) == 0, "sync the current directory");

    if (mem >= 0) {
        check(static_cast<int64_t>(size) <= limit, "a copy past the limit");
        std::string got(size + 1, '\0');
        const int64_t n = read_full(mem, got.data(), got.size());
        got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        check(got == bytes, "the copy's bytes, from its start");
        close(mem);
    } else if (!fired) {
        check(mem == -EFBIG && static_cast<int64_t>(size) > limit, "copy failed without a fault");
    }
}

// ---- dirs -----------------------------------------------------------------

// Bytes: up to six components, each: name (bits 0-1), separator after it
// (bits 2-3); then flags: a leading separator, a trailing one, a file in
// the way at component k (bits 2-4, 7 = none), a fault.
void run_dirs(Input in) {
    const std::string box = fresh_box();
    static constexpr const char* kNames[] = {"a", "b", "c", "dd"};
    static constexpr const char* kSeps[] = {"/", "\\", "//", "/\\"};
    const uint8_t count = 1 + in.u8() % 6;
    std::vector<std::pair<std::string, std::string>> parts;
    for (int i = 0; i < count; ++i) {
        const uint8_t b = in.u8();
        parts.emplace_back(kNames[b & 3], kSeps[(b >> 2) & 3]);
    }
    const uint8_t flags = in.u8();
    const auto call = static_cast<faults::Call>(in.u8() % static_cast<int>(faults::Call::kCount));
    const uint64_t nth = 1 + in.u8() % 8;
    const int error = kErrors[in.u8() % count_of(kErrors)];
    const int blocker = (flags >> 2) & 7;

    // The path and every prefix cut at a separator.
    std::string rel = in.bit(flags, 0) ? "/" : "";
    std::vector<std::string> prefixes;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        rel += parts[i].first;
        prefixes.push_back(rel);
        if (i + 1 < parts.size() || in.bit(flags, 1)) rel += parts[i].second;
    }
    const std::string path = box + "/" + rel;
    // The system takes only '/' as a separator: a file in the way blocks
    // only where a '/' or the path's end follows it ("a\\b" names a
    // directory "a\\b" beside "a", which make_directories makes as well).
    bool in_the_way = false, blocks = false;
    std::string blocker_path;
    if (blocker < static_cast<int>(prefixes.size())) {
        for (int i = 0; i < blocker; ++i) (void)mkdir((box + "/" + prefixes[static_cast<std::size_t>(i)]).c_str(), 0755);
        const int fd = open((box + "/" + prefixes[static_cast<std::size_t>(blocker)]).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        in_the_way = fd >= 0;
        if (fd >= 0) close(fd);
        const std::string& at = prefixes[static_cast<std::size_t>(blocker)];
        blocker_path = box + "/" + at;
        blocks = in_the_way && (rel.size() == at.size() || rel[at.size()] == '/');
    }
    const bool fault = in.bit(flags, 5);
    if (fault) faults::arm(call, nth, error);
    const int rc = make_directories(path.c_str(), 0755);
    const bool fired = fault && faults::fired();
    faults::disarm();
    auto is_dir = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (rc == 0) {
        check(!blocks && rel.back() != '\\', "make_directories: made past a file");
        for (const auto& p : prefixes)
            check(box + "/" + p == blocker_path || is_dir(box + "/" + p), "make_directories: a directory missing");
        check(is_dir(path), "make_directories: the path is no directory");
    } else if (!fired) {
        // A path that ends in '\\' names, to the system, an entry "\\" that
        // no cut at a separator made.
        check((blocks || rel.back() == '\\') && rc == -ENOTDIR, "make_directories failed without a file in the way");
    }
    // Again, now that everything exists: nothing more to make.
    if (rc == 0) check(make_directories(path.c_str(), 0755) == 0, "make_directories: again");
}

// ---- text, paths, names, dates, handles -------------------------------------

std::vector<TextLine> model_lines(const std::string& bytes) {
    std::vector<TextLine> lines;
    std::string line;
    bool open = false;
    auto end = [&](bool by_lf) {
        if (by_lf && !line.empty() && line.back() == '\r') line.pop_back();
        TextLine t;
        if (line.size() > kMaxPathLength) t.too_long = true;
        else t.text = line;
        lines.push_back(t);
        line.clear();
        open = false;
    };
    for (const char c : bytes) {
        if (c == 0x1A) break;
        if (c == '\n') end(true);
        else line += c, open = true;
    }
    if (open) end(false);
    return lines;
}

// Bytes: switches (0), a long run's length (1-2), then the text; 0x80-0x83 stand for LF, CR, 0x1A and
// the long run.
void run_text(Input in) {
    const std::string box = fresh_box();
    const uint8_t how = in.u8();
    const std::size_t run = 4090u + in.u16() % 16u + (in.bit(how, 2) ? 5000u : 0u);
    std::string bytes;
    for (const char c : in.rest(8192)) {
        const auto b = static_cast<unsigned char>(c);
        bytes += b == 0x80 ? std::string("\n") : b == 0x81 ? std::string("\r") : b == 0x82 ? std::string(1, '\x1A')
                 : b == 0x83 ? std::string(run, 'x') : std::string(1, c);
    }
    const int kind = how & 3;
    const std::string path = box + "/t";
    if (kind == 0 || kind == 3) put_file(path, bytes);
    if (kind == 1) check(mkfifo(path.c_str(), 0600) == 0, "mkfifo");
    if (kind == 2) fs::create_directory(path);
    const bool fault = kind == 3 && in.bit(how, 3);
    if (fault) faults::arm(faults::Call::kRead, 1 + (how >> 4), EIO);
    std::vector<TextLine> lines;
    const int rc = read_text_lines(kCurrentDir, path.c_str(), lines);
    const bool fired = fault && faults::fired();
    faults::disarm();
    if (kind == 1) check(rc == kErrNotRegular, "a FIFO is no text file");
    if (kind == 2) check(rc == -EISDIR, "a directory is no text file");
    if (kind == 0 || (kind == 3 && !fired)) {
        const auto want = model_lines(bytes);
        check(rc == 0 && lines.size() == want.size(), "text lines: another count");
        for (std::size_t i = 0; i < want.size(); ++i)
            check(lines[i].text == want[i].text && lines[i].too_long == want[i].too_long, "text lines: another line");
    }
    if (fired) check(rc == -EIO, "a read error is told");
}

// Bytes: a chain's length (0) and its links' forms (1), then a path to split.
void run_paths(Input in) {
    const std::string box = fresh_box();
    const uint8_t len = in.u8() % 48, how = in.u8();
    // A chain of links l0 -> l1 -> ... -> l<len>, relative or absolute, to a
    // file, a directory, nothing, or back to l0.
    for (int i = 0; i < len; ++i) {
        const std::string to = (in.bit(how, i % 8) ? box + "/" : std::string()) + numbered("l", static_cast<std::size_t>(i + 1));
        fs::create_symlink(i + 1 == len && (how & 0x30) == 0x30 ? "l0" : to, box + "/" + numbered("l", static_cast<std::size_t>(i)));
    }
    const bool loop = len > 0 && (how & 0x30) == 0x30;
    if (!loop && (how & 0x30) == 0x10) put_file(box + "/" + numbered("l", len), "end");
    if (!loop && (how & 0x30) == 0x20) fs::create_directory(box + "/" + numbered("l", len));
    const bool fault = in.bit(how, 6) && len > 0;
    if (fault) faults::arm(faults::Call::kReadlink, 1 + len / 2, EACCES);
    std::string target;
    const int rc = resolve_links(kCurrentDir, box + "/l0", target);
    faults::disarm();
    if (fault) check(rc == -EACCES, "a link that can't be read is told");
    else if (loop || len > 40) check(rc == -ELOOP, "resolve_links: a loop or too many links");
    else check(rc == 0 && target == box + "/" + numbered("l", len), "resolve_links: another target");

    const std::string p = in.rest(64);
    const PathParts parts = split_path(p);
    const auto cut = p.find_last_of("/\\");
    check(parts.base == (cut == std::string::npos ? p : p.substr(cut + 1)), "split_path: base");
    check(parts.dir == (cut == std::string::npos ? "." : cut == 0 ? "/" : p.substr(0, cut)), "split_path: dir");
    const std::string joined = join_path(parts.dir, parts.base);
    check(joined == parts.dir + (parts.dir.back() == '/' ? "" : "/") + parts.base, "join_path");
}

void run_names(Input in) {
    const std::string bytes = in.rest(256);
    // Code page bytes to text and back.
    const std::string utf8 = utf8_from_cp437(bytes);
    check(utf8 == vond::fuzz::utf8_of(bytes), "utf8_from_cp437: another character");
    std::string back;
    check(cp437_from_utf8(utf8, back) && back == bytes, "cp437: no round trip");
    // The bytes as text: taken exactly when every character is the code page's.
    std::string want, got;
    const bool want_ok = vond::fuzz::cp437_of(bytes, want), ok = cp437_from_utf8(bytes, got);
    check(ok == want_ok && (!ok || got == want), "cp437_from_utf8: against the table");
    // Error texts: ours, the system's, and none.
    static constexpr int kOurs[] = {kErrNotRegular, kErrChanged, kErrChangedWhileRead, kErrIsTheLibrary,
                                    kErrNotDosName, kErrNotCodePage};
    for (const int e : kOurs) {
        const std::string text = error_text(e);
        check(!text.empty() && text != "unknown error" && text != "no error", "error_text: our code");
        for (const int o : kOurs) check(o == e || text != error_text(o), "error_text: two codes, one text");
    }
    for (const char c : bytes) {
        const int e = static_cast<unsigned char>(c);
        const std::string system = std::strerror(e);
        const std::string text = error_text(-e);
        if (e == 0) check(text == "no error", "error_text(0)");
        else if (system.rfind("Unknown error", 0) == 0) check(text == "unknown error", "error_text: no such errno");
        else check(text == system, "error_text: the system's text");
    }
    check(std::string(error_text(1)) == "no error" && std::string(error_text(-4500)) == "unknown error",
          "error_text: no code");
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t wall_seconds(DosStamp s) {
    std::tm t = tm_from_dos_stamp(s);
    return static_cast<int64_t>(timegm(&t));
}

// Bytes: the zone (0), then stamps (4 bytes each) and broken-down times.
void run_dates(Input in) {
    static constexpr const char* kZones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                                             "AEST-10AEDT,M10.1.0,M4.1.0/3"};
    setenv("TZ", kZones[in.u8() % count_of(kZones)], 1);
    tzset();
    while (in.n >= 4) {
        const DosStamp s{in.u16(), in.u16()};
        const int year = 1980 + (s.wDate >> 9), month = (s.wDate >> 5) & 15, day = s.wDate & 31;
        const int hour = s.wTime >> 11, minute = (s.wTime >> 5) & 63, half_seconds = s.wTime & 31;
        const bool in_range = month >= 1 && month <= 12 && day >= 1 && hour <= 23 && minute <= 59 && half_seconds <= 29;
        check(dos_fields_in_range(s) == in_range, "dos_fields_in_range");
        const std::tm t = tm_from_dos_stamp(s);
        check(t.tm_year == year - 1900 && t.tm_mon == month - 1 && t.tm_mday == day && t.tm_hour == hour &&
                  t.tm_min == minute && t.tm_sec == 2 * half_seconds && t.tm_isdst == -1,
              "tm_from_dos_stamp: another field");
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (!in_range || day > kDays[month - 1] + (month == 2 && leap(year))) continue;
        check(dos_stamp_from_tm(t) == s, "dos_stamp_from_tm: no round trip");
        const std::time_t moment = time_from_dos_stamp(s);
        check(moment != -1, "time_from_dos_stamp: a valid stamp");
        const DosStamp again = dos_stamp_from_time(moment);
        if (again == s) continue;
        // A local time that the change to daylight saving skipped: an hour on.
        check(wall_seconds(again) - wall_seconds(s) == 3600, "a stamp that does not come back");
        check(dos_stamp_from_time(moment - 3600) != s, "a time that exists came out moved");
    }
    std::tm odd{};
    odd.tm_year = 70;
    odd.tm_mday = 1;
    check(dos_stamp_from_tm(odd) == kDosEarliest, "before 1980");
    odd.tm_year = 300;
    check(dos_stamp_from_tm(odd) == kDosLatest, "after 2107");
    odd.tm_year = 100, odd.tm_sec = 60;
    check((dos_stamp_from_tm(odd).wTime & 31) == 29, "a leap second");
    check(dos_stamp_from_time(std::time_t{1} << 60) == kDosLatest &&
              dos_stamp_from_time(-(std::time_t{1} << 60)) == kDosEarliest, "clamped by sign");
    setenv("TZ", "UTC0", 1);
    tzset();
}

// Bytes: one operation each (alloc, lock, unlock, free, size) on a model.
void run_handles(Input in) {
    struct Block { uint32_t size; int locks; };
    std::map<uint16_t, Block> model;
    while (in.n >= 2) {
        const uint8_t op = in.u8(), arg = in.u8();
        uint16_t h = 0;
        if (!model.empty()) {
            auto it = model.begin();
            std::advance(it, arg % model.size());
            h = it->first;
        }
        if (op == 0xFF) {
            // Every handle in use: the next block gets none, and a handle
            // freed is the one handed out again.
            std::vector<uint16_t> all;
            for (uint16_t got; (got = global_alloc(0, 1)) != 0;) {
                check(!model.count(got), "global_alloc: a handle in use");
                all.push_back(got);
            }
            check(all.size() + model.size() == 0xFFFF, "global_alloc: not every handle");
            const uint16_t again = all[arg % all.size()];
            check(global_free(again) == 0 && global_alloc(0, 2) == again && global_size(again) == 2,
                  "global_alloc: the one free handle");
            for (const uint16_t x : all) check(global_free(x) == 0, "global_free");
            continue;
        }
        if (op % 8 == 7) h = static_cast<uint16_t>(arg * 257);   // maybe no block
        const bool known = model.count(h) != 0;
        switch (op % 5) {
            case 0: {
                const uint32_t size = arg * 3u;
                const uint16_t got = global_alloc((op & 8) ? kGmemZeroInit : 0, size);
                check(got != 0 && !model.count(got), "global_alloc: a handle in use");
                model[got] = {size, 0};
                if (op & 8) {
                    auto* p = static_cast<uint8_t*>(global_lock(got));
                    check(p && std::all_of(p, p + size, [](uint8_t c) { return c == 0; }), "zero-filled");
                    global_unlock(got);
                }
                break;
            }
            case 1: check((global_lock(h) != nullptr) == known, "global_lock"); if (known) ++model[h].locks; break;
            case 2:
                if (known) model[h].locks = std::max(0, model[h].locks - 1);
                check(global_unlock(h) == (known && model[h].locks > 0), "global_unlock");
                break;
            case 3: check(global_free(h) == (known ? 0 : h), "global_free"); model.erase(h); break;
            case 4: check(global_size(h) == (known ? model[h].size : 0), "global_size"); break;
        }
    }
    for (const auto& [h, b] : model) check(global_free(h) == 0, "global_free at the end");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vond::fuzz::fuzz_initialize();
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Input in{data + 1, size - 1};
    switch (data[0] % 10) {
        case 0: run_output(in); break;
        case 1: run_signal(in); break;
        case 2: run_fault_text(in); break;
        case 3: run_copy(in); break;
        case 4: run_dirs(in); break;
        case 5: run_text(in); break;
        case 6: run_paths(in); break;
        case 7: run_names(in); break;
        case 8: run_dates(in); break;
        case 9: run_handles(in); break;
    }
    Output::allow_unnamed(true);
    return 0;
}
