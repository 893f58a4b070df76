// Compressed files: VOND_SIG followed by the code stream, written from and
// read into buffered files.  The runs over open records serve whoever packs
// data into a file of its own making (a member of a library); the runs by
// name are the file functions of the C interface.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/codestream.h"
#include "io/bfile.h"

namespace vond {

// Why a run over files ended.  The runs over records below give the first
// seven; the file run (io/file_run.h) adds the last two.
enum class FileCause : uint8_t {
    kDone,          // the output is whole
    kReadError,     // a read of the input failed or fell short (its record's berror)
    kWriteError,    // a write of the output failed (its record's berror)
    kNoMemory,      // no memory for the engine's table, or no records
    kNoSignature,   // expanding: the input does not begin with VOND_SIG
    kCorrupt,       // expanding: the code stream breaks the format or is cut short
    kTooLarge,      // the input or the output would pass its limit (the format's: 2 GiB)
    kTrailing,      // expanding: the output is whole, but bytes follow the code stream
    kChanged,       // the input changed while it was read: the output holds what was read
};

// How a run over records ended: its cause, and the bytes it wrote
// (compressing: the signature included).
struct RunEnd {
    FileCause cause = FileCause::kDone;
    int32_t written = 0;
    bool output_full = false;   // kTooLarge: the output reached its limit (else the input passed its own)
};

// Writes VOND_SIG then the code stream of everything `in` delivers.  Stops, as
// a failure, before the output would exceed max_out bytes (INT32_MAX: the
// format's own limit; a negative limit is 0), and fails once the input holds
// more than max_in bytes (then `in` stands one byte past max_in: the
// caller can tell this failure by its position).  Bytes still buffered in
// `out` reach the file at its bclose, which reports their failure.
// @return bytes written, signature included; VOND_FAILED on an engine
//         failure, a failed or short read, a failed write, or a limit.
int32_t lz_compress_stream(BFILE* in, BFILE* out, int32_t max_out = INT32_MAX, int64_t max_in = INT64_MAX);
// The same run, telling why it ended.
RunEnd lz_compress_run(BFILE* in, BFILE* out, int32_t max_out, int64_t max_in);

// As above, into memory: `out` receives the signature and the stream (the
// bytes up to the limit when the run stops there), so that a worker can make
// a member ahead without a file.  @return as above.
int32_t lz_compress_stream(BFILE* in, std::vector<uint8_t>& out, int32_t max_out = INT32_MAX,
                           int64_t max_in = INT64_MAX);

// Checks VOND_SIG and expands the code stream that follows, reading at most
// in_limit bytes of `in` (INT64_MAX: to its end) and writing at most max_out
// bytes (a stream that would write more fails at that point; the bytes up to
// max_out are written, nothing past it).  `in` is left right behind the last
// byte the run used.  A caller that expands one stream after another (the
// members of a walk) passes one `space` for them all, so that each run takes
// the engine's whole buffer without allocating it again.
// @return bytes written; VOND_FAILED for a bad signature, an engine failure
//         (stream cut short, corrupt, no memory), a failed read or write, or
//         the limit.
int32_t lz_expand_stream(BFILE* in, int64_t in_limit, BFILE* out, int32_t max_out = INT32_MAX,
                         RunSpace* space = nullptr);
// The same run, telling why it ended.
RunEnd lz_expand_run(BFILE* in, int64_t in_limit, BFILE* out, int32_t max_out, RunSpace* space = nullptr);

}  // namespace vond
