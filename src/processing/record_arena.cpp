#include "processing/record_arena.hpp"

#include <sys/mman.h>

#include <new>

namespace trelvik {

#if !defined(__SANITIZE_ADDRESS__)
namespace {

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

}  // namespace
#endif

void RecordBlock::release() {
    if (live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    this->~RecordBlock();
    ::munmap(static_cast<void*>(this), SIZE);
}

RecordArena::~RecordArena() {
    if (block_) block_->release();
}

void* RecordArena::allocate(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return nullptr;
#else
    bytes = (bytes + 7) & ~size_t(7);
    if (bytes > MAX_OBJECT) return nullptr;
    if (!block_ || used_ + bytes > RecordBlock::SIZE) {
        RecordBlock* fresh = map_block();
        if (!fresh) return nullptr;
        if (block_) block_->release();
        block_ = fresh;
        block_->live.store(1, std::memory_order_relaxed);  // the arena's own hold
        used_ = RecordBlock::HEADER;
    }
    void* object = reinterpret_cast<char*>(block_) + used_;
    used_ += bytes;
    block_->live.fetch_add(1, std::memory_order_relaxed);
    return object;
#endif
}

}  // namespace trelvik
