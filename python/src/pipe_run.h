// A run of the core on a thread of its own, its output flowing through a
// pipe to the caller who reads it as it comes (a member or a compressed file
// read as a stream), or its input flowing from the caller who writes it (a
// compressed file written as a stream).  What is in flight at any time is
// the pipe and the run's own buffers, whatever the size of the whole.
//
// The caller's side releases no GIL itself: the bindings do that around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/fd.h"

namespace vond::py {

// The pipe's capacity asked for: the size of the runs' own buffers, so that
// one buffer of the run's output passes in one write.
inline constexpr int kPipeBytes = 1 << 20;

class PipeRun {
public:
    // The run gets its end of the pipe (the write end when the caller
    // reads, the read end when the caller writes), closed once it returns.
    using Work = std::function<void(int fd)>;
    enum class Direction { kCallerReads, kCallerWrites };

    // Starts the run.  Throws OsFailure when no pipe can be made.
    PipeRun(Direction direction, Work work);
    // Ends the caller's side first, so that a run still going stops (its
    // writes fail with EPIPE, or its reads see the end), then waits for it.
    ~PipeRun();
    PipeRun(const PipeRun&) = delete;
    PipeRun& operator=(const PipeRun&) = delete;

    // Reads until n bytes came or the run's output ended.  @return the
    // bytes read (fewer than n only at the end), or -errno.
    int64_t read(uint8_t* dst, std::size_t n);
    // Writes all n bytes.  @return 0, or -errno (-EPIPE: the run stopped
    // reading; finish() tells why).
    int write(const uint8_t* src, std::size_t n);

    // Closes the caller's side and waits for the run to return.  Idempotent.
    void finish();
    bool finished() const { return !thread_.joinable(); }

private:
    platform::Fd mine_;
    std::thread thread_;
};

}  // namespace vond::py
