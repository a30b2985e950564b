// The command line: the window's files, headless runs, their errors and durations.
#include "headless/command_line.hpp"

#include <gtest/gtest.h>

namespace trelvik {
namespace {

Result<CommandLine> parse(std::initializer_list<std::string_view> args) {
    return parse_command_line(std::vector<std::string_view>(args));
}

TEST(CommandLine, WindowFilesHelpAndVersion) {
    const auto window = parse({"a.log", "-", "b.log"});
    ASSERT_TRUE(window);
    EXPECT_EQ(std::get<WindowRun>(*window).files, (std::vector<std::string>{"a.log", "-", "b.log"}));
    EXPECT_TRUE(std::get<WindowRun>(*parse({})).files.empty());
    // "--help" is never a file to open, also after other arguments.
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(*parse({"a.log", "--help"})));
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(*parse({"--version"})));
    // After "--" it is.
    EXPECT_EQ(std::get<WindowRun>(*parse({"--", "--help"})).files,
              (std::vector<std::string>{"--help"}));
}

TEST(CommandLine, HeadlessOptionsInEitherForm) {
    const auto run = parse({"--headless", "--search", "a+", "--plain=b", "--saved", "Errors",
                            "--ignore-case", "--columns=Access", "--facet", "level=ERROR",
                            "--facet=status=5=0", "--json", "--matches-only", "x.log", "--",
                            "-y.log"});
    ASSERT_TRUE(run) << run.error().to_string();
    const auto& options = std::get<HeadlessOptions>(*run);
    ASSERT_EQ(options.searches.size(), 3u);
    EXPECT_EQ(options.searches[0].kind, SearchArg::Kind::Regex);
    EXPECT_EQ(options.searches[1].text, "b");
    EXPECT_EQ(options.searches[2].kind, SearchArg::Kind::Saved);
    EXPECT_TRUE(options.ignore_case);
    EXPECT_EQ(options.column_set, "Access");
    EXPECT_EQ(options.facets, (std::vector<std::pair<std::string, std::string>>{
                                  {"level", "ERROR"}, {"status", "5=0"}}));
    EXPECT_EQ(options.format, OutputFormat::Json);
    EXPECT_TRUE(options.matches_only);
    EXPECT_EQ(options.files, (std::vector<std::filesystem::path>{"x.log", "-y.log"}));
    EXPECT_FALSE(options.pods);

    const auto pods = parse({"--headless", "--context", "prod", "--namespace", "shop", "--pod",
                             "web-1", "--pod", "web-2", "--since", "1h30m", "--previous",
                             "--follow", "--count", "--context=staging"});
    ASSERT_TRUE(pods) << pods.error().to_string();
    const auto& selection = *std::get<HeadlessOptions>(*pods).pods;
    EXPECT_EQ(selection.contexts, (std::vector<std::string>{"prod", "staging"}));
    EXPECT_EQ(selection.pods, (std::vector<std::string>{"web-1", "web-2"}));
    EXPECT_EQ(selection.since_seconds, 5400);
    EXPECT_TRUE(selection.previous);
    EXPECT_TRUE(std::get<HeadlessOptions>(*pods).follow);
}

TEST(CommandLine, ErrorsNameTheirArgument) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--headless", "--bogus=1", "a"}, "unknown option --bogus=1"},
        {{"--search", "x", "a.log"}, "these options need --headless"},
        {{"--headless", "a.log", "--search"}, "option --search needs a value"},
        {{"--headless", "--json=yes", "a"}, "option --json takes no value"},
        {{"--headless", "--facet", "level", "a"}, "--facet wants COLUMN=VALUE, not 'level'"},
        {{"--headless"}, "--headless needs files or --context"},
        {{"--headless", "--namespace", "n", "--all-pods"}, "pods need --context"},
        {{"--headless", "--context", "c", "--all-pods"}, "pods need --namespace"},
        {{"--headless", "--context", "c", "--namespace", "n"}, "pods need --pod or --all-pods"},
        {{"--headless", "--context", "c", "--namespace", "n", "--pod", "p", "--all-pods"},
         "give either --pod or --all-pods, not both"},
        {{"--headless", "--context", "c", "--namespace", "n", "--all-pods", "a.log"},
         "give either files or pods, not both"},
        {{"--headless", "--since", "5x", "a"}, "'5x' is not a duration such as 90s, 30m, 2h, 1d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto parsed = parse_command_line(c.args);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().to_string(), c.error);
    }
}

TEST(CommandLine, Durations) {
    const std::vector<std::pair<std::string_view, int64_t>> good = {
        {"90s", 90}, {"30m", 1800}, {"2h", 7200}, {"1d", 86400}, {"1h30m", 5400}, {"0s", 0}};
    for (const auto& [text, seconds] : good) EXPECT_EQ(parse_duration(text), seconds) << text;
    for (const std::string_view text : {"", "5", "m", "5x", "-5m", "5m3", "99999999999999999d"})
        EXPECT_FALSE(parse_duration(text)) << text;
}

}  // namespace
}  // namespace trelvik
