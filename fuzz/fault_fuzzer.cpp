// One system call made to fail (or a signal raised at it) at a chosen use,
// in the middle of an update, an extraction, a recovery or a test.  Each
// operation runs twice from the same start: once as it is, once with the
// fault armed.  Whatever the fault did, the second run keeps the promise of
// the first: the library is byte for byte as it was or is the complete new
// one; no temporary file remains; every file under a final name is whole,
// equal to the one the clean run wrote under that name; a run whose outcome
// differs from the clean one failed, and said so through its error hook.
// A fault that never fired changes nothing at all.
//
// Or, in a child process, the call raises a signal instead (the tool's
// interrupt cleanup installed): whatever the signal ends, the files left
// keep the same promise.  Either way with unnamed temporary files, or with
// named ones only.
//
// Input: the operation (bits 0-3), named temporaries only (bit 4), a signal
// instead of an error (bit 5); the call; its use (1-256); the errno or the
// signal; then the bytes the member files are cut from.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "library/vond.h"
#include "platform/faults.h"
#include "platform/interrupt.h"
#include "platform/output.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
namespace faults = vond::platform::faults;

using Bytes = vond::test::FileBytes;
using Files = std::map<std::string, Bytes>;

void check(bool ok, const char* what) { vond::fuzz::check(ok, "fault_fuzzer", what); }

enum class Op : uint8_t { kAdd, kAddNew, kDelete, kExtract, kExtractWorkers, kRecoverFiles, kRecoverLibrary, kTest, kCount };

constexpr int kErrors[] = {EIO, ENOSPC, EMFILE, ENOMEM, EACCES, EAGAIN, EDQUOT, EFBIG, EPERM, EXDEV};
constexpr int kErrorCount = sizeof(kErrors) / sizeof(kErrors[0]);
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Every regular file below `dir`, by its path relative to it.
Files files_in(const std::string& dir) {
    Files files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec)) files[fs::relative(it->path(), dir).string()] = vond::test::read_file(it->path());
    }
    return files;
}

bool is_temporary(const std::string& path) {
    const std::string base = fs::path(path).filename().string();
    return base.rfind("vond.", 0) == 0;
}

struct Outcome {
    int result = 0;
    int errors = 0;         // errors the hook was told of
    Files box;              // every file of the box afterwards, the library among them
};

// The box as every run starts it: four files to add (two of them members
// already), the library of the first three, and a damaged copy of it.
void lay_out(const std::string& box, const uint8_t* data, std::size_t size) {
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(box + "/src");
    const std::size_t quarter = size / 4;
    for (std::size_t i = 0; i < 4; ++i) {
        const Bytes part(data + i * quarter, data + (i + 1 == 4 ? size : (i + 1) * quarter));
        Bytes big;
        // The second file is long enough for the workers and the buffers to
        // take more than one turn.
        const std::size_t times = i == 1 ? 2000 : 1;
        for (std::size_t t = 0; t < times; ++t) big.insert(big.end(), part.begin(), part.end());
        if (big.empty()) big.push_back(static_cast<uint8_t>('a' + i));
        vond::test::write_file(box + "/src/f" + std::to_string(i) + ".txt", big);
        vond::test::set_mtime(box + "/src/f" + std::to_string(i) + ".txt", 1300000000 + 2 * static_cast<time_t>(i));
    }
    vond::LibOptions o;
    o.dir_fd = open((box + "/src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(o.dir_fd >= 0, "open src");
    const std::string lib = box + "/lib.vnd";
    check(vond::lib_add(lib.c_str(), {"f0.txt", "f1.txt", "f2.txt"}, o).result == 0, "the first library");
    close(o.dir_fd);
    Bytes damaged = vond::test::read_file(lib);
    if (damaged.size() > 100) damaged.resize(damaged.size() - 7);   // the last member cut short
    vond::test::write_file(box + "/cut.vnd", damaged);
}

Outcome run(Op op, const std::string& box) {
    Outcome out;
    const std::string lib = box + "/lib.vnd", fresh = box + "/new.vnd";
    auto hook = [&](const vond::LibErrorInfo&) { ++out.errors; };
    vond::LibOptions o;
    o.match = vond::Match::kDos;
    o.on_error = hook;
    const std::string dir = op == Op::kExtract || op == Op::kExtractWorkers ? box + "/out" : box + "/src";
    fs::create_directories(dir);
    o.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(o.dir_fd >= 0, "open the directory");
    vond::RecoverOptions r;
    r.on_error = hook;
    switch (op) {
    case Op::kAdd: out.result = vond::lib_add(lib.c_str(), {"f3.txt", "f1.txt"}, o).result; break;
    case Op::kAddNew:
        // Whole or nothing: a first update that fails leaves no library.
        o.fails_command = [](const vond::LibErrorInfo& e) { return e.number != vond::kWarnChanged; };
        out.result = vond::lib_add(fresh.c_str(), {"*.txt"}, o).result;
        break;
    case Op::kDelete: out.result = vond::lib_delete(lib.c_str(), {"f0.txt"}, o).result; break;
    case Op::kExtractWorkers:
        o.workers = 3;
        o.worker_min_size = 0;
        [[fallthrough]];
    case Op::kExtract: out.result = vond::lib_extract(lib.c_str(), {"*"}, o).result; break;
    case Op::kRecoverFiles:
        r.directory = box + "/rec";
        out.result = vond::lib_recover((box + "/cut.vnd").c_str(), r).result;
        break;
    case Op::kRecoverLibrary:
        r.library = fresh;
        out.result = vond::lib_recover((box + "/cut.vnd").c_str(), r).result;
        break;
    case Op::kTest: out.result = vond::lib_test(lib.c_str(), {"*"}, o).result; break;
    case Op::kCount: break;
    }
    close(o.dir_fd);
    out.box = files_in(box);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vond::fuzz::fuzz_initialize();
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

// The operation in a child that the signal ends (or that ends by itself when
// the call is not reached).  The box afterwards is all there is to check.
void run_until_signal(Op op, const std::string& box, faults::Call call, uint64_t nth, int sig) {
    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        vond::platform::install_interrupt_cleanup();
        faults::arm(call, nth, 0, sig);
        run(op, box);
        _exit(0);
    }
    int status = 0;
    check(waitpid(pid, &status, 0) == pid, "waitpid");
    check(WIFEXITED(status) ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == sig, "the child ended otherwise");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const auto op = static_cast<Op>((data[0] & 0x0F) % static_cast<int>(Op::kCount));
    const bool named = data[0] & 0x10, by_signal = data[0] & 0x20;
    const auto call = static_cast<faults::Call>(data[1] % static_cast<int>(faults::Call::kCount));
    const uint64_t nth = 1 + data[2];
    const int error = kErrors[data[3] % kErrorCount];
    const std::string box = vond::fuzz::work_dir() + "/box";

    vond::platform::Output::allow_unnamed(!named);
    lay_out(box, data + 4, size - 4);
    const Files start = files_in(box);
    const Outcome clean = run(op, box);
    lay_out(box, data + 4, size - 4);
    Outcome hit;
    bool fired = true;
    if (by_signal) {
        run_until_signal(op, box, call, nth, kSignals[data[3] % kSignalCount]);
        hit.box = files_in(box);
        hit.result = -1;        // unknown: the files alone are judged
        hit.errors = 1;
    } else {
        faults::arm(call, nth, error);
        hit = run(op, box);
        fired = faults::fired();
        faults::disarm();
    }
    vond::platform::Output::allow_unnamed(true);

    if (!fired) {
        check(hit.result == clean.result && hit.box == clean.box, "a fault that never fired changed the run");
        return 0;
    }
    for (const auto& [path, bytes] : hit.box) {
        check(!is_temporary(path), "a temporary file remains");
        const auto was = start.find(path);
        const auto made = clean.box.find(path);
        const bool as_before = was != start.end() && was->second == bytes;
        const bool as_made = made != clean.box.end() && made->second == bytes;
        check(as_before || as_made, "a file under a final name that neither run had: half-written");
    }
    for (const auto& [path, bytes] : start) {
        const bool kept = hit.box.count(path) != 0;
        const bool removed_by_clean = clean.box.count(path) == 0;
        check(kept || removed_by_clean, "a file the run had no business removing is gone");
    }
    if (by_signal) return 0;
    if (hit.result == clean.result) {
        // Absorbed (a failed sync of a directory, a fallback taken): then
        // nothing may differ from the clean run, or the run failed without
        // saying so.
        if (hit.box != clean.box) check(hit.errors > clean.errors, "a run that lost output and said nothing");
    } else {
        check(hit.result != 0 && hit.errors > 0, "a run that failed without an error, or succeeded otherwise");
    }
    return 0;
}
