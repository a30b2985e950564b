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

namespace trelvik {

// One search of a headless run, in the order given.
struct SearchArg {
    enum class Kind { Regex, Plain, Saved };
    Kind kind = Kind::Regex;
    std::string text;  // the expression, the plain text or the saved search's name
    bool hide = false;  // the lines it matches are left out (a saved search may say so too)
};

// The pods of a headless run, through the kubeconfig.
struct PodSelection {
    std::vector<std::string> contexts;  // one or more: their pods merge into one log
    std::string pod_namespace;
    std::vector<std::string> pods;  // by name; empty with `all_pods`
    bool all_pods = false;
    int64_t since_seconds = 0;  // 0: the whole log the server keeps
    bool previous = false;
};

enum class OutputFormat { Text, Json, Count };

struct HeadlessOptions {
    std::vector<std::filesystem::path> files;
    std::optional<PodSelection> pods;  // instead of files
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
};

struct WindowRun {
    std::vector<std::string> files;  // each opens in a tab
};
struct ShowHelp {};
struct ShowVersion {};
using CommandLine = std::variant<WindowRun, HeadlessOptions, ShowHelp, ShowVersion>;

// The usage text printed by --help (and after a usage error).
std::string usage_text();

// Reads the arguments after the program's name. An unknown option, a missing or malformed value,
// or a headless run without input is an error whose message names the argument.
Result<CommandLine> parse_command_line(std::span<const std::string_view> args);

// "90s", "30m", "2h", "1d", "1h30m": a duration in seconds; an error for anything else.
Result<int64_t> parse_duration(std::string_view text);

}  // namespace trelvik
