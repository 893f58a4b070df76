// The compressed-file runs: the engine's byte routines inlined over buffered
// files.  Everything belongs to one call: calls on different threads do not
// meet.
#include "io/lzfile.h"

#include <algorithm>
#include <cstring>

#include "engine/comp_run.h"
#include "engine/decomp_run.h"
#include "include/vondapi.h"
#include "platform/file.h"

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

    uint16_t put(uint8_t b) {
        if (!count.take_one()) return kOutputStopped;
        bputc(fp, b);
        return fp->error ? kOutputStopped : 0;
    }
    uint16_t put_n(const uint8_t* p, std::size_t n) {
        const std::size_t k = count.take(n);
        bwrite(fp, p, k);
        return k < n || fp->error ? kOutputStopped : 0;
    }
};

// Appends to memory, with the same budget; no byte is refused but past it.
struct MemorySink {
    std::vector<uint8_t>& bytes;
    OutputBudget count;

    uint16_t put(uint8_t b) {
        if (!count.take_one()) return kOutputStopped;
        bytes.push_back(b);
        return 0;
    }
    uint16_t put_n(const uint8_t* p, std::size_t n) {
        const std::size_t k = count.take(n);
        bytes.insert(bytes.end(), p, p + k);
        return k < n ? kOutputStopped : 0;
    }
};

// The length of what is left of `in`, when its record knows it.
std::size_t expected_input(const BFILE* in) {
    const int64_t left = in->stream ? 0 : bfilelength(in) - btell(in);
    return left > 0 ? static_cast<std::size_t>(left) : 0;
}

int32_t compress_body(BFILE* in, BFILE* out, void*) { return lz_compress_stream(in, out); }
int32_t expand_body(BFILE* in, BFILE* out, void*) { return lz_expand_stream(in, INT64_MAX, out); }

// Both runs want a reader and a writer: records the other way round would
// read as empty and write nothing without an error.
bool reader_and_writer(const BFILE* in, const BFILE* out) {
    return in && out && in->mode == kBRead && out->mode == kBWrite;
}

}  // namespace

namespace {

// The one compression run of an open record into either sink.
template <class Sink>
int32_t compress_into(BFILE* in, Sink& sink, int64_t max_in) {
    FileSource source{in, std::max<int64_t>(max_in, 0)};
    if (sink_put_n(sink, kSig, sizeof kSig) != 0) return VOND_FAILED;
    // A file of known length is told it: a short one clears a small table.
    const int16_t st = lz_compress(8, source, sink, heap_memory(), expected_input(in));
    source.sync();
    if (st != kLzOk || berror(in)) return VOND_FAILED;
    // An input that goes on past max_in fails: its byte past the limit is
    // taken, so that the caller can tell this from the other failures.
    if (max_in != INT64_MAX && bgetc(in) != 0xFFFF) return VOND_FAILED;
    return sink.count.used;
}

}  // namespace

int32_t lz_compress_stream(BFILE* in, BFILE* out, int32_t max_out, int64_t max_in) {
    if (!reader_and_writer(in, out)) return VOND_FAILED;
    FileSink sink{out, {std::max(max_out, 0)}};
    const int32_t packed = compress_into(in, sink, max_in);
    return berror(out) ? VOND_FAILED : packed;
}

int32_t lz_compress_stream(BFILE* in, std::vector<uint8_t>& out, int32_t max_out, int64_t max_in) {
    if (!in || in->mode != kBRead) return VOND_FAILED;
    MemorySink sink{out, {std::max(max_out, 0)}};
    return compress_into(in, sink, max_in);
}

int32_t lz_expand_stream(BFILE* in, int64_t in_limit, BFILE* out, int32_t max_out, RunSpace* space) {
    if (!reader_and_writer(in, out)) return VOND_FAILED;
    FileSource source{in, in_limit};
    FileSink sink{out, {std::max(max_out, 0)}};
    // Missing bytes read as 0xFF, as a short file's signature always did; no
    // signature byte is 0xFF, so a short file never matches.
    uint8_t sig[VOND_SIG_LEN];
    for (uint8_t& b : sig) b = static_cast<uint8_t>(source.get());
    if (std::memcmp(sig, kSig, sizeof sig) != 0) {
        source.sync();
        return VOND_FAILED;
    }
    // A run on its own, limited to a member's size, is told it, so that it
    // allocates for that: a small member costs a small block.
    const auto expected = max_out < INT32_MAX ? static_cast<std::size_t>(max_out) : 0;
    const int16_t st =
        space ? lz_decompress(source, sink, *space) : lz_decompress(source, sink, heap_memory(), expected);
    source.sync();
    if (st != kLzOk || berror(in) || berror(out)) return VOND_FAILED;
    return sink.count.used;
}

// The output is opened after the input and never emptied when it is the
// input's file.  The stamp goes on the very handle the output was written
// through, after the body's last write (bsetftime flushes first): a rename or
// a link put at the output's name meanwhile can't make it date another file.
// Only a regular file is dated; a stamp that can't be set leaves the result as
// the run made it.
int32_t file_operation(const char* input, const char* output, FileBody body, void* ctx) {
    OpenFile in(bopen(input, kBRead));
    if (!in) return VOND_CANT_OPEN_INPUT;
    OpenFile out(bopen(output, kBWrite, in.get()));
    if (!out) return VOND_CANT_CREATE_OUTPUT;

    int32_t result = body(in.get(), out.get(), ctx);
    // The input must have stayed as it was while it was read: else the
    // output is no copy of any state of the file.  Its length is only known
    // once it was read to the end (a compressed file may have bytes after
    // its stream, which nothing reads).
    platform::FileInfo after;
    const bool whole = bgetc(in.get()) == 0xFFFF && !berror(in.get());
    if (platform::file_info(in.get()->handle, after) != 0 ||
        platform::changed_while_read(in.get()->info, after, whole ? btell(in.get()) : -1))
        result = VOND_FAILED;

    uint16_t wDate = 0, wTime = 0;
    platform::FileInfo out_info;
    if (bgetftime(in.get(), &wDate, &wTime) == 0 && platform::file_info(out.get()->handle, out_info) == 0 &&
        out_info.kind == platform::FileKind::kRegular)
        bsetftime(out.get(), wDate, wTime);
    if (in.close() != 0) result = VOND_FAILED;      // a read failed or fell short
    if (out.close() != 0) result = VOND_FAILED;     // the last bytes didn't reach the disk
    return result;
}

int32_t compress_file(const char* input, const char* output) {
    return file_operation(input, output, compress_body, nullptr);
}

int32_t expand_file(const char* input, const char* output) {
    return file_operation(input, output, expand_body, nullptr);
}

}  // namespace vond
