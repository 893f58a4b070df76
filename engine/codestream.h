// The LZW code stream shared by the compressor and the decompressor: code
// values, limits, run statuses and where a run's table comes from.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace vond
