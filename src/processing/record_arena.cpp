#include "processing/record_arena.hpp"

#include <malloc.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace trelvik {

void tune_allocator() {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

void release_free_memory() { malloc_trim(0); }

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define TRELVIK_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELVIK_ARENA_ASAN 1
#endif
#endif

// Under AddressSanitizer the arena marks what it has not handed out, and what was freed, as
// unaddressable, and leaves a gap behind every object: a use after free, or a write past an
// object, is then reported as it would be for memory from malloc.
#ifdef TRELVIK_ARENA_ASAN
constexpr size_t REDZONE = 16;
#else
constexpr size_t REDZONE = 0;
#endif

// A fresh block aligned to its size: map twice the size and unmap what lies around it.
RecordBlock* map_block() {
    constexpr size_t SIZE = RecordBlock::SIZE;
    void* mapped =
        ::mmap(nullptr, 2 * SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + SIZE - 1) & ~(SIZE - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const uintptr_t end = start + 2 * SIZE;
    if (end > aligned + SIZE)
        ::munmap(reinterpret_cast<void*>(aligned + SIZE), end - aligned - SIZE);
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, SIZE, MADV_HUGEPAGE);  // a hint; without huge pages the block still works
    return new (block) RecordBlock();
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

// Faults every page of a fresh block in, so that its first use does not.
void populate(RecordBlock* block) {
    char* bytes = reinterpret_cast<char*>(block);
    if (::madvise(bytes, RecordBlock::SIZE, MADV_POPULATE_WRITE) == 0) return;
    // Older kernels: one write per page (the header page is already in).
    constexpr size_t PAGE = 4096;
    for (size_t at = PAGE; at < RecordBlock::SIZE; at += PAGE)
        reinterpret_cast<volatile char*>(bytes)[at] = 0;
}

}  // namespace

// Keeps up to READY blocks mapped and faulted in, on a thread of its own that sleeps while
// the supply is full. The arena takes from it without waiting; when it is empty the arena maps
// a block itself.
class RecordArena::BlockFiller {
public:
    static constexpr size_t READY = 2;

    BlockFiller() : thread_([this](std::stop_token stop) { run(stop); }) {}
    ~BlockFiller() {
        thread_.request_stop();
        { std::lock_guard lock(mutex_); }
        wake_.notify_one();
        thread_.join();
        for (RecordBlock* block : ready_) block->release();
    }

    RecordBlock* take() {
        RecordBlock* block = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) return nullptr;
            block = ready_.back();
            ready_.pop_back();
        }
        wake_.notify_one();
        return block;
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stop.stop_requested() || ready_.size() < READY; });
            if (stop.stop_requested()) return;
            lock.unlock();
            RecordBlock* block = map_block();
            if (block) {
                block->live.store(1, std::memory_order_relaxed);  // the supply's hold
                populate(block);
            }
            lock.lock();
            if (!block) return;  // out of memory: the arena maps its own blocks
            ready_.push_back(block);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<RecordBlock*> ready_;
    std::jthread thread_;  // last: it runs on the members above
};

void RecordBlock::release() {
    if (live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    this->~RecordBlock();
    // The range may be mapped again for anything: it must not stay marked.
    ASAN_UNPOISON_MEMORY_REGION(static_cast<void*>(this), SIZE);
    ::munmap(static_cast<void*>(this), SIZE);
}

void RecordArena::free(void* object, size_t bytes) {
    ASAN_POISON_MEMORY_REGION(object, bytes);
    RecordBlock::of(object)->release();
}

RecordArena::RecordArena() = default;

RecordArena::~RecordArena() {
    if (block_) block_->release();
}

RecordBlock* RecordArena::next_block() {
    // Small logs never start the filler: only a log that fills a block is likely to fill many.
    if (++blocks_taken_ == 2) filler_ = std::make_unique<BlockFiller>();
    if (filler_) {
        if (RecordBlock* block = filler_->take()) return block;  // holds the arena's count
    }
    RecordBlock* block = map_block();
    if (block) block->live.store(1, std::memory_order_relaxed);  // the arena's own hold
    return block;
}

void* RecordArena::allocate(size_t bytes) {
    if (bytes > MAX_OBJECT) return nullptr;
    const size_t span = ((bytes + 7) & ~size_t(7)) + REDZONE;
    if (!block_ || used_ + span > RecordBlock::SIZE) {
        RecordBlock* fresh = next_block();
        if (!fresh) return nullptr;
        if (block_) block_->release();
        block_ = fresh;
        used_ = RecordBlock::HEADER;
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block_) + RecordBlock::HEADER,
                                  RecordBlock::SIZE - RecordBlock::HEADER);
    }
    void* object = reinterpret_cast<char*>(block_) + used_;
    used_ += span;
    block_->live.fetch_add(1, std::memory_order_relaxed);
    ASAN_UNPOISON_MEMORY_REGION(object, bytes);
    return object;
}

}  // namespace trelvik
