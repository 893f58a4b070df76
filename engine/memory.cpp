// The engine's default table memory: the C heap.
#include <cstdlib>

#include "engine/codestream.h"

namespace vond {

namespace {
void* heap_allocate(std::size_t bytes) { return std::malloc(bytes); }
void heap_release(void* block) { std::free(block); }
}  // namespace

TableMemory heap_memory() noexcept { return {heap_allocate, heap_release}; }

}  // namespace vond
