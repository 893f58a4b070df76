// The handle table of the global memory blocks.
#include "platform/globalmem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace vond::platform {

namespace {

struct Block {
    void* data = nullptr;   // never null for a block in use (an empty one holds 1 byte)
    uint32_t size = 0;
    uint32_t locks = 0;
};

struct Table {
    std::mutex mutex;
    std::vector<Block> slots = std::vector<Block>(1);  // slot 0 stays unused: handle 0 is no block
    uint16_t next = 1;                                 // where the search for a free slot starts

    Block* find(uint16_t h) {
        return h != 0 && h < slots.size() && slots[h].data ? &slots[h] : nullptr;
    }
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

uint16_t global_alloc(uint16_t flags, uint32_t size) {
    void* data = (flags & kGmemZeroInit) ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
    if (!data) return 0;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    try {
        // Handles are reused only after a search over the whole range, so a
        // handle freed a moment ago is not at once another block's.
        if (t.slots.size() < 0x10000) {
            t.slots.push_back({data, size, 0});
            return static_cast<uint16_t>(t.slots.size() - 1);
        }
    } catch (const std::bad_alloc&) {
        std::free(data);
        return 0;
    }
    for (uint32_t k = 0; k < 0xFFFF; ++k) {
        const auto h = static_cast<uint16_t>(1 + (t.next - 1 + k) % 0xFFFF);   // 1..0xFFFF
        if (!t.slots[h].data) {
            t.slots[h] = {data, size, 0};
            t.next = static_cast<uint16_t>(h == 0xFFFF ? 1 : h + 1);
            return h;
        }
    }
    std::free(data);
    return 0;
}

void* global_lock(uint16_t handle) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Block* b = t.find(handle);
    if (!b) return nullptr;
    ++b->locks;
    return b->data;
}

bool global_unlock(uint16_t handle) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Block* b = t.find(handle);
    if (!b || b->locks == 0) return false;
    return --b->locks > 0;
}

uint16_t global_free(uint16_t handle) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Block* b = t.find(handle);
    if (!b) return handle;
    std::free(b->data);
    *b = Block{};
    return 0;
}

uint32_t global_size(uint16_t handle) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const Block* b = t.find(handle);
    return b ? b->size : 0;
}

}  // namespace vond::platform
