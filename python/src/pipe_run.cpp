// The run's thread: no signal is delivered to it (the interpreter's
// handlers belong on its own threads, and a write into a pipe whose reader
// left must fail with EPIPE, never end the process).
#include "python/src/pipe_run.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

#include "platform/file.h"
#include "python/src/failures.h"

namespace vond::py {

PipeRun::PipeRun(Direction direction, Work work) {
    platform::Fd read_end, write_end;
    if (const int rc = platform::open_pipe(read_end, write_end, kPipeBytes); rc < 0) throw OsFailure(rc, "", false);
    const bool caller_reads = direction == Direction::kCallerReads;
    platform::Fd theirs = caller_reads ? std::move(write_end) : std::move(read_end);
    mine_ = caller_reads ? std::move(read_end) : std::move(write_end);
    thread_ = std::thread([work = std::move(work), fd = std::move(theirs)]() mutable {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        work(fd.get());
        (void)fd.close();
    });
}

PipeRun::~PipeRun() { finish(); }

int64_t PipeRun::read(uint8_t* dst, std::size_t n) { return platform::read_full(mine_.get(), dst, n); }

int PipeRun::write(const uint8_t* src, std::size_t n) { return platform::write_all(mine_.get(), src, n); }

void PipeRun::finish() {
    (void)mine_.close();
    if (thread_.joinable()) thread_.join();
}

}  // namespace vond::py
