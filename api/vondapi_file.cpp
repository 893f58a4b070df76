// The file functions: a file to a compressed file (VOND_SIG, then the code
// stream) and back, the engine's byte routines inlined over buffered files.
// Everything belongs to one call: calls on different threads do not meet.
#include "api/vondapi_file.h"

#include <algorithm>
#include <cstring>

#include "engine/comp_run.h"
#include "engine/decomp_run.h"
#include "include/vondapi.h"
#include "io/bfile.h"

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
// of its own; the file's record is brought up to date only at a refill.
class FileSource {
public:
    explicit FileSource(BFILE* fp) : fp_(fp) { view(); }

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

private:
    void view() {
        p_ = bnext(fp_);
        end_ = p_ + bpending(fp_);
    }
    int16_t refill() {
        bconsume(fp_, static_cast<std::size_t>(p_ - bnext(fp_)));
        const uint16_t c = bgetc(fp_);
        view();
        if (c != 0xFFFF) return static_cast<int16_t>(c);
        return berror(fp_) ? kReadFailed : kLzEndOfInput;
    }

    BFILE* fp_;
    const uint8_t* p_;
    const uint8_t* end_;
};

// Counts the bytes put, which is the result.  Stops the run at the first
// failed write, so that a full disk ends it at once, and before the count
// outgrows the signed 32-bit result.
struct FileSink {
    BFILE* fp;
    int32_t written = 0;

    uint16_t put(uint8_t b) {
        if (written == INT32_MAX) return kOutputStopped;
        bputc(fp, b);
        ++written;
        return fp->error;
    }
    uint16_t put_n(const uint8_t* p, std::size_t n) {
        if (n > static_cast<std::size_t>(INT32_MAX - written)) return kOutputStopped;
        bwrite(fp, p, n);
        written += static_cast<int32_t>(n);
        return fp->error;
    }
};

// Closes a record on every way out; close() hands over bclose's result.
class OpenFile {
public:
    explicit OpenFile(BFILE* fp) : fp_(fp) {}
    ~OpenFile() { if (fp_) bclose(fp_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    BFILE* get() const { return fp_; }
    explicit operator bool() const { return fp_ != nullptr; }
    int16_t close() {
        const int16_t rc = bclose(fp_);
        fp_ = nullptr;
        return rc;
    }

private:
    BFILE* fp_;
};

// Opens both files, runs `body` over them, and gives the output the input's
// date and time, whatever the body's result.  The output is opened after the
// input and never emptied when it is the input's file, and the stamp is set
// through a fresh read-only handle once the output is closed, so no later
// write can move it.  A stamp that can't be set (the output gone, or not a
// regular file) leaves the result as the run made it.
template <class Body>
int32_t file_operation(const char* input, const char* output, Body body) {
    OpenFile in(bopen(input, kBRead));
    if (!in) return VOND_CANT_OPEN_INPUT;
    OpenFile out(bopen(output, kBWrite, in.get()));
    if (!out) return VOND_CANT_CREATE_OUTPUT;

    FileSource source{in.get()};
    FileSink sink{out.get()};
    int32_t result = body(source, sink);

    uint16_t wDate = 0, wTime = 0;
    const bool dated = bgetftime(in.get(), &wDate, &wTime) == 0;
    if (in.close() != 0) result = VOND_FAILED;      // a read failed or fell short
    if (out.close() != 0) result = VOND_FAILED;     // the last bytes didn't reach the disk

    if (dated) {
        OpenFile stamped(bopen(output, kBRead));
        if (stamped) bsetftime(stamped.get(), wDate, wTime);
    }
    return result;
}

}  // namespace

int32_t compress_file(const char* input, const char* output) {
    return file_operation(input, output, [](FileSource& source, FileSink& sink) {
        if (sink_put_n(sink, kSig, sizeof kSig) != 0) return VOND_FAILED;
        const int16_t st = lz_compress(8, source, sink, heap_memory());
        return st == kLzOk ? sink.written : VOND_FAILED;
    });
}

int32_t expand_file(const char* input, const char* output) {
    return file_operation(input, output, [](FileSource& source, FileSink& sink) {
        // Missing bytes read as 0xFF, as a short file's signature always did;
        // no signature byte is 0xFF, so a short file never matches.
        uint8_t sig[VOND_SIG_LEN];
        for (uint8_t& b : sig) b = static_cast<uint8_t>(source.get());
        if (std::memcmp(sig, kSig, sizeof sig) != 0) return VOND_FAILED;
        const int16_t st = lz_decompress(source, sink, heap_memory());
        return st == kLzOk ? sink.written : VOND_FAILED;
    });
}

}  // namespace vond
