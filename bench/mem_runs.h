// The engine run inlined over memory, as the benchmarks time it: the input
// from a memory source that also hands over runs, the output into a buffer
// sized (and touched) beforehand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/harness.h"
#include "engine/comp_run.h"
#include "engine/decomp_run.h"
#include "tests/support/streams.h"

namespace vond::bench {

// @return the bytes written into `out`, or SIZE_MAX when the run fails.
inline std::size_t mem_compress(const uint8_t* in, std::size_t n, Bytes& out) {
    vond::test::LeanMemSource src{in, in + n};
    vond::test::LeanMemSink sink{out.data(), out.data(), out.data() + out.size()};
    return vond::lz_compress(8, src, sink, vond::heap_memory()) == vond::kLzOk ? sink.size() : SIZE_MAX;
}
// `expected`: told the output's size, the run allocates a buffer just
// larger than that (0: the whole buffer).
inline std::size_t mem_expand(const uint8_t* in, std::size_t n, Bytes& out, std::size_t expected = 0) {
    vond::test::LeanMemSource src{in, in + n};
    vond::test::LeanMemSink sink{out.data(), out.data(), out.data() + out.size()};
    return vond::lz_decompress(src, sink, vond::heap_memory(), expected) == vond::kLzOk ? sink.size() : SIZE_MAX;
}

}  // namespace vond::bench
