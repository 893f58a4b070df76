// Byte source and byte sink of an engine run, in two forms: function pointers
// with a context (the C callbacks, one call per byte) and any type with the
// same members, which the engine templates inline.  Engine-internal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vond {

// get(): the next byte 0..255, -1 at the end of the input, or another negative
// value as the source's error status.  After a negative value the engine never
// calls get() again.
struct ByteSource {
    int16_t (*fn)(void* ctx);
    void* ctx;
    int16_t get() const { return fn(ctx); }
};

// A source type may also offer take(dst, n): it copies up to n of its next
// bytes to dst and returns how many, exactly the bytes that as many get()
// calls would have returned.  Fewer than n (even 0) is always allowed: the
// caller then asks get() for the next value, which may be a byte, the end or
// an error.  Memory and buffered-file sources hand over whole runs this way.
template <class Source>
inline std::size_t source_take(Source& source, uint8_t* dst, std::size_t n) {
    if constexpr (requires { source.take(dst, n); }) {
        return source.take(dst, n);
    } else {
        return 0;
    }
}

// put(b): takes one byte 0..255; returns 0 to go on or a non-zero status that
// ends the run.  After a non-zero status the engine never calls the sink again.
struct ByteSink {
    uint16_t (*fn)(void* ctx, uint16_t byte);
    void* ctx;
    uint16_t put(uint8_t byte) const { return fn(ctx, byte); }
};

// Hands n bytes to a sink.  A sink type may offer put_n(p, n) to take them in
// one piece (a buffered file does); otherwise they go one put() at a time and
// the first non-zero status stops the rest.
template <class Sink>
inline uint16_t sink_put_n(Sink& sink, const uint8_t* p, std::size_t n) {
    if constexpr (requires { sink.put_n(p, n); }) {
        return sink.put_n(p, n);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            if (uint16_t st = sink.put(p[i])) return st;
        return 0;
    }
}

// The bytes a run hands to its sink, counted for a signed 32-bit result (or
// a caller's lower limit).  Bytes past the limit are refused, so the run
// stops as a failure instead of the count overflowing or the output growing
// beyond what the caller allows.
struct OutputBudget {
    int32_t limit = INT32_MAX;      // 0 or more
    int32_t used = 0;

    bool take_one() {
        if (used == limit) return false;
        ++used;
        return true;
    }
    // @return how many of n bytes may go, all of them unless the limit is reached.
    std::size_t take(std::size_t n) {
        const auto room = static_cast<std::size_t>(limit - used);
        const std::size_t k = n < room ? n : room;
        used += static_cast<int32_t>(k);
        return k;
    }
};

}  // namespace vond
