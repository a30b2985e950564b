#include "headless/headless_run.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "config/storage_file.hpp"
#include "headless/file_inputs.hpp"
#include "headless/line_output.hpp"
#include "headless/reorder_window.hpp"
#include "headless/store_input.hpp"
#include "headless/text_count.hpp"
#include "headless/time_merge.hpp"
#include "processing/extract_custom_columns.hpp"
#include "processing/search.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/kube/kube_config.hpp"
#include "sources/kube/kube_queries.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::headless">;

// What the run waits for, set from the processor, the readers and the interrupt thread.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t generation = 0;  // counts every wake-up
    bool interrupted = false;
    bool checkpoint_reached = false;
    // Run by the interrupt thread after an interrupt (stops what the stop signal cannot reach).
    std::function<void()> on_interrupt;
    // The interrupt for loops that look once per line, without the mutex.
    std::atomic<bool> interrupted_now = false;
    // The interrupt as a stop signal, for the cluster queries; raised by the interrupt thread.
    StopSource stop;
    // Sources whose lines the processor has all handed over since the run last looked.
    std::vector<SourceName> ended;

    void wake(const std::function<void()>& change = {}) {
        {
            std::lock_guard lock(mutex);
            if (change) change();
            ++generation;
        }
        changed.notify_all();
    }
    uint64_t current() {
        std::lock_guard lock(mutex);
        return generation;
    }
    // Waits for the next wake-up after `seen`; returns the new generation.
    uint64_t wait_after(uint64_t seen) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return interrupted || generation != seen; });
        return generation;
    }
    // The same, but no later than `deadline` (none: no limit).
    uint64_t wait_after_until(uint64_t seen,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
        if (!deadline) return wait_after(seen);
        std::unique_lock lock(mutex);
        changed.wait_until(lock, *deadline, [&] { return interrupted || generation != seen; });
        return generation;
    }
    bool was_interrupted() {
        std::lock_guard lock(mutex);
        return interrupted;
    }
};

// SIGINT and SIGTERM as events: blocked in this thread and every thread started after the
// watch (the runtime's), and taken by a thread of the watch's own.
class InterruptWatch {
public:
    explicit InterruptWatch(std::shared_ptr<Events> events) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        thread_ = std::thread([this, events = std::move(events)] {
            while (true) {
                int signal = 0;
                if (sigwait(&signals_, &signal) != 0) continue;
                if (closing_.load()) return;
                SPDLOG_LOGGER_INFO(logger(), "Interrupted");
                std::function<void()> on_interrupt;
                events->wake([&] {
                    events->interrupted = true;
                    on_interrupt = events->on_interrupt;
                });
                events->interrupted_now.store(true, std::memory_order_relaxed);
                events->stop.request_stop();
                if (on_interrupt) on_interrupt();
            }
        });
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    ~InterruptWatch() {
        closing_.store(true);
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> closing_ = false;
    std::thread thread_;
};

// The lines the processor handed over and the printing side has not taken yet, in the order
// they came. At most about MAX_LINES wait: beyond that the processor waits for room, so that an
// output slower than the reading slows the reading instead of filling the memory.
class Arrivals {
public:
    static constexpr size_t MAX_LINES = 65536;

    explicit Arrivals(std::shared_ptr<Events> events) : events_(std::move(events)) {}

    // The processor's side.
    void add(std::span<const LogDataRef> lines) {
        std::unique_lock lock(mutex_);
        if (!closed_ && lines_.size() >= MAX_LINES) {
            // The printing side may wait for the end of the processor's batch: wake it first.
            lock.unlock();
            events_->wake();
            lock.lock();
            room_.wait(lock, [&] { return closed_ || lines_.size() < MAX_LINES; });
        }
        if (closed_) return;
        lines_.insert(lines_.end(), lines.begin(), lines.end());
    }
    // Takes every waiting line into `out`, in order.
    void take(std::vector<LogDataRef>& out) {
        out.clear();
        {
            std::lock_guard lock(mutex_);
            out.swap(lines_);
        }
        room_.notify_all();
    }
    // Nothing more is printed: lines handed over from now on are dropped, and a processor
    // waiting for room goes on.
    void close() {
        std::vector<LogDataRef> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(lines_);
        }
        room_.notify_all();
    }

private:
    std::shared_ptr<Events> events_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::vector<LogDataRef> lines_;
    bool closed_ = false;
};

// Whether the run names what only the stored settings hold: a saved search or a column set.
bool needs_stored_settings(const HeadlessOptions& options) {
    return options.column_set ||
           std::ranges::any_of(options.searches, [](const SearchArg& arg) {
               return arg.kind == SearchArg::Kind::Saved;
           });
}

Result<std::vector<SavedSearch>> make_searches(const HeadlessOptions& options,
                                               const AppConfig& config) {
    std::vector<SavedSearch> searches;
    for (const SearchArg& arg : options.searches) {
        if (arg.kind == SearchArg::Kind::Saved) {
            const auto saved = std::ranges::find(config.saved_searches, arg.text, &SavedSearch::name);
            if (saved == config.saved_searches.end())
                return make_error("no saved search is named '" + arg.text + "'");
            searches.push_back(*saved);
            searches.back().id = Uuid::new_v4();
            continue;
        }
        std::string pattern = arg.kind == SearchArg::Kind::Plain
                                  ? search_box_pattern(arg.text, SearchMode::CaseInsensitive)
                                  : arg.text;
        // The search box's plain text ignores case; here only with --ignore-case.
        constexpr std::string_view IGNORE_CASE = "(?i)";
        if (arg.kind == SearchArg::Kind::Plain && !options.ignore_case &&
            pattern.starts_with(IGNORE_CASE))
            pattern.erase(0, IGNORE_CASE.size());
        if (arg.kind == SearchArg::Kind::Regex && options.ignore_case)
            pattern.insert(0, IGNORE_CASE);
        Result<Regex> regex = Regex::compile(pattern);
        if (!regex) {
            const std::string what = arg.hide ? "bad --hide '" : "bad search '";
            return std::unexpected(std::move(regex.error()).context(what + arg.text + "'"));
        }
        SavedSearch search;
        search.id = Uuid::new_v4();
        search.name = arg.text;
        search.query = std::move(*regex);
        search.icon = SEARCH_ICON;
        search.hide = arg.hide;
        searches.push_back(std::move(search));
    }
    return searches;
}

// The applied column set: its extraction for the processor and its custom columns' names.
struct ColumnSet {
    std::optional<ColumnConfig> config;
    std::vector<std::string> names;
};

Result<ColumnSet> find_column_set(const HeadlessOptions& options, const AppConfig& config) {
    if (!options.column_set) return ColumnSet{};
    const LogType type = options.pods ? LogType::Pods : LogType::File;
    if (config.custom_column_config) {
        for (const auto& [id, set] : *config.custom_column_config) {
            if (set.name != *options.column_set) continue;
            Result<ColumnConfig> extraction = column_config_of(set, type);
            if (!extraction)
                return std::unexpected(
                    std::move(extraction.error()).context("column set '" + set.name + "'"));
            ColumnSet found{std::move(*extraction), {}};
            for (const CustomColumnData& entry : set.column_data)
                if (entry.ty.is_custom() &&
                    applies_to(from_custom_column(entry).log_type, type))
                    found.names.push_back(entry.ty.name());
            return found;
        }
    }
    return make_error("no custom column set is named '" + *options.column_set + "'");
}

Result<std::optional<FacetFilters>> make_facet_filters(const HeadlessOptions& options,
                                                       const ColumnSet& columns) {
    if (options.facets.empty() && options.min_level.empty())
        return std::optional<FacetFilters>();
    std::vector<std::string> known = columns.names;
    known.emplace_back(LEVEL_COLUMN);
    if (options.pods) {
        known.emplace_back(POD_COLUMN);
        known.emplace_back(CONTAINER_COLUMN);
        if (options.pods->contexts.size() > 1) known.emplace_back(CONTEXT_COLUMN);
    }
    if (options.files.size() > 1) known.emplace_back(FILE_COLUMN);
    FacetFilters filters;
    for (const auto& [column, value] : options.facets) {
        if (std::ranges::find(known, column) == known.end()) {
            std::string names;
            for (const std::string& name : known) names += (names.empty() ? "" : ", ") + name;
            return make_error("no column '" + column + "' to filter on" +
                              (names.empty() ? std::string(" (apply a set with --columns)")
                                             : " (columns: " + names + ")"));
        }
        filters.set_checked(column, value, true);
    }
    // The least severe level asked for and every one above it, as Level facet values.
    if (const Level least = level_from_word(options.min_level); least != Level::None)
        for (unsigned level = unsigned(least); level < LEVEL_COUNT; ++level)
            filters.set_checked(LEVEL_COLUMN, level_name(Level(level)), true);
    return std::optional(std::move(filters));
}

Status check_files(const std::vector<std::filesystem::path>& files) {
    for (const auto& path : files) {
        struct stat info{};
        const std::string name = outside_text(path.string());
        if (::stat(path.c_str(), &info) != 0) {
            const int error = errno;
            // "trelvik --headless web" meant a pod perhaps.
            const std::string hint =
                error == ENOENT && path.string().find_first_of("./") == std::string::npos
                    ? " (for pods, give --namespace or --context)"
                    : "";
            return make_error("cannot open " + name + ": " + std::strerror(error) + hint);
        }
        if (S_ISDIR(info.st_mode)) return make_error(name + " is a directory");
        // A FIFO or a device would never end, or never start.
        if (!S_ISREG(info.st_mode)) return make_error(name + " is not a regular file");
        if (::access(path.c_str(), R_OK) != 0)
            return make_error("cannot read " + name + ": " + std::strerror(errno));
    }
    return {};
}

// A context of the run with the namespaces to read there (an empty name: all of them).
struct ContextPlan {
    std::string context;
    std::vector<std::string> namespaces;
};

// The contexts and namespaces of the selection; those left out are the kubeconfig's: its
// current context, the context's namespace, else "default" (as kubectl has them).
Result<std::vector<ContextPlan>> plan_contexts(const PodSelection& selection,
                                               const kube::EnvVars& env) {
    std::optional<kube::KubeConfig> config;
    const bool need_config = selection.contexts.empty() ||
                             (selection.namespaces.empty() && !selection.all_namespaces);
    if (need_config) {
        Result<kube::KubeConfig> loaded = kube::load_kubeconfig(env);
        if (!loaded) return std::unexpected(std::move(loaded.error()).context("cannot read the kubeconfig"));
        config = std::move(*loaded);
    }
    std::vector<std::string> contexts = selection.contexts;
    if (contexts.empty()) {
        if (!config->current_context || config->current_context->empty()) {
            std::string files;
            for (const auto& file : config->files)
                files += (files.empty() ? "" : ", ") + file.string();
            return make_error("no --context given, and the kubeconfig" +
                              (files.empty() ? std::string() : " (" + files + ")") +
                              " names no current context");
        }
        contexts.push_back(*config->current_context);
    }
    std::vector<ContextPlan> plans;
    for (const std::string& context : contexts) {
        ContextPlan plan{context, selection.namespaces};
        if (selection.all_namespaces) {
            plan.namespaces = {""};
        } else if (plan.namespaces.empty()) {
            const kube::KubeContext* entry = config->find_context(context);
            plan.namespaces = {entry && entry->default_namespace ? *entry->default_namespace
                                                                 : std::string("default")};
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

// "namespace shop", "namespaces shop, web", "any namespace".
std::string namespaces_text(const std::vector<std::string>& namespaces) {
    if (namespaces.size() == 1 && namespaces.front().empty()) return "any namespace";
    std::string names;
    for (const std::string& name : namespaces) names += (names.empty() ? "" : ", ") + name;
    return (namespaces.size() == 1 ? "namespace " : "namespaces ") + names;
}

// Which pods of a listing the selection chose: by name, by a pod query (a regex over the name,
// or TYPE/NAME of its workload), all of them (--all-pods, or a label selector alone).
class PodChooser {
public:
    static Result<PodChooser> create(const PodSelection& selection) {
        PodChooser chooser;
        chooser.names_ = selection.pods;
        chooser.all_ = selection.all_pods || (selection.pods.empty() && selection.queries.empty());
        for (const std::string& query : selection.queries) {
            const size_t slash = query.find('/');
            if (slash != std::string::npos) {
                // The parser accepted the kind already.
                const std::string kind = workload_kind(query.substr(0, slash)).value_or("");
                chooser.resolve_workloads_ = chooser.resolve_workloads_ || kind == "Deployment";
                chooser.queries_.push_back({query, kind, query.substr(slash + 1), std::nullopt});
                continue;
            }
            Result<Regex> regex = Regex::compile(query);
            if (!regex)
                return std::unexpected(std::move(regex.error()).context("bad pod query '" + query + "'"));
            chooser.queries_.push_back({query, "", "", std::move(*regex)});
        }
        if (selection.container) {
            Result<Regex> regex = Regex::compile(*selection.container);
            if (!regex)
                return std::unexpected(std::move(regex.error()).context("bad --container '" + *selection.container + "'"));
            chooser.container_ = std::move(*regex);
        }
        for (const std::string& pattern : selection.exclude_containers) {
            Result<Regex> regex = Regex::compile(pattern);
            if (!regex)
                return std::unexpected(std::move(regex.error()).context("bad --exclude-container '" + pattern + "'"));
            chooser.exclude_.push_back(std::move(*regex));
        }
        return chooser;
    }

    bool resolve_workloads() const { return resolve_workloads_; }

    // Whether the pod is chosen; marks the names and queries that found it.
    bool choose(const PodData& pod) {
        bool chosen = all_;
        for (const std::string& name : names_) {
            if (name != pod.name) continue;
            found_.insert(name);
            chosen = true;
        }
        for (const Query& query : queries_) {
            if (!matches(query, pod)) continue;
            found_.insert(query.text);
            chosen = true;
        }
        return chosen;
    }

    // The containers a reader is started for.
    bool keep_container(const std::string& name) const {
        if (container_ && !container_->is_match(name)) return false;
        return std::ranges::none_of(exclude_, [&](const Regex& r) { return r.is_match(name); });
    }
    std::function<bool(const std::string&)> container_filter() const {
        if (!container_ && exclude_.empty()) return {};
        return [chooser = std::make_shared<PodChooser>(*this)](const std::string& name) {
            return chooser->keep_container(name);
        };
    }

    // A name or query that found no pod, as the error says it.
    std::optional<std::string> missing(const std::string& where) const {
        for (const std::string& name : names_)
            if (!found_.contains(name)) return "no pod '" + name + "' in " + where;
        for (const Query& query : queries_)
            if (!found_.contains(query.text))
                return (query.regex ? "no pod matches '" : "no pods of '") + query.text + "' in " + where;
        return std::nullopt;
    }

private:
    struct Query {
        std::string text;
        std::string kind;  // TYPE/NAME: the workload's kind and name
        std::string name;
        std::optional<Regex> regex;  // else a regex over pod names
    };
    static bool matches(const Query& query, const PodData& pod) {
        if (query.regex) return query.regex->is_match(pod.name);
        if (query.kind == "Pod") return pod.name == query.name;
        return pod.workload_kind == query.kind && pod.workload_name == query.name;
    }

    std::vector<std::string> names_;
    std::vector<Query> queries_;
    bool all_ = false;
    bool resolve_workloads_ = false;
    std::optional<Regex> container_;
    std::vector<Regex> exclude_;
    std::set<std::string> found_;
};

// A namespace of the plans that does not exist (a pod list there is merely empty), as the
// error says it; none when all exist, or when the namespaces may not be listed.
std::optional<std::string> missing_namespace(const std::vector<ContextPlan>& plans,
                                             const AppConfig& config,
                                             const kube::KubeEnvironment& environment) {
    for (const ContextPlan& plan : plans) {
        const Result<std::vector<NamespaceData>> known =
            kube::load_namespaces(environment, plan.context, config.proxy_config);
        // Without the "All" row the list is the context's namespace alone: listing was refused.
        if (!known || known->empty() || !known->front().is_all) continue;
        for (const std::string& name : plan.namespaces) {
            if (name.empty() || std::ranges::find(*known, name, &NamespaceData::name) != known->end())
                continue;
            return "namespace '" + name + "' does not exist in context '" + plan.context + "'";
        }
    }
    return std::nullopt;
}

// The pods of the selection as the servers list them now: a request per context. A pod named
// with --pod, and each pod query, must find a pod in one context at least.
Result<std::vector<LoadPodsData>> find_pods(const HeadlessOptions& options,
                                            const AppConfig& config,
                                            const kube::KubeEnvironment& environment,
                                            const StopToken& stop) {
    const PodSelection& selection = *options.pods;
    Result<std::vector<ContextPlan>> plans = plan_contexts(selection, environment.env);
    if (!plans) return std::unexpected(plans.error());
    Result<PodChooser> chooser = PodChooser::create(selection);
    if (!chooser) return std::unexpected(chooser.error());
    const kube::PodFilter filter{selection.label_selector, chooser->resolve_workloads()};
    std::vector<LoadPodsData> requests;
    std::vector<std::string> every_namespace;
    bool no_container = false;
    for (const ContextPlan& plan : *plans) {
        std::vector<NamespaceData> namespaces;
        for (const std::string& name : plan.namespaces) {
            namespaces.push_back({name.empty() ? "All" : name, name, false, name.empty()});
            if (std::ranges::find(every_namespace, name) == every_namespace.end())
                every_namespace.push_back(name);
        }
        Result<std::vector<PodData>> listed =
            kube::load_pods(environment, plan.context, namespaces, config.proxy_config, filter,
                            stop);
        if (!listed) return std::unexpected(listed.error());
        LoadPodsData request;
        request.kube_context = plan.context;
        request.since_seconds = selection.since_seconds;
        request.since_time = selection.since_time;
        request.tail_lines = selection.tail_lines;
        request.limit_bytes = selection.limit_bytes;
        request.load_previous_logs = selection.previous;
        request.follow = options.follow;
        request.follow_new_pods = options.follow && config.follow_new_pods.value_or(true);
        request.read_attempts = selection.tries.value_or(READ_ATTEMPTS);
        if (selection.request_timeout_seconds)
            request.open_timeout = std::chrono::seconds(*selection.request_timeout_seconds);
        request.container_filter = chooser->container_filter();
        for (const std::string& name : plan.namespaces)
            if (!name.empty()) request.listed_pods[name];
        for (const PodData& pod : *listed) request.listed_pods[pod.pod_namespace].insert(pod.name);
        for (PodData pod : *listed) {
            if (!chooser->choose(pod)) continue;
            // A pod without any container stays: the run then says there is nothing to read.
            const bool had_containers = !pod.containers.empty();
            std::erase_if(pod.containers,
                          [&](const std::string& name) { return !chooser->keep_container(name); });
            if (had_containers && pod.containers.empty()) {
                no_container = true;
                continue;
            }
            request.pods.push_back(std::move(pod));
        }
        if (!request.pods.empty()) requests.push_back(std::move(request));
    }
    const std::string where = namespaces_text(every_namespace);
    if (requests.empty()) {
        if (const auto absent = missing_namespace(*plans, config, environment))
            return make_error(*absent);
    }
    if (const auto missing = chooser->missing(where)) return make_error(*missing);
    if (requests.empty())
        return make_error(no_container ? "no container of the chosen pods in " + where +
                                             " matches the container options"
                                       : "no pods in " + where +
                                             (selection.label_selector.empty()
                                                  ? ""
                                                  : " match '" + selection.label_selector + "'"));
    return requests;
}

// Whether the sources have delivered what they have: read to their end (a file read to its
// end, every pod reader finished, or pods without containers, which have nothing to deliver),
// or, following, all delivered so far (a file read to its end, pods attached).
bool source_done(const OpenLog& log, bool follow) {
    const SourceStatus source = log.source_status();
    return source.ended || (follow && source.idle);
}

// The counts of a --count run, kept by the processor as it hands the lines over: they need
// not travel to the printing side only to be counted and let go there. Any thread.
class Tally {
public:
    void add(std::span<const LogDataRef> lines) {
        std::lock_guard lock(mutex_);
        for (const LogDataRef& line : lines) {
            bool matched = false;
            line->for_each_search_ref([&](const std::weak_ptr<Search>& ref) {
                const std::shared_ptr<Search> search = ref.lock();
                if (!search) return;
                matched = true;
                const auto at = std::ranges::find(searches_, search.get());
                if (at != searches_.end()) {
                    ++counts_[size_t(at - searches_.begin())];
                    return;
                }
                searches_.push_back(search.get());
                counts_.push_back(1);
            });
            ++lines_;
            if (matched) ++matched_lines_;
        }
    }
    uint64_t lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines that matched any search.
    uint64_t matched_lines() const {
        std::lock_guard lock(mutex_);
        return matched_lines_;
    }
    // The lines that matched `search`.
    uint64_t count(const Search* search) const {
        std::lock_guard lock(mutex_);
        const auto at = std::ranges::find(searches_, search);
        return at == searches_.end() ? 0 : counts_[size_t(at - searches_.begin())];
    }

private:
    mutable std::mutex mutex_;
    std::vector<const Search*> searches_;  // held by the log while the run lasts
    std::vector<uint64_t> counts_;
    uint64_t lines_ = 0;
    uint64_t matched_lines_ = 0;
};

// The printing side of a run: output and per-search counts.
class Printer {
public:
    Printer(const HeadlessOptions& options, LineFormat format, int fd)
        : options_(options), format_(std::move(format)), out_(fd) {}

    // The searches in the log's order, for counting and naming.
    void set_searches(const std::vector<SearchRef>& searches) {
        for (size_t i = 0; i < searches.size(); ++i) {
            index_[searches[i].get()] = i;
            names_.push_back(searches[i]->look()->name);
            searches_.push_back(searches[i].get());
        }
        counts_.assign(searches.size(), 0);
    }
    // Counts kept by the processor (`Tally`), added to the printer's own at the end.
    void set_tally(std::shared_ptr<const Tally> tally) { tally_ = std::move(tally); }
    // Counts made as the files were read, searches in the log's order.
    void add_counts(const TextCounts& counts) {
        lines_ += counts.lines;
        matched_lines_ += counts.matched_lines;
        for (size_t i = 0; i < counts_.size() && i < counts.found.size(); ++i)
            counts_[i] += counts.found[i];
    }

    // Prints a line (counting it) unless the matches-only filter drops it.
    void print(const LogData& line) {
        matched_.clear();
        line.for_each_search_ref([&](const std::weak_ptr<Search>& ref) {
            const std::shared_ptr<Search> search = ref.lock();
            if (!search) return;
            const auto at = index_.find(search.get());
            if (at == index_.end()) return;
            matched_.push_back(names_[at->second]);
            ++counts_[at->second];
        });
        ++lines_;
        if (!matched_.empty()) ++matched_lines_;
        if (options_.format == OutputFormat::Count) return;
        if (options_.matches_only && matched_.empty()) return;
        append_line(line, format_, matched_, out_.buffer());
        out_.flush_if_full();
    }

    // The counts of a finished run; without searches, the count of lines.
    void print_counts() {
        if (options_.format != OutputFormat::Count) return;
        take_tally();
        if (names_.empty()) out_.buffer() += std::to_string(lines_) + "\n";
        for (size_t i = 0; i < names_.size(); ++i)
            out_.buffer() += names_[i] + "\t" + std::to_string(counts_[i]) + "\n";
    }

    int exit_status(std::FILE* err) {
        take_tally();
        out_.flush();
        if (!out_.error().empty()) {
            std::fprintf(err, "trelvik: cannot write the output: %s\n", out_.error().c_str());
            return EXIT_FAILED;
        }
        if (!names_.empty() && matched_lines_ == 0) return EXIT_NO_MATCH;
        return EXIT_MATCHED;
    }

    Output& out() { return out_; }

private:
    void take_tally() {
        if (!tally_) return;
        lines_ += tally_->lines();
        matched_lines_ += tally_->matched_lines();
        for (size_t i = 0; i < searches_.size(); ++i) counts_[i] += tally_->count(searches_[i]);
        tally_.reset();
    }

    const HeadlessOptions& options_;
    LineFormat format_;
    Output out_;
    std::unordered_map<const Search*, size_t> index_;
    std::vector<const Search*> searches_;  // in the log's order
    std::shared_ptr<const Tally> tally_;
    std::vector<std::string> names_;
    std::vector<uint64_t> counts_;
    std::vector<std::string_view> matched_;
    uint64_t lines_ = 0;  // after the facet filters
    uint64_t matched_lines_ = 0;
};

// Whether text output is coloured: asked for, or on a terminal without NO_COLOR (and not
// a dumb one). JSON, counts and raw content never are.
bool use_color(const HeadlessOptions& options, int fd) {
    if (options.format != OutputFormat::Text || options.raw_content) return false;
    if (options.color != ColorMode::Auto) return options.color == ColorMode::Always;
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color && *no_color) return false;
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "dumb") return false;
    return ::isatty(fd) == 1;
}

// Arguments that name no file, with a kubeconfig that names a current context, are pod
// queries there ("trelvik --headless web", as stern takes it). Anything else stays files, so
// that a missing file is reported as such.
bool are_pod_queries(const HeadlessOptions& options, const kube::EnvVars& env) {
    if (options.pods || options.files.empty()) return false;
    for (const auto& path : options.files) {
        std::error_code ec;
        if (path == "-" || std::filesystem::symlink_status(path, ec).type() !=
                               std::filesystem::file_type::not_found)
            return false;
        const std::string text = path.string();
        const size_t slash = text.find('/');
        if (slash != std::string::npos && !workload_kind(text.substr(0, slash))) return false;
    }
    const Result<kube::KubeConfig> config = kube::load_kubeconfig(env);
    return config && config->current_context && !config->current_context->empty();
}

class HeadlessRun {
public:
    HeadlessRun(const HeadlessOptions& options, HeadlessEnv env)
        : options_(options), env_(std::move(env)) {
        if (!are_pod_queries(options_, env_.service.kube_env.value_or(kube::process_environment())))
            return;
        options_.pods.emplace();
        for (const auto& path : options_.files) options_.pods->queries.push_back(path.string());
        options_.files.clear();
    }

    int run();

private:
    // The stored configuration into config_, or the defaults when nothing is stored. Settings
    // that cannot be read fail the run only when it needs one of them; otherwise they are a
    // warning and the run goes on with the defaults. The file is never written.
    bool read_settings() {
        config_ = AppConfig::defaults();
        if (!env_.storage_path) return true;
        Result<AppConfig> stored = read_stored_config(*env_.storage_path);
        if (stored) {
            config_ = std::move(*stored);
            return true;
        }
        Error error = std::move(stored.error()).context("cannot read the stored configuration");
        if (needs_stored_settings(options_)) {
            fail(error);
            return false;
        }
        std::fprintf(env_.err, "trelvik: warning: %s; going on with the default settings\n",
                     error.to_string().c_str());
        SPDLOG_LOGGER_WARN(logger(), "Going on with the default settings: {}", error.to_string());
        return true;
    }
    int fail(const Error& error) {
        std::fprintf(env_.err, "trelvik: %s\n", error.to_string().c_str());
        SPDLOG_LOGGER_ERROR(logger(), "Headless run failed: {}", error.to_string());
        return EXIT_FAILED;
    }
    Result<std::unique_ptr<OpenLog>> open(KubeSvc& service, LogSetup setup);
    // Expects the sources the status rows name, and asks the processor to tell when the lines
    // of each whose reader reached its end are all handed over.
    void watch_source_ends(OpenLog& log, TimeMerge& merge);
    // Prints the lines as the processor hands them over, in the log's order (`TimeMerge`),
    // until the source has delivered what it has and the processor has handled it; false when
    // interrupted or the output closed first.
    bool print_loaded(OpenLog& log, Printer& printer);
    // The files to read: standard input spooled, directories' log files, rotated siblings.
    Status prepare_files();
    // The exit status of a count that needs only the lines' text, made as the files are read;
    // none when the run needs the pipeline.
    std::optional<int> count_text(const std::vector<SavedSearch>& saved);
    // Prints lines as they arrive until interrupted or the output is closed.
    void follow(OpenLog& log, Printer& printer);
    // Tells on standard error of each new error of a followed stream, which retries.
    void report_stream_errors(const OpenLog& log);
    int interrupted() {
        std::fprintf(env_.err, "trelvik: interrupted\n");
        return EXIT_FAILED;
    }

    HeadlessOptions options_;
    HeadlessEnv env_;
    AppConfig config_;
    std::vector<SavedSearch> setup_searches_;  // the run's searches, for highlighting
    // Following pods: the lines held back to go out in timestamp order.
    std::optional<ReorderWindow> window_;
    std::unique_ptr<StdinSpool> stdin_;  // standard input as a file, while the run lasts
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<Arrivals> arrivals_ = std::make_shared<Arrivals>(events_);
    std::vector<std::string> reported_errors_;  // by stream row, the last one told
    std::vector<std::string> reported_waits_;   // by stream row, the last waiting state told
    std::set<SourceName> known_sources_;
    std::set<SourceName> ending_sources_;
};

Status HeadlessRun::prepare_files() {
    if (options_.pods || options_.store) return {};
    if (options_.files.empty()) {
        if (!stdin_has_input(STDIN_FILENO))
            return make_error("--headless needs files, pods or a pipe on standard input");
        options_.files.emplace_back("-");
    }
    std::vector<std::filesystem::path> files;
    const auto add = [&files](std::filesystem::path path) {
        if (std::ranges::find(files, path) == files.end()) files.push_back(std::move(path));
    };
    for (const std::filesystem::path& path : options_.files) {
        std::error_code ec;
        if (path == "-") {
            if (stdin_) return make_error("standard input (-) can be read once only");
            Result<std::unique_ptr<StdinSpool>> spool =
                StdinSpool::create(STDIN_FILENO, options_.follow);
            if (!spool) return std::unexpected(spool.error());
            stdin_ = std::move(*spool);
            add(stdin_->path());
        } else if (std::filesystem::is_directory(path, ec)) {
            Result<std::vector<std::filesystem::path>> logs = directory_logs(path);
            if (!logs) return std::unexpected(logs.error());
            for (auto& log : *logs) add(std::move(log));
        } else {
            add(path);
            if (options_.rotated)
                for (auto& sibling : rotated_siblings(path)) add(std::move(sibling));
        }
    }
    options_.files = std::move(files);
    return {};
}

Result<std::unique_ptr<OpenLog>> HeadlessRun::open(KubeSvc& service, LogSetup setup) {
    if (options_.store) {
        Result<StoreLogRequest> request =
            store_log_request(options_, config_, setup_searches_,
                              service.kube_environment().http, std::chrono::system_clock::now());
        if (!request) return std::unexpected(request.error());
        request->on_viewer_filters = [err = env_.err](const std::vector<store::BodyFilter>& left) {
            for (const store::BodyFilter& filter : left)
                std::fprintf(err,
                             "trelvik: the log store cannot run '%s' as the viewer does (an "
                             "any-case expression before release 23.1); the viewer applies it "
                             "to the lines the store sends\n",
                             outside_text(filter.pattern).c_str());
        };
        return service.open_log(std::move(*request), std::move(setup));
    }
    if (!options_.pods) {
        if (const Status readable = check_files(options_.files); !readable)
            return std::unexpected(readable.error());
        return service.open_log(FileLogRequest{options_.files}, std::move(setup));
    }
    Result<std::vector<LoadPodsData>> requests =
        find_pods(options_, config_, service.kube_environment(), events_->stop.token());
    if (!requests) return std::unexpected(requests.error());
    // Several contexts name their pods with the context from the first line on.
    std::unique_ptr<OpenLog> log = service.open_log(
        PodLogRequest{requests->front(), config_.proxy_config}, std::move(setup));
    for (size_t i = 1; i < requests->size(); ++i) {
        const Status added = service.add_pods(*log, (*requests)[i], config_.proxy_config);
        if (!added) return std::unexpected(added.error());
    }
    return log;
}

void HeadlessRun::watch_source_ends(OpenLog& log, TimeMerge& merge) {
    const SourceStatus status = log.source_status();
    const auto watch = [&](SourceName name, bool at_end) {
        if (!known_sources_.insert(name).second && !at_end) return;
        merge.expect(name);
        if (!at_end || !ending_sources_.insert(name).second) return;
        // Answered once the lines the reader sent before it reached its end are handed over.
        (void)log.commands().checkpoint([events = events_, name = std::move(name)] {
            events->wake([&] { events->ended.push_back(name); });
        });
    };
    const bool several_files = options_.files.size() > 1;
    for (const FileStatusEntry& file : status.files) {
        const bool at_end = file.state != FileState::Opening && file.state != FileState::Reading;
        watch(several_files ? SourceName{{}, {}, {}, file.path} : SourceName{}, at_end);
    }
    for (const StreamStatusEntry& stream : status.streams) {
        const bool at_end =
            stream.state == StreamState::Ended || stream.state == StreamState::Failed;
        watch(SourceName{stream.context, stream.pod, stream.container, {}}, at_end);
    }
}

bool HeadlessRun::print_loaded(OpenLog& log, Printer& printer) {
    printer.set_searches(log.snapshot().searches());
    // A count needs no order; followed pods go through the reorder window from the first line,
    // since their histories may still be completing when the run starts following.
    const bool windowed = window_.has_value();
    // A log store sends its lines in timestamp order already, as they arrive.
    const bool ordered = options_.format != OutputFormat::Count && !windowed && !options_.store;
    TimeMerge merge;
    // Interrupted, the printing stops after the current line.
    const TimeMerge::Print print = [&](const LogData& line) {
        if (!events_->interrupted_now.load(std::memory_order_relaxed)) printer.print(line);
    };
    std::vector<LogDataRef> batch;
    std::vector<SourceName> ended;
    bool checkpoint_sent = false;
    uint64_t seen = events_->current();
    while (true) {
        // The sources the run waits for are known before their first lines are merged.
        if (ordered) watch_source_ends(log, merge);
        if (options_.follow) report_stream_errors(log);
        // The processor answers a checkpoint after it handed over every line before it: read
        // before the lines are taken, a reached checkpoint means that they are all here.
        const bool reached = [&] {
            std::lock_guard lock(events_->mutex);
            ended.swap(events_->ended);
            return events_->checkpoint_reached;
        }();
        arrivals_->take(batch);
        const auto now = ReorderWindow::Clock::now();
        for (LogDataRef& line : batch) {
            if (windowed)
                window_->push(std::move(line), now, print);
            else if (ordered)
                merge.push(std::move(line), print);
            else
                print(*line);
        }
        if (windowed) window_->release(now, print);
        batch.clear();
        for (const SourceName& name : ended) merge.end(name, print);
        ended.clear();
        if (printer.out().closed() || events_->was_interrupted()) return false;
        if (reached) break;
        if (!checkpoint_sent && source_done(log, options_.follow)) {
            const Status sent = log.commands().checkpoint([events = events_] {
                events->wake([&] { events->checkpoint_reached = true; });
            });
            if (!sent) return false;
            checkpoint_sent = true;
        }
        seen = events_->wait_after(seen);
    }
    merge.flush(print);
    return !printer.out().closed();
}

// What a waiting row says, as the server says it of a log it cannot serve yet: 'pod "web-3" is
// waiting to be scheduled', 'container "app" in pod "web-2" is waiting to start:
// ContainerCreating'; "to restart" once the container has written lines.
std::string waiting_text(const StreamStatusEntry& stream) {
    const std::string pod = "pod \"" + stream.pod + "\"";
    if (stream.reason == "waiting to be scheduled") return pod + " is waiting to be scheduled";
    if (stream.reason == "Pending") return pod + " is pending";
    return "container \"" + stream.container + "\" in " + pod + " is waiting to " +
           (stream.lines > 0 ? "restart" : "start") +
           (stream.reason.empty() ? "" : ": " + stream.reason);
}

void HeadlessRun::report_stream_errors(const OpenLog& log) {
    const std::vector<StreamStatusEntry> streams = log.source_status().streams;
    reported_errors_.resize(std::max(reported_errors_.size(), streams.size()));
    reported_waits_.resize(std::max(reported_waits_.size(), streams.size()));
    for (size_t i = 0; i < streams.size(); ++i) {
        const StreamStatusEntry& stream = streams[i];
        if (stream.state == StreamState::Waiting) {
            // Once per container, and again when the reason changes.
            std::string text = waiting_text(stream);
            if (text != reported_waits_[i])
                std::fprintf(env_.err, "trelvik: %s/%s: %s\n", outside_text(stream.pod).c_str(),
                             outside_text(stream.container).c_str(), outside_text(text).c_str());
            reported_waits_[i] = std::move(text);
            continue;
        }
        // A failed row without a next try has no reader left: the end of the run tells it.
        const bool retrying = stream.state == StreamState::Reconnecting ||
                              (stream.state == StreamState::Failed && stream.next_try);
        if (!retrying || stream.last_error.empty() || stream.last_error == reported_errors_[i])
            continue;
        reported_errors_[i] = stream.last_error;
        std::fprintf(env_.err, "trelvik: %s/%s: %s (retrying)\n", outside_text(stream.pod).c_str(),
                     outside_text(stream.container).c_str(),
                     outside_text(stream.last_error).c_str());
    }
}

// Whether a run's output is its searches' counts over plain text: counted files, read once,
// with every line shown (no facet, level or hiding filter).
bool counts_text_only(const HeadlessOptions& options, const std::vector<SavedSearch>& searches) {
    if (options.format != OutputFormat::Count || options.follow || options.pods || options.store)
        return false;
    if (!options.facets.empty() || !options.min_level.empty() || searches.empty()) return false;
    return std::ranges::none_of(searches, &SavedSearch::hide);
}

std::optional<int> HeadlessRun::count_text(const std::vector<SavedSearch>& saved) {
    // Files the readers would refuse are theirs to report.
    if (!counts_text_only(options_, saved) || !check_files(options_.files)) return std::nullopt;
    std::vector<SearchRef> searches;
    for (const SavedSearch& search : saved) searches.push_back(Search::from_saved(search));
    TextCount count(searches);
    const std::function<bool()> stop = [events = events_] { return events->was_interrupted(); };
    for (const std::filesystem::path& path : options_.files) {
        const FileCount outcome = count_file(path, count, stop);
        if (outcome == FileCount::Interrupted) return interrupted();
        if (outcome == FileCount::Unplain) return std::nullopt;
    }
    LineFormat format;
    format.format = options_.format;
    Printer printer(options_, std::move(format), env_.out_fd);
    printer.set_searches(searches);
    printer.add_counts(count.counts());
    printer.print_counts();
    return printer.exit_status(env_.err);
}

void HeadlessRun::follow(OpenLog& log, Printer& printer) {
    uint64_t seen = 0;
    std::vector<LogDataRef> batch;
    const auto emit = [&printer](const LogData& line) { printer.print(line); };
    while (!printer.out().closed()) {
        seen = events_->wait_after_until(seen, window_ ? window_->next_deadline() : std::nullopt);
        if (events_->was_interrupted()) break;
        report_stream_errors(log);
        arrivals_->take(batch);
        // The processor hands over the lines the log shows: the filters are applied already.
        const auto now = ReorderWindow::Clock::now();
        for (LogDataRef& line : batch) {
            if (window_)
                window_->push(std::move(line), now, emit);
            else
                printer.print(*line);
        }
        batch.clear();
        if (window_) window_->release(now, emit);
        printer.out().flush();
    }
    // Interrupted: what is held goes out, in order.
    if (window_ && !printer.out().closed()) {
        window_->flush(emit);
        printer.out().flush();
    }
}

int HeadlessRun::run() {
    // A previous instance's log does not grow: following it ends with it, as kubectl's does.
    if (options_.pods && options_.pods->previous) options_.follow = false;
    if (const Status files = prepare_files(); !files) return fail(files.error());
    if (!read_settings()) return EXIT_FAILED;
    Result<std::vector<SavedSearch>> searches = make_searches(options_, config_);
    if (!searches) return fail(searches.error());
    Result<ColumnSet> columns = find_column_set(options_, config_);
    if (!columns) return fail(columns.error());
    Result<std::optional<FacetFilters>> filters = make_facet_filters(options_, *columns);
    if (!filters) return fail(filters.error());

    if (options_.pods && options_.pods->kubeconfig) {
        kube::EnvVars vars = env_.service.kube_env.value_or(kube::process_environment());
        vars["KUBECONFIG"] = options_.pods->kubeconfig->string();
        env_.service.kube_env = std::move(vars);
    }
    // The watch blocks the signals before the service starts its threads.
    InterruptWatch interrupts(events_);
    if (const std::optional<int> counted = count_text(*searches)) return *counted;
    Result<std::shared_ptr<KubeSvc>> service = KubeSvc::create(env_.service);
    if (!service) return fail(service.error());
    // A credential plugin that never ends would hold the run: an interrupt kills it.
    if (auto credentials = (*service)->kube_environment().credentials) {
        events_->wake([&] {
            events_->on_interrupt = [credentials] { credentials->stop_runs(); };
        });
        if (events_->was_interrupted()) credentials->stop_runs();
    }

    LogSetup setup;
    setup_searches_ = *searches;
    setup.initial_searches = std::move(*searches);
    setup.initial_columns = columns->config;
    setup.initial_facet_filters = std::move(*filters);
    setup.notify = [events = events_] { events->wake(); };
    // Printed or counted as they come, the lines need not be stored: searches, filters and
    // columns are all there from the first line.
    setup.keep_lines = false;
    // A count is kept on the processor's thread, and its lines go there.
    std::shared_ptr<Tally> tally;
    if (options_.format == OutputFormat::Count) {
        tally = std::make_shared<Tally>();
        setup.on_stored = [tally](std::span<const LogDataRef> lines) { tally->add(lines); };
    } else {
        setup.on_stored = [arrivals = arrivals_](std::span<const LogDataRef> lines) {
            arrivals->add(lines);
        };
    }
    // However the run ends, a processor waiting for room in the arrivals goes on before the
    // service stops the runtime it runs on.
    struct CloseArrivals {
        Arrivals& arrivals;
        ~CloseArrivals() { arrivals.close(); }
    } close_arrivals{*arrivals_};
    Result<std::unique_ptr<OpenLog>> log = open(**service, std::move(setup));
    if (!log) return events_->was_interrupted() ? interrupted() : fail(log.error());
    // Pods without containers have nothing to read; a followed log may still get new pods of
    // their workloads.
    bool follow_on = options_.follow;
    if (options_.pods && (*log)->source_status().streams.empty()) {
        follow_on = options_.follow && config_.follow_new_pods.value_or(true);
        std::fprintf(env_.err, "trelvik: the chosen pods have no containers: %s\n",
                     follow_on ? "waiting for new pods of their workloads" : "nothing to read");
    }

    if (options_.follow && options_.pods && options_.reorder_window_ms > 0 &&
        options_.format != OutputFormat::Count)
        window_.emplace(std::chrono::milliseconds(options_.reorder_window_ms));

    LineFormat format{options_.format, options_.timestamps, options_.prefix, {}, columns->names};
    if (stdin_) format.stdin_file = stdin_->path().string();
    if (options_.files.size() == 1)
        format.single_file = stdin_ ? "stdin" : options_.files.front().string();
    format.raw = options_.raw_content;
    // On a terminal the lines could move the cursor, retitle the window or forge lines.
    format.escape_controls = options_.format == OutputFormat::Text && !options_.raw &&
                             !options_.raw_content && ::isatty(env_.out_fd) == 1;
    format.color = use_color(options_, env_.out_fd);
    if (format.color)
        for (const SavedSearch& search : setup_searches_)
            if (!search.hide) format.highlights.push_back(search.query);
    Printer printer(options_, std::move(format), env_.out_fd);
    if (tally) printer.set_tally(tally);
    if (print_loaded(**log, printer)) {
        if (follow_on) follow(**log, printer);
    } else if (!options_.follow && !printer.out().closed()) {
        // Interrupted before the log was read: what was printed is only a part.
        printer.out().flush();
        return interrupted();
    }

    // Readers that failed for good (no client for the context, say) tell why, and so do those
    // whose log could not be read (a container waiting to start, no previous instance).
    size_t failed = 0;
    bool unreadable = false;
    const std::vector<StreamStatusEntry> streams = (*log)->source_status().streams;
    for (const StreamStatusEntry& stream : streams) {
        // A log store's range cut short says so.
        if (options_.store && stream.state == StreamState::Ended &&
            stream.reason.starts_with("stopped"))
            std::fprintf(env_.err, "trelvik: %s: %s\n", outside_text(stream.pod).c_str(),
                         stream.reason.c_str());
        if (stream.state == StreamState::Ended && !stream.unreadable.empty()) {
            unreadable = true;
            std::fprintf(env_.err, "trelvik: %s/%s: %s\n", outside_text(stream.pod).c_str(),
                         outside_text(stream.container).c_str(),
                         outside_text(stream.unreadable).c_str());
        }
        // A followed container that waited all along has told why while it waited.
        if (options_.follow && stream.state == StreamState::Waiting && stream.lines == 0)
            unreadable = true;
        if (stream.state != StreamState::Failed) continue;
        ++failed;
        // The names and the error come from the server.
        std::fprintf(env_.err, "trelvik: %s/%s: %s\n", outside_text(stream.pod).c_str(),
                     outside_text(stream.container).c_str(),
                     outside_text(stream.last_error).c_str());
    }
    // Files that could not be read to their end (a corrupt archive, a read error): the lines
    // before the fault were printed; the fault is an error of the run.
    bool file_failed = false;
    for (const FileStatusEntry& file : (*log)->source_status().files) {
        if (file.state != FileState::Failed) continue;
        file_failed = true;
        std::fprintf(env_.err, "trelvik: cannot read %s: %s\n", outside_text(file.path).c_str(),
                     outside_text(file.message).c_str());
    }
    printer.print_counts();
    const int status = printer.exit_status(env_.err);
    // A log read to its end lacks what a stream that failed did not deliver; a followed log
    // fails when no stream of it could be read.
    const bool streams_failed = options_.follow ? !streams.empty() && failed == streams.size()
                                                : failed > 0;
    if (file_failed || streams_failed) return EXIT_FAILED;
    if (unreadable && status == EXIT_MATCHED) return EXIT_NO_MATCH;
    return status;
}

}  // namespace

int run_headless(const HeadlessOptions& options, HeadlessEnv env) {
    // A closed pipe is an error of the write, not a signal that ends the program.
    ::signal(SIGPIPE, SIG_IGN);
    HeadlessRun run(options, std::move(env));
    return run.run();
}

}  // namespace trelvik
