// In-memory byte sources and sinks for engine runs, shared by the tests, the
// fuzzers and the benchmarks.  The counted forms record how often they were
// called and can fail at a chosen call, for the tests of the engine's
// contract; their run forms also take and put many bytes at once, as the
// buffered-file source and sink do, so that the engine uses its batched
// paths.  The lean forms only move bytes, for the benchmarks' in-memory
// reference runs, which must not pay for any counting.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/byteio.h"

namespace vond::test {

using Bytes = std::vector<uint8_t>;

// Yields the bytes of `data`, then `end_value` (-1 unless a test wants
// another status) on every later call; fail_at is the call index (0-based)
// that returns fail_status instead of a byte.  Built over bytes it does not
// own (pointer and size) or over a copy it keeps.
template <bool Runs>
struct CountedMemSource {
    Bytes owned;
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    size_t calls = 0;                 // get() calls, and one per byte taken
    size_t calls_after_end = 0;       // calls made once a negative value was returned
    size_t fail_at = SIZE_MAX;
    int16_t fail_status = -1;
    int16_t end_value = -1;
    bool gave_negative = false;

    CountedMemSource(const uint8_t* p, size_t n) : data(p), size(n) {}
    explicit CountedMemSource(Bytes bytes) : owned(std::move(bytes)), data(owned.data()), size(owned.size()) {}
    CountedMemSource(const CountedMemSource&) = delete;        // data may point into owned
    CountedMemSource& operator=(const CountedMemSource&) = delete;

    int16_t get() {
        if (gave_negative) ++calls_after_end;
        const size_t call = calls++;
        int16_t v;
        if (call == fail_at) v = fail_status;
        else if (pos < size) v = data[pos++];
        else v = end_value;
        if (v < 0) gave_negative = true;
        return v;
    }
    // As many get() calls would, but never across the failing call.
    size_t take(uint8_t* dst, size_t n) requires Runs {
        if (gave_negative) ++calls_after_end;
        size_t k = std::min(n, size - pos);
        if (fail_at >= calls) k = std::min(k, fail_at - calls);
        calls += k;
        std::memcpy(dst, data + pos, k);
        pos += k;
        return k;
    }
    ByteSource as_source() {
        return {[](void* ctx) { return static_cast<CountedMemSource*>(ctx)->get(); }, this};
    }
};

// Collects bytes.  The call with index stop_at, and any call that would take
// the data past `limit` bytes, returns stop_status and keeps nothing;
// calls_after_stop counts calls once it has stopped.
template <bool Runs>
struct CountedMemSink {
    Bytes data;
    size_t calls = 0;                 // put() and put_n() calls
    size_t calls_after_stop = 0;
    size_t stop_at = SIZE_MAX;
    size_t limit = SIZE_MAX;
    uint16_t stop_status = 7;
    bool stopped = false;
    bool out_of_range = false;        // a value above 255 arrived

    uint16_t put(uint16_t b) {
        if (b > 255) out_of_range = true;
        if (uint16_t st = count(1)) return st;
        data.push_back(static_cast<uint8_t>(b));
        return 0;
    }
    uint16_t put_n(const uint8_t* p, size_t n) requires Runs {
        if (uint16_t st = count(n)) return st;
        data.insert(data.end(), p, p + n);
        return 0;
    }
    ByteSink as_sink() {
        return {[](void* ctx, uint16_t b) { return static_cast<CountedMemSink*>(ctx)->put(b); }, this};
    }

private:
    uint16_t count(size_t n) {
        if (stopped) ++calls_after_stop;
        if (calls++ == stop_at || n > limit - std::min(limit, data.size())) {
            stopped = true;
            return stop_status;
        }
        return 0;
    }
};

using MemSource = CountedMemSource<false>;
using MemSink = CountedMemSink<false>;
using RunMemSource = CountedMemSource<true>;
using RunMemSink = CountedMemSink<true>;

// The benchmarks' source: bytes from p to end, in runs as well.
struct LeanMemSource {
    const uint8_t* p;
    const uint8_t* end;

    int16_t get() { return p != end ? *p++ : -1; }
    size_t take(uint8_t* dst, size_t n) {
        const size_t k = std::min(n, static_cast<size_t>(end - p));
        std::memcpy(dst, p, k);
        p += k;
        return k;
    }
    ByteSource as_source() {
        return {[](void* ctx) { return static_cast<LeanMemSource*>(ctx)->get(); }, this};
    }
};

// The benchmarks' sink: writes into a buffer sized (and touched) beforehand,
// so that no run pays for growing it or for first-touch page faults; a full
// buffer stops the run with status 1.
struct LeanMemSink {
    uint8_t* begin;
    uint8_t* p;
    uint8_t* end;

    uint16_t put(uint8_t b) {
        if (p == end) return 1;
        *p++ = b;
        return 0;
    }
    uint16_t put_n(const uint8_t* s, size_t n) {
        if (static_cast<size_t>(end - p) < n) return 1;
        std::memcpy(p, s, n);
        p += n;
        return 0;
    }
    size_t size() const { return static_cast<size_t>(p - begin); }
    ByteSink as_sink() {
        return {[](void* ctx, uint16_t b) { return static_cast<LeanMemSink*>(ctx)->put(static_cast<uint8_t>(b)); },
                this};
    }
};

inline Bytes hex(const std::string& s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') { ++i; continue; }
        out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Repeatable data with a tunable amount of repetition: runs copied from
// earlier output mixed with fresh bytes below `alphabet`.
inline Bytes make_data(size_t n, uint32_t seed, unsigned alphabet = 256, unsigned repeat_pct = 50) {
    Bytes out;
    out.reserve(n);
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };
    while (out.size() < n) {
        if (out.size() > 16 && next() % 100 < repeat_pct) {
            size_t from = next() % (out.size() - 8), len = 3 + next() % 24;
            for (size_t i = 0; i < len && out.size() < n; ++i) out.push_back(out[from + i]);
        } else {
            out.push_back(static_cast<uint8_t>(next() % alphabet));
        }
    }
    return out;
}

}  // namespace vond::test
