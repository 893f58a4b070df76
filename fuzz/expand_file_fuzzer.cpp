// The file run.  ExpandFile's function over arbitrary file contents: it must
// end, never report that it couldn't open files that exist, write exactly
// the bytes it counts, and agree with the in-memory decoder on every input
// behind a good signature.  And the run over two descriptors, as the Python
// module makes it, either way, over a regular file or a pipe, with limits
// lowered, the file grown after its open, or a read, a write or the
// closing look at the input failing through the platform's fault seam:
// its outcome, the bytes it wrote and the sentence that names the outcome
// are held against the in-memory engine and the target's own reading of
// what each cause means.
//
// Input: byte 0 what runs (bit 0 the descriptor run; bit 1 compress, else
// expand; bit 2 the input over a pipe; bits 3-4 nothing, a limit, a fault;
// bit 5 the limit is the output's, else the input's; bit 6 bytes appended
// to the file after its open; bit 7 a read of ExpandFile's fails), byte 1
// the limit or the fault (bits 0-2 the call's use, bits 3-4 which call,
// bits 5-6 the errno), then the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/decomp_run.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/lib_model.h"
#include "include/vondapi.h"
#include "io/file_run.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "tests/support/streams.h"
#include "tests/support/test_files.h"

namespace {

using vond::FileCause;
using vond::FileOutcome;
using vond::FileWay;
using vond::fuzz::Bytes;
using vond::fuzz::work_dir;
namespace faults = vond::platform::faults;

void check(bool ok, const char* what) { vond::fuzz::check(ok, "expand_file_fuzzer", what); }

Bytes read_back(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Into a file, or a pipe whose reader may stop before the end (EPIPE).
void write_all(int fd, const uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno == EPIPE) return;
        check(k > 0, "write the input");
        p += k;
        n -= static_cast<std::size_t>(k);
    }
}

std::time_t mtime_of(const std::string& path) {
    struct stat st;
    check(stat(path.c_str(), &st) == 0, "stat");
    return st.st_mtim.tv_sec;
}

bool starts_with(const Bytes& whole, const Bytes& part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// ExpandFile's function over the bytes as a file; `c` says whether a read
// of it fails (byte 0 bit 7; byte 1 as the descriptor run's fault).  A
// failed read fails the call, and the output, emptied in place, holds the
// start of what the decoder gives, dated as the input.
void expand_by_name(const uint8_t* c, const uint8_t* data, size_t size) {
    const std::string in = work_dir() + "/in.vnd";
    const std::string out = work_dir() + "/out.bin";
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!f) std::abort();
    }

    constexpr std::time_t kDate = 1300000000;       // a DOS time, seconds even
    vond::test::set_mtime(in, kDate);
    const int error = c[1] & 0x20 ? EACCES : ENOSPC;
    if (c[0] & 0x80) faults::arm(faults::Call::kRead, (c[1] & 7) + 1, error);
    const int32_t r = vond::expand_file(in.c_str(), out.c_str());
    const bool failed_read = (c[0] & 0x80) && faults::fired();
    faults::disarm();
    check(r >= -1, "both files were there to open");
    if (failed_read) {
        check(r == -1, "a failed read did not fail ExpandFile");
        check(mtime_of(out) == kDate, "the output of a failed read is not dated");
        if (size >= VOND_SIG_LEN && std::memcmp(data, VOND_SIG, VOND_SIG_LEN) == 0) {
            vond::test::MemSource src{data + VOND_SIG_LEN, size - VOND_SIG_LEN};
            vond::test::MemSink mem;
            vond::lz_decompress(src, mem, vond::heap_memory());
            check(starts_with(mem.data, read_back(out)), "a failed read wrote what the decoder does not");
        } else {
            check(read_back(out).empty(), "a failed read of no compressed file wrote");
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
        return;
    }

    const bool signed_ok = size >= VOND_SIG_LEN && std::memcmp(data, VOND_SIG, VOND_SIG_LEN) == 0;
    check(signed_ok || r == -1, "a file without the signature expanded");
    if (signed_ok) {
        vond::test::MemSource src{data + VOND_SIG_LEN, size - VOND_SIG_LEN};
        vond::test::MemSink mem;
        const int16_t st = vond::lz_decompress(src, mem, vond::heap_memory());
        check((st == vond::kLzOk) == (r >= 0), "ExpandFile's result is not the decoder's");
        check(r < 0 || (static_cast<size_t>(r) == mem.data.size() && read_back(out) == mem.data),
              "ExpandFile's bytes are not the decoder's");
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// ------------------------------------------------------ descriptor run --

// What a run over `seen` (the bytes the run finds) should end with, by the
// engine in memory.  `opened`: the size the file had at its open, or -1
// for a pipe.
struct Expected {
    FileCause cause = FileCause::kDone;
    Bytes output;               // what the output holds
    int64_t trailing = 0;
    bool output_full = false;
};

Expected expect(FileWay way, const Bytes& seen, int64_t opened, const vond::FileLimits& limits) {
    Expected e;
    if (way == FileWay::kCompress) {
        if (opened > limits.max_input) {
            e.cause = FileCause::kTooLarge;
            return e;
        }
        const auto n = static_cast<int64_t>(seen.size());
        const Bytes taken(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(std::min(n, limits.max_input)));
        e.output = vond::fuzz::compressed_file(taken);
        if (e.output.size() > static_cast<std::size_t>(limits.max_output)) {
            e.output.resize(static_cast<std::size_t>(limits.max_output));
            e.cause = FileCause::kTooLarge;
            e.output_full = true;
        } else if (n > limits.max_input) {
            e.cause = FileCause::kTooLarge;
        }
        return e;
    }
    if (seen.size() < VOND_SIG_LEN || std::memcmp(seen.data(), VOND_SIG, VOND_SIG_LEN) != 0) {
        e.cause = FileCause::kNoSignature;
        return e;
    }
    vond::test::MemSource src{seen.data() + VOND_SIG_LEN, seen.size() - VOND_SIG_LEN};
    vond::test::MemSink mem;
    const int16_t st = vond::lz_decompress(src, mem, vond::heap_memory());
    e.output = std::move(mem.data);
    if (e.output.size() > static_cast<std::size_t>(limits.max_output)) {
        e.output.resize(static_cast<std::size_t>(limits.max_output));
        e.cause = FileCause::kTooLarge;
        e.output_full = true;
    } else if (st != vond::kLzOk) {
        e.cause = FileCause::kCorrupt;
    } else {
        e.trailing = static_cast<int64_t>(src.size - src.pos);
        if (e.trailing > 0) e.cause = FileCause::kTrailing;
    }
    return e;
}

// The sentence for each way a run ends, as this target reads them.
std::string text_for(FileWay way, const FileOutcome& o) {
    switch (o.cause) {
        case FileCause::kDone: return "done";
        case FileCause::kReadError:
        case FileCause::kWriteError: return std::strerror(o.error);
        case FileCause::kNoMemory: return std::strerror(ENOMEM);
        case FileCause::kNoSignature: return "not a compressed file";
        case FileCause::kCorrupt: return "corrupt compressed data";
        case FileCause::kTrailing: return "bytes after the end of the compressed data, ignored";
        case FileCause::kChanged: return "file changed as we read it";
        case FileCause::kTooLarge:
            if (!o.output_full) return "larger than a compressed file can hold (2 GiB)";
            return way == FileWay::kExpand ? "expands to 2 GiB or more, the format's limit"
                                           : "compressed data would reach 2 GiB, the format's limit";
    }
    return "?";
}

void run_by_descriptor(const uint8_t* c, const Bytes& file) {
    const FileWay way = c[0] & 2 ? FileWay::kCompress : FileWay::kExpand;
    const bool pipe_in = c[0] & 4;
    const int event = c[0] >> 3 & 3;                    // 0 none, 1 a limit, 2-3 a fault
    const bool grow = !pipe_in && (c[0] & 0x40);
    vond::FileLimits limits;
    if (event == 1) {
        // Near the input's or the output's length, either side of it.
        const int64_t base = c[0] & 0x20 ? static_cast<int64_t>(expect(way, file, -1, {}).output.size())
                                         : static_cast<int64_t>(file.size());
        const int64_t at = std::max<int64_t>(0, base - 64 + (c[1] & 0x7F));
        if (c[0] & 0x20) limits.max_output = static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX));
        else limits.max_input = at;
    }
    static constexpr faults::Call kCalls[4] = {faults::Call::kRead, faults::Call::kWrite, faults::Call::kStat,
                                               faults::Call::kRead};
    // Not EIO first: a run that lost the errno says EIO.
    static constexpr int kErrors[4] = {ENOSPC, EIO, EACCES, EFBIG};
    const faults::Call call = kCalls[c[1] >> 3 & 3];
    const int error = kErrors[c[1] >> 5 & 3];

    const std::string in_path = work_dir() + "/fd_in", out_path = work_dir() + "/fd_out";
    int in_fd = -1, writer_fd = -1;
    vond::platform::FileInfo opened;
    if (pipe_in) {
        int p[2];
        check(pipe2(p, O_CLOEXEC) == 0, "pipe");
        in_fd = p[0];
        writer_fd = p[1];
    } else {
        {
            std::ofstream f(in_path, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
            check(static_cast<bool>(f), "write the input");
        }
        in_fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        check(in_fd >= 0 && vond::platform::file_info(in_fd, opened) == 0, "open the input");
    }
    Bytes seen = file;
    if (grow) {
        static constexpr uint8_t kMore[3] = {'x', 'y', 'z'};
        const int fd = open(in_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        check(fd >= 0, "open the input to append");
        write_all(fd, kMore, sizeof kMore);
        close(fd);
        seen.insert(seen.end(), kMore, kMore + sizeof kMore);
    }
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(out_fd >= 0, "open the output");

    // The pipe's writer is the host's: it writes all and closes, and never
    // passes through the seam.
    std::thread writer;
    if (pipe_in)
        writer = std::thread([&] {
            write_all(writer_fd, file.data(), file.size());
            close(writer_fd);
        });
    if (event >= 2) faults::arm(call, (c[1] & 7) + 1, error);
    const FileOutcome o = vond::run_file(way, in_fd, pipe_in ? nullptr : &opened, out_fd, limits);
    const bool fired = event >= 2 && faults::fired();
    faults::disarm();
    if (pipe_in) {
        close(in_fd);           // a writer the run stopped reading from is let go
        writer.join();
    } else {
        close(in_fd);
    }
    close(out_fd);

    check(text_for(way, o) == vond::outcome_text(way, o), "the outcome's sentence");
    const Bytes got = read_back(out_path);
    const Expected e = expect(way, seen, pipe_in ? -1 : static_cast<int64_t>(file.size()), limits);
    if (fired) {
        // A failed call: its error named, and what was written a start of
        // what the run would have written.
        const bool whole_run = e.cause == FileCause::kDone || e.cause == FileCause::kTrailing;
        if (call == faults::Call::kRead) {
            check(o.cause == FileCause::kReadError && o.error == error, "a failed read not named");
        } else if (call == faults::Call::kWrite) {
            // The last bytes, written as the output is closed, matter only to
            // an output that is kept: a run that failed for another reason
            // keeps its own cause.
            const bool kept = whole_run;
            check((o.cause == FileCause::kWriteError && o.error == error) ||
                      (!kept && o.cause == e.cause && o.error == 0),
                  "a failed write not named");
        } else {
            // The look at the input once read is made only for a whole run.
            check(whole_run && o.cause == FileCause::kReadError && o.error == error,
                  "a failed look at the input not named");
            check(got == e.output, "a run whose last look failed wrote another output");
        }
        check(starts_with(e.output, got), "a failed run wrote what the run would not");
        check(!o.whole(), "a failed run called whole");
    } else {
        const bool whole_run = e.cause == FileCause::kDone || e.cause == FileCause::kTrailing;
        const FileCause want = grow && whole_run ? FileCause::kChanged : e.cause;
        check(o.cause == want, "the run's outcome is not the engine's");
        check(o.output_full == e.output_full, "the too-large outcome's side");
        check(o.trailing == e.trailing, "the bytes after the stream");
        check(o.error == 0, "an error with no failed call");
        check(o.written == static_cast<int64_t>(got.size()), "the bytes written are not those counted");
        check(got == e.output, "the run's output is not the engine's");
        if (o.whole()) check(o.read == static_cast<int64_t>(seen.size()), "a whole run read short");
    }
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vond::fuzz::fuzz_initialize();
    std::signal(SIGPIPE, SIG_IGN);      // a pipe's writer learns of a reader gone by EPIPE
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t c[2] = {};
    std::memcpy(c, data, std::min<std::size_t>(size, sizeof c));
    const std::size_t skip = std::min<std::size_t>(size, sizeof c);
    expand_by_name(c, data + skip, size - skip);
    if (c[0] & 1) run_by_descriptor(c, Bytes(data + skip, data + size));
    return 0;
}
