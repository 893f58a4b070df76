// One system call made to fail (or a signal raised at it) at a chosen use,
// in the middle of an update, an extraction, a recovery or a test.  Each
// operation runs twice from the same start: once as it is, once with the
// fault armed.  Whatever the fault did, the second run keeps the promise of
// the first: the library is byte for byte as it was or is the complete new
// one; no temporary file remains; every file under a final name is whole,
// equal to the one the clean run wrote under that name; a run whose outcome
// differs from the clean one failed, and said so through its error hook (an
// error the clean run did not raise).
// A fault that never fired changes nothing at all.
//
// Or, in a child process, the call raises a signal instead (the tool's
// interrupt cleanup installed): whatever the signal ends, the files left
// keep the same promise.  Either way with unnamed temporary files, or with
// named ones only.
//
// Or the fault is one no system call stands for: the Nth allocation fails,
// counted on the calling thread or on every thread, or the Nth thread can't
// be started (fuzz/alloc_faults.h).  A std::bad_alloc that leaves an
// operation tells its failure as an error does, and leaves the same promise.
//
// The read-only operations (listing, table of contents, extraction to a
// descriptor or to memory, at a member's offset, the gathering of names)
// are judged by what they gave back as well: the same as the clean run's,
// or a failure told.
//
// Input: the operation (bits 0-3), named temporaries only (bit 4), a signal
// instead of an error (bit 5), what fails (bits 6-7: a system call; the Nth
// allocation on the calling thread; on any thread; the Nth thread start);
// the call; its use (1-256); the errno or the signal; then the bytes the
// member files are cut from.  An allocation's N is 1 + byte 1 + 256 * byte 2,
// a thread start's 1 + byte 1 % 4.  Bit 7 of the errno byte picks the second
// form of the add with workers and of the extraction to a descriptor.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/alloc_faults.h"
#include "fuzz/fuzz_support.h"
#include "library/vond.h"
#include "platform/faults.h"
#include "platform/interrupt.h"
#include "platform/output.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
namespace faults = vond::platform::faults;
namespace alloc = vond::fuzz::alloc_faults;

using Bytes = vond::test::FileBytes;
using Files = std::map<std::string, Bytes>;

void check(bool ok, const char* what) { vond::fuzz::check(ok, "fault_fuzzer", what); }

enum class Op : uint8_t {
    kAdd, kAddNew, kDelete, kExtract, kExtractWorkers, kRecoverFiles, kRecoverLibrary, kTest,
    kList, kTable, kToMemory, kAtToMemory, kToDescriptor, kGather, kAddWorkers, kToMemoryWorkers,
    kCount
};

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
    int gathered = 1;       // what the gathering of names gave (above 0: names)
    std::multiset<std::string> errors;  // what the hook was told (and a std::bad_alloc that left the call)
    Files box;              // every file of the box afterwards, the library among them
    std::string gave;       // what a read-only operation gave back: reports, bytes, headers
};

// The fault of one run: armed only around the library's call.
struct Fault {
    enum class Kind : uint8_t { kNone, kCall, kSignal, kAlloc, kAllocAnyThread, kThread } kind = Kind::kNone;
    faults::Call call{};
    uint64_t nth = 1;
    int value = 0;          // the errno, or the signal
    bool fired = false;

    void arm() {
        switch (kind) {
        case Kind::kNone: break;
        case Kind::kCall: faults::arm(call, nth, value); break;
        case Kind::kSignal: faults::arm(call, nth, 0, value); break;
        case Kind::kAlloc: alloc::arm(alloc::Kind::kAlloc, nth, false); break;
        case Kind::kAllocAnyThread: alloc::arm(alloc::Kind::kAlloc, nth, true); break;
        case Kind::kThread: alloc::arm(alloc::Kind::kThread, nth, true); break;
        }
    }
    void disarm() {
        if (kind == Kind::kCall || kind == Kind::kSignal) {
            fired = faults::fired();
            faults::disarm();
        } else if (kind != Kind::kNone) {
            fired = alloc::fired();
            alloc::disarm();
        }
    }
};

// The box as every run starts it: four files to add (two of them members
// already), the library of the first three, and a damaged copy of it.  For
// a reader of headers the library also holds a stored member longer than
// the fuzz build's buffers, and ends in a run of zero headers as long.
void lay_out(const std::string& box, const uint8_t* data, std::size_t size, bool zeros) {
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
    std::vector<std::string> members{"f0.txt", "f1.txt", "f2.txt"};
    if (zeros) {
        // A member stored whole, longer than the fuzz build's buffers, so
        // that a walk over headers seeks past data it does not hold.
        Bytes noise(40000);
        uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(size);
        for (std::size_t i = 0; i < size; ++i) x = x * 31 + data[i];
        for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        vond::test::write_file(box + "/src/big.bin", noise);
        vond::test::set_mtime(box + "/src/big.bin", 1300000010);
        members.push_back("big.bin");
    }
    check(vond::lib_add(lib.c_str(), members, o).result == 0, "the first library");
    close(o.dir_fd);
    Bytes damaged = vond::test::read_file(lib);
    if (damaged.size() > 100) damaged.resize(damaged.size() - 7);   // the last member cut short
    vond::test::write_file(box + "/cut.vnd", damaged);
    if (zeros) {
        Bytes whole = vond::test::read_file(lib);
        whole.resize(whole.size() + 800 * vond::kModuleHeaderSize, 0);   // longer than a buffer too
        vond::test::write_file(lib, whole);
    }
}

// A member report as text, for the comparison of two runs.
void put_report(std::string& gave, const vond::MemberReport& m) {
    gave += m.name;
    gave += '|' + std::to_string(static_cast<int>(m.outcome)) + '|' + std::to_string(static_cast<int>(m.verdict)) +
            '|' + std::to_string(m.size) + '|' + std::to_string(m.packed_size) + '|' + std::to_string(m.error) +
            '|' + std::to_string(m.count) + '|' + std::to_string(m.offset) + '\n';
}

void put_bytes(std::string& gave, const uint8_t* p, std::size_t n) {
    gave += std::to_string(n) + ':';
    gave.append(reinterpret_cast<const char*>(p), n);
    gave += '\n';
}

// Where the members' headers stand, as a listing of the library finds them.
std::vector<int64_t> member_offsets(const std::string& lib) {
    std::vector<int64_t> at;
    vond::LibOptions o;
    o.match = vond::Match::kDos;
    o.report = [&](const vond::MemberReport& m) { at.push_back(m.offset); };
    vond::lib_list(lib.c_str(), {"*"}, o);
    return at;
}

constexpr std::size_t kMemoryCap = 1 << 20;
constexpr int kThrew = INT32_MIN;   // the result of a call that a std::bad_alloc left

Outcome run(Op op, const std::string& box, Fault& fault, bool variant) {
    Outcome out;
    const std::string lib = box + "/lib.vnd", fresh = box + "/new.vnd";
    auto hook = [&](const vond::LibErrorInfo& e) {
        const alloc::Pause pause;
        out.errors.insert(std::to_string(e.number) + '/' + std::to_string(static_cast<int>(e.subject)) + '/' +
                          std::to_string(e.error) + '/' + std::to_string(static_cast<int>(e.verdict)) + '/' +
                          (e.name ? e.name : ""));
    };
    auto report = [&](const vond::MemberReport& m) {
        const alloc::Pause pause;
        put_report(out.gave, m);
    };
    vond::LibOptions o;
    o.match = vond::Match::kDos;
    o.on_error = hook;
    const bool to_dir = op == Op::kExtract || op == Op::kExtractWorkers;
    const std::string dir = to_dir ? box + "/out" : box + "/src";
    fs::create_directories(dir);
    o.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(o.dir_fd >= 0, "open the directory");
    vond::RecoverOptions r;
    r.on_error = hook;
    if (op == Op::kAddWorkers || op == Op::kExtractWorkers || op == Op::kToMemoryWorkers) {
        o.workers = 3;
        o.worker_min_size = 0;
    }
    // Made before the fault is armed: what the operation is given.
    const std::vector<std::string> adding{"f3.txt", "f1.txt"}, deleting{"f0.txt"}, all{"*"}, texts{"*.txt"},
        named_files{"f0.txt", "f1.txt", "f2.txt", "f3.txt"},
        gathering{"f3.txt", "f1.t?t", "@f2.txt"};
    const bool at_offsets = op == Op::kAtToMemory || (op == Op::kToDescriptor && variant);
    const std::vector<int64_t> offsets = at_offsets ? member_offsets(lib) : std::vector<int64_t>{};
    const std::string cut = box + "/cut.vnd";
    const std::string sink_path = vond::fuzz::work_dir() + "/sink.bin";
    const int lib_fd = op == Op::kList || at_offsets ? open(lib.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const int sink_fd = op == Op::kToDescriptor ? open(sink_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                                                : -1;
    if (lib_fd < 0) check(op != Op::kList && !at_offsets, "open the library");
    if (op == Op::kToDescriptor) check(sink_fd >= 0, "open the sink");
    const int64_t lib_length = lib_fd >= 0 ? lseek(lib_fd, 0, SEEK_END) : 0;
    if (op == Op::kList) {
        o.lib_fd = lib_fd;
        o.report = report;
    }
    if (op == Op::kAddNew)  // whole or nothing: a first update that fails leaves no library
        o.fails_command = [](const vond::LibErrorInfo& e) { return e.number != vond::kWarnChanged; };
    if (op == Op::kRecoverFiles) r.directory = box + "/rec";
    if (op == Op::kRecoverLibrary) r.library = fresh;
    std::vector<uint8_t> memory(kMemoryCap);
    std::vector<vond::tagModuleHeader> headers;
    headers.reserve(16);
    std::size_t written = 0;
    std::vector<std::pair<int, std::size_t>> at_results(offsets.size());

    auto take = [&](const vond::LibResult& got) {
        out.result = got.result;
        out.gathered = got.gathered;
    };
    fault.arm();
    try {
        switch (op) {
        case Op::kAdd: take(vond::lib_add(lib.c_str(), adding, o)); break;
        case Op::kAddWorkers:
            take(variant ? vond::lib_add(fresh.c_str(), texts, o) : vond::lib_add(lib.c_str(), adding, o));
            break;
        case Op::kAddNew: take(vond::lib_add(fresh.c_str(), named_files, o)); break;
        case Op::kDelete: take(vond::lib_delete(lib.c_str(), deleting, o)); break;
        case Op::kExtractWorkers:
        case Op::kExtract: take(vond::lib_extract(lib.c_str(), all, o)); break;
        case Op::kRecoverFiles:
        case Op::kRecoverLibrary: out.result = vond::lib_recover(cut.c_str(), r).result; break;
        case Op::kTest: take(vond::lib_test(lib.c_str(), all, o)); break;
        case Op::kList: take(vond::lib_list("held", all, o)); break;
        case Op::kTable: out.result = vond::lib_table_of_contents(lib.c_str(), headers); break;
        case Op::kToMemory:
        case Op::kToMemoryWorkers:
            take(vond::lib_extract_to_memory(lib.c_str(), all, memory.data(), memory.size(), written, o));
            break;
        case Op::kAtToMemory:
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                std::size_t n = 0;
                at_results[i].first = vond::lib_extract_at_to_memory(lib.c_str(), lib_fd, lib_length, offsets[i],
                                                                     memory.data() + written, memory.size() - written,
                                                                     n, o).result;
                at_results[i].second = n;
                written += n;
                if (at_results[i].first != 0 && out.result == 0) out.result = at_results[i].first;
            }
            break;
        case Op::kToDescriptor:
            if (!variant) {
                take(vond::lib_extract_to(lib.c_str(), all, sink_fd, o));
                break;
            }
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                at_results[i].first = vond::lib_extract_at(lib.c_str(), lib_fd, lib_length, offsets[i], sink_fd, o).result;
                if (at_results[i].first != 0 && out.result == 0) out.result = at_results[i].first;
            }
            break;
        case Op::kGather: out.gathered = vond::lib_gather(gathering, o); break;
        case Op::kCount: break;
        }
    } catch (const std::bad_alloc&) {
        out.result = kThrew;
        out.errors.insert("std::bad_alloc");
    }
    fault.disarm();
    check(out.result != kThrew || fault.kind == Fault::Kind::kAlloc || fault.kind == Fault::Kind::kAllocAnyThread,
          "an exception with no allocation failed");

    if (op == Op::kTable) {
        for (const vond::tagModuleHeader& h : headers) {
            uint8_t raw[vond::kModuleHeaderSize];
            vond::encode_module_header(h, raw);
            put_bytes(out.gave, raw, sizeof raw);
        }
    }
    if (at_offsets) {
        for (const auto& [result, n] : at_results) out.gave += std::to_string(result) + ',' + std::to_string(n) + ';';
    }
    if (op == Op::kToMemory || op == Op::kToMemoryWorkers || op == Op::kAtToMemory) put_bytes(out.gave, memory.data(), written);
    if (op == Op::kToDescriptor) {
        const Bytes bytes = vond::test::read_file(sink_path);
        put_bytes(out.gave, bytes.data(), bytes.size());
        close(sink_fd);
        unlink(sink_path.c_str());
    }
    if (lib_fd >= 0) close(lib_fd);
    close(o.dir_fd);
    out.box = files_in(box);
    return out;
}

// Whether a result is a failure: a negative one for the table of contents
// (which has no hook), anything but 0 for the others.
bool is_failure(Op op, int result) { return op == Op::kTable ? result < 0 : result != 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vond::fuzz::fuzz_initialize();
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

// The operation in a child that the signal ends (or that ends by itself when
// the call is not reached).  The box afterwards is all there is to check.
void run_until_signal(Op op, const std::string& box, Fault& fault, bool variant) {
    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        vond::platform::install_interrupt_cleanup();
        run(op, box, fault, variant);
        _exit(0);
    }
    int status = 0;
    check(vond::fuzz::wait_child(pid, status), "waitpid");
    check(WIFEXITED(status) ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == fault.value, "the child ended otherwise");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const auto op = static_cast<Op>((data[0] & 0x0F) % static_cast<int>(Op::kCount));
    const bool named = data[0] & 0x10, by_signal = data[0] & 0x20;
    Fault fault;
    switch (data[0] >> 6) {
    case 0:
        fault.kind = by_signal ? Fault::Kind::kSignal : Fault::Kind::kCall;
        fault.call = static_cast<faults::Call>(data[1] % static_cast<int>(faults::Call::kCount));
        fault.nth = 1 + data[2];
        fault.value = by_signal ? kSignals[data[3] % kSignalCount] : kErrors[data[3] % kErrorCount];
        break;
    case 1: fault.kind = Fault::Kind::kAlloc; break;
    case 2: fault.kind = Fault::Kind::kAllocAnyThread; break;
    default: fault.kind = Fault::Kind::kThread; break;
    }
    if (fault.kind == Fault::Kind::kAlloc || fault.kind == Fault::Kind::kAllocAnyThread)
        fault.nth = 1 + data[1] + 256 * uint64_t{data[2]};
    if (fault.kind == Fault::Kind::kThread) fault.nth = 1 + data[1] % 4;
    const std::string box = vond::fuzz::work_dir() + "/box";
    const bool zeros = op == Op::kList || op == Op::kTable;
    // A second form of two operations: the workers' update of a library not
    // there yet (made empty first, as an update without whole-or-nothing
    // makes it); each member by its offset to the descriptor.
    const bool variant = (op == Op::kAddWorkers || op == Op::kToDescriptor) && (data[3] & 0x80);

    vond::platform::Output::allow_unnamed(!named);
    lay_out(box, data + 4, size - 4, zeros);
    const Files start = files_in(box);
    Fault none;
    const Outcome clean = run(op, box, none, variant);
    lay_out(box, data + 4, size - 4, zeros);
    Outcome hit;
    if (fault.kind == Fault::Kind::kSignal) {
        run_until_signal(op, box, fault, variant);
        hit.box = files_in(box);
        hit.result = -1;        // unknown: the files alone are judged
        hit.errors.insert("signal");
        fault.fired = true;
    } else {
        hit = run(op, box, fault, variant);
    }
    vond::platform::Output::allow_unnamed(true);

    if (!fault.fired) {
        check(hit.result == clean.result && hit.gathered == clean.gathered && hit.box == clean.box &&
                  hit.gave == clean.gave && hit.errors == clean.errors,
              "a fault that never fired changed the run");
        return 0;
    }
    for (const auto& [path, bytes] : hit.box) {
        check(!is_temporary(path), "a temporary file remains");
        const auto was = start.find(path);
        const auto made = clean.box.find(path);
        const bool as_before = was != start.end() && was->second == bytes;
        const bool as_made = made != clean.box.end() && made->second == bytes;
        // An update without whole-or-nothing makes a missing library empty
        // first: a failed one leaves that (the clean run's header alone).
        const bool made_empty = op == Op::kAddWorkers && variant && path == "new.vnd" && made != clean.box.end() &&
                                bytes.size() == vond::kLibHeaderSize && made->second.size() >= bytes.size() &&
                                std::equal(bytes.begin(), bytes.end(), made->second.begin());
        check(as_before || as_made || made_empty, "a file under a final name that neither run had: half-written");
    }
    for (const auto& [path, bytes] : start) {
        const bool kept = hit.box.count(path) != 0;
        const bool removed_by_clean = clean.box.count(path) == 0;
        check(kept || removed_by_clean, "a file the run had no business removing is gone");
    }
    if (fault.kind == Fault::Kind::kSignal) return 0;
    // FAULT_DEBUG set: what both runs gave and heard, to read a failed check by.
    if (std::getenv("FAULT_DEBUG")) {
        std::fprintf(stderr, "clean %d/%d hit %d/%d\n", clean.gathered, clean.result, hit.gathered, hit.result);
        for (const auto& e : clean.errors) std::fprintf(stderr, "  clean: %s\n", e.c_str());
        for (const auto& e : hit.errors) std::fprintf(stderr, "  hit:   %s\n", e.c_str());
    }
    // Told: the hook heard of an error the clean run did not raise.
    const bool told = !std::includes(clean.errors.begin(), clean.errors.end(), hit.errors.begin(), hit.errors.end()) ||
                      (op == Op::kTable && hit.result < 0);
    if (hit.gathered != clean.gathered) {
        // The gathering left a name out (or gave none, and nothing ran):
        // that is its rule for a name it could not look at, told.
        check(told, "a gathering that gave other names and said nothing");
    } else if (hit.result != clean.result) {
        check(is_failure(op, hit.result) && told, "a run that failed without an error, or succeeded otherwise");
    } else if (hit.box != clean.box || hit.gave != clean.gave) {
        // Absorbed (a failed sync of a directory, a fallback taken, fewer
        // workers): then nothing may differ from the clean run, or the run
        // failed (as the clean one did) and said so.
        check(told && is_failure(op, hit.result), "a run that lost output and said nothing");
    }
    return 0;
}
