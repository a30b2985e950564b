#pragma once
// Log records: one processed log line (`LogData`), its highlight segments (`SearchMatch`) and
// the shared, time-ordered record lists of a log.
//
// A record is lean because a log holds millions of them: its text lives in the log's line
// store (compressed), the record keeps its block and index there; the pod and container are a
// shared `LogSource` listed by the block; the search references, custom column values and match
// cache are allocated only when a line has them, with their locks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "processing/line_store.hpp"
#include "processing/log_level.hpp"
#include "processing/rc.hpp"
#include "processing/record_arena.hpp"
#include "runtime/rw_lock.hpp"

namespace trelvik {

class Search;
class LogData;

// The cache key of the content's segments.
inline constexpr std::string_view DEFAULT_CONTENT_COL = "__DEFAULT_CONTENT_COL__";
// Names of the columns every line has.
inline constexpr std::string_view POD_COLUMN = "Pod";
inline constexpr std::string_view CONTAINER_COLUMN = "Container";
// The file a line came from (its name), in a log of several files.
inline constexpr std::string_view FILE_COLUMN = "File";
// The cluster context a pod's line came from, in a log of pods of several contexts.
inline constexpr std::string_view CONTEXT_COLUMN = "Context";

// Whether the pods of a log are named with their context ("prod/web-1"): a log turns so once
// it holds pods of two contexts, and stays so. Shared by the sources of the log's readers;
// set once, read by any thread.
using PodNaming = std::shared_ptr<std::atomic<bool>>;

// A name and value a source adds to a stream's identity (a store's `service`, `node`). Each is
// a column of its name for the stream's lines, also as a facet, with no field of its own.
struct SourceLabel {
    std::string name;
    std::string value;
};

// What names one stream: fields a source leaves empty are absent.
struct StreamIdentity {
    std::string context;
    std::string pod_namespace;
    std::string pod;
    std::string container;
    std::string file;
    std::vector<SourceLabel> labels;
};

// Where a line came from (context, namespace, pod, container, file and a source's labels),
// shared by every line of one stream. Immutable but for the naming its log shares; any thread.
class LogSource {
public:
    // Any kind of stream; `order` orders lines of equal times among a log's streams.
    static Rc<LogSource> create(StreamIdentity identity, PodNaming naming = nullptr,
                                uint32_t order = 0);
    // `context` names the pod's cluster; with `naming` set, the pod's name includes it.
    static Rc<LogSource> create(std::string pod, std::string container, std::string context = {},
                                PodNaming naming = nullptr);
    // The source of a file's lines in a log of several files: the file's name, no pod, and
    // its place among the log's files, which orders lines of equal times.
    static Rc<LogSource> for_file(std::string file, uint32_t order = 0);

    // The pod as a log shows it: "<context>/<pod>" once the log holds several contexts.
    const std::string& pod() const {
        return naming_ && naming_->load(std::memory_order_relaxed) ? qualified_pod_ : pod_;
    }
    // The pod's own name.
    const std::string& pod_name() const { return pod_; }
    const std::string& context() const { return context_; }
    const std::string& container() const { return container_; }
    const std::string& file() const { return file_; }
    const std::string& pod_namespace() const { return namespace_; }
    const std::vector<SourceLabel>& labels() const { return labels_; }
    // The value of the label `name`; none when the stream has no such label.
    std::optional<std::string_view> label(std::string_view name) const;
    uint32_t order() const { return order_; }

private:
    LogSource(std::string pod, std::string container, std::string file = {},
              std::string context = {}, PodNaming naming = nullptr);
    friend void rc_add_ref(const LogSource* source);
    friend void rc_release(const LogSource* source);

    // On a cache line of its own: producers count references while the processor reads names.
    alignas(64) mutable std::atomic<uint32_t> refs_{1};
    alignas(64) std::string pod_;
    std::string container_;
    std::string file_;
    std::string context_;
    std::string qualified_pod_;  // "<context>/<pod>"
    std::string namespace_;
    std::vector<SourceLabel> labels_;
    PodNaming naming_;
    uint32_t order_ = 0;
};

void rc_add_ref(const LogSource* source);
void rc_release(const LogSource* source);

using LogDataRef = Rc<LogData>;

// One highlight segment of a text: bytes [start, end) matched by `search`.
struct SearchMatch {
    std::weak_ptr<Search> search;
    size_t start = 0;
    size_t end = 0;
};

// Read access to the cached segments of one column; holds the record's `matches` read lock
// (when it has one) while it lives, so keep it only while drawing the cell.
class MatchesView {
public:
    const std::vector<SearchMatch>& operator*() const { return *segments_; }
    const std::vector<SearchMatch>* operator->() const { return segments_; }
    auto begin() const { return segments_->begin(); }
    auto end() const { return segments_->end(); }
    size_t size() const { return segments_->size(); }
    bool empty() const { return segments_->empty(); }

private:
    friend class LogData;
    MatchesView(std::shared_lock<RwLock> lock, const std::vector<SearchMatch>* segments)
        : lock_(std::move(lock)), segments_(segments) {}
    std::shared_lock<RwLock> lock_;
    const std::vector<SearchMatch>* segments_;
};

// A shared name of a custom column (the group name of a column set's expression).
using ColumnName = std::shared_ptr<const std::string>;

// One custom column value of a line: the bytes [start, end) of its content.
struct ColumnValue {
    const ColumnName* name = nullptr;
    size_t start = 0;
    size_t end = 0;
};

// One processed log line. Created once by the log processor and shared, never copied.
// Thread rule: the sort key, the text, the timestamp and the source never change; the search
// references, the column values and the match cache each have their own read-write lock. The
// processor writes them; any thread may read them (and fill the match cache).
class LogData {
public:
    // A new record. Its text goes to `store` when given (the processor's), else to a block of
    // its own; the record itself comes from `arena` when given. `content` longer than 4 GiB - 1
    // bytes is cut there.
    static LogDataRef create(std::string_view content, std::optional<DateTime> timestamp,
                             std::optional<int64_t> sort_key, Rc<LogSource> source,
                             RecordArena* arena = nullptr, LineStore* store = nullptr,
                             bool continuation = false, Level level = Level::None);
    LogData(const LogData&) = delete;
    LogData& operator=(const LogData&) = delete;

    // Nanoseconds since the Unix epoch by which the line is ordered (see the processor).
    std::optional<int64_t> sort_key() const {
        return (flags_ & HAS_SORT_KEY) ? std::optional(sort_key_) : std::nullopt;
    }
    // The line's text (its content), readable while the result lives.
    LogText text() const { return text_of(block_->text()); }
    // The same from a block text the caller already holds (`block()->text()`), for passes over
    // many lines.
    LogText text_of(std::shared_ptr<const BlockText> block) const {
        const std::string_view line = block->line(index_);
        return LogText(std::move(block), line);
    }
    const TextBlock* block() const { return block_; }
    uint32_t block_index() const { return index_; }
    // Unique among the records of this process.
    Uuid id() const { return Uuid::from_parts(block_->serial(), index_); }
    // The line's own timestamp, when it had one.
    std::optional<DateTime> timestamp() const;
    // A later piece of a line that was too long for one record (MAX_RECORD_BYTES).
    bool continuation() const { return flags_ & CONTINUATION; }
    // The line's level, normalised; a line that continues a record has the record's.
    Level level() const { return Level((flags_ >> LEVEL_SHIFT) & 7); }
    // A line without a time of its own after a line with one from its source: it belongs to
    // that line's record (a stack trace's lines) and is ordered with it.
    bool joined() const { return (flags_ & (HAS_SORT_KEY | HAS_TIMESTAMP)) == HAS_SORT_KEY; }
    // The line's own timestamp, or the time of the record it belongs to.
    std::optional<DateTime> record_time() const;
    std::string_view pod() const { return source() ? std::string_view(source()->pod()) : ""; }
    std::string_view container() const {
        return source() ? std::string_view(source()->container()) : "";
    }
    // The file of a line in a log of several files; empty otherwise.
    std::string_view file() const { return source() ? std::string_view(source()->file()) : ""; }
    std::string_view context() const {
        return source() ? std::string_view(source()->context()) : "";
    }
    const LogSource* source() const { return source_ref().get(); }
    const Rc<LogSource>& source_ref() const { return block_->source(source_); }

    // --- search references (weak; a removed search is freed although lines still list it)
    // The referenced searches that still exist, in order.
    std::vector<std::shared_ptr<Search>> searches() const;
    // Whether the line lists a search with this identity (existing or not).
    bool refers_to(const Uuid& search_id) const;
    size_t search_ref_count() const;
    // The extras a line gets with its first reference come from `arena` when given (the
    // processor's, on its thread).
    void add_search(const std::shared_ptr<Search>& search, RecordArena* arena = nullptr);
    // Drops every reference to a search that no longer exists or has the identity `removed`.
    void drop_search_refs(const Uuid& removed);
    // Calls fn(const std::weak_ptr<Search>&) for each reference, under the read lock.
    template <class Fn>
    void for_each_search_ref(Fn&& fn) const {
        const Extras* more = extras();
        if (!more) return;
        std::shared_lock lock(more->searches_lock);
        more->searches.for_each(fn);
    }
    // A copy of the references, in order.
    std::vector<std::weak_ptr<Search>> search_refs() const;

    // --- column values: "Pod" and "Container" for every line, "Level" for a line with one,
    // plus custom columns
    // The value of a column, a part of `text` (the line's own, from `text()`) for a custom
    // column; nothing when the line has none.
    std::optional<std::string_view> column(std::string_view name, const LogText& text) const;
    // Every column name of the line: "Pod", "Container", then the custom ones in order of
    // first assignment.
    std::vector<std::string> column_names() const;
    // Whether a custom column was ever set on the line.
    bool has_custom_columns() const;
    // Sets a custom column to the bytes [start, end) of the content, replacing an earlier value.
    void set_column(const ColumnName& name, size_t start, size_t end);
    // Sets several columns at once (a column set's values of the line): one lock and at most
    // one allocation, from `arena` when given (the log's processor's, on its thread).
    void set_columns(std::span<const ColumnValue> values, RecordArena* arena = nullptr);

    // --- highlight segments (cached per column until searches or columns change)
    // The segments of the content (no `column`), or of a column's value. For a column the line
    // has no value for: the content's segments when `content_column` is set, else nothing.
    std::optional<MatchesView> extract_search_matches(std::optional<std::string_view> column,
                                                      bool content_column) const;
    // Fills the cache for the content and every column of the line.
    void extract_all_search_matches() const;
    // Resets the cache to "not computed".
    void reset_matches() const;
    // After the line's references or columns changed: a line without search references gets
    // the empty cache at once; one with references is left "not computed", and its segments are
    // computed when first asked for (when the line is drawn). A log's processor thus runs no
    // expression a second time over lines that may never be looked at.
    void prepare_matches() const;
    bool has_matches_cache() const;

private:
    struct CustomColumn {
        ColumnName name;
        uint32_t start = 0;
        uint32_t length = 0;
    };
    // The custom column values of a line, stored in a block of exactly the size needed, taken
    // from the processor's record arena when it has room (most lines get their values once,
    // from the processor) and from the heap otherwise.
    class CustomColumns {
    public:
        CustomColumns() = default;
        CustomColumns(const CustomColumns&) = delete;
        CustomColumns& operator=(const CustomColumns&) = delete;
        ~CustomColumns();
        const CustomColumn* begin() const { return data_; }
        const CustomColumn* end() const { return data_ + size_; }
        CustomColumn* begin() { return data_; }
        CustomColumn* end() { return data_ + size_; }
        bool empty() const { return size_ == 0; }
        // Room for `count` values in all.
        void reserve(size_t count, RecordArena* arena);
        // Within the reserved room.
        void push_back(CustomColumn value);

    private:
        static void free_storage(CustomColumn* data, size_t capacity, bool in_arena);
        CustomColumn* data_ = nullptr;
        uint32_t size_ = 0;
        uint32_t capacity_ : 31 = 0;  // 16 bytes in all: every line of a search has these
        uint32_t in_arena_ : 1 = 0;
    };
    // Computed segment lists: the content's and one per column.
    struct MatchCache {
        std::optional<std::vector<SearchMatch>> content;
        std::vector<std::pair<std::string, std::vector<SearchMatch>>> columns;
        const std::vector<SearchMatch>* find(std::optional<std::string_view> column) const;
        void store(std::optional<std::string_view> column, std::vector<SearchMatch> segments);
    };
    // A line's search references in order: the first in place (most lines that have any have
    // one), further ones on the heap.
    class SearchRefs {
    public:
        size_t size() const { return size_; }
        template <class Fn>
        void for_each(Fn&& fn) const {
            if (size_ == 0) return;
            fn(first_);
            if (more_)
                for (const auto& ref : *more_) fn(ref);
        }
        void push_back(std::weak_ptr<Search> ref);
        // Removes the references `drop(ref)` holds for, keeping the others' order.
        template <class Drop>
        void erase_if(Drop&& drop) {
            std::vector<std::weak_ptr<Search>> kept;
            for_each([&](const std::weak_ptr<Search>& ref) {
                if (!drop(ref)) kept.push_back(ref);
            });
            *this = SearchRefs();
            for (auto& ref : kept) push_back(std::move(ref));
        }

    private:
        std::weak_ptr<Search> first_;
        std::unique_ptr<std::vector<std::weak_ptr<Search>>> more_;
        uint32_t size_ = 0;
    };
    // The state of the match cache, under the matches lock. A line without extras has no
    // search references and so no segments.
    enum class Matches : uint8_t { NotComputed, NoSegments, Cached };
    // What only some lines have, allocated on first need and kept for the record's life.
    struct Extras {
        mutable RwLock searches_lock;
        mutable RwLock columns_lock;
        mutable RwLock matches_lock;
        Matches matches_state = Matches::NotComputed;  // under matches_lock
        bool in_arena = false;                         // allocated by a RecordArena
        SearchRefs searches;                           // under searches_lock
        CustomColumns custom;                          // under columns_lock
        // Under matches_lock, when Cached: made when the line is first drawn.
        std::unique_ptr<MatchCache> matches;
        // The timestamp when it is not the sort key's instant (outside the key's range).
        std::unique_ptr<DateTime> timestamp;
    };

    static constexpr uint8_t HAS_SORT_KEY = 1;
    static constexpr uint8_t HAS_TIMESTAMP = 2;
    static constexpr uint8_t TIMESTAMP_STORED = 4;  // in the extras: outside the key's range
    static constexpr uint8_t IN_ARENA = 8;          // allocated by a RecordArena
    static constexpr uint8_t CONTINUATION = 16;
    static constexpr unsigned LEVEL_SHIFT = 5;  // the level in the three bits left

    LogData() = default;
    ~LogData();
    friend void rc_add_ref(const LogData* line);
    friend void rc_release(const LogData* line);

    Extras* extras() const { return extras_.load(std::memory_order_acquire); }
    Extras& ensure_extras(RecordArena* arena = nullptr) const;
    // Frees extras made by ensure_extras, from the heap or from an arena.
    static void destroy_extras(Extras* more);
    bool has_search_refs() const;
    std::optional<std::string_view> column_locked(std::string_view name,
                                                  std::string_view content) const;
    std::vector<SearchMatch> compute_segments(std::string_view text) const;
    // `column` absent: the content.
    void store_segments(Extras& more, std::optional<std::string_view> column,
                        std::vector<SearchMatch> segments) const;
    void set_no_segments() const;

    mutable std::atomic<uint32_t> refs_{1};
    uint32_t index_ : 13 = 0;   // in the block (LineStore::MAX_BLOCK_LINES)
    uint32_t source_ : 11 = 0;  // among the block's sources (LineStore::MAX_BLOCK_SOURCES)
    uint32_t flags_ : 8 = 0;
    int64_t sort_key_ = 0;
    TextBlock* block_ = nullptr;  // one reference
    mutable std::atomic<Extras*> extras_{nullptr};
};

void rc_add_ref(const LogData* line);
void rc_release(const LogData* line);

// Reads the text of many lines in turn (a pass over a log), holding the blocks it read for the
// next WINDOW lines: each block is decompressed about once however the log's order interleaves
// blocks, and none is pushed into the log's cache of the rows in view. One thread.
class TextReader {
public:
    static constexpr size_t WINDOW = 65536;

    // The line's text, valid until the reader reads WINDOW more lines or goes.
    std::string_view view(const LogData& line);
    LogText text(const LogData& line);

private:
    const std::shared_ptr<const BlockText>& block_text(const LogData& line);

    uint64_t last_serial_ = 0;
    const std::shared_ptr<const BlockText>* last_ = nullptr;
    std::unordered_map<uint64_t, std::shared_ptr<const BlockText>> held_;
    size_t reads_ = 0;
};

// Ordering of records by `sort_key` alone: an absent key orders before every present key.
inline bool orders_before(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
    if (!b) return false;
    if (!a) return true;
    return *a < *b;
}
// Records by their keys, and lines of several files with equal keys by the files' order, so
// that a merge is the same on every run whichever file was read first.
inline bool orders_before(const LogData& a, const LogData& b) {
    const auto key_a = a.sort_key();
    const auto key_b = b.sort_key();
    if (key_a != key_b) return orders_before(key_a, key_b);
    const LogSource* source_a = a.source();
    const LogSource* source_b = b.source();
    return source_a && source_b && source_a->order() < source_b->order();
}

}  // namespace trelvik
