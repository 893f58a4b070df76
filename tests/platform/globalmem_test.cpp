// Global memory blocks by handle: zero-filled blocks, locks, empty blocks,
// handles that name no block, and handles reused once the range is used up.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/globalmem.h"

namespace vond::platform {
namespace {

TEST(GlobalMemTest, BlocksByHandle) {
    const uint16_t h = global_alloc(kGmemMoveable | kGmemZeroInit, 100);
    ASSERT_NE(h, 0);
    auto* p = static_cast<uint8_t*>(global_lock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 100), std::vector<uint8_t>(100, 0));
    std::memset(p, 0xAB, 100);
    EXPECT_EQ(global_lock(h), p);                       // locks nest, the address stays
    EXPECT_TRUE(global_unlock(h));
    EXPECT_FALSE(global_unlock(h));
    EXPECT_EQ(global_size(h), 100u);
    EXPECT_EQ(global_free(h), 0);
    EXPECT_EQ(global_lock(h), nullptr);                 // freed: no block any more
    EXPECT_EQ(global_free(h), h);
    EXPECT_EQ(global_size(h), 0u);
    for (uint16_t none : {uint16_t{0}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(global_lock(none), nullptr);
        EXPECT_EQ(global_free(none), none);
    }
    const uint16_t empty = global_alloc(kGmemZeroInit, 0);
    ASSERT_NE(empty, 0);
    EXPECT_NE(global_lock(empty), nullptr);
    EXPECT_EQ(global_size(empty), 0u);
    EXPECT_EQ(global_free(empty), 0);
}

TEST(GlobalMemTest, AllHandlesInUseThenOneFreedIsReused) {
    std::vector<uint16_t> held;
    for (uint16_t h; (h = global_alloc(0, 1)) != 0;) held.push_back(h);
    EXPECT_GE(held.size(), 65000u);                     // the whole 16-bit range but a few
    const uint16_t again = held[held.size() / 2];
    EXPECT_EQ(global_free(again), 0);
    EXPECT_EQ(global_alloc(0, 8), again);
    EXPECT_EQ(global_size(again), 8u);
    for (uint16_t h : held) EXPECT_EQ(global_free(h), 0);
}

}  // namespace
}  // namespace vond::platform
