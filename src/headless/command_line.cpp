/*
 * Turns the arguments into what the program is to do: a headless run's options, a window run, the
 * help, the version, a completion request, or an error. parse_command_line walks the arguments
 * once, expands short options into long ones and looks the long ones up in two handler tables,
 * whose entries write into one shared HeadlessOptions. Pod and store options create their part of
 * it on first use, and its presence later decides what bare arguments mean. Checks across options
 * wait until the walk is over, since options may come in any order.
 */
#include "headless/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <limits>
#include <map>

#include "processing/log_level.hpp"

namespace trelvik {
namespace {

// A raw string, so the \x1b and \r in it are printed as the characters shown, not as control
// characters. The option tables and parse_command_line below hold the behaviour described here, so
// a change to an option needs the same change in this text.
constexpr const char* USAGE = R"(Usage: trelvik [FILE...]
       trelvik --headless [OPTIONS] FILE...
       trelvik --headless [OPTIONS] [-n NS]... [--context C]... (QUERY... | -l SEL | --all-pods)

Without --headless, the FILEs open together in one tab of the window, merged by timestamp.
With it, no window opens: the log's lines, merged by their timestamps, go to standard output.
The stored configuration is read (for --saved and --columns) and never written. Text output is
the lines as written (like cat), except on a terminal, where control characters are shown
escaped (\x1b, \r) unless --raw is given.

Files:
  FILE...                 log files, read to their end and merged by timestamp; "-" is standard
                          input (read without a FILE when it is a pipe), a directory its log
                          files (*.log, *.txt, *.out, rotated and compressed ones too)
  -R, --rotated           each file's rotated siblings too: app.log.1, app.log.2.gz

Pods (any of these options makes the arguments pod queries instead of files):
  QUERY...                a regular expression over pod names (web, '^api-'), or TYPE/NAME:
                          deployment/web, statefulset/db, daemonset/x, replicaset/x, job/x,
                          pod/x (the pods of that workload)
  --kubeconfig PATH       the kubeconfig to read instead of $KUBECONFIG or ~/.kube/config
  --context C             a context of the kubeconfig (repeatable: the pods of every context
                          merge into one log, named <context>/<pod>); default: the current one
  -n, --namespace N       a namespace (repeatable); default: the context's, else "default"
  -A, --all-namespaces    the pods of every namespace
  --pod P                 a pod by name (repeatable)
  -l, --selector SEL      pods whose labels match, as the server selects them:
                          'app=web,tier!=db', 'env in (prod,staging)', 'canary', '!canary'
  --all-pods              every pod of the namespaces
  -c, --container RE      only the containers whose name the expression matches
  --exclude-container RE  leave out the containers it matches (repeatable)
  --since D               only lines of the last D: 90s, 30m, 2h, 1d, 1h30m
  --since-time TIME       only lines from an RFC 3339 time on (2024-05-01T10:00:00Z)
  --tail N                the last N lines of each container's log (-1: all)
  --limit-bytes N         at most N bytes of each container's log
  -p, --previous          the previous instance of each container
  -f, --follow            go on with new lines (and new pods of the pods' workloads) until
                          interrupted (Ctrl+C), in timestamp order
  --reorder-window D      how long a followed line may be held back for that order: 1s (the
                          default), 500ms, 0s for none
  --tries N               without --follow, a stream whose attach or read fails N times in a
                          row is given up, an error of the run (default 5)
  --request-timeout D     how long an attach waits for the server's answer, and a log read to
                          its end for more data (default 30s)

A log store (read to the end of the range, oldest line first; the pod options above choose
namespaces, pods, containers by name and --since; a search that --matches-only keeps and each
--hide are also run by the store, where it can run them as the viewer does):
  --store NAME            a log store connection of the settings
  --store-url URL         a log store's address (http://127.0.0.1:8123, https://logs:8443),
                          with --store-table [DATABASE.]TABLE and --store-user USER; the
                          password is read from $TRELVIK_STORE_PASSWORD
  --label KEY=VALUE       lines of pods with that label (repeatable: all must hold); for pods
                          the same as -l KEY=VALUE
  --from TIME, --to TIME  lines from TIME on, before TIME (RFC 3339)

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
  -t, --timestamps        each line starts with its timestamp (RFC 3339, 9 fraction digits)
  --prefix                each line starts with its pod and container (or its file)
  -o, --output FORMAT     text (the default), json (as --json), or raw: each line's content
                          alone, as it came
  --color WHEN            auto (the default: on a terminal, unless NO_COLOR is set), always or
                          never: pods, containers and files in stable colours, search matches
                          highlighted
  --json                  one JSON object per line: timestamp, pod, container, file, level,
                          content, the custom columns and the names of the searches that
                          matched
  --count                 one line per search: its name, a tab and the count of lines it
                          matched; without searches, the count of lines
  --raw                   text: control characters as written also on a terminal

Diagnosis:
  --log-file PATH         append the program's own log to PATH (level from TRELVIK_LOG, e.g.
                          TRELVIK_LOG=debug; default info); without it no log file is written

  -h, --help              this text
  -V, --version           the program's version
  --                      what follows are files, also when they start with "-"

Exit status: 0 on success, 1 when searches were given and none matched a line, or when a
container's log could not be read (its reason is printed), 2 on an error.
)";

using Args = std::span<const std::string_view>;

// The value of an option: after "=" in the same argument, else the next argument.
class ArgReader {
public:
    // The span does not own the arguments: they must stay alive as long as the reader is used.
    explicit ArgReader(Args args) : args_(args) {}

    bool done() const { return next_ >= args_.size(); }
    // Needs done() to be false, as the index is not checked here; value() and the main loop test
    // that first.
    std::string_view take() { return args_[next_++]; }
    Result<std::string> value(std::string_view option, std::optional<std::string_view> inline_value) {
        // An inline value counts even when it is empty: "--columns=" gives an empty text and
        // leaves the next argument alone.
        if (inline_value) return std::string(*inline_value);
        if (done()) return make_error("option " + std::string(option) + " needs a value");
        // The next argument is taken whatever it looks like, so "--tail -1" works, and "--search
        // --json" searches for the text "--json".
        return std::string(take());
    }

private:
    Args args_;
    size_t next_ = 0;
};

// Splits at the first '=', so a value may contain more of them: "Level=WARN" gives Level and WARN,
// "File=a=b" gives File and "a=b". An empty value passes, an empty column name does not.
Status add_facet(HeadlessOptions& options, const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return make_error("--facet wants COLUMN=VALUE, not '" + text + "'");
    options.facets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    return {};
}

// Creates the pod selection on first use. That it exists is what turns bare arguments into pod
// queries, so code that only wants to look must test options.pods instead of calling this.
PodSelection& pods_of(HeadlessOptions& options) {
    if (!options.pods) options.pods.emplace();
    return *options.pods;
}

// Reads a whole decimal number that is at least `least`. Text left over after the digits is an
// error, so "10k" is refused and not read as 10; a number too large for int64 fails through ec.
Result<int64_t> parse_count(std::string_view option, std::string_view text, int64_t least) {
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number < least)
        return make_error(std::string(option) + " wants a number" +
                          (least < 0 ? " (-1: all)" : "") + ", not '" + std::string(text) + "'");
    return number;
}

// The store options are gathered aside until the end of the line says whether a store is read.
StoreArgs& store_of(HeadlessOptions& options) {
    // A set options.store means only that some store option was seen, not that a store is read;
    // settle_store decides that.
    if (!options.store) options.store.emplace();
    return *options.store;
}

// Serves both ends of the range: "--from" sets the start, and whatever else is passed as the
// option sets the end. The time goes into the store options even when no store has been named yet;
// settle_store refuses it if none follows.
Status set_time(HeadlessOptions& options, const char* option, const std::string& text) {
    const std::optional<DateTime> time = parse_rfc3339(text);
    if (!time)
        return make_error(std::string(option) +
                          " wants an RFC 3339 time such as 2024-05-01T10:00:00Z, not '" + text +
                          "'");
    (std::string_view(option) == "--from" ? store_of(options).from : store_of(options).to) = *time;
    return {};
}

// A store is read when --store or --store-url names one; the pod options then choose in it.
// Otherwise the store options gathered are --label (already a pod selector) and --from/--to.
Status settle_store(HeadlessOptions& options) {
    if (!options.store) return {};
    StoreArgs& store = *options.store;
    // No store was named. Options that make sense only with one are errors here, so that they are
    // not silently ignored.
    if (store.connection.empty() && store.url.empty()) {
        if (store.from || store.to) return make_error("--from and --to need --store or --store-url");
        if (!store.table.empty() || !store.user.empty())
            return make_error("--store-table and --store-user need --store-url");
        // What can be left now is --label, whose handler also added it to the pod selector, so
        // dropping the store options loses nothing: "--label app=web" goes on as a pod run with
        // the selector "app=web".
        options.store.reset();
        return {};
    }
    if (!store.connection.empty() && !store.url.empty())
        return make_error("give either --store or --store-url, not both");
    if (!store.url.empty() && store.table.empty()) return make_error("--store-url needs --store-table");
    if (!store.connection.empty() && (!store.table.empty() || !store.user.empty()))
        return make_error("--store-table and --store-user go with --store-url; --store names a "
                          "connection that has them");
    // With a store named, parse_command_line puts bare arguments into files even when pod options
    // were given, so this one test catches both files and pod queries.
    if (!options.files.empty())
        return make_error("a log store run takes no files or pod queries; use --pod");
    if (options.follow) return make_error("--follow does not go with a log store");
    if (options.pods) {
        // The pod options below have no use in a store run, and each of them is refused rather
        // than dropped without a word.
        const PodSelection& pods = *options.pods;
        if (!pods.contexts.empty() || pods.kubeconfig || pods.tail_lines || pods.limit_bytes ||
            pods.previous || !pods.exclude_containers.empty() || pods.all_namespaces)
            return make_error("a log store run takes --namespace, --pod, --all-pods, --container, "
                              "--label and --since of the pod options only");
        // This check and the next one also stand in check_input, but that sees only options.pods,
        // which is emptied below for a store run.
        if (pods.since_time && pods.since_seconds > 0)
            return make_error("give either --since or --since-time, not both");
        if (!pods.pods.empty() && pods.all_pods)
            return make_error("give either pods or --all-pods, not both");
        // Rebuilds the selector that the --label options alone would have produced, such as
        // "app=web,tier=db". If the gathered selector differs, a --selector added to it, which a
        // store run does not take. The joining here must therefore match that in the --label
        // handler exactly.
        std::string labels;
        for (const auto& [key, value] : store.labels)
            labels += (labels.empty() ? "" : ",") + key + "=" + value;
        if (pods.label_selector != labels)
            return make_error("a log store selects pods by --label KEY=VALUE, not --selector");
        // From here the selection belongs to the store. Without options.pods the run no longer
        // counts as a pod run, and check_input has nothing to check.
        store.pods = std::move(*options.pods);
        options.pods.reset();
    }
    // Stands after the move because --since and --since-time are gathered in the pod options until
    // then. They and --from would both set the start of the range.
    if ((store.pods.since_time || store.pods.since_seconds > 0) && store.from)
        return make_error("give either --since or --from, not both");
    return {};
}

// Writes the same field as --json and --count, so of several output options the later one sets the
// format.
Status set_output(HeadlessOptions& options, const std::string& format) {
    if (format == "json") {
        options.format = OutputFormat::Json;
    } else if (format == "text") {
        options.format = OutputFormat::Text;
    } else if (format == "raw") {
        // Raw is the text format with a flag of its own; raw_content is separate from the raw
        // field that --raw sets.
        options.format = OutputFormat::Text;
        options.raw_content = true;
    } else {
        return make_error("--output wants json, raw or text, not '" + format + "'");
    }
    return {};
}

// The long form of a short option, and whether it takes a value.
struct ShortOption {
    // The letter is matched exactly, so case matters: "-n" takes a namespace, "-A" means every
    // namespace.
    char letter;
    std::string_view name;
    // Must agree with the table that holds the long name. True for a flag would build
    // "--follow=...", which the main loop refuses; false for an option with a value would read the
    // "shop" of "-nshop" as further letters.
    bool takes_value;
};
// Each name here must be known to value_options or flag_options, or be handled by the main loop
// itself as --help and --version are; otherwise the letter ends as an unknown option.
constexpr ShortOption SHORT_OPTIONS[] = {
    {'n', "--namespace", true}, {'c', "--container", true}, {'l', "--selector", true},
    {'o', "--output", true},    {'f', "--follow", false},   {'p', "--previous", false},
    {'t', "--timestamps", false}, {'A', "--all-namespaces", false}, {'V', "--version", false},
    {'h', "--help", false},   {'R', "--rotated", false},
};

using ValueHandler = std::function<Status(HeadlessOptions&, std::string)>;
using FlagHandler = std::function<void(HeadlessOptions&)>;

// Long options that take a value, each with the function that checks the value and stores it.
// Handlers run in the order of the arguments: those that append keep each value, those that assign
// keep the last. A handler sees only the options before it, so rules between options belong in
// settle_store or check_input.
const std::map<std::string_view, ValueHandler>& value_options() {
    static const std::map<std::string_view, ValueHandler> handlers = {
        {"--context", [](HeadlessOptions& o, std::string v) -> Status {
             pods_of(o).contexts.push_back(std::move(v));
             return {};
         }},
        {"--namespace", [](HeadlessOptions& o, std::string v) -> Status {
             if (v.empty()) return make_error("--namespace needs a name");
             auto& namespaces = pods_of(o).namespaces;
             // A namespace given twice is kept once, in the place where it first came.
             if (std::ranges::find(namespaces, v) == namespaces.end())
                 namespaces.push_back(std::move(v));
             return {};
         }},
        {"--kubeconfig", [](HeadlessOptions& o, std::string v) -> Status {
             if (v.empty()) return make_error("--kubeconfig needs a path");
             pods_of(o).kubeconfig = std::move(v);
             return {};
         }},
        {"--selector", [](HeadlessOptions& o, std::string v) -> Status {
             // Repeated selectors are joined with commas, which in a label selector means that all
             // must hold: "-l app=web -l tier!=db" gives "app=web,tier!=db". An empty value adds
             // no stray comma.
             auto& selector = pods_of(o).label_selector;
             selector += (selector.empty() || v.empty() ? "" : ",") + v;
             return {};
         }},
        {"--container", [](HeadlessOptions& o, std::string v) -> Status {
             pods_of(o).container = std::move(v);
             return {};
         }},
        {"--exclude-container", [](HeadlessOptions& o, std::string v) -> Status {
             pods_of(o).exclude_containers.push_back(std::move(v));
             return {};
         }},
        {"--tail", [](HeadlessOptions& o, std::string v) -> Status {
             const Result<int64_t> lines = parse_count("--tail", v, -1);
             if (!lines) return std::unexpected(lines.error());
             // -1 stands for all lines and stores no limit, yet pods_of is still called, so that
             // the option makes this a pod run like the other pod options.
             if (*lines >= 0) pods_of(o).tail_lines = *lines;
             else pods_of(o);
             return {};
         }},
        {"--limit-bytes", [](HeadlessOptions& o, std::string v) -> Status {
             // The least value is 1, so a limit of 0 bytes is an error.
             const Result<int64_t> bytes = parse_count("--limit-bytes", v, 1);
             if (!bytes) return std::unexpected(bytes.error());
             pods_of(o).limit_bytes = *bytes;
             return {};
         }},
        {"--since-time", [](HeadlessOptions& o, std::string v) -> Status {
             const std::optional<DateTime> time = parse_rfc3339(v);
             if (!time)
                 return make_error("--since-time wants an RFC 3339 time such as "
                                   "2024-05-01T10:00:00Z, not '" + v + "'");
             pods_of(o).since_time = *time;
             return {};
         }},
        {"--store", [](HeadlessOptions& o, std::string v) -> Status {
             store_of(o).connection = std::move(v);
             return {};
         }},
        {"--store-url", [](HeadlessOptions& o, std::string v) -> Status {
             store_of(o).url = std::move(v);
             return {};
         }},
        {"--store-table", [](HeadlessOptions& o, std::string v) -> Status {
             store_of(o).table = std::move(v);
             return {};
         }},
        {"--store-user", [](HeadlessOptions& o, std::string v) -> Status {
             store_of(o).user = std::move(v);
             return {};
         }},
        {"--label", [](HeadlessOptions& o, std::string v) -> Status {
             // The key ends at the first '=', and an empty key is refused. An empty value is
             // allowed: "canary=" asks for a label whose value is empty.
             const size_t eq = v.find('=');
             if (eq == std::string::npos || eq == 0)
                 return make_error("--label wants KEY=VALUE, not '" + v + "'");
             // Kept in two places, because only the end of the line tells whether a store or pods
             // are read: as a pair for the store and as selector text for pods. settle_store
             // compares the two, so both must be filled in the same order.
             store_of(o).labels.emplace_back(v.substr(0, eq), v.substr(eq + 1));
             std::string& selector = pods_of(o).label_selector;
             selector += (selector.empty() ? "" : ",") + v;
             return {};
         }},
        {"--from", [](HeadlessOptions& o, std::string v) { return set_time(o, "--from", v); }},
        {"--to", [](HeadlessOptions& o, std::string v) { return set_time(o, "--to", v); }},
        {"--output", [](HeadlessOptions& o, std::string v) { return set_output(o, v); }},
        {"--reorder-window", [](HeadlessOptions& o, std::string v) -> Status {
             // Tested before parse_duration, which knows no milliseconds: it would take the "500m"
             // of "500ms" as minutes and then fail at the lone "s".
             if (v.ends_with("ms")) {
                 const Result<int64_t> ms =
                     parse_count("--reorder-window", std::string_view(v).substr(0, v.size() - 2), 0);
                 if (!ms) return std::unexpected(ms.error());
                 o.reorder_window_ms = *ms;
                 return {};
             }
             const Result<int64_t> seconds = parse_duration(v);
             if (!seconds) return std::unexpected(seconds.error());
             // Both forms end in milliseconds: "2s" is stored as 2000, "500ms" as 500, and "0s" as
             // 0.
             o.reorder_window_ms = *seconds * 1000;
             return {};
         }},
        {"--color", [](HeadlessOptions& o, std::string v) -> Status {
             if (v == "auto") o.color = ColorMode::Auto;
             else if (v == "always") o.color = ColorMode::Always;
             else if (v == "never") o.color = ColorMode::Never;
             else return make_error("--color wants auto, always or never, not '" + v + "'");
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
        {"--tries", [](HeadlessOptions& o, std::string v) -> Status {
             int tries = 0;
             // An empty value needs no test of its own, since from_chars reports an error when it
             // finds no digits.
             const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), tries);
             if (ec != std::errc() || end != v.data() + v.size() || tries < 1)
                 return make_error("--tries wants a count of 1 or more, not '" + v + "'");
             pods_of(o).tries = tries;
             return {};
         }},
        {"--request-timeout", [](HeadlessOptions& o, std::string v) -> Status {
             const Result<int64_t> seconds = parse_duration(v);
             if (!seconds) return std::unexpected(seconds.error());
             // Both bounds are included: "1d" is 86400 seconds and passes, "0s" and "25h" (90000)
             // do not.
             if (*seconds < 1 || *seconds > 86400)
                 return make_error("--request-timeout wants 1s to 1d, not '" + v + "'");
             pods_of(o).request_timeout_seconds = *seconds;
             return {};
         }},
        {"--search", [](HeadlessOptions& o, std::string v) -> Status {
             // The kinds of search share one list, which keeps the order in which they were given
             // across the different options.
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
             // A hidden expression is a search like the others with its last field set to true,
             // and it counts as a regular expression whether or not --search is used.
             o.searches.push_back({SearchArg::Kind::Regex, std::move(v), true});
             return {};
         }},
        {"--columns", [](HeadlessOptions& o, std::string v) -> Status {
             o.column_set = std::move(v);
             return {};
         }},
        {"--facet", [](HeadlessOptions& o, std::string v) { return add_facet(o, v); }},
        {"--log-file", [](HeadlessOptions& o, std::string v) -> Status {
             if (v.empty()) return make_error("--log-file needs a path");
             o.log_file = std::move(v);
             return {};
         }},
        {"--min-level", [](HeadlessOptions& o, std::string v) -> Status {
             // The word is only checked here and then stored as it was typed, so whoever reads
             // min_level has to turn it into a level again.
             if (level_from_word(v) == Level::None)
                 return make_error("--min-level wants a level (TRACE, DEBUG, INFO, NOTICE, WARN, "
                                   "ERROR or FATAL), not '" + v + "'");
             o.min_level = std::move(v);
             return {};
         }},
    };
    return handlers;
}

// Long options that take no value. Those that call pods_of also make the run a pod run; --follow
// does not, so "--follow app.log" still names a file. The map is static, so references and
// iterators to it stay valid between calls.
const std::map<std::string_view, FlagHandler>& flag_options() {
    static const std::map<std::string_view, FlagHandler> handlers = {
        {"--all-pods", [](HeadlessOptions& o) { pods_of(o).all_pods = true; }},
        {"--all-namespaces", [](HeadlessOptions& o) { pods_of(o).all_namespaces = true; }},
        {"--rotated", [](HeadlessOptions& o) { o.rotated = true; }},
        {"--previous", [](HeadlessOptions& o) { pods_of(o).previous = true; }},
        {"--follow", [](HeadlessOptions& o) { o.follow = true; }},
        {"--ignore-case", [](HeadlessOptions& o) { o.ignore_case = true; }},
        {"--matches-only", [](HeadlessOptions& o) { o.matches_only = true; }},
        {"--json", [](HeadlessOptions& o) { o.format = OutputFormat::Json; }},
        {"--count", [](HeadlessOptions& o) { o.format = OutputFormat::Count; }},
        {"--timestamps", [](HeadlessOptions& o) { o.timestamps = true; }},
        {"--prefix", [](HeadlessOptions& o) { o.prefix = true; }},
        {"--raw", [](HeadlessOptions& o) { o.raw = true; }},
    };
    return handlers;
}

// The input of a headless run is complete and of one kind.
Status check_input(const HeadlessOptions& options) {
    // Without files or pods a run reads a pipe on standard input, which the run checks.
    if (!options.pods) return {};
    const PodSelection& pods = *options.pods;
    // Only pods named one by one count as chosen. A label selector does not, so it may narrow
    // named pods or go together with --all-pods.
    const bool chosen = !pods.pods.empty() || !pods.queries.empty();
    if (!chosen && !pods.all_pods && pods.label_selector.empty())
        return make_error("pods need a pod query, --pod, --selector or --all-pods");
    // Naming pods while asking for all of them is contradictory, so neither is preferred over the
    // other.
    if (chosen && pods.all_pods) return make_error("give either pods or --all-pods, not both");
    if (pods.all_namespaces && !pods.namespaces.empty())
        return make_error("give either --namespace or --all-namespaces, not both");
    if (pods.since_time && pods.since_seconds > 0)
        return make_error("give either --since or --since-time, not both");
    for (const std::string& query : pods.queries) {
        // A slash marks the TYPE/NAME form. A query without one is a regular expression over pod
        // names, which is not checked here.
        const size_t slash = query.find('/');
        if (slash == std::string::npos) continue;
        // "deploy/web" passes, as "deploy" is a known short form; "web/api" is refused, because
        // "web" is no kind of workload.
        if (!workload_kind(query.substr(0, slash)))
            return make_error("'" + query.substr(0, slash) +
                              "' in '" + query + "' is not a kind of workload (deployment, "
                              "statefulset, daemonset, replicaset, job, pod)");
        // Refuses "deployment/", where the slash is the last character and no name follows.
        if (slash + 1 == query.size()) return make_error("'" + query + "' names no workload");
    }
    return {};
}

// Splits a short option ("-n", "-nshop", "-n=shop", "-fp") into long ones; the value of one that
// takes a value is the rest of the argument, or the next argument. False for an unknown letter.
Result<std::vector<std::string>> expand_short(std::string_view arg, ArgReader& reader) {
    // Filled in the order of the letters, so the main loop handles the options as if they had been
    // written out.
    std::vector<std::string> expanded;
    // Starts after the dash. Flags may be bundled until an option with a value ends the run of
    // letters: "-fp" gives --follow and --previous, "-fnshop" gives --follow and
    // "--namespace=shop".
    for (size_t i = 1; i < arg.size(); ++i) {
        const auto* option = std::ranges::find(SHORT_OPTIONS, arg[i], &ShortOption::letter);
        if (option == std::end(SHORT_OPTIONS))
            return make_error("unknown option -" + std::string(1, arg[i]) +
                              (i == 1 ? "" : " in " + std::string(arg)));
        if (!option->takes_value) {
            expanded.emplace_back(option->name);
            continue;
        }
        std::string_view rest = arg.substr(i + 1);
        // One '=' after the letter is a separator and not part of the value, so "-n=shop" and
        // "-nshop" mean the same.
        if (rest.starts_with("=")) rest.remove_prefix(1);
        // The next argument is taken only when the letter was the last character. In "-n=" the
        // rest is empty as well, but the '=' makes i + 1 smaller than the size, so the value is
        // the empty text and the next argument stays where it is.
        Result<std::string> value =
            rest.empty() && i + 1 == arg.size()
                ? reader.value(std::string{'-', arg[i]}, std::nullopt)
                : Result<std::string>(std::string(rest));
        if (!value) return std::unexpected(value.error());
        // Joined so that the main loop finds an inline value. It splits at the first '=', so
        // "-lapp=web" becomes "--selector=app=web" and comes back as the value "app=web".
        expanded.push_back(std::string(option->name) + "=" + *value);
        // The value used up the rest of the argument, so no letters are left to read.
        break;
    }
    return expanded;
}

}  // namespace

std::string usage_text() { return USAGE; }

// Maps singular, plural and short forms, in upper or lower case, to the kind's proper name: "STS"
// and "statefulsets" both give "StatefulSet". An unknown word gives nullopt, by which check_input
// refuses a query.
std::optional<std::string> workload_kind(std::string_view type) {
    static const std::map<std::string_view, std::string_view> kinds = {
        {"deployment", "Deployment"}, {"deployments", "Deployment"}, {"deploy", "Deployment"},
        {"statefulset", "StatefulSet"}, {"statefulsets", "StatefulSet"}, {"sts", "StatefulSet"},
        {"daemonset", "DaemonSet"},   {"daemonsets", "DaemonSet"},     {"ds", "DaemonSet"},
        {"replicaset", "ReplicaSet"}, {"replicasets", "ReplicaSet"},   {"rs", "ReplicaSet"},
        {"job", "Job"},               {"jobs", "Job"},                 {"pod", "Pod"},
        {"pods", "Pod"},              {"po", "Pod"},
    };
    // Works on a lower-case copy. The cast in the loop matters: std::tolower is undefined for a
    // negative char, which a byte outside ASCII can be.
    std::string lower(type);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // "deployment.apps/web", as kubectl also accepts it.
    if (const size_t dot = lower.find('.'); dot != std::string::npos) lower.resize(dot);
    // The lookup needs the whole word, so "deployment.apps" has to be cut to "deployment" first.
    const auto kind = kinds.find(lower);
    if (kind == kinds.end()) return std::nullopt;
    return std::string(kind->second);
}

// Adds up number and unit pairs and returns seconds: "1h30m" is 3600 + 1800 = 5400. Units may come
// in any order and may repeat. A number needs its unit, so "90" alone is an error.
Result<int64_t> parse_duration(std::string_view text) {
    const auto bad = [&] {
        return make_error("'" + std::string(text) + "' is not a duration such as 90s, 30m, 2h, 1d");
    };
    // Without this, an empty text would skip the loop and count as 0 seconds.
    if (text.empty()) return bad();
    int64_t total = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        int64_t number = 0;
        const auto [unit_at, ec] = std::from_chars(at, end, number);
        // The test for the end must come before the unit is read, as there is no character at
        // `end`. from_chars accepts a minus sign, hence the separate test for a negative number.
        if (ec != std::errc() || unit_at == end || number < 0) return bad();
        int64_t unit = 0;
        switch (*unit_at) {
            case 's': unit = 1; break;
            case 'm': unit = 60; break;
            case 'h': unit = 3600; break;
            case 'd': unit = 86400; break;
            default: return bad();
        }
        // Compared by division before multiplying, so neither the product nor the sum can exceed
        // int64; a duration that would do so is refused like any other bad text.
        if (number > (std::numeric_limits<int64_t>::max() - total) / unit) return bad();
        total += number * unit;
        // Moves past the single unit letter to the next pair.
        at = unit_at + 1;
    }
    return total;
}

// Stops at the first error in the order of the arguments. The options are gathered completely
// before the kind of run is settled, so --headless may stand anywhere on the line.
Result<CommandLine> parse_command_line(Args args) {
    ArgReader reader(args);
    HeadlessOptions options;
    bool headless = false;
    // Set for table options only, so --headless, --complete, --help and --version do not count.
    bool options_given = false;  // an option that only a headless run takes
    // Bare arguments wait here, because a pod or store option that comes later may still change
    // what they are.
    std::vector<std::string> files;
    bool only_files = false;
    std::vector<std::string> pending;  // long options a short one stood for
    std::optional<CompleteNames::What> complete;
    while (!pending.empty() || !reader.done()) {
        // Holds the text of an expanded option for this round; arg may be a view of it, so it must
        // live until the end of the loop body.
        std::string owned;
        if (!pending.empty()) {
            owned = std::move(pending.front());
            pending.erase(pending.begin());
        }
        // Expanded options begin with "--" and are never empty, so an empty `owned` means that
        // nothing was pending. An empty argument typed by the user is read by take() and ends
        // among the files.
        const std::string_view arg = owned.empty() ? reader.take() : std::string_view(owned);
        // A single "-" must be caught here, as it names standard input; expand_short would turn it
        // into no option at all.
        if (only_files || arg == "-" || !arg.starts_with("-")) {
            files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            Result<std::vector<std::string>> expanded = expand_short(arg, reader);
            if (!expanded) return std::unexpected(expanded.error());
            // The expanded options are worked off before the next argument is read, so "-fp --raw"
            // is handled as --follow, --previous, --raw.
            pending.insert(pending.begin(), expanded->begin(), expanded->end());
            continue;
        }
        // Help and version end the parse as soon as they are reached: later arguments are not
        // looked at, but an error in an earlier one is reported instead. "-h" and "-V" come here
        // in their long form.
        if (arg == "--help") return ShowHelp{};
        if (arg == "--version") return ShowVersion{};
        if (arg == "--headless") {
            headless = true;
            continue;
        }
        if (arg == "--complete" || arg.starts_with("--complete=")) {
            // "--complete" has 10 characters, so a longer argument holds an '=' at index 10 and
            // its value from index 11 on. "--complete=" gives an empty value, which is then
            // refused as none of the three words.
            Result<std::string> what = reader.value(
                "--complete", arg.size() > 10 ? std::optional(arg.substr(11)) : std::nullopt);
            if (!what) return std::unexpected(what.error());
            if (*what == "contexts") complete = CompleteNames::What::Contexts;
            else if (*what == "namespaces") complete = CompleteNames::What::Namespaces;
            else if (*what == "pods") complete = CompleteNames::What::Pods;
            else return make_error("--complete wants contexts, namespaces or pods, not '" + *what + "'");
            continue;
        }
        // Without an '=' this is npos, and substr then returns the whole argument as the name.
        const size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        const std::optional<std::string_view> inline_value =
            eq == std::string_view::npos ? std::nullopt : std::optional(arg.substr(eq + 1));
        // Set before the lookup, as an unknown option returns its own error further down anyway.
        options_given = true;
        // Both calls return the same static map, which is what makes it valid to compare the
        // iterator with end().
        if (const auto flag = flag_options().find(name); flag != flag_options().end()) {
            if (inline_value) return make_error("option " + std::string(name) + " takes no value");
            flag->second(options);
            continue;
        }
        const auto handler = value_options().find(name);
        if (handler == value_options().end())
            return make_error("unknown option " + std::string(arg));
        // Reads the next argument when there is no inline value, so the loop will not see that
        // argument again.
        Result<std::string> value = reader.value(name, inline_value);
        if (!value) return std::unexpected(value.error());
        if (const Status handled = handler->second(options, std::move(*value)); !handled)
            return std::unexpected(handled.error());
    }
    // Completion takes what the words typed so far say, and ignores the rest.
    if (complete) return CompleteNames{*complete, options.pods.value_or(PodSelection{})};
    // A window run takes files and nothing else. "trelvik --raw app.log" is therefore an error
    // instead of opening a window that ignores the option.
    if (!headless) {
        if (options_given) return make_error("these options need --headless");
        return WindowRun{std::move(files)};
    }
    // With any option of pods the arguments are pod queries; without, files.
    const bool store_named =
        options.store && (!options.store->connection.empty() || !options.store->url.empty());
    // Sorted only now that all options are known: "web -n shop" makes "web" a pod query although
    // -n came after it. With a store named the arguments go to files, where settle_store refuses
    // them.
    for (std::string& file : files) {
        if (options.pods && !store_named)
            options.pods->queries.push_back(std::move(file));
        else
            options.files.emplace_back(std::move(file));
    }
    // Must run before check_input: it moves the pod options into the store, and check_input would
    // otherwise demand a pod query from a store run that gives only a namespace.
    if (const Status store = settle_store(options); !store) return std::unexpected(store.error());
    if (const Status input = check_input(options); !input) return std::unexpected(input.error());
    return options;
}

}  // namespace trelvik
