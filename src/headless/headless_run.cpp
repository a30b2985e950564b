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
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "base/log.hpp"
#include "config/config.hpp"
#include "headless/line_output.hpp"
#include "processing/extract_custom_columns.hpp"
#include "processing/search.hpp"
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

    void wake(const std::function<void()>& change = {}) {
        {
            std::lock_guard lock(mutex);
            if (change) change();
            ++generation;
        }
        changed.notify_all();
    }
    // Waits until `done` holds or the run is interrupted; true when `done` holds.
    template <class Done>
    bool wait_for(Done done) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return interrupted || done(); });
        return !interrupted;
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
                events->wake([&] { events->interrupted = true; });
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

// The lines the processor stored since the history was printed, in the order they came.
struct Arrivals {
    std::mutex mutex;
    std::vector<LogDataRef> lines;
};

Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stored configuration, read only: the defaults when nothing is stored.
Result<AppConfig> read_config(const std::optional<std::filesystem::path>& storage) {
    std::error_code ec;
    if (!storage || !std::filesystem::exists(*storage, ec)) return AppConfig::defaults();
    Result<std::string> text = read_text(*storage);
    if (!text) return std::unexpected(text.error());
    const nlohmann::json stored = nlohmann::json::parse(*text, nullptr, false);
    if (!stored.is_object()) return make_error(storage->string() + " is not a JSON object");
    const auto entry = stored.find(CONFIG_KEY);
    if (entry == stored.end()) return AppConfig::defaults();
    if (!entry->is_string()) return make_error("the stored configuration is not a text");
    Result<AppConfig> config = decode_config(entry->get<std::string>());
    if (!config) return std::unexpected(config.error());
    migrate_config(*config);
    return config;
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
    const LogType type = options.pods ? LogType::K8s : LogType::File;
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
                    applies_to(ColumnDef::from_custom_column(entry).log_type, type))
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
        if (::stat(path.c_str(), &info) != 0)
            return make_error("cannot open " + path.string() + ": " + std::strerror(errno));
        if (S_ISDIR(info.st_mode)) return make_error(path.string() + " is a directory");
        // A FIFO or a device would never end, or never start.
        if (!S_ISREG(info.st_mode)) return make_error(path.string() + " is not a regular file");
        if (::access(path.c_str(), R_OK) != 0)
            return make_error("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    return {};
}

// The pods of the selection as the servers list them now: a request per context. A pod named
// with --pod must be in the namespace of one context at least.
Result<std::vector<LoadPodsData>> find_pods(const HeadlessOptions& options,
                                            const AppConfig& config,
                                            const kube::KubeEnvironment& environment) {
    const PodSelection& selection = *options.pods;
    const NamespaceData ns{selection.pod_namespace, selection.pod_namespace};
    std::vector<LoadPodsData> requests;
    std::set<std::string> found;
    for (const std::string& context : selection.contexts) {
        Result<std::vector<PodData>> listed =
            kube::load_pods(environment, context, {ns}, config.proxy_config);
        if (!listed) return std::unexpected(listed.error());
        LoadPodsData request;
        request.kube_context = context;
        request.since_seconds = selection.since_seconds;
        request.load_previous_logs = selection.previous;
        request.follow = options.follow;
        request.follow_new_pods = options.follow && config.follow_new_pods.value_or(true);
        auto& seen = request.listed_pods[selection.pod_namespace];
        for (const PodData& pod : *listed) seen.insert(pod.name);
        for (const PodData& pod : *listed) {
            const bool named = std::ranges::find(selection.pods, pod.name) != selection.pods.end();
            if (!selection.all_pods && !named) continue;
            request.pods.push_back(pod);
            found.insert(pod.name);
        }
        if (!request.pods.empty()) requests.push_back(std::move(request));
    }
    for (const std::string& name : selection.pods)
        if (!found.contains(name))
            return make_error("no pod '" + name + "' in namespace " + selection.pod_namespace);
    if (requests.empty()) return make_error("no pods in namespace " + selection.pod_namespace);
    return requests;
}

// Whether the source has delivered what it has: a file read to its end, pods attached (or,
// without following, every reader finished).
bool source_done(const OpenLog& log, bool follow) {
    const SourceStatus source = log.source_status();
    if (!log.pod_log() || follow) return source.idle;
    return !source.streams.empty() &&
           std::ranges::all_of(source.streams, [](const StreamStatusEntry& e) {
               return e.state == StreamState::Ended || e.state == StreamState::Failed;
           });
}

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
        }
        counts_.assign(searches.size(), 0);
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

    // Takes the counts of the shown lines from the log's findings.
    void count(const LogSnapshot& log) {
        lines_ += log.shown().size();
        for (size_t i = 0; i < log.searches().size(); ++i) {
            const std::vector<LogDataRef>* found = log.findings_of(log.searches()[i]->id());
            const size_t n = found ? found->size() : 0;
            counts_[i] += n;
            // Only whether any line matched matters for the exit status.
            matched_lines_ += n;
        }
    }

    // The counts of a finished run; without searches, the count of lines.
    void print_counts() {
        if (options_.format != OutputFormat::Count) return;
        if (names_.empty()) out_.buffer() += std::to_string(lines_) + "\n";
        for (size_t i = 0; i < names_.size(); ++i)
            out_.buffer() += names_[i] + "\t" + std::to_string(counts_[i]) + "\n";
    }

    int exit_status(std::FILE* err) {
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
    const HeadlessOptions& options_;
    LineFormat format_;
    Output out_;
    std::unordered_map<const Search*, size_t> index_;
    std::vector<std::string> names_;
    std::vector<uint64_t> counts_;
    std::vector<std::string_view> matched_;
    uint64_t lines_ = 0;  // after the facet filters
    uint64_t matched_lines_ = 0;
};

class HeadlessRun {
public:
    HeadlessRun(const HeadlessOptions& options, HeadlessEnv env)
        : options_(options), env_(std::move(env)) {}

    int run();

private:
    int fail(const Error& error) {
        std::fprintf(env_.err, "trelvik: %s\n", error.to_string().c_str());
        SPDLOG_LOGGER_ERROR(logger(), "Headless run failed: {}", error.to_string());
        return EXIT_FAILED;
    }
    Result<std::unique_ptr<OpenLog>> open(KubeSvc& service, LogSetup setup);
    // Prints the lines stored so far, in the log's order, and forgets the arrivals they include.
    void print_history(OpenLog& log, Printer& printer);
    // Waits until the source has delivered what it has and the processor has handled it;
    // false when interrupted first.
    bool wait_loaded(OpenLog& log);
    // Prints lines as they arrive until interrupted or the output is closed.
    void follow(Printer& printer);

    const HeadlessOptions& options_;
    HeadlessEnv env_;
    AppConfig config_;
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<Arrivals> arrivals_ = std::make_shared<Arrivals>();
};

Result<std::unique_ptr<OpenLog>> HeadlessRun::open(KubeSvc& service, LogSetup setup) {
    if (!options_.pods) {
        if (const Status readable = check_files(options_.files); !readable)
            return std::unexpected(readable.error());
        return service.open_file_log(options_.files, std::move(setup));
    }
    Result<std::vector<LoadPodsData>> requests =
        find_pods(options_, config_, service.kube_environment());
    if (!requests) return std::unexpected(requests.error());
    // Several contexts name their pods with the context from the first line on.
    std::unique_ptr<OpenLog> log =
        service.open_pod_log(requests->front(), config_.proxy_config, std::move(setup));
    for (size_t i = 1; i < requests->size(); ++i) {
        const Status added = service.add_pods(*log, (*requests)[i], config_.proxy_config);
        if (!added) return std::unexpected(added.error());
    }
    return log;
}

void HeadlessRun::print_history(OpenLog& log, Printer& printer) {
    const LogSnapshot snapshot = log.snapshot();
    printer.set_searches(snapshot.searches());
    if (options_.format == OutputFormat::Count && snapshot.exclude_filters().empty()) {
        // The processor counted already: each search's findings are the shown lines it matched
        // (findings keep the lines an exclude filter hides, so with those the lines are counted
        // one by one).
        printer.count(snapshot);
    } else {
        for (const LogDataRef& line : snapshot.shown()) {
            printer.print(*line);
            if (printer.out().closed()) break;
        }
    }
    // The processor stores lines and reports them under the list's write lock, which the
    // snapshot excludes: every arrival so far is in the list printed above.
    std::lock_guard lock(arrivals_->mutex);
    arrivals_->lines.clear();
}

void HeadlessRun::follow(Printer& printer) {
    uint64_t seen = 0;
    std::vector<LogDataRef> batch;
    while (!printer.out().closed()) {
        seen = events_->wait_after(seen);
        if (events_->was_interrupted()) break;
        {
            std::lock_guard lock(arrivals_->mutex);
            batch.swap(arrivals_->lines);
        }
        // The processor reports the lines the log shows: the filters are applied already.
        for (const LogDataRef& line : batch) printer.print(*line);
        batch.clear();
        printer.out().flush();
    }
}

bool HeadlessRun::wait_loaded(OpenLog& log) {
    uint64_t seen = events_->current();
    while (!source_done(log, options_.follow)) {
        seen = events_->wait_after(seen);
        if (events_->was_interrupted()) return false;
    }
    const Status sent = log.commands().checkpoint([events = events_] {
        events->wake([&] { events->checkpoint_reached = true; });
    });
    if (!sent) return false;
    return events_->wait_for([&] { return events_->checkpoint_reached; });
}

int HeadlessRun::run() {
    Result<AppConfig> config = read_config(env_.storage_path);
    if (!config)
        return fail(std::move(config.error()).context("cannot read the stored configuration"));
    config_ = std::move(*config);
    Result<std::vector<SavedSearch>> searches = make_searches(options_, config_);
    if (!searches) return fail(searches.error());
    Result<ColumnSet> columns = find_column_set(options_, config_);
    if (!columns) return fail(columns.error());
    Result<std::optional<FacetFilters>> filters = make_facet_filters(options_, *columns);
    if (!filters) return fail(filters.error());

    // The watch blocks the signals before the service starts its threads.
    InterruptWatch interrupts(events_);
    Result<std::shared_ptr<KubeSvc>> service = KubeSvc::create(env_.service);
    if (!service) return fail(service.error());

    LogSetup setup;
    setup.initial_searches = std::move(*searches);
    setup.initial_columns = columns->config;
    setup.initial_facet_filters = std::move(*filters);
    setup.notify = [events = events_] { events->wake(); };
    if (options_.follow) {
        setup.on_stored = [arrivals = arrivals_](std::span<const LogDataRef> lines) {
            std::lock_guard lock(arrivals->mutex);
            arrivals->lines.insert(arrivals->lines.end(), lines.begin(), lines.end());
        };
    }
    Result<std::unique_ptr<OpenLog>> log = open(**service, std::move(setup));
    if (!log) return fail(log.error());

    LineFormat format{options_.format, options_.timestamps, options_.prefix, {}, columns->names};
    if (options_.files.size() == 1) format.single_file = options_.files.front().string();
    Printer printer(options_, std::move(format), env_.out_fd);
    if (wait_loaded(**log)) {
        print_history(**log, printer);
        if (options_.follow) follow(printer);
    } else if (!options_.follow) {
        // Interrupted before the log was read: no partial answer.
        std::fprintf(env_.err, "trelvik: interrupted\n");
        return EXIT_FAILED;
    }

    // Readers that failed for good (no client for the context, say) tell why.
    size_t failed = 0;
    const std::vector<StreamStatusEntry> streams = (*log)->source_status().streams;
    for (const StreamStatusEntry& stream : streams) {
        if (stream.state != StreamState::Failed) continue;
        ++failed;
        std::fprintf(env_.err, "trelvik: %s/%s: %s\n", stream.pod.c_str(),
                     stream.container.c_str(), stream.last_error.c_str());
    }
    // Files that could not be read to their end (a corrupt archive, a read error): the lines
    // before the fault were printed; the fault is an error of the run.
    bool file_failed = false;
    for (const FileStatusEntry& file : (*log)->source_status().files) {
        if (file.state != FileState::Failed) continue;
        file_failed = true;
        std::fprintf(env_.err, "trelvik: cannot read %s: %s\n", file.path.c_str(),
                     file.message.c_str());
    }
    printer.print_counts();
    const int status = printer.exit_status(env_.err);
    if (file_failed || (!streams.empty() && failed == streams.size())) return EXIT_FAILED;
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
