// LZDecompress over function-pointer sources and sinks (the C callbacks' path).
#include "engine/decomp.h"

#include "engine/decomp_run.h"

namespace vond {

int16_t LZDecompress(ByteSource source, ByteSink sink, TableMemory memory) {
    return lz_decompress(source, sink, memory);
}

}  // namespace vond
