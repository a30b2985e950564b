/*
 * Checks a reader-writer lock, first under contention through the standard guards, then call by
 * call on one thread, and last through the wrapper that keeps a value together with its lock. The
 * contention test can only catch a fault by chance, so it repeats its steps many times.
 */
#include "runtime/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace trelvik {
namespace {

using namespace std::chrono_literals;

// Writers keep two fields equal only while they hold the lock; readers must never see them
// differ, and no increment may be lost.
TEST(RwLockTest, WritersExcludeReadersAndEachOther) {
    RwLock lock;
    int64_t a = 0;
    int64_t b = 0;
    std::atomic<bool> torn = false;
    constexpr int WRITES = 20000;
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < WRITES; ++i) {
                std::unique_lock guard(lock);
                ++a;
                // Yielding between the two increments widens the moment in which the fields
                // differ, so a reader let in too early is likely to notice.
                std::this_thread::yield();
                ++b;
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < WRITES; ++i) {
                std::shared_lock guard(lock);
                if (a != b) torn = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(a, 2 * WRITES);
    EXPECT_EQ(b, 2 * WRITES);
}

TEST(RwLockTest, ReadersShareAndTryLockRespectsTheMode) {
    RwLock lock;
    lock.lock_shared();
    EXPECT_TRUE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    // Two shared holds were taken, so both must be released before the exclusive attempt can
    // succeed.
    lock.unlock_shared();
    lock.unlock_shared();
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_shared());
    lock.unlock();
}

TEST(RwLockTest, TimedReadGivesUpWhileAWriterHoldsTheLock) {
    RwLocked<int> value(1);
    {
        auto writer = value.write();
        std::thread other([&] { EXPECT_FALSE(value.try_read_for(20ms)); });
        // Joining inside the block keeps the writer's guard alive for the whole timed attempt.
        other.join();
    }
    auto reader = value.try_read_for(20ms);
    ASSERT_TRUE(reader);
    EXPECT_EQ(**reader, 1);
}

}  // namespace
}  // namespace trelvik
