#include "processing/log_data.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "processing/search.hpp"

namespace trelvik {

// Millions of records are held at once: keep the fixed part of one small.
static_assert(sizeof(LogData) <= 32);
static_assert(LineStore::MAX_BLOCK_LINES <= (1u << 13));
static_assert(LineStore::MAX_BLOCK_SOURCES <= (1u << 11));

LogDataRef LogData::create(std::string_view content, std::optional<DateTime> timestamp,
                           std::optional<int64_t> sort_key, Rc<LogSource> source,
                           RecordArena* arena, LineStore* store, bool continuation,
                           Level level) {
    content = content.substr(0, std::numeric_limits<uint32_t>::max());
    void* memory = arena ? arena->allocate(sizeof(LogData)) : nullptr;
    const bool in_arena = memory != nullptr;
    if (!memory) memory = ::operator new(sizeof(LogData));
    auto* line = new (memory) LogData();
    if (store) {
        const LinePlace place = store->append(content, source);
        line->block_ = place.block;
        line->index_ = place.index;
        line->source_ = place.source;
    } else {
        line->block_ = TextBlock::single(content, source);
    }
    static_assert(LEVEL_COUNT <= 8 && CONTINUATION < (1u << LEVEL_SHIFT));
    uint8_t flags = uint8_t(unsigned(level) << LEVEL_SHIFT);
    if (in_arena) flags |= IN_ARENA;
    if (continuation) flags |= CONTINUATION;
    if (sort_key) {
        flags |= HAS_SORT_KEY;
        line->sort_key_ = *sort_key;
    }
    if (timestamp) flags |= HAS_TIMESTAMP;
    // The timestamp is derived from the key when it is the key's instant (the usual case);
    // otherwise it is kept in the extras.
    if (timestamp && (!sort_key || timestamp->timestamp_nanos() != sort_key)) {
        flags |= TIMESTAMP_STORED;
        line->ensure_extras(arena).set_timestamp(*timestamp);
    }
    line->flags_ = flags;
    return LogDataRef::adopt(line);
}

LogData::~LogData() {
    if (Extras* more = extras()) destroy_extras(more);
    if (block_) block_->release();
}

void LogData::destroy_extras(Extras* more) {
    if (!more->in_arena()) {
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

void LogData::CustomColumns::free_storage(CustomColumn* data, size_t capacity, bool in_arena) {
    if (!data) return;
    if (in_arena)
        RecordArena::free(data, capacity * sizeof(CustomColumn));
    else
        ::operator delete(static_cast<void*>(data));
}

void LogData::CustomColumns::reserve(size_t count, RecordArena* arena) {
    if (count <= capacity_) return;
    const size_t bytes = count * sizeof(CustomColumn);
    void* memory = arena ? arena->allocate(bytes) : nullptr;
    const bool in_arena = memory != nullptr;
    if (!memory) memory = ::operator new(bytes);
    auto* fresh = static_cast<CustomColumn*>(memory);
    std::uninitialized_move_n(data_, size_, fresh);
    std::destroy_n(data_, size_);
    free_storage(data_, capacity_, in_arena_);
    data_ = fresh;
    capacity_ = uint32_t(count);
    in_arena_ = in_arena;
}

void LogData::CustomColumns::push_back(CustomColumn value) {
    new (data_ + size_) CustomColumn(std::move(value));
    ++size_;
}

void rc_add_ref(const LogData* line) { line->refs_.fetch_add(1, std::memory_order_relaxed); }

void rc_release(const LogData* line) {
    if (line->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    auto* owned = const_cast<LogData*>(line);
    const bool in_arena = owned->flags_ & LogData::IN_ARENA;
    owned->~LogData();
    if (in_arena)
        RecordArena::free(owned, sizeof(LogData));
    else
        ::operator delete(static_cast<void*>(owned));
}

std::optional<DateTime> LogData::timestamp() const {
    if (!(flags_ & HAS_TIMESTAMP)) return std::nullopt;
    if (flags_ & TIMESTAMP_STORED) return *extras()->timestamp();
    return DateTime::from_nanos(sort_key_);
}

std::optional<DateTime> LogData::record_time() const {
    if (joined()) return DateTime::from_nanos(sort_key_);
    return timestamp();
}

LogData::Extras& LogData::ensure_extras(RecordArena* arena) const {
    static_assert(sizeof(Extras) <= 80, "every line of a search or a column set has these");
    if (Extras* existing = extras()) return *existing;
    void* memory = arena ? arena->allocate(sizeof(Extras)) : nullptr;
    auto* fresh = memory ? new (memory) Extras(true) : new Extras(false);
    Extras* expected = nullptr;
    // Another thread may have made them first (the processor and a view filling the cache).
    if (extras_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
    destroy_extras(fresh);
    return *expected;
}

// --- search references

void LogData::SearchRefs::push_back(std::weak_ptr<Search> ref) {
    if (is_empty(ref)) return;
    if (is_empty(first_)) {
        first_ = std::move(ref);
        return;
    }
    if (!more_) more_ = std::make_unique<std::vector<std::weak_ptr<Search>>>();
    more_->push_back(std::move(ref));
}

size_t LogData::SearchRefs::size() const {
    if (is_empty(first_)) return 0;
    return 1 + (more_ ? more_->size() : 0);
}

LogData::SearchRefsCopy LogData::copy_search_refs() const {
    SearchRefsCopy copy;
    if (const Extras* more = extras()) more->searches()->copy_to(copy);
    return copy;
}

std::vector<std::weak_ptr<Search>> LogData::search_refs() const {
    std::vector<std::weak_ptr<Search>> refs;
    for_each_search_ref([&](const std::weak_ptr<Search>& ref) { refs.push_back(ref); });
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

size_t LogData::search_ref_count() const {
    const Extras* more = extras();
    if (!more) return 0;
    return more->searches()->size();
}

bool LogData::has_search_refs() const { return search_ref_count() > 0; }

void LogData::add_search(const std::shared_ptr<Search>& search, RecordArena* arena) {
    ensure_extras(arena).searches_mut()->push_back(search);
}

void LogData::drop_search_refs(const Uuid& removed) {
    Extras* more = extras();
    if (!more) return;
    // Which references go is decided on a copy: locking a reference under the lock would free
    // a search whose last owner it was, and its destruction is no work for a record lock.
    std::vector<std::weak_ptr<Search>> dropped;
    copy_search_refs().for_each([&](const std::weak_ptr<Search>& ref) {
        auto search = ref.lock();
        if (!search || search->id() == removed) dropped.push_back(ref);
    });
    if (dropped.empty()) return;
    const auto is_dropped = [&](const std::weak_ptr<Search>& ref) {
        return std::any_of(dropped.begin(), dropped.end(), [&](const std::weak_ptr<Search>& d) {
            return !d.owner_before(ref) && !ref.owner_before(d);
        });
    };
    more->searches_mut()->erase_if(is_dropped);
}

// --- column values

std::optional<std::string_view> LogData::custom_value(const CustomColumns& custom,
                                                      std::string_view name,
                                                      std::string_view content) {
    for (const auto& value : custom)
        if (*value.name == name) return content.substr(value.start, value.length);
    return std::nullopt;
}

std::optional<std::string_view> LogData::builtin_column(std::string_view name) const {
    if (name == LEVEL_COLUMN && level() != Level::None) return level_name(level());
    if (name == POD_COLUMN) return pod();
    if (name == CONTAINER_COLUMN) return container();
    if (name == CONTEXT_COLUMN && !context().empty()) return context();
    if (name == FILE_COLUMN && !file().empty()) {
        const std::string_view path = file();
        const size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }
    if (const LogSource* from = source()) return from->label(name);
    return std::nullopt;
}

std::optional<std::string_view> LogData::column_value(std::string_view name,
                                                      std::string_view content) const {
    if (const Extras* more = extras()) {
        const auto custom = more->columns();
        if (auto value = custom_value(*custom, name, content)) return value;
    }
    return builtin_column(name);
}

std::optional<std::string_view> LogData::column(std::string_view name,
                                                const LogText& text) const {
    return column_value(name, text);
}

std::vector<std::string> LogData::column_names() const {
    std::vector<std::string> names{std::string(POD_COLUMN), std::string(CONTAINER_COLUMN)};
    const Extras* more = extras();
    if (!more) return names;
    const auto custom = more->columns();
    for (const auto& value : *custom)
        if (*value.name != POD_COLUMN && *value.name != CONTAINER_COLUMN)
            names.push_back(*value.name);
    return names;
}

bool LogData::has_custom_columns() const {
    const Extras* more = extras();
    if (!more) return false;
    return !more->columns()->empty();
}

void LogData::set_column(const ColumnName& name, size_t start, size_t end) {
    const ColumnValue value{&name, start, end};
    set_columns({&value, 1});
}

void LogData::set_columns(std::span<const ColumnValue> values, RecordArena* arena) {
    if (values.empty()) return;
    const auto custom = ensure_extras(arena).columns_mut();
    custom->reserve(size_t(custom->end() - custom->begin()) + values.size(), arena);
    for (const ColumnValue& value : values) {
        const auto start = uint32_t(value.start);
        const auto length = uint32_t(value.end - value.start);
        const ColumnName& name = *value.name;
        auto same = std::find_if(custom->begin(), custom->end(), [&](const CustomColumn& column) {
            return column.name == name || *column.name == *name;
        });
        if (same == custom->end()) {
            custom->push_back(CustomColumn{name, start, length});
            continue;
        }
        same->start = start;
        same->length = length;
    }
}

// --- highlight segments

MatchesView::Segments LogData::MatchCache::find(std::optional<std::string_view> column) const {
    if (!column) return content;
    for (const auto& [name, segments] : columns)
        if (name == *column) return segments;
    return nullptr;
}

void LogData::MatchCache::store(std::optional<std::string_view> column,
                                MatchesView::Segments segments) {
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
    columns.emplace_back(std::string(*column), std::move(segments));
}

namespace {

bool overlaps(const SearchMatch& a, const SearchMatch& b) {
    return a.start < b.end && b.start < a.end;
}

// Later segments win where they overlap earlier ones; earlier ones keep their outside parts.
std::vector<SearchMatch> resolve_overlaps(const std::vector<SearchMatch>& raw) {
    std::vector<SearchMatch> result;
    for (const auto& segment : raw) {
        std::vector<SearchMatch> next;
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

// The one empty list, shared without counting (no owner).
const MatchesView::Segments& no_segments() {
    static const std::vector<SearchMatch> none;
    static const MatchesView::Segments shared(std::shared_ptr<void>(), &none);
    return shared;
}

MatchesView::Segments share(std::vector<SearchMatch> segments) {
    if (segments.empty()) return no_segments();
    return std::make_shared<const std::vector<SearchMatch>>(std::move(segments));
}

}  // namespace

std::vector<SearchMatch> LogData::compute_segments(const SearchRefsCopy& refs,
                                                   std::string_view text) {
    std::vector<SearchMatch> raw;
    refs.for_each([&](const std::weak_ptr<Search>& ref) {
        auto search = ref.lock();
        if (!search) return;
        for (const auto& found : search->regex().find_all(text))
            raw.push_back(SearchMatch{ref, found.start, found.end});
    });
    if (raw.size() <= 1) return raw;
    return resolve_overlaps(raw);
}

void LogData::store_segments(const Extras& more, uint16_t generation,
                             std::optional<std::string_view> column,
                             const MatchesView::Segments& segments) {
    const auto matches = more.matches_mut();
    if (matches->generation != generation) return;
    // A cache that said "no segments anywhere" is replaced by one that knows only this column.
    if (matches->state != Matches::Cached || !matches->cache)
        matches->cache = std::make_unique<MatchCache>();
    matches->cache->store(column, segments);
    matches->state = Matches::Cached;
}

void LogData::set_matches_state(Matches state) const {
    Extras* more = extras();
    if (!more) return;  // a line without extras has no segments anyway
    const auto matches = more->matches_mut();
    matches->cache.reset();
    matches->state = state;
    ++matches->generation;
}

std::optional<MatchesView> LogData::extract_search_matches(std::optional<std::string_view> column,
                                                           bool content_column) const {
    const Extras* more = extras();
    if (!more) {
        // No references, so no segments; and no custom columns, so no text is needed.
        if (column && !content_column && !builtin_column(*column)) return std::nullopt;
        return MatchesView(no_segments());
    }
    const LogText content = text();
    // The text of the column, or the content: absent `key` names the content.
    const auto choose = [&](std::optional<std::string_view>& key, std::string_view& text) {
        key.reset();
        text = content;
        if (!column) return true;
        const auto value = column_value(*column, content);
        if (!value) return content_column;
        key = *column;
        text = *value;
        return true;
    };
    std::optional<std::string_view> key;
    std::string_view text;
    if (!choose(key, text)) return std::nullopt;
    uint16_t generation = 0;
    {
        const auto matches = more->matches();
        if (matches->state == Matches::NoSegments) return MatchesView(no_segments());
        if (matches->state == Matches::Cached)
            if (auto segments = matches->cache->find(key)) return MatchesView(std::move(segments));
        generation = matches->generation;
    }
    // Read again after the generation: a change of the columns or references from here on
    // bumps it, and what is computed from the older ones is shown but not kept.
    if (!choose(key, text)) return std::nullopt;
    const SearchRefsCopy refs = copy_search_refs();
    MatchesView::Segments segments = share(compute_segments(refs, text));
    store_segments(*more, generation, key, segments);
    return MatchesView(std::move(segments));
}

void LogData::extract_all_search_matches() const {
    if (!has_search_refs()) {
        set_matches_state(Matches::NoSegments);
        return;
    }
    const Extras& more = *extras();
    const uint16_t generation = more.matches()->generation;
    const LogText content = text();
    std::vector<std::pair<ColumnName, std::string_view>> custom;
    {
        const auto columns = more.columns();
        for (const auto& value : *columns)
            if (*value.name != POD_COLUMN && *value.name != CONTAINER_COLUMN)
                custom.emplace_back(value.name,
                                    content.view().substr(value.start, value.length));
    }
    const SearchRefsCopy refs = copy_search_refs();
    store_segments(more, generation, std::nullopt, share(compute_segments(refs, content)));
    for (std::string_view name : {POD_COLUMN, CONTAINER_COLUMN})
        store_segments(more, generation, name,
                       share(compute_segments(refs, *builtin_column(name))));
    for (const auto& [name, value] : custom)
        store_segments(more, generation, *name, share(compute_segments(refs, value)));
}

void LogData::reset_matches() const { set_matches_state(Matches::NotComputed); }

void LogData::prepare_matches() const {
    set_matches_state(has_search_refs() ? Matches::NotComputed : Matches::NoSegments);
}

bool LogData::has_matches_cache() const {
    const Extras* more = extras();
    if (!more) return true;  // no references, so no segments: nothing to compute
    return more->matches()->state != Matches::NotComputed;
}

// --- TextReader

const std::shared_ptr<const BlockText>& TextReader::block_text(const LogData& line) {
    if (++reads_ > WINDOW) {
        reads_ = 1;
        held_.clear();
        last_ = nullptr;
    }
    const uint64_t serial = line.block()->serial();
    if (last_ && serial == last_serial_) return *last_;
    auto [at, added] = held_.try_emplace(serial);
    if (added) at->second = line.block()->text(false);
    last_serial_ = serial;
    last_ = &at->second;
    return at->second;
}

std::string_view TextReader::view(const LogData& line) {
    return block_text(line)->line(line.block_index());
}

LogText TextReader::text(const LogData& line) { return line.text_of(block_text(line)); }

}  // namespace trelvik
