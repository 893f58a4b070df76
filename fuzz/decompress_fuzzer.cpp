// The decoder over arbitrary bytes: it must stay in bounds, end, never read
// past the empty block or after a negative value, and never expand a short
// stream beyond what its codes can carry.
#include "engine/decomp_run.h"
#include "fuzz/memstreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vond;
    fuzz::MemSource src{data, size};
    fuzz::VecSink sink;
    sink.limit = 64u << 20;
    const int16_t st = lz_decompress(src, sink, heap_memory());
    if (src.calls_after_end != 0) __builtin_trap();
    // Each 9-bit or wider code stands for at most 4096 bytes.
    if (st == kLzOk && sink.out.size() > 4096 * (8 * size / 9 + 1)) __builtin_trap();
    return 0;
}
