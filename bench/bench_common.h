// What the benchmark programs share besides the memory streams of
// tests/support/streams.h: reading a corpus file, medians, and the command
// line.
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

#include "tests/support/streams.h"

namespace vond::bench {

using vond::test::Bytes;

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
