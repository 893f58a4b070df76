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

// Writes VOND_SIG then the code stream of everything `in` delivers.  Stops, as
// a failure, before the output would exceed max_out bytes (INT32_MAX: the
// format's own limit; a negative limit is 0), and fails once the input holds
// more than max_in bytes (then `in` stands one byte past max_in: the
// caller can tell this failure by its position).  Bytes still buffered in
// `out` reach the file at its bclose, which reports their failure.
// @return bytes written, signature included; VOND_FAILED on an engine
//         failure, a failed or short read, a failed write, or a limit.
int32_t lz_compress_stream(BFILE* in, BFILE* out, int32_t max_out = INT32_MAX, int64_t max_in = INT64_MAX);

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

// Opens `input` for reading and `output` for writing (never emptied when it is
// the input's file), runs body(in, out, ctx), gives the output the input's
// date and time whatever the body's result (through the handle it was written
// through; a regular file only), and closes both.  A failed read or a failed
// last write turns the body's result into VOND_FAILED.
// @return VOND_CANT_OPEN_INPUT, VOND_CANT_CREATE_OUTPUT, or the result.
using FileBody = int32_t (*)(BFILE* in, BFILE* out, void* ctx);
int32_t file_operation(const char* input, const char* output, FileBody body, void* ctx);

// By names, as the exported functions: open, run, close, date the output
// (results as CompressFile / ExpandFile in include/vondapi.h).
int32_t compress_file(const char* input, const char* output);
int32_t expand_file(const char* input, const char* output);

}  // namespace vond
