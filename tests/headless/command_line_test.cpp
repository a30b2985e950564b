// The command line: the window's files, headless runs, their errors and durations.
#include "headless/command_line.hpp"

#include <gtest/gtest.h>

namespace trelvik {
namespace {

// The braced list of views is copied into the vector that parse_command_line takes. The views
// point into string literals, so they stay valid after the call. The list holds the arguments
// without a program name, which is why parse({}) stands for a start with nothing typed.
Result<CommandLine> parse(std::initializer_list<std::string_view> args) {
    return parse_command_line(std::vector<std::string_view>(args));
}

TEST(CommandLine, WindowFilesHelpAndVersion) {
    // Without --headless the plain arguments become the window's files in the order given. A lone
    // "-" is kept as an entry of that list rather than read as an option.
    const auto window = parse({"a.log", "-", "b.log"});
    ASSERT_TRUE(window);
    // The result holds one of several run types. std::get throws std::bad_variant_access when the
    // parser chose another one, and that fails the test, so the expected type is checked along
    // with its contents.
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
    // Values come both as the next argument and joined with "=", and options are mixed in one
    // call. The "--" near the end matters: without it "-y.log" would be read as an option instead
    // of a file.
    const auto run = parse({"--headless", "--search", "a+", "--plain=b", "--saved", "Errors",
                            "--ignore-case", "--columns=Access", "--facet", "level=ERROR",
                            "--facet=status=5=0", "--json", "--matches-only", "x.log", "--",
                            "-y.log"});
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a successful result. The assertion also ends the test before the result is dereferenced
    // below.
    ASSERT_TRUE(run) << run.error().to_string();
    const auto& options = std::get<HeadlessOptions>(*run);
    // The size is asserted, not just expected, because the next lines index the list. --search,
    // --plain and --saved all add to this one list in command-line order, and the kind tells them
    // apart.
    ASSERT_EQ(options.searches.size(), 3u);
    EXPECT_EQ(options.searches[0].kind, SearchArg::Kind::Regex);
    EXPECT_EQ(options.searches[1].text, "b");
    EXPECT_EQ(options.searches[2].kind, SearchArg::Kind::Saved);
    EXPECT_TRUE(options.ignore_case);
    EXPECT_EQ(options.column_set, "Access");
    // For "--facet=status=5=0" the first "=" ends the option name, the next ends the column
    // "status", and the rest, "5=0", is the value. A value may therefore contain "=", but a column
    // name given this way cannot.
    EXPECT_EQ(options.facets, (std::vector<std::pair<std::string, std::string>>{
                                  {"level", "ERROR"}, {"status", "5=0"}}));
    EXPECT_EQ(options.format, OutputFormat::Json);
    EXPECT_TRUE(options.matches_only);
    EXPECT_EQ(options.files, (std::vector<std::filesystem::path>{"x.log", "-y.log"}));
    // No option that selects pods was given, so the selection stays unset and "x.log" and "-y.log"
    // count as files.
    EXPECT_FALSE(options.pods);

    // --context appears twice, once in each form and with other options between, to show that
    // repeats add to the list instead of replacing the earlier value.
    const auto pods = parse({"--headless", "--context", "prod", "--namespace", "shop", "--pod",
                             "web-1", "--pod", "web-2", "--since", "1h30m", "--previous",
                             "--follow", "--count", "--context=staging"});
    ASSERT_TRUE(pods) << pods.error().to_string();
    const auto& selection = *std::get<HeadlessOptions>(*pods).pods;
    EXPECT_EQ(selection.contexts, (std::vector<std::string>{"prod", "staging"}));
    EXPECT_EQ(selection.pods, (std::vector<std::string>{"web-1", "web-2"}));
    // 1h30m is 3600 + 1800 = 5400 seconds.
    EXPECT_EQ(selection.since_seconds, 5400);
    EXPECT_TRUE(selection.previous);
    EXPECT_TRUE(std::get<HeadlessOptions>(*pods).follow);
}

// The short flags as kubectl and stern spell them, alone, bundled or with their values joined;
// arguments after them are pod queries; a repeated namespace is kept once.
TEST(CommandLine, ShortFlagsAndPodQueries) {
    // Three spellings of -n are tried: a separate value, a joined one, and one joined with "=",
    // where the sign must not become part of the name. "-fpt" is a bundle of three flags without
    // values, while "-ojson" is one flag with its value attached.
    const auto run = parse({"--headless", "-n", "shop", "-nweb", "-n=shop", "-fpt", "-c", "^app",
                            "-l", "app=web", "--selector=tier in (front)", "-ojson",
                            "--exclude-container", "istio", "--exclude-container=linkerd",
                            "--tail", "20", "--limit-bytes=4096", "--kubeconfig", "/k/config",
                            "web", "deployment/api", "--since-time", "2024-05-01T10:00:00.5Z"});
    ASSERT_TRUE(run) << run.error().to_string();
    const auto& options = std::get<HeadlessOptions>(*run);
    ASSERT_TRUE(options.pods);
    const PodSelection& pods = *options.pods;
    // The values arrive as shop, web, shop. The second "shop" is dropped and the order of first
    // appearance is kept.
    EXPECT_EQ(pods.namespaces, (std::vector<std::string>{"shop", "web"}));
    EXPECT_TRUE(options.follow);
    EXPECT_TRUE(pods.previous);
    EXPECT_TRUE(options.timestamps);
    EXPECT_EQ(pods.container, "^app");
    // Both selectors are joined with a comma into one string. In Kubernetes a comma between
    // requirements means that all must hold, so a further selector narrows the choice of pods.
    EXPECT_EQ(pods.label_selector, "app=web,tier in (front)");
    EXPECT_EQ(options.format, OutputFormat::Json);
    EXPECT_EQ(pods.exclude_containers, (std::vector<std::string>{"istio", "linkerd"}));
    EXPECT_EQ(pods.tail_lines, 20);
    EXPECT_EQ(pods.limit_bytes, 4096);
    EXPECT_EQ(pods.kubeconfig, std::filesystem::path("/k/config"));
    // These plain arguments would be files in a run without pod options. Here they become queries,
    // and files must stay empty.
    EXPECT_EQ(pods.queries, (std::vector<std::string>{"web", "deployment/api"}));
    // The fraction of a second has to survive, so the expected value is parsed from the same text.
    EXPECT_EQ(pods.since_time, parse_rfc3339("2024-05-01T10:00:00.5Z"));
    EXPECT_TRUE(pods.contexts.empty());  // the kubeconfig's current context
    EXPECT_TRUE(options.files.empty());

    // -A alone with a selector; --tail -1 is every line; -o raw is text as it came.
    const auto all = parse({"--headless", "-A", "-l", "app", "--tail=-1", "-o", "raw"});
    ASSERT_TRUE(all) << all.error().to_string();
    const auto& everywhere = std::get<HeadlessOptions>(*all);
    EXPECT_TRUE(everywhere.pods->all_namespaces);
    // "Every line" is stored as an unset limit, not as -1, so users of the selection must test for
    // a value before they read a number.
    EXPECT_FALSE(everywhere.pods->tail_lines);
    // Raw is not a format of its own: it is Text together with the raw_content flag, and both have
    // to be looked at to tell it from plain text output.
    EXPECT_EQ(everywhere.format, OutputFormat::Text);
    EXPECT_TRUE(everywhere.raw_content);

    // Without an option of pods the arguments stay files; -V and -h as the long forms.
    EXPECT_EQ(std::get<HeadlessOptions>(*parse({"--headless", "-t", "web"})).files,
              (std::vector<std::filesystem::path>{"web"}));
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(*parse({"-V"})));
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(*parse({"--headless", "-h"})));
    // No input: the run reads a pipe on standard input; -R takes rotated siblings.
    const auto piped = parse({"--headless", "-R", "--search", "x"});
    ASSERT_TRUE(piped) << piped.error().to_string();
    EXPECT_TRUE(std::get<HeadlessOptions>(*piped).files.empty());
    EXPECT_TRUE(std::get<HeadlessOptions>(*piped).rotated);
}

// --complete takes the place to look from the words typed so far.
TEST(CommandLine, CompletionRequests) {
    // --complete takes "pods" as its value and works without --headless. A context and a namespace
    // with no pod query are accepted here, although a headless run with just these is an error,
    // because the words typed so far may be incomplete.
    const auto pods = parse({"--complete", "pods", "--context", "prod", "-n", "shop"});
    ASSERT_TRUE(pods) << pods.error().to_string();
    const auto& request = std::get<CompleteNames>(*pods);
    EXPECT_EQ(request.what, CompleteNames::What::Pods);
    EXPECT_EQ(request.pods.contexts, (std::vector<std::string>{"prod"}));
    EXPECT_EQ(request.pods.namespaces, (std::vector<std::string>{"shop"}));
    EXPECT_EQ(std::get<CompleteNames>(*parse({"--complete=contexts"})).what,
              CompleteNames::What::Contexts);
    EXPECT_EQ(parse({"--complete", "files"}).error().to_string(),
              "--complete wants contexts, namespaces or pods, not 'files'");
}

TEST(CommandLine, WorkloadKinds) {
    // The type may be a short name, a plural, or carry an API group after a dot, as in
    // "Deployment.apps", and still gives the same kind. A type that is not supported, such as
    // "cronjob", gives no value, as does an empty one.
    const std::vector<std::pair<std::string_view, std::optional<std::string>>> kinds = {
        {"deployment", "Deployment"}, {"deploy", "Deployment"}, {"Deployment.apps", "Deployment"},
        {"sts", "StatefulSet"},       {"ds", "DaemonSet"},      {"rs", "ReplicaSet"},
        {"jobs", "Job"},              {"po", "Pod"},            {"cronjob", std::nullopt},
        {"", std::nullopt}};
    for (const auto& [type, kind] : kinds) EXPECT_EQ(workload_kind(type), kind) << type;
}

TEST(CommandLine, ErrorsNameTheirArgument) {
    // The whole message is compared, so a change of wording in the parser needs the same change in
    // these tables.
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    // Messages quote different parts of the input. An unknown long option is shown with its value,
    // "--bogus=1", but a known one that takes no value by name alone, "--json". In the bundle
    // "-fx" the flag f is accepted, so the error names x and the bundle it stands in.
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--headless", "--bogus=1", "a"}, "unknown option --bogus=1"},
        {{"--search", "x", "a.log"}, "these options need --headless"},
        {{"--headless", "a.log", "--search"}, "option --search needs a value"},
        {{"--headless", "--json=yes", "a"}, "option --json takes no value"},
        {{"--headless", "--facet", "level", "a"}, "--facet wants COLUMN=VALUE, not 'level'"},
        {{"--headless", "--context", "c", "--namespace", "n"},
         "pods need a pod query, --pod, --selector or --all-pods"},
        {{"--headless", "--context", "c", "--namespace", "n", "--pod", "p", "--all-pods"},
         "give either pods or --all-pods, not both"},
        {{"--headless", "-n", "a", "-A", "web"},
         "give either --namespace or --all-namespaces, not both"},
        {{"--headless", "-n", "a", "--since", "1h", "--since-time", "2024-05-01T10:00:00Z", "w"},
         "give either --since or --since-time, not both"},
        {{"--headless", "-n", "a", "--since-time", "yesterday", "w"},
         "--since-time wants an RFC 3339 time such as 2024-05-01T10:00:00Z, not 'yesterday'"},
        {{"--headless", "-n", "a", "--tail", "-2", "w"},
         "--tail wants a number (-1: all), not '-2'"},
        {{"--headless", "-n", "a", "--tail=ten", "w"}, "--tail wants a number (-1: all), not 'ten'"},
        {{"--headless", "-n", "a", "--limit-bytes", "0", "w"},
         "--limit-bytes wants a number, not '0'"},
        {{"--headless", "-n", "a", "cronjob/x"},
         "'cronjob' in 'cronjob/x' is not a kind of workload (deployment, statefulset, "
         "daemonset, replicaset, job, pod)"},
        {{"--headless", "-n", "a", "deployment/"}, "'deployment/' names no workload"},
        {{"--headless", "-o", "yaml", "a.log"}, "--output wants json, raw or text, not 'yaml'"},
        {{"--headless", "--color", "yes", "a.log"},
         "--color wants auto, always or never, not 'yes'"},
        {{"--headless", "-x", "a.log"}, "unknown option -x"},
        {{"--headless", "-fx", "a.log"}, "unknown option -x in -fx"},
        {{"--headless", "a.log", "-n"}, "option -n needs a value"},
        // With pods, the arguments are pod queries.
        {{"--headless", "--context", "c", "--namespace", "n", "--all-pods", "a.log"},
         "give either pods or --all-pods, not both"},
        {{"--headless", "--since", "5x", "a"}, "'5x' is not a duration such as 90s, 30m, 2h, 1d"},
    };
    for (const Case& c : cases) {
        // The trace adds the expected message to any failure in this pass, which tells which row
        // of the table failed.
        SCOPED_TRACE(c.error);
        const auto parsed = parse_command_line(c.args);
        // An accepted command line has no error to read, so this must stop before the next line.
        // It leaves the whole test, and later rows are then not run.
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().to_string(), c.error);
    }
}

TEST(CommandLine, Durations) {
    // Parts with different units add up, and "0s" is valid, so a result of zero seconds must not
    // be mistaken for a failure.
    const std::vector<std::pair<std::string_view, int64_t>> good = {
        {"90s", 90}, {"30m", 1800}, {"2h", 7200}, {"1d", 86400}, {"1h30m", 5400}, {"0s", 0}};
    for (const auto& [text, seconds] : good) EXPECT_EQ(parse_duration(text), seconds) << text;
    // A number without a unit fails even after a valid part, as in "5m3". The last text has digits
    // that fit in 64 bits, but times 86400 they give about 8.6e21, past the int64_t limit of about
    // 9.2e18, so the overflow must be refused and not wrap.
    for (const std::string_view text : {"", "5", "m", "5x", "-5m", "5m3", "99999999999999999d"})
        EXPECT_FALSE(parse_duration(text)) << text;
}

// A log store run takes the pod options that choose lines in it; the others are errors.
TEST(CommandLine, LogStoreRuns) {
    // The label "tier=front=end" is split at its first "=", as facets are, giving the key "tier"
    // and the value "front=end".
    const auto parsed = parse({"--headless", "--store-url", "http://127.0.0.1:8123", "--store-table",
                               "logs.app", "--store-user", "viewer", "-n", "shop", "--pod", "web-1",
                               "--label", "app=web", "--label", "tier=front=end", "--from",
                               "2027-01-04T10:00:00Z", "--to", "2027-01-04T11:00:00Z"});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    const auto& options = std::get<HeadlessOptions>(*parsed);
    ASSERT_TRUE(options.store);
    // The namespace and pod go into the selection inside the store options, and the separate pods
    // selection stays unset. A run has one source of lines, so these two are not both filled.
    EXPECT_FALSE(options.pods);
    EXPECT_EQ(options.store->url, "http://127.0.0.1:8123");
    EXPECT_EQ(options.store->table, "logs.app");
    EXPECT_EQ(options.store->user, "viewer");
    EXPECT_EQ(options.store->pods.namespaces, std::vector<std::string>{"shop"});
    EXPECT_EQ(options.store->pods.pods, std::vector<std::string>{"web-1"});
    EXPECT_EQ(options.store->labels,
              (std::vector<std::pair<std::string, std::string>>{{"app", "web"},
                                                                {"tier", "front=end"}}));
    // The parsed time is turned back into text, which checks the instant without relying on how it
    // is stored.
    EXPECT_EQ(to_rfc3339(*options.store->from, 0), "2027-01-04T10:00:00Z");
    // Without a store, --label selects pods as -l does.
    const auto pods = parse({"--headless", "-n", "shop", "--label", "app=web"});
    ASSERT_TRUE(pods) << pods.error().to_string();
    EXPECT_FALSE(std::get<HeadlessOptions>(*pods).store);
    // The same --label option ends up in two places: as key and value pairs in a store run, and as
    // selector text here.
    EXPECT_EQ(std::get<HeadlessOptions>(*pods).pods->label_selector, "app=web");

    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    // The option given as "-f" is reported by its long name, --follow. A label with an empty key,
    // "=x", is refused even though it contains the "=" that is asked for.
    const std::vector<Case> cases = {
        {{"--headless", "--store", "a", "--store-url", "http://x"},
         "give either --store or --store-url, not both"},
        {{"--headless", "--store-url", "http://x"}, "--store-url needs --store-table"},
        {{"--headless", "--store", "a", "--store-table", "t"},
         "--store-table and --store-user go with --store-url; --store names a connection that "
         "has them"},
        {{"--headless", "--store", "a", "web"},
         "a log store run takes no files or pod queries; use --pod"},
        {{"--headless", "--store", "a", "-f"}, "--follow does not go with a log store"},
        {{"--headless", "--store", "a", "--context", "c"},
         "a log store run takes --namespace, --pod, --all-pods, --container, --label and --since "
         "of the pod options only"},
        {{"--headless", "--store", "a", "-l", "app=web"},
         "a log store selects pods by --label KEY=VALUE, not --selector"},
        {{"--headless", "--store", "a", "--since", "1h", "--from", "2027-01-04T10:00:00Z"},
         "give either --since or --from, not both"},
        {{"--headless", "--from", "2027-01-04T10:00:00Z", "a.log"},
         "--from and --to need --store or --store-url"},
        {{"--headless", "--store", "a", "--to", "tomorrow"},
         "--to wants an RFC 3339 time such as 2024-05-01T10:00:00Z, not 'tomorrow'"},
        {{"--headless", "--store", "a", "--label", "=x"}, "--label wants KEY=VALUE, not '=x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The rows already hold vectors, so they go straight to the parser instead of through the
        // helper, which takes a braced list.
        const auto failed = parse_command_line(c.args);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), c.error);
    }
}

}  // namespace
}  // namespace trelvik
