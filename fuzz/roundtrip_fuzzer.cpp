// compress -> expand over arbitrary bytes: the same bytes come back, the
// stream is read exactly to its end, and a second compression writes the
// same stream.  The first input byte picks the minimum code size (2..9,
// bits 0-2), and the data is masked to the values that size can carry.
// Bit 6 runs the engines over sources and sinks that take runs of bytes
// (the buffered files' way) instead of one byte a call.  With bit 7 set the
// rest is a recipe (fuzz/recipe.h): megabytes from a few bytes, so that the
// decoder's buffer fills and moves and strings that left it are walked.
#include <vector>

#include "engine/comp_run.h"
#include "engine/decomp_run.h"
#include "fuzz/recipe.h"
#include "tests/support/streams.h"

namespace {

template <class Source, class Sink>
void round_trip(int16_t s, const std::vector<uint8_t>& in) {
    using namespace vond;
    auto compress = [&](std::vector<uint8_t>& stream) {
        Source src{in.data(), in.size()};
        Sink sink;
        const int16_t st = lz_compress(s, src, sink, heap_memory());
        if (st != kLzOk || src.calls_after_end != 0) __builtin_trap();
        stream = std::move(sink.data);
    };
    std::vector<uint8_t> stream, again;
    compress(stream);
    compress(again);
    if (stream != again) __builtin_trap();

    Source src{stream.data(), stream.size()};
    Sink back;
    if (lz_decompress(src, back, heap_memory()) != kLzOk) __builtin_trap();
    if (back.data != in || src.pos != stream.size() || src.gave_negative) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vond;
    if (size == 0) return 0;
    const int16_t s = int16_t(2 + data[0] % 8);
    const auto mask = static_cast<uint8_t>(s >= 8 ? 0xFFu : (1u << s) - 1);
    std::vector<uint8_t> in = data[0] & 0x80 ? fuzz::expand_recipe(data + 1, size - 1)
                                             : std::vector<uint8_t>(data + 1, data + size);
    for (auto& b : in) b = static_cast<uint8_t>(b & mask);
    if (data[0] & 0x40) round_trip<test::RunMemSource, test::RunMemSink>(s, in);
    else round_trip<test::MemSource, test::MemSink>(s, in);
    return 0;
}
