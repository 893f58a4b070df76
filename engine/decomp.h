// LZW decompressor over callback sources and sinks.
#pragma once

#include <cstdint>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond {

// lz_decompress (engine/decomp_run.h, where its contract and results stand)
// run over function-pointer sources and sinks: one call per byte each way.
int16_t LZDecompress(ByteSource source, ByteSink sink, TableMemory memory = heap_memory());

}  // namespace vond
