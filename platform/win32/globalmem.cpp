// Global memory on Windows is the system's own: a host frees the block with
// the system's GlobalLock, GlobalUnlock and GlobalFree.
#include "platform/globalmem.h"

#include <windows.h>

namespace vond::platform {

GlobalHandle global_alloc(uint16_t flags, uint32_t size) { return GlobalAlloc(flags, size); }
void* global_lock(GlobalHandle handle) { return handle ? GlobalLock(handle) : nullptr; }
bool global_unlock(GlobalHandle handle) { return handle && GlobalUnlock(handle); }
GlobalHandle global_free(GlobalHandle handle) { return handle ? GlobalFree(handle) : handle; }
uint32_t global_size(GlobalHandle handle) { return handle ? static_cast<uint32_t>(GlobalSize(handle)) : 0; }

}  // namespace vond::platform
