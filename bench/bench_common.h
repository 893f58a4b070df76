// What the benchmark programs share: the memory source and sink of the
// engine runs, reading a corpus file, medians, and the command line.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/byteio.h"
#include "engine/codestream.h"

namespace vond::bench {

using Bytes = std::vector<uint8_t>;

// The inlined engine paths use these as they are; the callback path reaches
// the same members through one function pointer per byte, as CompressData's
// host routines are reached.
struct MemSource {
    const uint8_t* p;
    const uint8_t* end;

    int16_t get() { return p != end ? *p++ : vond::kLzEndOfInput; }
    // Runs of bytes at once, as the buffered-file source hands them over.
    std::size_t take(uint8_t* dst, std::size_t n) {
        const std::size_t k = std::min(n, static_cast<std::size_t>(end - p));
        std::memcpy(dst, p, k);
        p += k;
        return k;
    }
    vond::ByteSource as_source() {
        return {[](void* ctx) { return static_cast<MemSource*>(ctx)->get(); }, this};
    }
};

// Writes into a buffer sized (and touched) beforehand, so no run pays for
// growing it or for first-touch page faults; a full buffer stops the run with
// status 1.
struct MemSink {
    uint8_t* begin;
    uint8_t* p;
    uint8_t* end;

    uint16_t put(uint8_t b) {
        if (p == end) return 1;
        *p++ = b;
        return 0;
    }
    uint16_t put_n(const uint8_t* s, std::size_t n) {
        if (static_cast<std::size_t>(end - p) < n) return 1;
        std::memcpy(p, s, n);
        p += n;
        return 0;
    }
    std::size_t size() const { return static_cast<std::size_t>(p - begin); }
    vond::ByteSink as_sink() {
        return {[](void* ctx, uint16_t b) {
                    return static_cast<MemSink*>(ctx)->put(static_cast<uint8_t>(b));
                },
                this};
    }
};

inline bool read_file(const std::string& path, Bytes& data) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs `op` and returns its time in seconds; a failing op marks `ok` false.
template <class Op>
double timed(Op&& op, bool& ok) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool good = op();
    const auto t1 = std::chrono::steady_clock::now();
    if (!good) ok = false;
    return std::chrono::duration<double>(t1 - t0).count();
}

struct Options {
    std::string corpus;
    int rounds;     // 0: checks only
};

// PROGRAM [CORPUS_DIR] [ROUNDS], or VOND_CORPUS / VOND_ROUNDS; ROUNDS
// defaults to 7 and is raised to min_rounds.
inline Options parse_options(int argc, char** argv, int min_rounds) {
    const char* env_dir = std::getenv("VOND_CORPUS");
    const char* env_rounds = std::getenv("VOND_ROUNDS");
    Options o{argc > 1 ? argv[1] : env_dir ? env_dir : "corpus",
              argc > 2 ? std::atoi(argv[2]) : env_rounds ? std::atoi(env_rounds) : 7};
    if (o.rounds != 0 && o.rounds < min_rounds) {
        std::printf("rounds raised to %d: fewer give no stable median\n", min_rounds);
        o.rounds = min_rounds;
    }
#ifndef NDEBUG
    std::printf("warning: assertions on; figures of a non-Release build say little\n");
#endif
    return o;
}

}  // namespace vond::bench
