#pragma once
// The text of a log's lines, kept in blocks of consecutive lines (in arrival order) that are
// compressed with zstd once full. A record names its block and its index there; reading its
// text pins the block's uncompressed text (`LogText`), decompressing it when no one holds it.
// A small cache per log keeps the blocks read last, so the rows in view cost one lookup.
//
// The processor appends; any thread reads. Text is written before the record that names it is
// published, and a block's text never moves while a reader holds it: the open block has a fixed
// capacity, and a compressed block frees its uncompressed text when the last reader lets go.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "processing/log_source.hpp"
#include "processing/rc.hpp"

namespace trelvik {

// Mappings of the open blocks' size, kept for reuse: a store fills a block, the compressor
// frees it, and the next block takes its pages without the system mapping and zeroing fresh
// ones. Blocks of that size live in mappings of their own, apart from the heap, so that a burst
// of them leaves no holes among the heap's long-lived allocations. Any thread.
class BlockMemoryPool {
public:
    static constexpr size_t KEEP = 2;
    explicit BlockMemoryPool(size_t bytes) : bytes_(bytes) {}
    ~BlockMemoryPool();
    size_t bytes() const { return bytes_; }
    // Null when the system has no memory.
    char* take();
    void give(char* memory);

private:
    const size_t bytes_;
    std::mutex mutex_;
    std::vector<char*> kept_;
};

// The uncompressed text of one block: line i is the bytes [offsets[i], offsets[i + 1]).
// Immutable for readers; only the store appends, past what any published record names.
class BlockText {
public:
    // Memory from `pool` when given (whose size must fit), else from the heap.
    BlockText(size_t text_capacity, uint32_t line_capacity,
              std::shared_ptr<BlockMemoryPool> pool = nullptr);
    ~BlockText();
    BlockText(const BlockText&) = delete;
    BlockText& operator=(const BlockText&) = delete;

    std::string_view line(uint32_t index) const {
        return {text_ + offsets_[index], offsets_[index + 1] - offsets_[index]};
    }

private:
    friend class TextBlock;
    friend class LineStore;

    bool fits(size_t bytes) const {
        return lines_ < line_capacity_ && offsets_[lines_] + bytes <= text_capacity_;
    }
    uint32_t append(std::string_view text);
    size_t text_bytes() const { return offsets_[lines_]; }

    // The offsets, then the text.
    char* memory_ = nullptr;
    std::shared_ptr<BlockMemoryPool> pool_;  // where the memory goes back to, when it came from one
    uint32_t* offsets_ = nullptr;
    char* text_ = nullptr;
    size_t text_capacity_ = 0;
    uint32_t line_capacity_ = 0;
    uint32_t lines_ = 0;  // the store's count; readers never look at it
};

// The text of one line, readable while this lives: it holds its block's uncompressed text.
// It converts to a string_view only as a named object, so that a view cannot outlive it.
class LogText {
public:
    LogText() = default;
    LogText(std::shared_ptr<const BlockText> block, std::string_view text)
        : block_(std::move(block)), text_(text) {}

    std::string_view view() const& { return text_; }
    std::string_view view() const&& = delete;
    operator std::string_view() const& { return text_; }
    operator std::string_view() const&& = delete;
    size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

private:
    std::shared_ptr<const BlockText> block_;
    std::string_view text_;
};

// The blocks read last in one log, kept uncompressed. Any thread.
class TextCache {
public:
    static constexpr size_t BLOCKS = 32;
    void keep(std::shared_ptr<const BlockText> text);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<const BlockText>> kept_;
    size_t next_ = 0;
};

// A block of lines: their text (open, then compressed) and the sources they came from. Counted
// by the records that name it and by the store while it is open or waiting to be compressed.
class TextBlock {
public:
    // A block of one line, for a record made without a store (tests, tools).
    static TextBlock* single(std::string_view text, const Rc<LogSource>& source);

    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    // A number no other block of this process has.
    uint64_t serial() const { return serial_; }
    const Rc<LogSource>& source(uint32_t index) const {
        return sources_.load(std::memory_order_acquire)[index];
    }
    // The uncompressed text of the block's lines. `keep`: hold it in the log's cache of recent
    // blocks (views); a pass over every line reads each block once and keeps none.
    std::shared_ptr<const BlockText> text(bool keep = true) const;
    // Whether the block is held compressed (the store's compressor has been at it).
    bool compressed() const;
    // The size of its compressed text (0 until compressed); the memory benchmark reads it.
    size_t compressed_bytes() const;

    void add_ref() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const;

private:
    friend class LineStore;
    TextBlock(std::shared_ptr<BlockText> open, std::shared_ptr<TextCache> cache);
    ~TextBlock();

    // The index of `source` among the block's sources, adding it (store only).
    uint32_t add_source(const Rc<LogSource>& source);
    // Replaces the open text by its compressed form (the compressor, once the block is full).
    // `context` is the compressor's ZSTD_CCtx, `scratch` its buffers.
    struct CompressScratch {
        std::vector<char> input;
        std::vector<char> output;
    };
    void compress(void* context, CompressScratch& scratch);
    std::shared_ptr<const BlockText> decompress() const;

    mutable std::atomic<uint32_t> refs_{1};
    const uint64_t serial_;
    mutable std::mutex mutex_;
    // The uncompressed text while the block is open or waiting for the compressor.
    std::shared_ptr<const BlockText> open_;
    std::unique_ptr<char[]> compressed_;
    size_t compressed_size_ = 0;
    size_t text_bytes_ = 0;
    size_t lengths_bytes_ = 0;
    uint32_t lines_ = 0;
    // The text last decompressed, while anyone holds it.
    mutable std::weak_ptr<const BlockText> recent_;
    std::shared_ptr<TextCache> cache_;
    // The sources by index. The store appends; a full array is replaced by a larger copy and
    // kept until the block goes, as a reader may still look at it.
    std::atomic<const Rc<LogSource>*> sources_{nullptr};
    std::vector<std::unique_ptr<Rc<LogSource>[]>> source_arrays_;
    uint32_t source_count_ = 0;
    uint32_t source_capacity_ = 0;
};

// Where the store put a line: its block (with one reference for the record), its index in the
// block and the index of its source there.
struct LinePlace {
    TextBlock* block = nullptr;
    uint32_t index = 0;
    uint32_t source = 0;
};

// The store of one log's line text. Owned and appended to by one thread (the log's processor);
// the blocks it fills may outlive it.
class LineStore {
public:
    // A block is compressed once its text reaches this size (a longer line gets a block of its
    // own), or when it holds MAX_BLOCK_LINES lines or MAX_BLOCK_SOURCES sources.
    static constexpr size_t BLOCK_BYTES = 1024 * 1024;
    static constexpr uint32_t MAX_BLOCK_LINES = 8192;
    static constexpr uint32_t MAX_BLOCK_SOURCES = 2048;
    // Full blocks waiting for the compressor (up to 256 MiB of text), beyond which appending
    // waits for it.
    static constexpr size_t MAX_WAITING = 256;

    LineStore();
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    LinePlace append(std::string_view text, const Rc<LogSource>& source);
    // False: full blocks are never compressed, only let go, and each frees its text with the
    // last record that names it (a log whose lines are printed or counted as they come, and
    // dropped). Before the first line.
    void set_compress(bool compress) { compress_ = compress; }
    // Hands the open block to the compressor now (or lets it go, without compression).
    void seal();
    // Waits until every full block is compressed (benchmarks and tests).
    void wait_compressed();

private:
    class Compressor;

    void open_block(size_t text_bytes);

    std::shared_ptr<TextCache> cache_ = std::make_shared<TextCache>();
    std::shared_ptr<BlockMemoryPool> pool_;
    TextBlock* open_ = nullptr;  // the store's reference
    BlockText* open_text_ = nullptr;
    // The open block's sources, by identity.
    std::unordered_map<const LogSource*, uint32_t> open_sources_;
    const LogSource* last_source_ = nullptr;
    uint32_t last_source_index_ = 0;
    bool compress_ = true;
    std::unique_ptr<Compressor> compressor_;  // started with the first full block
};

}  // namespace trelvik
