// compress -> expand over arbitrary bytes: the same bytes come back, the
// stream is read exactly to its end, and a second compression writes the
// same stream.  The first input byte picks the minimum code size (2..9), and
// the data is masked to the values that size can carry.
#include <vector>

#include "engine/comp_run.h"
#include "engine/decomp_run.h"
#include "tests/support/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vond;
    if (size == 0) return 0;
    const int16_t s = int16_t(2 + data[0] % 8);
    const auto mask = static_cast<uint8_t>(s >= 8 ? 0xFFu : (1u << s) - 1);
    std::vector<uint8_t> in(data + 1, data + size);
    for (auto& b : in) b = static_cast<uint8_t>(b & mask);

    auto compress = [&](std::vector<uint8_t>& stream) {
        test::MemSource src{in.data(), in.size()};
        test::MemSink sink;
        const int16_t st = lz_compress(s, src, sink, heap_memory());
        if (st != kLzOk || src.calls_after_end != 0) __builtin_trap();
        stream = std::move(sink.data);
    };
    std::vector<uint8_t> stream, again;
    compress(stream);
    compress(again);
    if (stream != again) __builtin_trap();

    test::MemSource src{stream.data(), stream.size()};
    test::MemSink back;
    if (lz_decompress(src, back, heap_memory()) != kLzOk) __builtin_trap();
    if (back.data != in || src.pos != stream.size() || src.gave_negative) __builtin_trap();
    return 0;
}
