// LZW compressor over callback sources and sinks.
#pragma once

#include <cstdint>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond {

// lz_compress (engine/comp_run.h, where its contract and results stand) run
// over function-pointer sources and sinks: one call per byte each way.  The
// production paths instantiate the template over sources and sinks of their
// own; this one serves callers that hold only a ByteSource and a ByteSink.
int16_t LZCompress(int16_t min_code_size, ByteSource source, ByteSink sink,
                   TableMemory memory = heap_memory());

}  // namespace vond
