// LZCompress over function-pointer sources and sinks (the C callbacks' path).
#include "engine/comp.h"

#include "engine/comp_run.h"

namespace vond {

int16_t LZCompress(int16_t min_code_size, ByteSource source, ByteSink sink, TableMemory memory) {
    return lz_compress(min_code_size, source, sink, memory);
}

}  // namespace vond
