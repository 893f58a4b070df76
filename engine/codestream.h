// The LZW code stream shared by the compressor and the decompressor: code
// values, limits, run statuses and where a run's table comes from.
#pragma once

#include <cstddef>
#include <cstdint>

// For the small steps of the engines' hot loops: a step left as a real call
// (GCC does so at -O2) keeps the loop's state in memory, loaded and stored
// around every call.  On a lambda it goes after the parameter list.
#define VOND_ALWAYS_INLINE __attribute__((always_inline))

namespace vond {

inline constexpr int kMaxCodeBits = 12;
inline constexpr int kMaxCodes = 1 << kMaxCodeBits;  // 4096: codes are 0..4095
inline constexpr int kMinCodeSizeLow = 2;            // size byte range 2..9
inline constexpr int kMinCodeSizeHigh = 9;
inline constexpr int kMaxBlockBytes = 255;           // a count byte is 1..255, 0 ends the stream

// Statuses of an engine run.  A failing source or sink status is returned as
// it is, so these can coincide with a caller's own values; callers above the
// engine only tell 0 from non-zero.
inline constexpr int16_t kLzOk = 0;
inline constexpr int16_t kLzEndOfInput = -1;   // the source's end value; the decoder's "stream cut short"
inline constexpr int16_t kLzNoMemory = -2;     // the run's table could not be allocated
inline constexpr int16_t kLzBadCodeSize = -3;  // minimum code size out of range
inline constexpr int16_t kLzCorrupt = -4;      // data the stream cannot carry, or a stream that breaks its rules

// Where a run takes its one table from.  Tests pass an allocator that fails.
struct TableMemory {
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block);
};
TableMemory heap_memory() noexcept;

// One block that runs take in turn, kept from one run to the next: a walk
// over many members allocates once and its runs touch the same pages, where
// a block a run (freed and taken again) can cost fresh pages every time.
// Runs leave their bytes in it; every run sets what it reads before reading
// it.  One run at a time: each thread has its own.
class RunSpace {
public:
    explicit RunSpace(TableMemory memory = heap_memory()) noexcept : memory_(memory) {}
    ~RunSpace();
    RunSpace(const RunSpace&) = delete;
    RunSpace& operator=(const RunSpace&) = delete;

    // A block of at least `bytes`, the one kept when it is large enough;
    // null when no memory can be had (the block kept, if any, is released).
    void* take(std::size_t bytes) noexcept;

private:
    TableMemory memory_;
    void* block_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace vond
