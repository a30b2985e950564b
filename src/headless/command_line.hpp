#pragma once
// The program's command line: the window with files to open, or a headless run that prints a
// log's merged, searched and filtered lines (or counts) to standard output. Parsing only; it
// reads no file and no configuration.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"

namespace trelvik {

// One search of a headless run, in the order given.
struct SearchArg {
    enum class Kind { Regex, Plain, Saved };
    Kind kind = Kind::Regex;
    std::string text;  // the expression, the plain text or the saved search's name
    bool hide = false;  // the lines it matches are left out (a saved search may say so too)
};

// The pods of a headless run, through the kubeconfig. Contexts and namespaces left out are
// the kubeconfig's: its current context, and the context's namespace (else "default").
struct PodSelection {
    std::optional<std::filesystem::path> kubeconfig;  // instead of KUBECONFIG
    std::vector<std::string> contexts;  // their pods merge into one log
    std::vector<std::string> namespaces;  // in the order given, each once
    bool all_namespaces = false;
    std::vector<std::string> pods;  // by name
    // Pod queries: a regular expression over pod names ("web", "^api-"), or TYPE/NAME for the
    // pods of a workload ("deployment/web", "statefulset/db", "job/x", "pod/x").
    std::vector<std::string> queries;
    std::string label_selector;  // sent to the server
    bool all_pods = false;
    std::optional<std::string> container;  // a regular expression over container names
    std::vector<std::string> exclude_containers;  // regular expressions
    int64_t since_seconds = 0;  // 0: the whole log the server keeps
    std::optional<DateTime> since_time;
    std::optional<int64_t> tail_lines;  // none: every line
    std::optional<int64_t> limit_bytes;
    bool previous = false;
    // Without --follow: failed attaches or reads of a stream in a row before it is given up;
    // none: the default.
    std::optional<int> tries;
    // How long an attach waits for the server's answer (and a stream read to its end for more
    // data); none: the default.
    std::optional<int64_t> request_timeout_seconds;
};

// A log store to read instead of files or pods: a stored connection by name, or an address and
// a table (the password then comes from TRELVIK_STORE_PASSWORD). Namespaces, pods, containers
// (by name), --since and --since-time come from the pod options, which then stand for the store.
struct StoreArgs {
    std::string connection;  // --store NAME
    std::string url;         // --store-url
    std::string table;       // --store-table [DATABASE.]TABLE
    std::string user;        // --store-user
    std::vector<std::pair<std::string, std::string>> labels;  // --label KEY=VALUE, all must hold
    std::optional<DateTime> from;  // --from, inclusive
    std::optional<DateTime> to;    // --to, exclusive
    PodSelection pods;             // what the pod options chose
};

enum class OutputFormat { Text, Json, Count };

// Colour of text output: on a terminal unless NO_COLOR is set (auto), always, or never.
enum class ColorMode { Auto, Always, Never };

struct HeadlessOptions {
    // "-" is standard input, a directory its log files; none, with a pipe on standard input:
    // standard input.
    std::vector<std::filesystem::path> files;
    bool rotated = false;  // each file's rotated siblings too (app.log.1, app.log.2.gz)
    std::optional<PodSelection> pods;  // instead of files
    std::optional<StoreArgs> store;    // instead of files and pods
    bool follow = false;
    std::vector<SearchArg> searches;
    bool ignore_case = false;  // for the regex and plain searches
    bool matches_only = false;
    std::optional<std::string> column_set;                   // a stored custom column set
    std::vector<std::pair<std::string, std::string>> facets;  // column, value
    std::string min_level;  // --min-level: a level name ("WARN"), checked; empty: none
    OutputFormat format = OutputFormat::Text;
    bool timestamps = false;  // text: each line starts with its timestamp
    bool prefix = false;      // text: each line starts with its pod and container (or file)
    // text: the lines as written even on a terminal (else control characters are escaped there)
    bool raw = false;
    std::optional<std::filesystem::path> log_file;  // the program's own log; none: not written
    // -o raw: each line's content alone, as it came (no prefix, escape or colour).
    bool raw_content = false;
    ColorMode color = ColorMode::Auto;
    // Following pods: how long a line may be held back so that lines arriving out of order
    // (a stream re-attached during its history) go out in timestamp order; 0: none.
    int64_t reorder_window_ms = 1000;
};

struct WindowRun {
    std::vector<std::string> files;  // open together, merged in one tab
};
struct ShowHelp {};
struct ShowVersion {};
// --complete WHAT: the names shell completion offers, one a line.
struct CompleteNames {
    enum class What { Contexts, Namespaces, Pods };
    What what = What::Contexts;
    PodSelection pods;  // --kubeconfig, --context and --namespace, where given
};
using CommandLine = std::variant<WindowRun, HeadlessOptions, ShowHelp, ShowVersion, CompleteNames>;

// The usage text printed by --help (and after a usage error).
std::string usage_text();

// Reads the arguments after the program's name. An unknown option, a missing or malformed value,
// or a headless run without input is an error whose message names the argument.
Result<CommandLine> parse_command_line(std::span<const std::string_view> args);

// "90s", "30m", "2h", "1d", "1h30m": a duration in seconds; an error for anything else.
Result<int64_t> parse_duration(std::string_view text);

// The workload kind a pod query's TYPE names ("deployment", "deploy", "sts", ... as kubectl
// spells them): "Deployment", "StatefulSet", "DaemonSet", "ReplicaSet", "Job", "Pod"; none for
// anything else.
std::optional<std::string> workload_kind(std::string_view type);

}  // namespace trelvik
