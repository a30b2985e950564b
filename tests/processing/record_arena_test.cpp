// The record arena in the sanitizer build: what it hands out is addressable, the bytes behind
// each object and every object given back are not, so that a use after free or an overflow of
// a record is reported as it is for memory from malloc.
#include "processing/record_arena.hpp"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <vector>

#include "processing/log_data.hpp"

namespace trelvik {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ASAN_BUILD = true;
#else
constexpr bool ASAN_BUILD = false;
#endif

TEST(RecordArena, ObjectsAreAddressableOnlyWhileHandedOut) {
    if (!ASAN_BUILD) GTEST_SKIP() << "needs AddressSanitizer";
    RecordArena arena;
    const std::vector<size_t> sizes = {1, 8, 13, 32, 40, 4096, RecordArena::MAX_OBJECT};
    std::vector<char*> objects;
    // Enough rounds to fill several blocks, so that fresh and reused blocks are both seen.
    for (int round = 0; round < 40; ++round) {
        for (size_t size : sizes) {
            auto* object = static_cast<char*>(arena.allocate(size));
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(__asan_region_is_poisoned(object, size), nullptr) << size;
            EXPECT_TRUE(__asan_address_is_poisoned(object + size)) << size;
            objects.push_back(object);
        }
    }
    // The arena still allocates from the last object's block, so that block stays mapped
    // while its objects are given back.
    const RecordBlock* current = RecordBlock::of(objects.back());
    for (size_t i = 0; i < objects.size(); ++i) {
        RecordArena::free(objects[i], sizes[i % sizes.size()]);
        if (RecordBlock::of(objects[i]) == current) {
            EXPECT_TRUE(__asan_address_is_poisoned(objects[i]));
        }
    }
}

// The faults the sanitizer build must catch in records from an arena; another record keeps the
// block mapped, so the access reaches poisoned memory rather than an unmapped page.
TEST(RecordArenaDeathTest, FaultsInArenaRecordsAreReported) {
    if (!ASAN_BUILD) GTEST_SKIP() << "needs AddressSanitizer";
    const auto use_after_free = [] {
        RecordArena arena;
        auto keep = LogData::create("kept", std::nullopt, 1, {}, &arena);
        auto line = LogData::create("freed", std::nullopt, 2, {}, &arena);
        const LogData* stale = line.get();
        line.reset();
        return stale->sort_key().value_or(0);
    };
    const auto overflow = [] {
        RecordArena arena;
        auto keep = LogData::create("kept", std::nullopt, 1, {}, &arena);
        auto* bytes = static_cast<volatile char*>(arena.allocate(20));
        bytes[20] = 1;
        return 0;
    };
    EXPECT_DEATH(use_after_free(), "use-after-poison");
    EXPECT_DEATH(overflow(), "use-after-poison");
}

}  // namespace
}  // namespace trelvik
