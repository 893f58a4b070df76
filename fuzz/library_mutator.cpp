// The library target's mutator: now and then a control byte, else the
// library behind them (fuzz/library_mutator.h).  Linked into the libFuzzer
// build only: a replay has no mutation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "fuzz/library_input.h"
#include "fuzz/library_mutator.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    using namespace vond::fuzz;
    std::minstd_rand rng(seed);
    if (size < kControlBytes || max_size <= kControlBytes) return LLVMFuzzerMutate(data, size, max_size);
    if (rng() % 8 == 0) {
        uint8_t& c = data[rng() % kControlBytes];
        c = static_cast<uint8_t>(rng() % 2 ? c ^ (1u << (rng() % 8)) : rng());
        return size;
    }
    Bytes lib(data + kControlBytes, data + size);
    mutate_library(lib, max_size - kControlBytes, static_cast<unsigned>(rng()), LLVMFuzzerMutate);
    std::memcpy(data + kControlBytes, lib.data(), lib.size());
    return kControlBytes + lib.size();
}
