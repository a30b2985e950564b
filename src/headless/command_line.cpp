#include "headless/command_line.hpp"

#include <charconv>
#include <functional>
#include <limits>
#include <map>

#include "processing/log_level.hpp"

namespace trelvik {
namespace {

constexpr const char* USAGE = R"(Usage: trelvik [FILE...]
       trelvik --headless [OPTIONS] FILE...
       trelvik --headless [OPTIONS] --context C --namespace N (--pod P... | --all-pods)

Without --headless, each FILE opens in a tab of the window. With it, no window opens: the log's
lines, merged by their timestamps, go to standard output. The stored configuration is read (for
--saved and --columns) and never written.

Input:
  FILE...                 log files, read to their end and merged by timestamp
  --context C             a context of the kubeconfig (repeatable: the pods of every context
                          merge into one log, named <context>/<pod>)
  --namespace N           the namespace of the pods
  --pod P                 a pod of the namespace (repeatable)
  --all-pods              every pod of the namespace
  --since D               only lines of the last D: 90s, 30m, 2h, 1d, 1h30m
  --previous              the previous instance of each container
  --follow                go on with new lines (and new pods of the pods' workloads) until
                          interrupted (Ctrl+C)

Searches (the lines each search matched are counted and named in the JSON output):
  --search RE             a regular expression (repeatable)
  --plain TEXT            a plain text (repeatable)
  --ignore-case           --search and --plain ignore case
  --saved NAME            a saved search, by name (repeatable)

Filters:
  --hide RE               leave out the lines a regular expression matches (repeatable;
                          --ignore-case applies); a saved search marked to hide does the same
  --matches-only          only lines that a search matched
  --columns NAME          apply the stored custom column set NAME
  --facet COLUMN=VALUE    only lines whose COLUMN is VALUE (repeatable; values of one column are
                          alternatives, columns must all match); Pod and Container for pods,
                          Context for pods of several contexts, File (a file's name) for
                          several files, Level (TRACE, DEBUG, INFO, NOTICE, WARN, ERROR, FATAL)
  --min-level LEVEL       only lines of this level or a more severe one (WARN: warnings,
                          errors and fatal lines); a stack trace keeps its record's level

Output:
  --timestamps            each line starts with its timestamp
  --prefix                each line starts with its pod and container (or its file)
  --json                  one JSON object per line: timestamp, pod, container, file, level,
                          content, the custom columns and the names of the searches that
                          matched
  --count                 one line per search: its name, a tab and the count of lines it
                          matched; without searches, the count of lines

  --help                  this text
  --version               the program's version
  --                      what follows are files, also when they start with "-"

Exit status: 0 on success, 1 when searches were given and none matched a line, 2 on an error.
)";

using Args = std::span<const std::string_view>;

// The value of an option: after "=" in the same argument, else the next argument.
class ArgReader {
public:
    explicit ArgReader(Args args) : args_(args) {}

    bool done() const { return next_ >= args_.size(); }
    std::string_view take() { return args_[next_++]; }
    Result<std::string> value(std::string_view option, std::optional<std::string_view> inline_value) {
        if (inline_value) return std::string(*inline_value);
        if (done()) return make_error("option " + std::string(option) + " needs a value");
        return std::string(take());
    }

private:
    Args args_;
    size_t next_ = 0;
};

Status add_facet(HeadlessOptions& options, const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return make_error("--facet wants COLUMN=VALUE, not '" + text + "'");
    options.facets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    return {};
}

PodSelection& pods_of(HeadlessOptions& options) {
    if (!options.pods) options.pods.emplace();
    return *options.pods;
}

using ValueHandler = std::function<Status(HeadlessOptions&, std::string)>;
using FlagHandler = std::function<void(HeadlessOptions&)>;

const std::map<std::string_view, ValueHandler>& value_options() {
    static const std::map<std::string_view, ValueHandler> handlers = {
        {"--context", [](HeadlessOptions& o, std::string v) -> Status {
             pods_of(o).contexts.push_back(std::move(v));
             return {};
         }},
        {"--namespace", [](HeadlessOptions& o, std::string v) -> Status {
             pods_of(o).pod_namespace = std::move(v);
             return {};
         }},
        {"--pod", [](HeadlessOptions& o, std::string v) -> Status {
             pods_of(o).pods.push_back(std::move(v));
             return {};
         }},
        {"--since", [](HeadlessOptions& o, std::string v) -> Status {
             const Result<int64_t> seconds = parse_duration(v);
             if (!seconds) return std::unexpected(seconds.error());
             pods_of(o).since_seconds = *seconds;
             return {};
         }},
        {"--search", [](HeadlessOptions& o, std::string v) -> Status {
             o.searches.push_back({SearchArg::Kind::Regex, std::move(v)});
             return {};
         }},
        {"--plain", [](HeadlessOptions& o, std::string v) -> Status {
             o.searches.push_back({SearchArg::Kind::Plain, std::move(v)});
             return {};
         }},
        {"--saved", [](HeadlessOptions& o, std::string v) -> Status {
             o.searches.push_back({SearchArg::Kind::Saved, std::move(v)});
             return {};
         }},
        {"--hide", [](HeadlessOptions& o, std::string v) -> Status {
             o.searches.push_back({SearchArg::Kind::Regex, std::move(v), true});
             return {};
         }},
        {"--columns", [](HeadlessOptions& o, std::string v) -> Status {
             o.column_set = std::move(v);
             return {};
         }},
        {"--facet", [](HeadlessOptions& o, std::string v) { return add_facet(o, v); }},
        {"--min-level", [](HeadlessOptions& o, std::string v) -> Status {
             if (level_from_word(v) == Level::None)
                 return make_error("--min-level wants a level (TRACE, DEBUG, INFO, NOTICE, WARN, "
                                   "ERROR or FATAL), not '" + v + "'");
             o.min_level = std::move(v);
             return {};
         }},
    };
    return handlers;
}

const std::map<std::string_view, FlagHandler>& flag_options() {
    static const std::map<std::string_view, FlagHandler> handlers = {
        {"--all-pods", [](HeadlessOptions& o) { pods_of(o).all_pods = true; }},
        {"--previous", [](HeadlessOptions& o) { pods_of(o).previous = true; }},
        {"--follow", [](HeadlessOptions& o) { o.follow = true; }},
        {"--ignore-case", [](HeadlessOptions& o) { o.ignore_case = true; }},
        {"--matches-only", [](HeadlessOptions& o) { o.matches_only = true; }},
        {"--json", [](HeadlessOptions& o) { o.format = OutputFormat::Json; }},
        {"--count", [](HeadlessOptions& o) { o.format = OutputFormat::Count; }},
        {"--timestamps", [](HeadlessOptions& o) { o.timestamps = true; }},
        {"--prefix", [](HeadlessOptions& o) { o.prefix = true; }},
    };
    return handlers;
}

// The input of a headless run is complete and of one kind.
Status check_input(const HeadlessOptions& options) {
    if (!options.pods) {
        if (options.files.empty()) return make_error("--headless needs files or --context");
        return {};
    }
    const PodSelection& pods = *options.pods;
    if (!options.files.empty()) return make_error("give either files or pods, not both");
    if (pods.contexts.empty()) return make_error("pods need --context");
    if (pods.pod_namespace.empty()) return make_error("pods need --namespace");
    if (pods.pods.empty() && !pods.all_pods) return make_error("pods need --pod or --all-pods");
    if (!pods.pods.empty() && pods.all_pods)
        return make_error("give either --pod or --all-pods, not both");
    return {};
}

}  // namespace

std::string usage_text() { return USAGE; }

Result<int64_t> parse_duration(std::string_view text) {
    const auto bad = [&] {
        return make_error("'" + std::string(text) + "' is not a duration such as 90s, 30m, 2h, 1d");
    };
    if (text.empty()) return bad();
    int64_t total = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        int64_t number = 0;
        const auto [unit_at, ec] = std::from_chars(at, end, number);
        if (ec != std::errc() || unit_at == end || number < 0) return bad();
        int64_t unit = 0;
        switch (*unit_at) {
            case 's': unit = 1; break;
            case 'm': unit = 60; break;
            case 'h': unit = 3600; break;
            case 'd': unit = 86400; break;
            default: return bad();
        }
        if (number > (std::numeric_limits<int64_t>::max() - total) / unit) return bad();
        total += number * unit;
        at = unit_at + 1;
    }
    return total;
}

Result<CommandLine> parse_command_line(Args args) {
    ArgReader reader(args);
    HeadlessOptions options;
    bool headless = false;
    bool options_given = false;  // an option that only a headless run takes
    std::vector<std::string> files;
    bool only_files = false;
    while (!reader.done()) {
        const std::string_view arg = reader.take();
        if (only_files || arg == "-" || !arg.starts_with("-")) {
            files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return ShowHelp{};
        if (arg == "--version") return ShowVersion{};
        if (arg == "--headless") {
            headless = true;
            continue;
        }
        const size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        const std::optional<std::string_view> inline_value =
            eq == std::string_view::npos ? std::nullopt : std::optional(arg.substr(eq + 1));
        options_given = true;
        if (const auto flag = flag_options().find(name); flag != flag_options().end()) {
            if (inline_value) return make_error("option " + std::string(name) + " takes no value");
            flag->second(options);
            continue;
        }
        const auto handler = value_options().find(name);
        if (handler == value_options().end())
            return make_error("unknown option " + std::string(arg));
        Result<std::string> value = reader.value(name, inline_value);
        if (!value) return std::unexpected(value.error());
        if (const Status handled = handler->second(options, std::move(*value)); !handled)
            return std::unexpected(handled.error());
    }
    if (!headless) {
        if (options_given) return make_error("these options need --headless");
        return WindowRun{std::move(files)};
    }
    for (std::string& file : files) options.files.emplace_back(std::move(file));
    if (const Status input = check_input(options); !input) return std::unexpected(input.error());
    return options;
}

}  // namespace trelvik
