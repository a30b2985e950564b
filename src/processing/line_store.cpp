#include "processing/line_store.hpp"

#include <zstd.h>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

#include "base/log.hpp"
#include "processing/record_arena.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::line_store">;

// zstd's fastest regular level: on log text it keeps about a sixth of the bytes and still
// compresses faster than a file is read and parsed.
constexpr int COMPRESSION_LEVEL = 1;
// Blocks compressed after which a compressor that catches up trims the heaps.
constexpr size_t TRIM_AFTER_BLOCKS = 8;

uint64_t next_serial() {
    static std::atomic<uint64_t> serial{0};
    return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct DecompressContext {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ~DecompressContext() { ZSTD_freeDCtx(context); }
};

}  // namespace

// --- BlockMemoryPool and BlockText

BlockMemoryPool::~BlockMemoryPool() {
    for (char* memory : kept_) ::munmap(memory, bytes_);
}

char* BlockMemoryPool::take() {
    {
        std::lock_guard lock(mutex_);
        if (!kept_.empty()) {
            char* memory = kept_.back();
            kept_.pop_back();
            return memory;
        }
    }
    void* mapped =
        ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
}

void BlockMemoryPool::give(char* memory) {
    {
        std::lock_guard lock(mutex_);
        if (kept_.size() < KEEP) {
            kept_.push_back(memory);
            return;
        }
    }
    ::munmap(memory, bytes_);
}

BlockText::BlockText(size_t text_capacity, uint32_t line_capacity,
                     std::shared_ptr<BlockMemoryPool> pool)
    : text_capacity_(text_capacity), line_capacity_(line_capacity) {
    const size_t offsets_bytes = (size_t(line_capacity) + 1) * sizeof(uint32_t);
    if (pool && offsets_bytes + text_capacity <= pool->bytes()) memory_ = pool->take();
    if (memory_)
        pool_ = std::move(pool);
    else
        memory_ = new char[offsets_bytes + text_capacity];
    offsets_ = reinterpret_cast<uint32_t*>(memory_);
    text_ = memory_ + offsets_bytes;
    offsets_[0] = 0;
}

BlockText::~BlockText() {
    if (pool_)
        pool_->give(memory_);
    else
        delete[] memory_;
}

uint32_t BlockText::append(std::string_view text) {
    const uint32_t start = offsets_[lines_];
    if (!text.empty()) std::memcpy(text_ + start, text.data(), text.size());
    offsets_[lines_ + 1] = start + uint32_t(text.size());
    return lines_++;
}

// --- TextCache

void TextCache::keep(std::shared_ptr<const BlockText> text) {
    std::lock_guard lock(mutex_);
    if (std::find(kept_.begin(), kept_.end(), text) != kept_.end()) return;
    if (kept_.size() < BLOCKS) {
        kept_.push_back(std::move(text));
        return;
    }
    kept_[next_] = std::move(text);
    next_ = (next_ + 1) % BLOCKS;
}

// --- TextBlock

TextBlock::TextBlock(std::shared_ptr<BlockText> open, std::shared_ptr<TextCache> cache)
    : serial_(next_serial()), open_(std::move(open)), cache_(std::move(cache)) {}

TextBlock::~TextBlock() = default;

TextBlock* TextBlock::single(std::string_view text, const Rc<LogSource>& source) {
    auto open = std::make_shared<BlockText>(text.size(), 1);
    open->append(text);
    auto* block = new TextBlock(std::move(open), nullptr);
    block->add_source(source);
    return block;
}

void TextBlock::release() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

uint32_t TextBlock::add_source(const Rc<LogSource>& source) {
    if (source_count_ == source_capacity_) {
        const uint32_t capacity = std::max<uint32_t>(4, source_capacity_ * 2);
        auto grown = std::make_unique<Rc<LogSource>[]>(capacity);
        const Rc<LogSource>* current = sources_.load(std::memory_order_relaxed);
        std::copy(current, current + source_count_, grown.get());
        sources_.store(grown.get(), std::memory_order_release);
        source_arrays_.push_back(std::move(grown));
        source_capacity_ = capacity;
    }
    // Written before any record names it; the array's pointer was published when it was made.
    const_cast<Rc<LogSource>&>(sources_.load(std::memory_order_relaxed)[source_count_]) = source;
    return source_count_++;
}

std::shared_ptr<const BlockText> TextBlock::text(bool keep) const {
    std::unique_lock lock(mutex_);
    if (open_) return open_;
    if (auto recent = recent_.lock()) return recent;
    // Decompressed under the block's lock: a second reader of the block waits for this one.
    std::shared_ptr<const BlockText> text = decompress();
    recent_ = text;
    lock.unlock();
    if (keep && cache_) cache_->keep(text);
    return text;
}

bool TextBlock::compressed() const {
    std::lock_guard lock(mutex_);
    return compressed_ != nullptr;
}

size_t TextBlock::compressed_bytes() const {
    std::lock_guard lock(mutex_);
    return compressed_size_;
}

void TextBlock::compress(void* context, CompressScratch& scratch) {
    std::shared_ptr<const BlockText> open;
    {
        std::lock_guard lock(mutex_);
        open = open_;
    }
    if (!open) return;
    auto* cctx = static_cast<ZSTD_CCtx*>(context);
    // The text, then the lines' lengths as LEB128 numbers (most take one or two bytes, and
    // they compress far better than the offsets), copied together: one-shot compression of
    // one buffer is twice as fast as streaming the two.
    const size_t text_bytes = open->text_bytes();
    std::vector<char>& input = scratch.input;
    input.assign(open->text_, open->text_ + text_bytes);
    for (uint32_t i = 0; i < open->lines_; ++i) {
        uint32_t length = open->offsets_[i + 1] - open->offsets_[i];
        for (; length >= 0x80; length >>= 7) input.push_back(char(0x80 | (length & 0x7F)));
        input.push_back(char(length));
    }
    std::vector<char>& output = scratch.output;
    output.resize(std::max(output.size(), ZSTD_compressBound(input.size())));
    const size_t packed_size =
        ZSTD_compress2(cctx, output.data(), output.size(), input.data(), input.size());
    if (ZSTD_isError(packed_size)) {
        // The block stays uncompressed: nothing is lost, it only takes more room.
        SPDLOG_LOGGER_WARN(logger(), "Could not compress a block of lines: {}",
                           ZSTD_getErrorName(packed_size));
        return;
    }
    auto packed = std::make_unique<char[]>(packed_size);
    std::memcpy(packed.get(), output.data(), packed_size);
    std::lock_guard lock(mutex_);
    compressed_ = std::move(packed);
    compressed_size_ = packed_size;
    text_bytes_ = text_bytes;
    lengths_bytes_ = input.size() - text_bytes;
    lines_ = open->lines_;
    // Readers that hold the open text keep it until they let go; the next ones decompress.
    recent_ = open_;
    open_.reset();
}

std::shared_ptr<const BlockText> TextBlock::decompress() const {
    thread_local DecompressContext context;
    // The lengths land behind the text, where they are read into the offsets.
    auto text = std::make_shared<BlockText>(text_bytes_ + lengths_bytes_, lines_);
    text->lines_ = lines_;
    const size_t expected = text_bytes_ + lengths_bytes_;
    const size_t got = ZSTD_decompressDCtx(context.context, text->text_, expected,
                                           compressed_.get(), compressed_size_);
    const char* error = ZSTD_isError(got) ? ZSTD_getErrorName(got)
                        : got != expected ? "wrong size"
                                          : nullptr;
    const auto* length = reinterpret_cast<const uint8_t*>(text->text_ + text_bytes_);
    const auto* end = length + lengths_bytes_;
    for (uint32_t i = 0; i < lines_ && !error; ++i) {
        uint32_t value = 0;
        for (int shift = 0; length < end && shift < 35; shift += 7) {
            const uint8_t byte = *length++;
            value |= uint32_t(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        text->offsets_[i + 1] = text->offsets_[i] + value;
        if (text->offsets_[i + 1] > text_bytes_) error = "lengths beyond the text";
    }
    if (error) {
        // Only a fault of the program's own memory can get here: show the lines empty.
        SPDLOG_LOGGER_ERROR(logger(), "Could not decompress a block of lines: {}", error);
        std::fill_n(text->offsets_, size_t(lines_) + 1, 0u);
    }
    return text;
}

// --- LineStore

// Compresses full blocks on a thread of its own, in the order they filled.
class LineStore::Compressor {
public:
    Compressor() : thread_([this](std::stop_token stop) { run(stop); }) {}
    ~Compressor() {
        thread_.request_stop();
        { std::lock_guard lock(mutex_); }
        wake_.notify_all();
        thread_.join();
        // Blocks still waiting stay uncompressed.
        for (TextBlock* block : waiting_) block->release();
    }

    // Takes over the caller's reference. Waits while MAX_WAITING blocks are ahead. Waiting
    // blocks whose lines are all gone (a headless run prints and lets go) go at once: only
    // the blocks someone still reads are kept for compressing.
    void push(TextBlock* block) {
        std::unique_lock lock(mutex_);
        if (std::erase_if(waiting_, [](TextBlock* waiting) {
                if (!unread(waiting)) return false;
                waiting->release();
                return true;
            }) > 0)
            done_.notify_all();
        done_.wait(lock, [&] { return waiting_.size() < MAX_WAITING; });
        waiting_.push_back(block);
        wake_.notify_one();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return waiting_.empty() && !busy_; });
    }

private:
    // Whether the compressor's reference is the block's last: no record names it any more, and
    // none can come to name it.
    static bool unread(const TextBlock* block) {
        return block->refs_.load(std::memory_order_acquire) == 1;
    }

    void run(std::stop_token stop) {
        // Compression takes the cores' spare time only: while a log is read as fast as the
        // disk allows, the reader and the processor keep both cores, full blocks wait (up to
        // MAX_WAITING) and are compressed as soon as the burst ends.
        const sched_param idle{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, COMPRESSION_LEVEL);
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 20);  // a whole block
        ZSTD_CCtx_setParameter(context, ZSTD_c_hashLog, 17);
        TextBlock::CompressScratch scratch;
        size_t since_trim = 0;
        std::unique_lock lock(mutex_);
        while (true) {
            if (waiting_.empty() && since_trim >= TRIM_AFTER_BLOCKS) {
                // Caught up after a burst: the uncompressed blocks it freed go back to the
                // system (the processor trims when it catches up, usually before this).
                lock.unlock();
                release_free_memory();
                since_trim = 0;
                lock.lock();
            }
            wake_.wait(lock, [&] { return stop.stop_requested() || !waiting_.empty(); });
            if (stop.stop_requested()) break;
            TextBlock* block = waiting_.front();
            waiting_.pop_front();
            busy_ = true;
            lock.unlock();
            if (!unread(block)) block->compress(context, scratch);
            block->release();
            ++since_trim;
            lock.lock();
            busy_ = false;
            done_.notify_all();
        }
        ZSTD_freeCCtx(context);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<TextBlock*> waiting_;
    bool busy_ = false;
    std::jthread thread_;  // last: it runs on the members above
};

LineStore::LineStore() = default;

LineStore::~LineStore() {
    if (open_) open_->release();
}

void LineStore::open_block(size_t text_bytes) {
    const size_t capacity = std::max(BLOCK_BYTES, text_bytes);
    // A block made for one long line holds only that line.
    const uint32_t lines = text_bytes > BLOCK_BYTES ? 1 : MAX_BLOCK_LINES;
    // A block of the usual size takes its memory from the pool.
    if (!pool_) {
        pool_ = std::make_shared<BlockMemoryPool>((size_t(MAX_BLOCK_LINES) + 1) * sizeof(uint32_t) +
                                                  BLOCK_BYTES);
    }
    auto text = std::make_shared<BlockText>(capacity, lines, pool_);
    open_text_ = text.get();
    open_ = new TextBlock(std::move(text), cache_);
    open_sources_.clear();
    last_source_ = nullptr;
}

void LineStore::seal() {
    if (!open_) return;
    if (!compress_) {
        std::exchange(open_, nullptr)->release();
        open_text_ = nullptr;
        return;
    }
    if (!compressor_) compressor_ = std::make_unique<Compressor>();
    compressor_->push(std::exchange(open_, nullptr));
    open_text_ = nullptr;
}

void LineStore::wait_compressed() {
    if (compressor_) compressor_->wait_idle();
}

LinePlace LineStore::append(std::string_view text, const Rc<LogSource>& source) {
    if (open_ && (!open_text_->fits(text.size()) ||
                  (source.get() != last_source_ && open_->source_count_ >= MAX_BLOCK_SOURCES &&
                   !open_sources_.contains(source.get()))))
        seal();
    if (!open_) open_block(text.size());
    if (source.get() != last_source_ || open_->source_count_ == 0) {
        auto [at, added] = open_sources_.try_emplace(source.get(), 0);
        if (added) at->second = open_->add_source(source);
        last_source_ = source.get();
        last_source_index_ = at->second;
    }
    LinePlace place{open_, open_text_->append(text), last_source_index_};
    open_->add_ref();
    return place;
}

}  // namespace trelvik
