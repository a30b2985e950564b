#pragma once
// Allocation of log records in large blocks: adding a line then costs no malloc call and no
// per-allocation header, and the blocks are backed by huge pages where the system allows, so
// that millions of records fault in few pages. Once a log has filled its first block, a helper
// thread maps and faults in the next blocks ahead of use: the kernel's zeroing of fresh pages
// (a third of the processor's time on a large file) then runs beside the processor.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace trelvik {

// Tunes the C library's allocator for the log pipelines; called once at start-up, before other
// threads run. Memory freed at the top of a heap stays mapped (up to 256 MiB) instead of going
// back to the system, and blocks up to 32 MiB come from the heaps: the batches a reader fills
// and the processor frees a moment later, and the per-line column values that follow them,
// then reuse pages instead of having fresh ones mapped and zero-filled all the time.
void tune_allocator();
// Hands the free memory the heaps keep back to the system: called by a log that has taken in many
// lines and caught up, since what the batches used then stays unused until the next burst.
void release_free_memory();

// A block of records. Its live count is the number of records in it plus one while an arena
// still allocates from it; the block goes back to the system when the count reaches zero.
// Any thread may release.
struct RecordBlock {
    std::atomic<uint32_t> live{0};

    static constexpr size_t SIZE = size_t(2) << 20;  // 2 MiB, aligned to its size
    static constexpr size_t HEADER = 64;

    // The block that holds an object allocated by an arena.
    static RecordBlock* of(const void* object) {
        return reinterpret_cast<RecordBlock*>(reinterpret_cast<uintptr_t>(object) & ~(SIZE - 1));
    }
    void release();
};

// Hands out memory for the records of one log. Owned and used by one thread (the log's
// processor); the records may outlive it.
class RecordArena {
public:
    // Objects larger than this get an allocation of their own.
    static constexpr size_t MAX_OBJECT = 64 * 1024;

    RecordArena();
    ~RecordArena();
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // Memory for an object of `bytes` (8-byte aligned), given back with `free`; null when the
    // caller must allocate it on its own (too large, or no memory for a block).
    void* allocate(size_t bytes);
    // Gives back an object `allocate` handed out (any thread, also after the arena is gone):
    // its block goes back to the system with its last object. Under AddressSanitizer the
    // object's bytes are unaddressable from then on.
    static void free(void* object, size_t bytes);

private:
    class BlockFiller;

    RecordBlock* next_block();

    RecordBlock* block_ = nullptr;
    size_t used_ = 0;
    size_t blocks_taken_ = 0;
    std::unique_ptr<BlockFiller> filler_;  // started with the second block
};

}  // namespace trelvik
