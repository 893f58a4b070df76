// In-memory byte sources and sinks for tests of the engine: they record how
// often they were called and can fail at a chosen call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/byteio.h"

namespace vond::test {

using Bytes = std::vector<uint8_t>;

// Yields `data`, then `end_value` (-1 unless a test wants another status) on
// every later call.  fail_at: the call index (0-based) that returns fail_status
// instead of a byte.
struct MemSource {
    Bytes data;
    size_t pos = 0;
    size_t calls = 0;
    size_t calls_after_end = 0;       // calls made once a negative value was returned
    size_t fail_at = SIZE_MAX;
    int16_t fail_status = -1;
    int16_t end_value = -1;
    bool gave_negative = false;

    int16_t get() {
        if (gave_negative) ++calls_after_end;
        const size_t call = calls++;
        int16_t v;
        if (call == fail_at) v = fail_status;
        else if (pos < data.size()) v = data[pos++];
        else v = end_value;
        if (v < 0) gave_negative = true;
        return v;
    }
    ByteSource as_source() {
        return {[](void* ctx) { return static_cast<MemSource*>(ctx)->get(); }, this};
    }
};

// Collects bytes; the call with index stop_at returns stop_status (and keeps
// nothing).  calls_after_stop counts calls once it has failed.
struct MemSink {
    Bytes data;
    size_t calls = 0;
    size_t calls_after_stop = 0;
    size_t stop_at = SIZE_MAX;
    uint16_t stop_status = 7;
    bool stopped = false;
    bool out_of_range = false;        // a value above 255 arrived

    uint16_t put(uint16_t b) {
        if (stopped) ++calls_after_stop;
        if (b > 255) out_of_range = true;
        if (calls++ == stop_at) {
            stopped = true;
            return stop_status;
        }
        data.push_back(static_cast<uint8_t>(b));
        return 0;
    }
    ByteSink as_sink() {
        return {[](void* ctx, uint16_t b) { return static_cast<MemSink*>(ctx)->put(b); }, this};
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
