// Global memory blocks handed out by handles, as the old platform's global
// heap did: a host receives a handle, locks it to reach the bytes, and
// frees it.  Handle 0 is never a block.  On ELF the handles are 16-bit and
// ours (thread-safe: the handle table is the one state the process shares);
// on Windows the blocks are the system's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/vondapi.h"

namespace vond::platform {

using GlobalHandle = VOND_HGLOBAL;

inline constexpr uint16_t kGmemMoveable = 0x0002;
inline constexpr uint16_t kGmemZeroInit = 0x0040;
inline constexpr uint16_t kGmemDdeShare = 0x2000;

// A block of `size` bytes (0 is allowed: a valid, empty block), zero-filled
// when flags hold kGmemZeroInit.  @return its handle, or 0 when no memory or
// no free handle was left.
GlobalHandle global_alloc(uint16_t flags, uint32_t size);

// @return the block's address (also for an empty block), or null for a
// handle that names no block.  Locks nest; the address stays valid until
// the block is freed.
void* global_lock(GlobalHandle handle);

// @return true while the block stays locked (its lock count above 0).
bool global_unlock(GlobalHandle handle);

// Releases the block.  @return 0 when freed, the handle when it named no block.
GlobalHandle global_free(GlobalHandle handle);

// @return the block's size in bytes, or 0 for a handle that names no block.
uint32_t global_size(GlobalHandle handle);

}  // namespace vond::platform
