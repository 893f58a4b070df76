// The decoder over arbitrary bytes: it must stay in bounds, end, never read
// past the empty block or after a negative value, and never expand a short
// stream beyond what its codes can carry.  It runs twice, once byte by byte
// and once with the source and sink taking runs of bytes: both must give the
// same status and bytes and read the source equally far.
#include "engine/decomp_run.h"
#include "tests/support/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vond;
    constexpr size_t kLimit = 64u << 20;

    test::MemSource src{data, size};
    test::MemSink sink;
    sink.limit = kLimit;
    const int16_t st = lz_decompress(src, sink, heap_memory());
    if (src.calls_after_end != 0) __builtin_trap();
    // Each 9-bit or wider code stands for at most 4096 bytes.
    if (st == kLzOk && sink.data.size() > 4096 * (8 * size / 9 + 1)) __builtin_trap();

    test::RunMemSource run_src{data, size};
    test::RunMemSink run_sink;
    run_sink.limit = kLimit;
    const int16_t run_st = lz_decompress(run_src, run_sink, heap_memory());
    if (run_src.calls_after_end != 0) __builtin_trap();
    if (run_st != st) __builtin_trap();
    // A sink that stops part way is handed its bytes in batches, so the run
    // may have read further; otherwise both runs must agree exactly.
    if (!sink.stopped && (run_src.pos != src.pos || run_sink.data != sink.data)) __builtin_trap();
    return 0;
}
