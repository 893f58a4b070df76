// LZW decompressor: a code stream from a source becomes bytes handed to a
// sink.  The entry for callback sources and sinks; engine/decomp_run.h has the
// template.
#pragma once

#include <cstdint>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond {

// Expands one code stream.  The source is read for the size byte, then for
// count and data bytes as a 64-byte window needs them, and never after the
// empty block: on a stream whose last block ends with the end code's byte the
// run reads exactly to the stream's end, so the caller may read on behind it.
// @return kLzOk when the end code was reached and every byte reached the sink;
//         kLzNoMemory when the table can't be allocated (nothing read);
//         kLzBadCodeSize for a size byte outside 2..9;
//         kLzCorrupt for a stream that breaks the format's rules (a code above
//           the next free code, a string code right after a clear code, a
//           literal that stands for no byte, data that ends before the end code);
//         the negative value the source returned where a byte was due (-1 for
//           a stream cut short);
//         the non-zero status the sink returned (as a signed value).
int16_t LZDecompress(ByteSource source, ByteSink sink, TableMemory memory = heap_memory());

}  // namespace vond
