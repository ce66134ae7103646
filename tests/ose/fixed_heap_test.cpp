// The firmware's memory at fixed addresses: blocks lie in the fixed mapping, come zeroed, are
// handed out again newest first, and large blocks come from the host.
#include "platform/ose/fixed_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// The answer is fixed when the file is compiled: GCC defines the macro under AddressSanitizer. The
// test asks first, since the addresses it checks belong to the fixed mapping, which such a build
// leaves unused.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

} // namespace

TEST(FixedHeap, BlocksLieAtFixedAddressesAndComeBackZeroedNewestFirst) {
    if (sanitized()) GTEST_SKIP() << "a sanitized build takes every block from its allocator";
    struct Case {
        size_t size;
        bool fixed;
    };
    // The last two rows stand on both sides of the limit: a block of exactly FIXED_HEAP_LARGE
    // bytes still lies in the mapping, one byte more does not. A size of 0 must give a real block
    // too.
    constexpr Case cases[] = {
        {0, true},
        {1, true},
        {32, true},
        {33, true},
        {4000, true},
        {FIXED_HEAP_LARGE, true},
        {FIXED_HEAP_LARGE + 1, false},
    };
    for (const Case& c : cases) {
        auto* first = static_cast<unsigned char*>(fixed_heap_alloc(c.size));
        ASSERT_NE(first, nullptr) << c.size;
        EXPECT_EQ(fixed_heap_holds(first), c.fixed) << c.size;
        if (c.fixed) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u) << c.size;
        }
        std::memset(first, 0xA5, c.size);
        auto* second = static_cast<unsigned char*>(fixed_heap_alloc(c.size));
        // The order of the two frees matters: second is freed last, so it is the newest and the
        // next request of this size must return it.
        fixed_heap_free(first);
        fixed_heap_free(second);
        auto* again = static_cast<unsigned char*>(fixed_heap_alloc(c.size));
        if (c.fixed) {
            EXPECT_EQ(again, second) << c.size << ": the newest freed block first";
        }
        for (size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(again[i], 0) << c.size << " at " << i;
        fixed_heap_free(again);
    }
    // Null counts as outside the mapping, and freeing it is allowed.
    EXPECT_FALSE(fixed_heap_holds(nullptr));
    fixed_heap_free(nullptr);
}
