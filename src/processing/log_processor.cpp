#include "processing/log_processor.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cstring>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "runtime/interval.hpp"

namespace trelvik {

namespace {

constexpr auto logger = logging::module_logger<"trelvik::log_processor">;

// What a search finds among stored lines.
struct SearchPass {
    std::vector<size_t> matched;  // rows
    std::vector<LogDataRef> findings;
    MinuteCounts counts;
};

// Applies a column set to the rows [from, to) of `list`, counting the facet columns' values into
// `counts` (one thread's own).
void apply_columns(const LogList& list, size_t from, size_t to, const ColumnExtractor& extractor,
                   const FacetColumns& facet_columns, FacetData& counts, RecordArena* arena) {
    TextReader reader;
    auto it = list.at(from);
    for (size_t row = from; row < to; ++row, ++it) {
        LogData& line = **it;
        const LogText text = reader.text(line);
        extract_custom_column_data(line, text, extractor, arena);
        for (const auto& name : facet_columns)
            if (const auto value = line.column(name, text)) counts.count(name, *value);
        line.prepare_matches();
    }
}

// Whether the line at `index` orders after a line with `key`.
bool orders_after(const LogList& list, size_t index, const std::optional<int64_t>& key) {
    return orders_before(key, list[index]->sort_key());
}

// Goes over the rows [0, size) of a list: in one pass here or, from `parallel_from` rows on, in
// two halves at once, `pass(0, split)` here and `helper_pass(split, size)` on a thread of its
// own. Returns once both are done.
template <class Pass, class HelperPass>
void pass_in_halves(size_t size, size_t parallel_from, Pass&& pass, HelperPass&& helper_pass) {
    const size_t split = size >= parallel_from ? size / 2 : size;
    std::optional<std::jthread> helper;
    if (split < size) helper.emplace([&] { helper_pass(split, size); });
    pass(0, split);
}

// Whether one of `filters` matches `text`.
bool any_matches(std::string_view text, std::span<const SearchRef> filters) {
    for (const auto& filter : filters)
        if (filter->matches(text)) return true;
    return false;
}

// Whether one of `filters` matches `text`, adding one to `counts[i]` for every filter i that
// does.
bool count_matches(std::string_view text, std::span<const SearchRef> filters,
                   std::span<size_t> counts) {
    bool matched = false;
    for (size_t i = 0; i < filters.size(); ++i) {
        if (!filters[i]->matches(text)) continue;
        ++counts[i];
        matched = true;
    }
    return matched;
}

// A copy of a search with an engine of its own, for a helper thread: one engine's cache is
// shared under a lock, which two busy threads would take turns with.
SearchRef twin_of(const SearchRef& search) {
    auto engine = Regex::compile(search->regex().pattern());
    return engine ? Search::create(std::move(*engine), search->id(), {}) : search;
}

std::vector<SearchRef> twins_of(std::span<const SearchRef> searches) {
    std::vector<SearchRef> twins;
    twins.reserve(searches.size());
    for (const auto& search : searches) twins.push_back(twin_of(search));
    return twins;
}

// The rows [from, to) of `list` that a search matches, the findings among them (those that pass
// `filters`) and the count per minute of the matches that no exclude filter hides.
SearchPass search_rows(const LogList& list, size_t from, size_t to, const Search& search,
                       const FacetFilters* filters, std::span<const SearchRef> excludes) {
    SearchPass found;
    TextReader reader;
    auto it = list.at(from);
    for (size_t row = from; row < to; ++row, ++it) {
        const LogDataRef& line = *it;
        const std::string_view text = reader.view(*line);
        if (!search.matches(text)) continue;
        found.matched.push_back(row);
        if (!filters || filters->matches(*line, &reader)) found.findings.push_back(line);
        if (any_matches(text, excludes)) continue;
        if (const auto timestamp = line->timestamp()) ++found.counts[minute_of(*timestamp)];
    }
    return found;
}

// Whether lines pass the facet filters, a line that continues a record (a stack trace's) as
// its record's first line does. One pass over a list in order.
class RecordVerdicts {
public:
    bool passes(const LogList& list, size_t row, const FacetFilters& facets, TextReader& reader) {
        const LogData& line = *list[row];
        if (!line.joined()) return heads_[line.source()] = facets.matches(line, &reader);
        const auto known = heads_.find(line.source());
        if (known != heads_.end()) return known->second;
        // The pass began inside the record: its first line is a little before.
        for (size_t back = row, steps = 0; back-- > 0 && steps < MAX_LOOK_BACK; ++steps) {
            const LogData& before = *list[back];
            if (before.source() != line.source() || before.joined()) continue;
            return heads_[line.source()] = facets.matches(before, &reader);
        }
        return facets.matches(line, &reader);
    }

private:
    static constexpr size_t MAX_LOOK_BACK = 100000;
    std::unordered_map<const LogSource*, bool> heads_;
};

// What the filters make of a stored line.
enum Verdict : uint8_t {
    FILTERED_OUT = 0,  // a facet filter hides it
    PASSES = 1,        // it passes the facet filters
    EXCLUDED = 2,      // with PASSES: an exclude filter hides it
};

// The verdicts of the rows [from, to) of `list` into `verdicts`, counting into `hidden[i]` the
// lines that pass the facet filters and that exclude filter i matches.
void judge_rows(const LogList& list, size_t from, size_t to, const FacetFilters* facets,
                std::span<const SearchRef> excludes, std::span<uint8_t> verdicts,
                std::span<size_t> hidden) {
    TextReader reader;
    RecordVerdicts records;
    auto it = list.at(from);
    for (size_t row = from; row < to; ++row, ++it) {
        const LogData& line = **it;
        if (facets && !records.passes(list, row, *facets, reader)) {
            verdicts[row] = FILTERED_OUT;
            continue;
        }
        const bool excluded =
            !excludes.empty() && count_matches(reader.view(line), excludes, hidden);
        verdicts[row] = excluded ? PASSES | EXCLUDED : PASSES;
    }
}

// A record of a line (well-formed UTF-8) from its parse.
LogDataRef make_record(const ParsedLine& parsed, Rc<LogSource> source,
                       std::optional<int64_t>& last_sort_key,
                       const std::vector<SearchRef>& searches, RecordArena* arena,
                       LineStore* store) {
    std::optional<int64_t> sort_key = last_sort_key;
    if (parsed.timestamp) {
        sort_key = parsed.timestamp->timestamp_nanos().value_or(0);
        last_sort_key = sort_key;
    }
    auto record =
        LogData::create(parsed.content, parsed.timestamp, sort_key, std::move(source), arena,
                        store, parsed.continuation, parsed.level);
    // The text shown and stored, as searches added later and the filters see it.
    for (const auto& search : searches)
        if (search->matches(parsed.content)) record->add_search(search, arena);
    return record;
}

// A single LogLine, which no reader checked: expressions do not see past bytes that are not
// UTF-8, so such bytes would cut the content. They are replaced first.
LogDataRef make_record(LogLine& message, std::optional<int64_t>& last_sort_key,
                       const std::vector<SearchRef>& searches, RecordArena* arena,
                       LineStore* store = nullptr) {
    if (!is_valid_utf8(message.line)) {
        std::string valid;
        append_utf8_lossy(message.line, valid);
        message.line = LineText(std::move(valid));
    }
    const std::string_view raw = message.line;
    return make_record(parse_log_line(raw), std::move(message.source), last_sort_key,
                       searches, arena, store);
}

}  // namespace

LogDataRef process_raw_log_data(LogLine& message, std::optional<int64_t>& last_sort_key,
                                const RwLocked<SearchSvc>& search_svc, RecordArena* arena) {
    auto svc = search_svc.read();
    return make_record(message, last_sort_key, svc->searches, arena);
}

void process_log_data(const LogDataRef& line, RwLocked<SearchSvc>& search_svc,
                      MinuteCache* minute_cache, bool in_timeline) {
    // The references are copied out, so that no record lock is held while the service is locked.
    const auto refs = line->search_refs();
    if (const auto timestamp = line->timestamp(); timestamp && in_timeline) {
        const Minute minute = minute_of(*timestamp);
        if (!minute_cache || minute_cache->last_added != minute) {
            search_svc.write()->timeline_data.add_minute(minute);
            if (minute_cache) minute_cache->last_added = minute;
        }
        for (const auto& ref : refs) {
            auto svc = search_svc.write();
            if (auto search = ref.lock())
                svc->timeline_data.count(search, minute);
            else
                SPDLOG_LOGGER_WARN(logger(), "Could not upgrade search reference");
        }
    }
    for (const auto& ref : refs) {
        auto svc = search_svc.write();
        if (auto search = ref.lock())
            svc->findings[search->id()].push_back(line);
        else
            SPDLOG_LOGGER_WARN(logger(), "Cloud not upgrade search reference");
    }
}

size_t search_offset(const LogList& list, const LogData& line) {
    const auto key = line.sort_key();
    if (!key || list.empty()) return 0;
    if (const auto first = list.front()->sort_key(); first && *key <= *first) return 0;
    if (const auto last = list.back()->sort_key(); !last || *key >= *last) return list.size();
    size_t low = 0;
    size_t high = list.size();
    size_t mid = 0;
    while (low < high) {
        mid = (low + high) / 2;
        const auto at = list[mid]->sort_key();
        if (at == key) return mid;
        if (orders_before(key, at)) {
            if (mid > 0) {
                const auto before = list[mid - 1]->sort_key();
                if (!before || *before < *key) return mid;
            }
            high = mid;
        } else {
            low = mid + 1;
            if (mid + 1 < list.size() && orders_after(list, mid + 1, key)) return mid + 1;
        }
    }
    return mid;
}

size_t insertion_index(const LogList& list, const LogData& line) {
    const auto key = line.sort_key();
    const size_t size = list.size();
    if (!key || size == 0 || !orders_after(list, size - 1, key)) return size;
    // Invariant: the line at `high` orders after the key. Gallop back to a line that does not.
    size_t high = size - 1;
    size_t low = 0;
    for (size_t step = 1;; step *= 2) {
        if (step > high) {
            if (orders_after(list, 0, key)) return 0;
            low = 0;
            break;
        }
        low = high - step;
        if (!orders_after(list, low, key)) break;
        high = low;
    }
    // The line at `low` does not order after the key, the one at `high` does.
    while (high - low > 1) {
        const size_t mid = low + (high - low) / 2;
        if (orders_after(list, mid, key))
            high = mid;
        else
            low = mid;
    }
    return high;
}

LogProcessor::LogProcessor(SharedSearchSvc search_svc, SharedLogList log_data,
                           SharedLogList filtered_log_data, FacetColumns facet_columns)
    : search_svc_(std::move(search_svc)),
      log_data_(std::move(log_data)),
      filtered_log_data_(std::move(filtered_log_data)) {
    if (!facet_columns.empty()) facet_columns_ = std::move(facet_columns);
    searches_ = search_svc_->read()->searches;
}

void LogProcessor::handle(WorkerMsg& message) {
    std::visit(
        [&](auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, LogLine>) {
                handle_log_line(payload);
            } else if constexpr (std::is_same_v<T, LogLines>) {
                handle_log_lines(payload);
            } else if constexpr (std::is_same_v<T, AddSearch>) {
                handle_add_search(payload.search);
            } else if constexpr (std::is_same_v<T, RemoveSearch>) {
                handle_remove_search(payload.search);
            } else if constexpr (std::is_same_v<T, ColumnConfig>) {
                handle_column_config(payload);
            } else if constexpr (std::is_same_v<T, ApplyFacetFilters>) {
                handle_apply_facet_filters(std::move(payload.filters));
            } else if constexpr (std::is_same_v<T, ChangeExcludeFilter>) {
                handle_change_exclude_filter(payload);
            } else if constexpr (std::is_same_v<T, QualifyPods>) {
                handle_qualify_pods(payload);
            } else {
                static_assert(std::is_same_v<T, Checkpoint>);
                if (payload.reached) payload.reached();
            }
        },
        message);
}

void LogProcessor::handle_batch(std::span<WorkerMsg> batch) {
    // Runs of lines, from any number of line messages, are stored under one write lock of the
    // list, MAX_RUN lines at a time.
    for (auto& message : batch) {
        if (auto* line = std::get_if<LogLine>(&message)) {
            prepare(make_record(*line, last_sort_key(line->source), searches_, &arena_,
                                &store_));
        } else if (auto* lines = std::get_if<LogLines>(&message)) {
            prepare(*lines);
        } else {
            store_prepared();
            handle(message);
        }
    }
    store_prepared();
}

void LogProcessor::handle_log_line(LogLine& message) {
    prepare(make_record(message, last_sort_key(message.source), searches_, &arena_, &store_));
    store_prepared();
}

void LogProcessor::handle_log_lines(LogLines& lines) {
    prepare(lines);
    store_prepared();
}

void LogProcessor::prepare(LogDataRef record) {
    if (!level_facet_ && record->level() != Level::None) add_level_facet();
    record->prepare_matches();
    if (column_regex_) {
        const LogText text = record->text();
        extract_custom_column_data(*record, text, *column_regex_, &arena_);
    }
    prepared_.push_back(std::move(record));
    if (prepared_.size() >= MAX_RUN) store_prepared();
}

void LogProcessor::prepare(const LogLines& lines) {
    if (!file_facet_ && lines.source() && !lines.source()->file().empty()) add_file_facet();
    std::optional<int64_t>& key = last_sort_key(lines.source());
    for (size_t i = 0; i < lines.size(); ++i)
        prepare(make_record(lines.parsed(i), lines.source(), key, searches_,
                            &arena_, &store_));
}

bool LogProcessor::passes_facet_filters(const LogData& record) {
    // A record's continuation lines pass as its first line does: a stack trace stays whole.
    if (record.joined()) {
        const auto known = record_passes_.find(record.source());
        if (known != record_passes_.end()) return known->second;
    }
    return record_passes_[record.source()] = facet_filters_->matches(record);
}

void LogProcessor::add_level_facet() {
    // The lines before had no level, so nothing is missing from its counts.
    store_prepared();
    level_facet_ = true;
    if (!facet_columns_) facet_columns_.emplace();
    facet_columns_->emplace(LEVEL_COLUMN);
}

void LogProcessor::add_file_facet() {
    // Lines that name their file come from a log of several files: which file is a facet.
    // Earlier lines all came without one, as no line of such a log does.
    store_prepared();
    file_facet_ = true;
    if (!facet_columns_) facet_columns_.emplace();
    facet_columns_->emplace(FILE_COLUMN);
}

std::optional<int64_t>& LogProcessor::last_sort_key(const Rc<LogSource>& source) {
    if (!source) return last_sort_key_;
    // By the pod's own name: how a log shows it may change.
    source_name_.assign(source->context());
    source_name_ += '\0';
    source_name_ += source->pod_name();
    source_name_ += '\0';
    source_name_ += source->container();
    source_name_ += '\0';
    source_name_ += source->file();
    for (const SourceLabel& label : source->labels()) {
        source_name_ += '\0';
        source_name_ += label.name;
        source_name_ += '=';
        source_name_ += label.value;
    }
    return source_keys_[source_name_];
}

void LogProcessor::count_facets(std::span<const LogDataRef> records) {
    auto svc = search_svc_->read();
    auto facets = svc->facet_data.write();
    // Without custom columns, "Pod", "Container" and "File" come from the line's source:
    // their counters are kept per source, valid until the counts are cleared.
    const bool pod = facet_columns_->contains(POD_COLUMN);
    const bool container = facet_columns_->contains(CONTAINER_COLUMN);
    const bool file = file_facet_;
    const bool context = facet_columns_->contains(CONTEXT_COLUMN);
    std::vector<const LogData*> looked_up;  // lines whose source does not tell their values
    for (const auto& record : records) {
        if ((!pod && !container && !file && !context) || record->has_custom_columns()) {
            looked_up.push_back(record.get());
            continue;
        }
        SourceCounters& counters = source_counters_[record->source()];
        if (!counters.valid || counters.generation != facets->generation) {
            // These columns come from the source, not the text.
            const auto counter = [&](bool counted, std::string_view column) {
                if (!counted) return static_cast<int32_t*>(nullptr);
                return &facets->counter(column, *record->column(column, LogText()));
            };
            counters = SourceCounters{true,
                                      facets->generation,
                                      record->source_ref(),
                                      counter(pod, POD_COLUMN),
                                      counter(container, CONTAINER_COLUMN),
                                      counter(file && !record->file().empty(), FILE_COLUMN),
                                      counter(context && !record->context().empty(),
                                              CONTEXT_COLUMN)};
        }
        if (counters.pod) ++*counters.pod;
        if (counters.container) ++*counters.container;
        if (counters.file) ++*counters.file;
        if (counters.context) ++*counters.context;
    }
    TextReader reader;  // custom columns are parts of the text
    // The last value counted, with the text it is part of.
    struct LastValue {
        LogText text;
        std::string_view value;
        int32_t* counter = nullptr;
    };
    const auto count_column = [&](const std::string& name, const LogData& record,
                                  LastValue& last) {
        // Only a custom value needs the text: Pod, Container and File otherwise come from the
        // source. A custom column may take one of those names (a JSON field "File"), and then
        // its value is the line's.
        LogText text = record.has_custom_columns() ? reader.text(record) : LogText();
        const auto value = record.column(name, text);
        if (!value) return;
        // Lines of one stream come in runs with the same value: reuse its counter.
        if (!last.counter || *value != last.value) {
            last.counter = &facets->counter(name, *value);
            last.value = *value;
            last.text = std::move(text);  // the view stays in the same block text
        }
        ++*last.counter;
    };
    for (const auto& name : *facet_columns_) {
        LastValue last;
        if (name == POD_COLUMN || name == CONTAINER_COLUMN || name == FILE_COLUMN ||
            name == CONTEXT_COLUMN) {
            for (const LogData* record : looked_up)
                count_column(name, *record, last);
        } else {
            for (const auto& record : records)
                count_column(name, *record, last);
        }
    }
}

void LogProcessor::store_prepared() {
    if (prepared_.empty()) return;
    // Every line is counted (hidden ones too), before it is stored.
    if (facet_columns_) count_facets(prepared_);

    if (!keep_lines_) {
        hand_out_prepared();
        return;
    }
    // Positions are found under the write lock: the processor is the only one that inserts,
    // and "Clear log data" may empty the list at any moment.
    auto list = log_data_->write();
    const bool filtering = facet_filters_ || !active_excludes_.empty();
    TextReader reader;  // for the exclude filters
    std::vector<size_t> hidden(active_excludes_.size());
    bool any_hidden = false;
    for (const auto& record : prepared_) {
        if (facet_filters_ && !passes_facet_filters(*record)) continue;
        const bool excluded = !active_excludes_.empty() &&
                              count_matches(reader.view(*record), active_excludes_, hidden);
        any_hidden |= excluded;
        process_log_data(record, *search_svc_, &minute_cache_, !excluded);
        if (filtering && !excluded) visible_.push_back(record);
    }
    if (any_hidden) {
        auto svc = search_svc_->write();
        for (size_t i = 0; i < hidden.size(); ++i)
            svc->exclude_filters[active_slots_[i]].hidden += hidden[i];
    }
    // Told before the insertions reorder the runs.
    if (on_stored_) on_stored_(filtering ? visible_ : prepared_);
    // The filtered list is in time order as the list is: lines of several sources come in
    // runs that overlap in time.
    if (!visible_.empty()) {
        filtered_log_data_->write()->insert_run(visible_);
        visible_.clear();
    }
    list->insert_run(prepared_);
    prepared_.clear();
}

void LogProcessor::hand_out_prepared() {
    if (on_stored_) {
        if (facet_filters_ || !active_excludes_.empty()) {
            TextReader reader;
            for (const auto& record : prepared_) {
                if (facet_filters_ && !passes_facet_filters(*record)) continue;
                if (!active_excludes_.empty() &&
                    any_matches(reader.view(*record), active_excludes_))
                    continue;
                visible_.push_back(record);
            }
            on_stored_(visible_);
            visible_.clear();
        } else {
            on_stored_(prepared_);
        }
    }
    prepared_.clear();
}

void LogProcessor::handle_add_search(const SearchRef& search) {
    SearchPass found;
    {
        // A large log is split between this thread and a helper with an engine of its own (one
        // engine's cache is shared, under a lock); the helper's half comes after this one's, so
        // the rows stay in order.
        auto list = log_data_->read();
        const FacetFilters* filters = facet_filters_ ? &*facet_filters_ : nullptr;
        SearchPass second;
        pass_in_halves(
            list->size(), PARALLEL_PASS_LINES,
            [&](size_t from, size_t to) {
                found = search_rows(*list, from, to, *search, filters, active_excludes_);
            },
            [&](size_t from, size_t to) {
                const SearchRef twin = twin_of(search);
                const std::vector<SearchRef> excludes = twins_of(active_excludes_);
                second = search_rows(*list, from, to, *twin, filters, excludes);
            });
        found.matched.insert(found.matched.end(), second.matched.begin(), second.matched.end());
        found.findings.insert(found.findings.end(),
                              std::make_move_iterator(second.findings.begin()),
                              std::make_move_iterator(second.findings.end()));
        for (const auto& [minute, count] : second.counts) found.counts[minute] += count;
    }
    search_svc_->write()->timeline_data.set_counts(search, std::move(found.counts));

    auto list = log_data_->write();
    for (const size_t index : found.matched) {
        if (index >= list->size()) break;  // the list was cleared meanwhile
        const auto& line = (*list)[index];
        line->add_search(search);
        line->reset_matches();
    }
    search_svc_->write()->add_search_with_findings(search, std::move(found.findings));
    searches_.push_back(search);
}

void LogProcessor::handle_remove_search(const SearchRef& search) {
    {
        auto svc = search_svc_->write();
        svc->findings.erase(search->id());
        auto& active = svc->searches;
        if (auto it = std::find_if(active.begin(), active.end(),
                                   [&](const SearchRef& s) { return s->id() == search->id(); });
            it != active.end())
            active.erase(it);
        svc->timeline_data.remove(search->id());
    }
    if (auto it = std::find_if(searches_.begin(), searches_.end(),
                               [&](const SearchRef& s) { return s->id() == search->id(); });
        it != searches_.end())
        searches_.erase(it);
    // The service is released first: the record list is never locked while the service is.
    auto list = log_data_->read();
    for (const auto& line : *list) {
        line->drop_search_refs(search->id());
        line->prepare_matches();
    }
}

void LogProcessor::handle_column_config(const ColumnConfig& config) {
    {
        auto svc = search_svc_->read();
        svc->facet_data.write()->clear();
    }
    ColumnExtractor extractor = config.json_fields ? ColumnExtractor::json(*config.json_fields)
                                                   : ColumnExtractor(config.regex);
    FacetColumns facet_columns = config.facet_columns;
    if (file_facet_) facet_columns.emplace(FILE_COLUMN);
    if (level_facet_) facet_columns.emplace(LEVEL_COLUMN);
    {
        // A large log is split between this thread and a helper: each line's values are its
        // own, and each thread counts its facet values apart until they are added up.
        auto list = log_data_->read();
        FacetData counts;
        FacetData helper_counts;
        pass_in_halves(
            list->size(), PARALLEL_PASS_LINES,
            [&](size_t from, size_t to) {
                apply_columns(*list, from, to, extractor, facet_columns, counts, &arena_);
            },
            [&](size_t from, size_t to) {
                const ColumnExtractor twin = extractor.for_another_thread();
                apply_columns(*list, from, to, twin, facet_columns, helper_counts,
                              &helper_arena_);
            });
        auto svc = search_svc_->read();
        auto facets = svc->facet_data.write();
        for (const FacetData* part : {&counts, &helper_counts})
            for (const auto& [column, values] : part->counts)
                for (const auto& [value, count] : values) facets->counter(column, value) += count;
    }
    facet_columns_ = std::move(facet_columns);
    column_regex_ = std::move(extractor);
}

void LogProcessor::handle_apply_facet_filters(FacetFilters filters) {
    filters.clear_inactive();
    facet_filters_ = std::move(filters);
    apply_filters();
}

void LogProcessor::handle_change_exclude_filter(const ChangeExcludeFilter& change) {
    using Change = ChangeExcludeFilter::Change;
    if (!change.filter) return;
    auto it = std::find_if(exclude_filters_.begin(), exclude_filters_.end(),
                           [&](const ExcludeFilterState& state) {
                               return state.filter->id() == change.filter->id();
                           });
    const bool known = it != exclude_filters_.end();
    switch (change.change) {
        case Change::Add:
            if (known) return;
            exclude_filters_.push_back(ExcludeFilterState{change.filter});
            break;
        case Change::Enable:
        case Change::Disable:
            if (!known || it->enabled == (change.change == Change::Enable)) return;
            it->enabled = change.change == Change::Enable;
            break;
        case Change::Remove:
            if (!known) return;
            exclude_filters_.erase(it);
            break;
    }
    active_excludes_.clear();
    active_slots_.clear();
    for (size_t slot = 0; slot < exclude_filters_.size(); ++slot) {
        if (!exclude_filters_[slot].enabled) continue;
        active_excludes_.push_back(exclude_filters_[slot].filter);
        active_slots_.push_back(slot);
    }
    apply_filters();
}

void LogProcessor::handle_qualify_pods(const QualifyPods& qualify) {
    if (!facet_columns_) facet_columns_.emplace();
    facet_columns_->emplace(CONTEXT_COLUMN);
    if (facet_filters_) facet_filters_->qualify_pods(qualify.first_context);
    recount_facets();
    if (facet_filters_ && facet_filters_->active_count > 0) apply_filters();
}

void LogProcessor::recount_facets() {
    {
        auto svc = search_svc_->read();
        svc->facet_data.write()->clear();  // a new generation: the source counters go stale
    }
    if (!facet_columns_) return;
    constexpr size_t RUN = 4096;
    std::vector<LogDataRef> run;
    run.reserve(RUN);
    auto list = log_data_->read();
    for (const LogDataRef& line : *list) {
        run.push_back(line);
        if (run.size() < RUN) continue;
        count_facets(run);
        run.clear();
    }
    if (!run.empty()) count_facets(run);
}

void LogProcessor::apply_filters() {
    record_passes_.clear();
    {
        auto svc = search_svc_->write();
        svc->facet_filters_active = facet_filters_ && facet_filters_->active_count > 0;
        svc->exclude_filters = exclude_filters_;  // their counts from zero
        svc->timeline_data.clear();
        minute_cache_ = {};
        for (auto& [id, lines] : svc->findings) lines.clear();
    }
    filtered_log_data_->write()->clear();
    auto locked = log_data_->try_read_for(FILTER_LOCK_TIMEOUT);
    if (!locked) {
        SPDLOG_LOGGER_WARN(logger(), "Filters applied to new lines only: the log stayed locked");
        return;
    }
    const LogList& list = **locked;
    // The verdicts come from two threads on a large log (each with engines of its own); the
    // findings and the list are then built in order here.
    const FacetFilters* facets = facet_filters_ ? &*facet_filters_ : nullptr;
    std::vector<uint8_t> verdicts(list.size());
    std::vector<size_t> hidden(active_excludes_.size());
    std::vector<size_t> helper_hidden(active_excludes_.size());
    pass_in_halves(
        list.size(), PARALLEL_PASS_LINES,
        [&](size_t from, size_t to) {
            judge_rows(list, from, to, facets, active_excludes_, verdicts, hidden);
        },
        [&](size_t from, size_t to) {
            const std::vector<SearchRef> excludes = twins_of(active_excludes_);
            judge_rows(list, from, to, facets, excludes, verdicts, helper_hidden);
        });
    // The filtered list is written in runs, so that a frame waits for one run at most.
    constexpr size_t RUN = 65536;
    auto row = list.begin();
    for (size_t from = 0; from < list.size(); from += RUN) {
        auto filtered = filtered_log_data_->write();
        for (size_t index = from; index < std::min(list.size(), from + RUN); ++index, ++row) {
            if (!(verdicts[index] & PASSES)) continue;
            const bool excluded = verdicts[index] & EXCLUDED;
            process_log_data(*row, *search_svc_, &minute_cache_, !excluded);
            if (!excluded) filtered->push_back(*row);
        }
    }
    if (active_excludes_.empty()) return;
    auto svc = search_svc_->write();
    for (size_t i = 0; i < hidden.size(); ++i)
        svc->exclude_filters[active_slots_[i]].hidden = hidden[i] + helper_hidden[i];
}

asio::awaitable<void> log_processor(
    WorkerReceiver receiver, StopToken stop, SharedSearchSvc search_svc, SharedLogList log_data,
    SharedLogList filtered_log_data, std::function<void()> notify, FacetColumns facet_columns,
    std::function<void(std::span<const LogDataRef>)> on_stored, bool keep_lines) {
    {
        LogProcessor processor(std::move(search_svc), std::move(log_data),
                               std::move(filtered_log_data), std::move(facet_columns));
        processor.set_on_stored(std::move(on_stored));
        processor.set_keep_lines(keep_lines);
        Interval interval(co_await asio::this_coro::executor, BATCH_TICK);
        std::vector<WorkerMsg> batch;
        batch.reserve(MAX_BATCH);
        size_t since_trim = 0;  // lines handled since the heaps were last trimmed
        while (!stop.stop_requested()) {
            batch.clear();
            if (receiver.try_receive_batch(batch, MAX_BATCH) == 0) {
                // Caught up after a burst (a file read, a pod's history): the memory its
                // batches took goes back to the system before the processor waits.
                if (since_trim >= TRIM_AFTER) {
                    release_free_memory();
                    since_trim = 0;
                }
                // An idle processor sees the stop when the channel closes: the open log drops
                // its sender as it raises the stop, and the readers drop theirs as they end.
                if (co_await receiver.receive_batch(batch, MAX_BATCH) == 0) break;  // all gone
            }
            co_await interval.tick();
            if (stop.stop_requested()) break;  // what is left is dropped unhandled
            processor.handle_batch(batch);
            if (notify) notify();
            for (const auto& message : batch) since_trim += channel_weight(message);
        }
        SPDLOG_LOGGER_INFO(logger(), "Closing stream");
    }
    // Release the channel at once, so that senders see it closed; the rest went with the
    // processor above.
    { auto released = std::move(receiver); }
    notify = nullptr;
}

void clear_log_data(RwLocked<LogList>& log_data, RwLocked<SearchSvc>& search_svc) {
    // Records are freed outside the locks: millions of them take a while.
    LogList dropped_lines;
    std::vector<std::vector<LogDataRef>> dropped_findings;
    {
        auto list = log_data.write();
        dropped_lines.swap(*list);
    }
    {
        auto svc = search_svc.read();
        svc->facet_data.write()->clear();
    }
    {
        auto svc = search_svc.write();
        for (auto& [id, lines] : svc->findings) dropped_findings.push_back(std::move(lines));
        for (auto& [id, lines] : svc->findings) lines.clear();
        svc->timeline_data.clear_counts();
        for (auto& state : svc->exclude_filters) state.hidden = 0;
    }
}

}  // namespace trelvik
