// The engine's default table memory, the C heap, and the block kept from run
// to run.
#include <cstdlib>

#include "engine/codestream.h"

namespace vond {

namespace {
void* heap_allocate(std::size_t bytes) { return std::malloc(bytes); }
void heap_release(void* block) { std::free(block); }
}  // namespace

TableMemory heap_memory() noexcept { return {heap_allocate, heap_release}; }

RunSpace::~RunSpace() {
    if (block_) memory_.release(block_);
}

void* RunSpace::take(std::size_t bytes) noexcept {
    if (block_ && bytes <= bytes_) return block_;
    if (block_) memory_.release(block_);
    block_ = memory_.allocate(bytes);
    bytes_ = block_ ? bytes : 0;
    return block_;
}

}  // namespace vond
