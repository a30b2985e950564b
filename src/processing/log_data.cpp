/*
 * Builds and frees the records of log lines and answers what a view asks of them: time, column
 * values and the segments that searches match. A record's text and source live in a block, on
 * which it holds one reference. Custom columns, search references, cached segments and an odd
 * timestamp go into extras, made on first need and kept until the record goes. Each of the first
 * three has its own lock in the extras; where the columns' and the segments' locks are both
 * needed, the columns' is taken first. Segments are computed when asked for, or for many columns
 * at once, and stay cached until reset.
 */
#include "processing/log_data.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "processing/search.hpp"

namespace trelvik {

// Millions of records are held at once: keep the fixed part of one small.
static_assert(sizeof(LogData) <= 32);
// Indices within a full block run to 8191 for lines and 2047 for sources, so 13 and 11 bits hold
// them. Raising either limit in the store breaks the build here.
static_assert(LineStore::MAX_BLOCK_LINES <= (1u << 13));
static_assert(LineStore::MAX_BLOCK_SOURCES <= (1u << 11));

LogSource::LogSource(std::string pod, std::string container, std::string file,
                     std::string context, PodNaming naming)
    : pod_(std::move(pod)),
      container_(std::move(container)),
      file_(std::move(file)),
      context_(std::move(context)),
      naming_(std::move(naming)) {
    // Reads the members, as the parameters have been moved from. Context "prod" and pod "web-1"
    // give "prod/web-1"; without a context the pod stands alone.
    qualified_pod_ = context_.empty() ? pod_ : context_ + "/" + pod_;
}

Rc<LogSource> LogSource::create(std::string pod, std::string container, std::string context,
                                PodNaming naming) {
    return Rc<LogSource>::adopt(new LogSource(std::move(pod), std::move(container), {},
                                              std::move(context), std::move(naming)));
}

Rc<LogSource> LogSource::create(StreamIdentity identity, PodNaming naming, uint32_t order) {
    auto* source =
        new LogSource(std::move(identity.pod), std::move(identity.container),
                      std::move(identity.file), std::move(identity.context), std::move(naming));
    // The remaining fields are filled in before the reference is handed out, while no other thread
    // can see the source.
    source->namespace_ = std::move(identity.pod_namespace);
    source->labels_ = std::move(identity.labels);
    source->order_ = order;
    return Rc<LogSource>::adopt(source);
}

// With duplicate names the first label wins. A label with an empty value still counts as present,
// unlike a missing one.
std::optional<std::string_view> LogSource::label(std::string_view name) const {
    for (const SourceLabel& label : labels_)
        if (label.name == name) return label.value;
    return std::nullopt;
}

Rc<LogSource> LogSource::for_file(std::string file, uint32_t order) {
    auto* source = new LogSource({}, {}, std::move(file));
    source->order_ = order;
    return Rc<LogSource>::adopt(source);
}

// Relaxed is enough to add a reference, since the caller already holds one that keeps the source
// alive.
void rc_add_ref(const LogSource* source) { source->refs_.fetch_add(1, std::memory_order_relaxed); }

void rc_release(const LogSource* source) {
    // The release half publishes this thread's writes and the acquire half lets the last holder
    // see everyone's before it deletes.
    if (source->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete source;
}

LogDataRef LogData::create(std::string_view content, std::optional<DateTime> timestamp,
                           std::optional<int64_t> sort_key, Rc<LogSource> source,
                           RecordArena* arena, LineStore* store, bool continuation,
                           Level level) {
    // Offsets and lengths of custom columns are 32-bit, so text beyond 4294967295 bytes is cut off
    // before it is stored.
    content = content.substr(0, std::numeric_limits<uint32_t>::max());
    // The arena may decline, and then the heap serves. Which of the two did is kept in IN_ARENA,
    // because the memory must go back to where it came from.
    void* memory = arena ? arena->allocate(sizeof(LogData)) : nullptr;
    const bool in_arena = memory != nullptr;
    if (!memory) memory = ::operator new(sizeof(LogData));
    auto* line = new (memory) LogData();
    if (store) {
        // The place comes with a reference on the block already counted for this record; the
        // destructor gives it back.
        const LinePlace place = store->append(content, source);
        line->block_ = place.block;
        line->index_ = place.index;
        line->source_ = place.source;
    } else {
        line->block_ = TextBlock::single(content, source);
    }
    // A level is at most 7 and so takes three bits above LEVEL_SHIFT. CONTINUATION must lie below
    // them, or a level would switch it on.
    static_assert(LEVEL_COUNT <= 8 && CONTINUATION < (1u << LEVEL_SHIFT));
    uint8_t flags = uint8_t(unsigned(level) << LEVEL_SHIFT);
    if (in_arena) flags |= IN_ARENA;
    if (continuation) flags |= CONTINUATION;
    if (sort_key) {
        flags |= HAS_SORT_KEY;
        line->sort_key_ = *sort_key;
    }
    // Kept apart from HAS_SORT_KEY because a record may have a key and no timestamp; timestamp()
    // must then return nothing rather than the key's instant.
    if (timestamp) flags |= HAS_TIMESTAMP;
    // The timestamp is derived from the key when it is the key's instant (the usual case);
    // otherwise it is kept in the extras.
    if (timestamp && (!sort_key || timestamp->timestamp_nanos() != sort_key)) {
        // With a key of 1000 and a timestamp of 1000 ns nothing is stored and timestamp() rebuilds
        // it from the key. With a timestamp of 900, or with no key, the exact value goes into the
        // extras.
        flags |= TIMESTAMP_STORED;
        line->ensure_extras(arena).timestamp = std::make_unique<DateTime>(*timestamp);
    }
    line->flags_ = flags;
    return LogDataRef::adopt(line);
}

// Leaves the record's own memory alone: rc_release frees it, as it knows whether that came from
// the arena or the heap.
LogData::~LogData() {
    if (Extras* more = extras()) destroy_extras(more);
    if (block_) block_->release();
}

// Arena memory cannot go through delete, so the destructor is run by hand and the memory returned
// with the size it was allocated with.
void LogData::destroy_extras(Extras* more) {
    if (!more->in_arena) {
        delete more;
        return;
    }
    more->~Extras();
    RecordArena::free(more, sizeof(Extras));
}

LogData::CustomColumns::~CustomColumns() {
    std::destroy_n(data_, size_);
    free_storage(data_, capacity_, in_arena_);
}

// The capacity must be the one the storage was allocated with, since the arena is told the size in
// bytes.
void LogData::CustomColumns::free_storage(CustomColumn* data, size_t capacity, bool in_arena) {
    if (!data) return;
    if (in_arena)
        RecordArena::free(data, capacity * sizeof(CustomColumn));
    else
        ::operator delete(static_cast<void*>(data));
}

// Grows to exactly `count` and never shrinks. Old and new storage may come from different places,
// for instance when the arena declines this time.
void LogData::CustomColumns::reserve(size_t count, RecordArena* arena) {
    if (count <= capacity_) return;
    const size_t bytes = count * sizeof(CustomColumn);
    void* memory = arena ? arena->allocate(bytes) : nullptr;
    const bool in_arena = memory != nullptr;
    if (!memory) memory = ::operator new(bytes);
    auto* fresh = static_cast<CustomColumn*>(memory);
    std::uninitialized_move_n(data_, size_, fresh);
    std::destroy_n(data_, size_);
    // Must run before the members are overwritten: it needs the old pointer, the old capacity and
    // the old origin.
    free_storage(data_, capacity_, in_arena_);
    data_ = fresh;
    capacity_ = uint32_t(count);
    in_arena_ = in_arena;
}

// Does not check or grow the capacity; the caller reserves room first, as set_columns does for its
// whole batch.
void LogData::CustomColumns::push_back(CustomColumn value) {
    new (data_ + size_) CustomColumn(std::move(value));
    ++size_;
}

void rc_add_ref(const LogData* line) { line->refs_.fetch_add(1, std::memory_order_relaxed); }

void rc_release(const LogData* line) {
    if (line->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    auto* owned = const_cast<LogData*>(line);
    // Read before the destructor runs, as the flags are gone with the record afterwards.
    const bool in_arena = owned->flags_ & LogData::IN_ARENA;
    owned->~LogData();
    if (in_arena)
        RecordArena::free(owned, sizeof(LogData));
    else
        ::operator delete(static_cast<void*>(owned));
}

std::optional<DateTime> LogData::timestamp() const {
    if (!(flags_ & HAS_TIMESTAMP)) return std::nullopt;
    if (flags_ & TIMESTAMP_STORED) return *extras()->timestamp;
    return DateTime::from_nanos(sort_key_);
}

// A joined record answers with its sort key even when it has no timestamp of its own.
std::optional<DateTime> LogData::record_time() const {
    if (joined()) return DateTime::from_nanos(sort_key_);
    return timestamp();
}

// Works without a lock: each thread that finds no extras makes its own, and one exchange decides
// which are kept. The result stays valid for the life of the record.
LogData::Extras& LogData::ensure_extras(RecordArena* arena) const {
    if (Extras* existing = extras()) return *existing;
    void* memory = arena ? arena->allocate(sizeof(Extras)) : nullptr;
    auto* fresh = memory ? new (memory) Extras() : new Extras();
    // Set before the exchange publishes the extras, and needed by destroy_extras should this
    // thread lose.
    fresh->in_arena = memory != nullptr;
    Extras* expected = nullptr;
    // Another thread may have made them first (the processor and a view filling the cache).
    if (extras_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
    destroy_extras(fresh);
    // The failed exchange has put the winner's pointer into `expected`.
    return *expected;
}

// --- search references

void LogData::SearchRefs::push_back(std::weak_ptr<Search> ref) {
    // The first reference is stored in place, so a line matched by one search needs no vector.
    // After three calls one is in first_, two are in more_ and size_ is 3.
    if (size_++ == 0) {
        first_ = std::move(ref);
        return;
    }
    if (!more_) more_ = std::make_unique<std::vector<std::weak_ptr<Search>>>();
    more_->push_back(std::move(ref));
}

// Returns copies, so the caller works on them without the lock. Some may refer to searches that
// are gone.
std::vector<std::weak_ptr<Search>> LogData::search_refs() const {
    const Extras* more = extras();
    if (!more) return {};
    std::vector<std::weak_ptr<Search>> refs;
    std::shared_lock lock(more->searches_lock);
    more->searches.for_each([&](const std::weak_ptr<Search>& ref) { refs.push_back(ref); });
    return refs;
}

std::vector<std::shared_ptr<Search>> LogData::searches() const {
    std::vector<std::shared_ptr<Search>> live;
    for_each_search_ref([&](const std::weak_ptr<Search>& ref) {
        if (auto search = ref.lock()) live.push_back(std::move(search));
    });
    return live;
}

bool LogData::refers_to(const Uuid& search_id) const {
    bool found = false;
    for_each_search_ref([&](const std::weak_ptr<Search>& ref) {
        if (auto search = ref.lock(); search && search->id() == search_id) found = true;
    });
    return found;
}

// Counts references whose search is gone too, until drop_search_refs removes them. A line can thus
// have references and still yield no segments.
size_t LogData::search_ref_count() const {
    const Extras* more = extras();
    if (!more) return 0;
    std::shared_lock lock(more->searches_lock);
    return more->searches.size();
}

bool LogData::has_search_refs() const { return search_ref_count() > 0; }

// Neither looks for a duplicate nor touches cached segments; those stay as they were until
// prepare_matches or reset_matches is called.
void LogData::add_search(const std::shared_ptr<Search>& search, RecordArena* arena) {
    Extras& more = ensure_extras(arena);
    std::unique_lock lock(more.searches_lock);
    more.searches.push_back(search);
}

void LogData::drop_search_refs(const Uuid& removed) {
    Extras* more = extras();
    if (!more) return;
    std::unique_lock lock(more->searches_lock);
    // Also sweeps out references whose search no longer exists, whatever id was asked for.
    more->searches.erase_if([&](const std::weak_ptr<Search>& ref) {
        auto search = ref.lock();
        return !search || search->id() == removed;
    });
}

// --- column values

std::optional<std::string_view> LogData::column_locked(std::string_view name,
                                                       std::string_view content) const {
    // Custom columns come first, so one named like a built-in column hides it. The view returned
    // for one points into `content` and is good only as long as that text is held.
    if (const Extras* more = extras()) {
        for (const auto& value : more->custom)
            if (*value.name == name) return content.substr(value.start, value.length);
    }
    // A line without a level falls through, so a source label of that name can still supply the
    // value.
    if (name == LEVEL_COLUMN && level() != Level::None) return level_name(level());
    if (name == POD_COLUMN) return pod();
    if (name == CONTAINER_COLUMN) return container();
    if (name == CONTEXT_COLUMN && !context().empty()) return context();
    // Shows only the last part of the path: "/var/log/app.log" gives "app.log", and a path without
    // a slash is returned whole.
    if (name == FILE_COLUMN && !file().empty()) {
        const std::string_view path = file();
        const size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }
    // Labels come last, so a label named like the pod or container column is never reached.
    if (const LogSource* from = source()) return from->label(name);
    return std::nullopt;
}

std::optional<std::string_view> LogData::column(std::string_view name,
                                                const LogText& text) const {
    const Extras* more = extras();
    if (!more) return column_locked(name, text);
    std::shared_lock lock(more->columns_lock);
    return column_locked(name, text);
}

// Pod and container always lead, and a custom column of either name is not listed twice. Level,
// context, file and label columns are not listed.
std::vector<std::string> LogData::column_names() const {
    std::vector<std::string> names{std::string(POD_COLUMN), std::string(CONTAINER_COLUMN)};
    const Extras* more = extras();
    if (!more) return names;
    std::shared_lock lock(more->columns_lock);
    for (const auto& value : more->custom)
        if (*value.name != POD_COLUMN && *value.name != CONTAINER_COLUMN)
            names.push_back(*value.name);
    return names;
}

bool LogData::has_custom_columns() const {
    const Extras* more = extras();
    if (!more) return false;
    std::shared_lock lock(more->columns_lock);
    return !more->custom.empty();
}

void LogData::set_column(const ColumnName& name, size_t start, size_t end) {
    const ColumnValue value{&name, start, end};
    set_columns({&value, 1});
}

void LogData::set_columns(std::span<const ColumnValue> values, RecordArena* arena) {
    if (values.empty()) return;
    Extras& more = ensure_extras(arena);
    std::unique_lock lock(more.columns_lock);
    auto& custom = more.custom;
    // Makes room as if every value were a new column, because push_back below does not grow the
    // storage. Values that replace an existing column leave their share unused.
    custom.reserve(size_t(custom.end() - custom.begin()) + values.size(), arena);
    for (const ColumnValue& value : values) {
        // `end` is exclusive and must not be below `start`, or the length wraps around. A value
        // from 5 to 9 is stored as start 5, length 4.
        const auto start = uint32_t(value.start);
        const auto length = uint32_t(value.end - value.start);
        const ColumnName& name = *value.name;
        // Compares the name handles first and the text only when they differ, so equal names held
        // separately still count as one column. When a batch repeats a name, its last value stays.
        auto same = std::find_if(custom.begin(), custom.end(), [&](const CustomColumn& column) {
            return column.name == name || *column.name == *name;
        });
        if (same == custom.end()) {
            custom.push_back(CustomColumn{name, start, length});
            continue;
        }
        same->start = start;
        same->length = length;
    }
}

// --- highlight segments

const std::vector<SearchMatch>* LogData::MatchCache::find(
    std::optional<std::string_view> column) const {
    // Null means not computed yet; an empty vector means computed, with nothing found. Callers
    // rely on the difference to decide whether to search.
    if (!column) return content ? &*content : nullptr;
    for (const auto& [name, segments] : columns)
        if (name == *column) return &segments;
    return nullptr;
}

void LogData::MatchCache::store(std::optional<std::string_view> column,
                                std::vector<SearchMatch> segments) {
    if (!column) {
        content = std::move(segments);
        return;
    }
    for (auto& [name, stored] : columns) {
        if (name == *column) {
            stored = std::move(segments);
            return;
        }
    }
    // Growing the list may move the stored vectors, so a pointer from find() is good only while
    // the matches lock is held.
    columns.emplace_back(std::string(*column), std::move(segments));
}

namespace {

// Ends are exclusive: 2 to 5 and 5 to 8 touch but do not overlap.
bool overlaps(const SearchMatch& a, const SearchMatch& b) {
    return a.start < b.end && b.start < a.end;
}

// Later segments win where they overlap earlier ones; earlier ones keep their outside parts.
std::vector<SearchMatch> resolve_overlaps(const std::vector<SearchMatch>& raw) {
    // The segments kept so far do not overlap each other. Take A from 0 to 10, then B from 3 to 6:
    // A is cut into 0 to 3 and 6 to 10, B is added, and sorting gives A, B, A.
    std::vector<SearchMatch> result;
    for (const auto& segment : raw) {
        std::vector<SearchMatch> next;
        // A new segment adds itself and can split at most one kept segment in two, hence two more
        // at most.
        next.reserve(result.size() + 2);
        for (auto& kept : result) {
            if (!overlaps(kept, segment)) {
                next.push_back(std::move(kept));
                continue;
            }
            if (kept.start < segment.start)
                next.push_back({kept.search, kept.start, segment.start});
            if (segment.end < kept.end) next.push_back({kept.search, segment.end, kept.end});
        }
        next.push_back(segment);
        result = std::move(next);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const SearchMatch& a, const SearchMatch& b) { return a.start < b.start; });
    return result;
}

// Gives views without segments something to point at that outlives them.
const std::vector<SearchMatch>& no_segments() {
    static const std::vector<SearchMatch> none;
    return none;
}

}  // namespace

// Positions count from the start of `text`, which may be a column's value rather than the whole
// line. Matches are gathered in the order the references are visited, so a search visited later
// covers an earlier one where they overlap.
std::vector<SearchMatch> LogData::compute_segments(std::string_view text) const {
    std::vector<SearchMatch> raw;
    for_each_search_ref([&](const std::weak_ptr<Search>& ref) {
        auto search = ref.lock();
        if (!search) return;
        for (const auto& found : search->regex().find_all(text))
            raw.push_back(SearchMatch{ref, found.start, found.end});
    });
    if (raw.size() <= 1) return raw;
    return resolve_overlaps(raw);
}

// Takes the matches lock exclusively, so the caller must not hold it, not even shared. Callers
// hold the columns lock meanwhile.
void LogData::store_segments(Extras& more, std::optional<std::string_view> column,
                             std::vector<SearchMatch> segments) const {
    std::unique_lock lock(more.matches_lock);
    // A cache that said "no segments anywhere" is replaced by one that knows only this column.
    if (more.matches_state != Matches::Cached || !more.matches)
        more.matches = std::make_unique<MatchCache>();
    more.matches->store(column, std::move(segments));
    more.matches_state = Matches::Cached;
}

// Computed for a line without search references: no column has segments.
void LogData::set_no_segments() const {
    Extras* more = extras();
    if (!more) return;  // a line without extras has none anyway
    std::unique_lock lock(more->matches_lock);
    more->matches.reset();
    more->matches_state = Matches::NoSegments;
}

std::optional<MatchesView> LogData::extract_search_matches(std::optional<std::string_view> column,
                                                           bool content_column) const {
    // An absent result means the line has no such column, while a view without segments means the
    // column has no matches. With `content_column` a missing column falls back to the whole
    // content instead.
    Extras* more = extras();
    if (!more) {
        // No references, so no segments; and no custom columns, so no text is needed.
        if (column && !content_column && !column_locked(*column, {})) return std::nullopt;
        return MatchesView({}, &no_segments());
    }
    // Pins the block's text until the method returns, as the views below point into it.
    const LogText content = text();
    // Held to the end, so that a column's position cannot change between looking it up and storing
    // its segments.
    std::shared_lock columns(more->columns_lock);
    std::optional<std::string_view> key;  // absent: the content
    std::string_view text = content;
    if (column) {
        if (auto value = column_locked(*column, content)) {
            text = *value;
            key = *column;
        } else if (!content_column) {
            return std::nullopt;
        }
    }
    {
        // On a hit the lock moves into the returned view, so the segments cannot be replaced while
        // the view lives. On a miss this scope must end first, because store_segments needs the
        // lock exclusively.
        std::shared_lock cached(more->matches_lock);
        if (more->matches_state == Matches::NoSegments)
            return MatchesView(std::move(cached), &no_segments());
        if (more->matches_state == Matches::Cached)
            if (const auto* segments = more->matches->find(key))
                return MatchesView(std::move(cached), segments);
    }
    // The search runs without the matches lock. Two threads may both do the work, and the later
    // store simply replaces the earlier.
    store_segments(*more, key, compute_segments(text));
    std::shared_lock cached(more->matches_lock);
    // The processor may have reset the cache in between; the caller then sees no segments
    // until the recomputed ones are drawn.
    const std::vector<SearchMatch>* segments = nullptr;
    if (more->matches_state == Matches::Cached) segments = more->matches->find(key);
    return MatchesView(std::move(cached), segments ? segments : &no_segments());
}

void LogData::extract_all_search_matches() const {
    if (!has_search_refs()) {
        set_no_segments();
        return;
    }
    // The extras exist here, since a line without them has no references.
    Extras& more = *extras();
    const LogText content = text();
    std::shared_lock columns(more.columns_lock);
    store_segments(more, std::nullopt, compute_segments(content));
    // The value can be taken unchecked: column_locked always returns one for these two names.
    for (std::string_view name : {POD_COLUMN, CONTAINER_COLUMN})
        store_segments(more, name, compute_segments(*column_locked(name, content)));
    for (const auto& value : more.custom) {
        // Already stored by the loop above, which picks up the custom value when one hides the
        // built-in column.
        if (*value.name == POD_COLUMN || *value.name == CONTAINER_COLUMN) continue;
        store_segments(more, *value.name,
                       compute_segments(content.view().substr(value.start, value.length)));
    }
}

// Waits for views that still hold the matches lock, so a thread must let go of its own view of
// this line before calling it.
void LogData::reset_matches() const {
    Extras* more = extras();
    if (!more) return;
    std::unique_lock lock(more->matches_lock);
    more->matches.reset();
    more->matches_state = Matches::NotComputed;
}

// Without references the answer is settled at once and nothing is left to compute. Otherwise the
// old segments are only dropped, and the search runs when segments are next asked for.
void LogData::prepare_matches() const {
    if (!has_search_refs()) {
        set_no_segments();
        return;
    }
    reset_matches();
}

bool LogData::has_matches_cache() const {
    const Extras* more = extras();
    if (!more) return true;  // no references, so no segments: nothing to compute
    std::shared_lock lock(more->matches_lock);
    // True as soon as one column is cached; others may still be computed on request.
    return more->matches_state != Matches::NotComputed;
}

// --- TextReader

const std::shared_ptr<const BlockText>& TextReader::block_text(const LogData& line) {
    // Limits how long blocks stay pinned: the read after WINDOW reads lets go of every block and
    // counts as the first of a new window. last_ points into held_, so it must be cleared along
    // with it.
    if (++reads_ > WINDOW) {
        reads_ = 1;
        held_.clear();
        last_ = nullptr;
    }
    // Compared by serial, not by address, since a new block may get the address of a freed one.
    const uint64_t serial = line.block()->serial();
    if (last_ && serial == last_serial_) return *last_;
    auto [at, added] = held_.try_emplace(serial);
    // False keeps a pass over many lines from pushing the blocks in view out of the log's cache.
    if (added) at->second = line.block()->text(false);
    last_serial_ = serial;
    last_ = &at->second;
    return at->second;
}

// The view is good only while the reader holds the block, and the next read may let it go. Use
// text() for anything kept longer.
std::string_view TextReader::view(const LogData& line) {
    return block_text(line)->line(line.block_index());
}

LogText TextReader::text(const LogData& line) { return line.text_of(block_text(line)); }

}  // namespace trelvik
