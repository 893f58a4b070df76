// The streams' runs and their checks.
#include "python/src/streams.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "include/vondapi.h"
#include "io/bfile.h"
#include "io/file_run.h"
#include "library/vond.h"
#include "python/src/library_calls.h"

namespace vond::py {

// ------------------------------------------------------------- RunReader --

void RunReader::start(PipeRun::Work work, std::shared_ptr<RunCheck> check) {
    // The check is shared by the run's thread, which fills it in, and this reader, which asks it
    // for the verdict after the run has returned.
    check_ = std::move(check);
    run_ = std::make_unique<PipeRun>(PipeRun::Direction::kCallerReads, std::move(work));
}

// A read that comes back short marks the end. With 64 KiB reads, a member of 100000 bytes gives
// 65536, then 34464, and the second call verifies. One of exactly 65536 bytes fills the first
// call, and the next gets 0 and verifies. When verify throws, that call reports no count, and
// later reads return 0.
std::size_t RunReader::read(uint8_t* dst, std::size_t n) {
    if (ended_ || n == 0) return 0;
    const int64_t got = run_->read(dst, n);
    if (got < 0) throw OsFailure(static_cast<int>(got), "", false);
    delivered_ += got;
    if (static_cast<std::size_t>(got) < n) {        // the run's output ended: did the run pass?
        // Joining the thread must come before verify: only then may the fields the run wrote be
        // read from this thread.
        run_->finish();
        ended_ = true;
        check_->verify(delivered_);
    }
    return static_cast<std::size_t>(got);
}

// Stops a run still going without asking for its verdict, so leaving a member half read is no
// error. run_ is null afterwards, and read must not be called; Locked::readinto asks closed()
// first.
void RunReader::close() { run_.reset(); }

// ---------------------------------------------------------- MemberReader --

namespace {

struct MemberCheck : RunCheck {
    std::string lib;
    platform::Fd fd;
    int64_t length = 0, offset = 0;
    int32_t size = 0;
    // Set by the run, read once it returned.
    int16_t result = 0;
    Failures failures;
    bool listed = false;            // the member listed came

    // A failed run throws what the core reported. A run that passed must still have met the member
    // asked for and delivered exactly its size, or the offset and size did not come from this
    // library's listing.
    void verify(int64_t delivered) const override {
        if (result != 0) throw_if_failed(failures, lib, true, "extraction");
        if (!listed || delivered != size)
            throw BadLibrary(lib + ": no member of " + std::to_string(size) + " bytes at offset " +
                             std::to_string(offset));
    }
};

}  // namespace

MemberReader::MemberReader(const HeldLibrary& lib, int64_t offset, int32_t size) {
    auto check = std::make_shared<MemberCheck>();
    check->lib = lib.path();
    // Owned by the check, so the stream goes on working after the HeldLibrary is closed.
    check->fd = lib.descriptor();
    check->length = lib.size();
    check->offset = offset;
    check->size = size;
    start(
        [check](int fd) {
            LibOptions o;
            o.on_error = check->failures.hook();
            o.report = [&](const MemberReport& r) {
                // Both offset and size have to agree; a member found at the offset with another
                // size leaves listed false.
                if (r.outcome == Outcome::kExtracted) check->listed = r.offset == check->offset && r.size == check->size;
            };
            check->result =
                lib_extract_at(check->lib.c_str(), check->fd.get(), check->length, check->offset, fd, o).result;
        },
        check);
}

// -------------------------------------------------------- ExpandedReader --

namespace {

struct ExpandCheck : RunCheck {
    std::string path;
    platform::Fd in;
    platform::FileInfo info;
    FileOutcome outcome{FileCause::kNoMemory};      // set by the run

    void verify(int64_t delivered) const override {
        throw_unless_whole(outcome, FileWay::kExpand, path, "");
        // The run's own count of bytes written must equal what came through the pipe.
        if (outcome.written != delivered) throw OsFailure(-EIO, "", false);
    }
};

}  // namespace

ExpandedReader::ExpandedReader(const std::string& path) {
    auto check = std::make_shared<ExpandCheck>();
    check->path = path;
    check->in = platform::Fd(platform::open_regular(AT_FDCWD, path.c_str(), O_RDONLY, &check->info));
    // A failed open leaves its negative code in the Fd, and release() hands it back for the
    // exception.
    if (!check->in) throw OsFailure(check->in.release(), path, true);
    start([check](int fd) { check->outcome = run_file(FileWay::kExpand, check->in.get(), &check->info, fd); },
          check);
}

// ------------------------------------------------------ CompressedWriter --

struct CompressedWriter::State {
    // Shared with the run's thread, and read only once that thread has been joined.
    FileOutcome outcome{FileCause::kNoMemory};      // set by the run
};

int make_output(const std::string& path, platform::Output& out) {
    // Replaced as open() would write it; a FIFO or a device, through a link
    // too, written in place.
    return platform::Output::open_decided(AT_FDCWD, path, platform::decide_output(AT_FDCWD, path.c_str(), {true, true, true}),
                                          platform::new_file_mode(), out);
}

// The output is opened first because the run is given its descriptor; when that fails, no thread
// has been started.
CompressedWriter::CompressedWriter(const std::string& path) : path_(path), state_(std::make_shared<State>()) {
    if (const int rc = make_output(path, out_); rc < 0) throw OsFailure(rc, path, true);
    run_ = std::make_unique<PipeRun>(PipeRun::Direction::kCallerWrites,
                                     [state = state_, out_fd = out_.fd()](int fd) {
        state->outcome = run_file(FileWay::kCompress, fd, nullptr, out_fd);
    });
}

// Without close() nothing is committed. The run must end before out_ goes, as it writes to out_'s
// descriptor.
CompressedWriter::~CompressedWriter() {
    run_.reset();       // the run ends; out_ then removes the file it made
}

void CompressedWriter::write(const uint8_t* src, std::size_t n) {
    if (const int rc = run_->write(src, n); rc < 0) {
        // Joins the run, so its outcome can be read and nothing writes to the output while it is
        // discarded. -EPIPE only says that the run stopped reading; the reason is in the outcome.
        run_.reset();
        out_.discard();
        if (rc == -EPIPE) throw_unless_whole(state_->outcome, FileWay::kCompress, "", path_);
        throw OsFailure(rc, "", false);
    }
}

void CompressedWriter::close() {
    // Closing the pipe is how the run learns that the data is complete; it then writes the rest
    // and returns.
    run_->finish();
    run_.reset();
    if (!state_->outcome.whole()) {
        out_.discard();
        throw_unless_whole(state_->outcome, FileWay::kCompress, "", path_);
    }
    // A negative result counts as a failure only if the file did not reach its place.
    if (const int rc = out_.commit(platform::Replace::kYes, true); rc < 0 && !out_.placed())
        throw OsFailure(rc, path_, true);
}

}  // namespace vond::py
