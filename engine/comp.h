// LZW compressor: bytes from a source become the code stream handed to a sink.
// The entry for callback sources and sinks; engine/comp_run.h has the template.
#pragma once

#include <cstdint>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond {

// Compresses the source's bytes into a code stream of minimum code size S
// (min_code_size 2..9; 1 is taken as 2).  The size byte goes to the sink before
// the source is first read; then whole data blocks, each once it is complete.
// @return kLzOk when the whole stream, empty block included, reached the sink;
//         kLzBadCodeSize for min_code_size outside 1..9 (nothing called);
//         kLzNoMemory when the table can't be allocated (nothing called);
//         kLzCorrupt when the source yields a value the stream can't carry
//           (above 255, or 2^S and above when S < 8);
//         a negative status other than -1 that the source returned;
//         the non-zero status that the sink returned (as a signed value).
int16_t LZCompress(int16_t min_code_size, ByteSource source, ByteSink sink,
                   TableMemory memory = heap_memory());

}  // namespace vond
