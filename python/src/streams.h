// Streams over the core's runs: a member of a library and a compressed file
// read as they expand, a compressed file written as it is compressed.  Each
// is a PipeRun (pipe_run.h), so memory stays at the run's buffers whatever
// the size.  No interpreter here: the bindings release the GIL around every
// call, and every call is for one thread at a time (the bindings lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "include/vondapi.h"
#include "platform/file.h"
#include "platform/output.h"
#include "python/src/failures.h"
#include "python/src/library_calls.h"
#include "python/src/pipe_run.h"

namespace vond::py {

// The output at `path`: a regular file made beside its name (put in place
// at commit), or the FIFO or device standing there, written in place.
// @return 0 or a negative code of platform/file.h.
int make_output(const std::string& path, platform::Output& out);

// What a reading run tells once its output has all been read.
class RunCheck {
public:
    virtual ~RunCheck() = default;
    // Throws when the run failed, or when what came (`delivered` bytes) is
    // not all of what it should have given.
    virtual void verify(int64_t delivered) const = 0;
};

// Bytes of a run, read as they come; the end of the stream is reported only
// once the run passed its check, so a stream that ends early never looks
// like a whole one.
class RunReader {
public:
    // Reads up to n bytes.  @return the bytes read; 0 only at the end of a
    // run that passed.  Throws the run's failure at the end instead.
    std::size_t read(uint8_t* dst, std::size_t n);
    // Stops the run (what it has not written yet is never made) and waits.
    void close();
    bool closed() const { return !run_; }
    int64_t delivered() const { return delivered_; }

protected:
    void start(PipeRun::Work work, std::shared_ptr<RunCheck> check);

private:
    std::unique_ptr<PipeRun> run_;
    std::shared_ptr<RunCheck> check_;
    int64_t delivered_ = 0;
    bool ended_ = false;
};

// The member of a held library listed at `offset` with `size` bytes, read
// through a descriptor of the stream's own.
class MemberReader : public RunReader {
public:
    MemberReader(const HeldLibrary& lib, int64_t offset, int32_t size);
};

// A compressed file, expanded.  Throws OsFailure at once when it can't be
// opened.
class ExpandedReader : public RunReader {
public:
    explicit ExpandedReader(const std::string& path);
};

// A compressed file written as it is compressed: made beside its name and
// put in place at close, so that a failure leaves what stood there.
class CompressedWriter {
public:
    // Throws OsFailure when the file can't be made.
    explicit CompressedWriter(const std::string& path);
    ~CompressedWriter();
    // Throws the run's failure when it stopped taking bytes.
    void write(const uint8_t* src, std::size_t n);
    // Ends the input, waits for the run and puts the file in place.
    // Throws when the run or the commit failed (nothing then at the name
    // but what stood there).
    void close();
    bool closed() const { return !run_; }

private:
    struct State;
    std::string path_;
    platform::Output out_;
    std::shared_ptr<State> state_;
    std::unique_ptr<PipeRun> run_;
};

}  // namespace vond::py
