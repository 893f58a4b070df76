// The compressed-file runs: the engine's byte routines inlined over buffered
// files.  Everything belongs to one call: calls on different threads do not
// meet.
#include "io/lzfile.h"

#include <algorithm>
#include <cstring>

#include "engine/comp_run.h"
#include "engine/decomp_run.h"
#include "include/vondapi.h"

namespace vond {

namespace {

constexpr uint8_t kSig[VOND_SIG_LEN] = {0x07, 'V', 'O', 'N', 'D', 0x1A};
static_assert(sizeof VOND_SIG - 1 == VOND_SIG_LEN);

// The source's status for a read that failed or fell short: any negative
// value but -1 ends the engine's run as a failure, not as the input's end.
constexpr int16_t kReadFailed = -5;
constexpr uint16_t kOutputStopped = 1;

// Reads the input through a view of the buffered file's pending bytes, so
// that the engine's per-byte path is a pointer compare and a load on locals
// of its own; the file's record is brought up to date only at a refill and
// by sync().  The view never reaches past the byte budget `left_`, so a run
// limited to part of a file sees the end there.
class FileSource {
public:
    FileSource(BFILE* fp, int64_t limit) : fp_(fp), left_(std::max<int64_t>(limit, 0)) { view(); }

    int16_t get() {
        if (p_ != end_) [[likely]] return *p_++;
        return refill();
    }
    std::size_t take(uint8_t* dst, std::size_t n) {
        const std::size_t k = std::min(n, static_cast<std::size_t>(end_ - p_));
        std::memcpy(dst, p_, k);
        p_ += k;
        return k;
    }
    // Hands the bytes taken through the view over to the record.
    void sync() {
        const auto used = static_cast<std::size_t>(p_ - bnext(fp_));
        bconsume(fp_, used);
        left_ -= static_cast<int64_t>(used);
        view();
    }

private:
    void view() {
        p_ = bnext(fp_);
        end_ = p_ + static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(bpending(fp_)), left_));
    }
    int16_t refill() {
        sync();
        if (left_ == 0) return kLzEndOfInput;
        const uint16_t c = bgetc(fp_);
        if (c != 0xFFFF) --left_;
        view();                                     // a refill moved the buffer, even at the end
        if (c == 0xFFFF) return berror(fp_) ? kReadFailed : kLzEndOfInput;
        return static_cast<int16_t>(c);
    }

    BFILE* fp_;
    int64_t left_;
    const uint8_t* p_;
    const uint8_t* end_;
};

// Counts the bytes put, which is the result.  Stops the run at the first
// failed write, so that a full disk ends it at once, and before the count
// would pass its limit; the bytes up to the limit are written.
struct FileSink {
    BFILE* fp;
    OutputBudget count;
    bool over = false;      // a byte past the budget was refused

    uint16_t put(uint8_t b) {
        if (!count.take_one()) return refuse();
        bputc(fp, b);
        return fp->error ? kOutputStopped : 0;
    }
    uint16_t put_n(const uint8_t* p, std::size_t n) {
        const std::size_t k = count.take(n);
        bwrite(fp, p, k);
        if (k < n) return refuse();
        return fp->error ? kOutputStopped : 0;
    }
    uint16_t refuse() {
        over = true;
        return kOutputStopped;
    }
    int error() const { return berror(fp); }
};

// Appends to memory, with the same budget; no byte is refused but past it.
struct MemorySink {
    std::vector<uint8_t>& bytes;
    OutputBudget count;
    bool over = false;

    uint16_t put(uint8_t b) {
        if (!count.take_one()) return refuse();
        bytes.push_back(b);
        return 0;
    }
    uint16_t put_n(const uint8_t* p, std::size_t n) {
        const std::size_t k = count.take(n);
        bytes.insert(bytes.end(), p, p + k);
        return k < n ? refuse() : 0;
    }
    uint16_t refuse() {
        over = true;
        return kOutputStopped;
    }
    int error() const { return 0; }
};

// The length of what is left of `in`, when its record knows it.
std::size_t expected_input(const BFILE* in) {
    const int64_t left = in->stream ? 0 : bfilelength(in) - btell(in);
    return left > 0 ? static_cast<std::size_t>(left) : 0;
}

// Both runs want a reader and a writer: records the other way round would
// read as empty and write nothing without an error.
bool reader_and_writer(const BFILE* in, const BFILE* out) {
    return in && out && in->mode == kBRead && out->mode == kBWrite;
}

}  // namespace

namespace {

// Why a run that stopped stopped: the records' errors first (a short read
// also ends the engine's input), then the budget, then the engine's status.
template <class Sink>
FileCause stop_cause(const BFILE* in, const Sink& sink, int16_t status, FileCause engine_failure) {
    if (berror(in)) return FileCause::kReadError;
    if (sink.error()) return FileCause::kWriteError;
    if (sink.over) return FileCause::kTooLarge;
    if (status == kLzNoMemory) return FileCause::kNoMemory;
    return status == kLzOk ? FileCause::kDone : engine_failure;
}

// The one compression run of an open record into either sink.
template <class Sink>
RunEnd compress_into(BFILE* in, Sink& sink, int64_t max_in) {
    FileSource source{in, std::max<int64_t>(max_in, 0)};
    // A file of known length is told it: a short one clears a small table.
    const int16_t st = sink_put_n(sink, kSig, sizeof kSig) != 0
                           ? int16_t{kReadFailed}
                           : lz_compress(8, source, sink, heap_memory(), expected_input(in));
    source.sync();
    // The engine fails on its own only for want of memory; any other
    // status came from the source.
    const FileCause cause = stop_cause(in, sink, st, FileCause::kReadError);
    RunEnd end{cause, sink.count.used, cause == FileCause::kTooLarge};
    // An input that goes on past max_in fails: its byte past the limit is
    // taken, so that the caller can tell this from the other failures.
    if (end.cause == FileCause::kDone && max_in != INT64_MAX && bgetc(in) != 0xFFFF)
        end.cause = FileCause::kTooLarge;
    if (end.cause == FileCause::kDone && berror(in)) end.cause = FileCause::kReadError;
    return end;
}

int32_t result_of(const RunEnd& end) { return end.cause == FileCause::kDone ? end.written : VOND_FAILED; }

}  // namespace

RunEnd lz_compress_run(BFILE* in, BFILE* out, int32_t max_out, int64_t max_in) {
    if (!reader_and_writer(in, out)) return {FileCause::kNoMemory, 0};
    FileSink sink{out, {std::max(max_out, 0)}};
    RunEnd end = compress_into(in, sink, max_in);
    if (berror(out)) end.cause = FileCause::kWriteError;
    return end;
}

int32_t lz_compress_stream(BFILE* in, BFILE* out, int32_t max_out, int64_t max_in) {
    return result_of(lz_compress_run(in, out, max_out, max_in));
}

int32_t lz_compress_stream(BFILE* in, std::vector<uint8_t>& out, int32_t max_out, int64_t max_in) {
    if (!in || in->mode != kBRead) return VOND_FAILED;
    MemorySink sink{out, {std::max(max_out, 0)}};
    return result_of(compress_into(in, sink, max_in));
}

RunEnd lz_expand_run(BFILE* in, int64_t in_limit, BFILE* out, int32_t max_out, RunSpace* space) {
    if (!reader_and_writer(in, out)) return {FileCause::kNoMemory, 0};
    FileSource source{in, in_limit};
    FileSink sink{out, {std::max(max_out, 0)}};
    // Missing bytes read as 0xFF, as a short file's signature always did; no
    // signature byte is 0xFF, so a short file never matches.
    uint8_t sig[VOND_SIG_LEN];
    for (uint8_t& b : sig) b = static_cast<uint8_t>(source.get());
    if (std::memcmp(sig, kSig, sizeof sig) != 0) {
        source.sync();
        return {berror(in) ? FileCause::kReadError : FileCause::kNoSignature, 0};
    }
    // A run on its own, limited to a member's size, is told it, so that it
    // allocates for that: a small member costs a small block.
    const auto expected = max_out < INT32_MAX ? static_cast<std::size_t>(max_out) : 0;
    const int16_t st =
        space ? lz_decompress(source, sink, *space) : lz_decompress(source, sink, heap_memory(), expected);
    source.sync();
    const FileCause cause = stop_cause(in, sink, st, FileCause::kCorrupt);
    return {cause, sink.count.used, cause == FileCause::kTooLarge};
}

int32_t lz_expand_stream(BFILE* in, int64_t in_limit, BFILE* out, int32_t max_out, RunSpace* space) {
    return result_of(lz_expand_run(in, in_limit, out, max_out, space));
}

}  // namespace vond
