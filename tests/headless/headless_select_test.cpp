// The headless program choosing pods and ranges as kubectl and stern users ask for them, against
// the test API server: the kubeconfig's defaults, label selectors, pod queries and workloads,
// container expressions, several namespaces, --tail, --since-time, --limit-bytes, --previous
// in a range, and the reason of a log that cannot be read.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "headless/line_output.hpp"
#include "kube_server/scenario.hpp"
#include "kube_server/server_kubeconfig.hpp"
#include "support/text_lines.hpp"
#include "kube_server/test_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

using nlohmann::json;
using testing::scenario::container;
using testing::scenario::pod;

using testing::lines_of;

// A container whose log is `texts`, stamped `first`, `first` + `step`, ... seconds from the server's
// start, so that the pods of a test merge in a known order.
json logged(std::vector<std::string> texts, int first, int step = 1) {
    json stamps = json::array();
    // The index is cast to int before the sum because starts are often negative: adding a size_t
    // would turn -40 into a huge unsigned number. With first -40 and step 2, two texts get the
    // stamps -40 and -38.
    for (size_t i = 0; i < texts.size(); ++i) stamps.push_back(first + int(i) * step);
    return {{"logs", texts}, {"stamps", stamps}};
}

// Each test calls start() once before anything else: it sets server_, which is null until then,
// and writes the kubeconfig that env() points the program to. The tests then run the real program
// as a child process and judge it by its exit code, its two output streams and the requests the
// server recorded.
class HeadlessSelect : public ::testing::Test {
protected:
    // Replaces any "users" already in the scenario, so the server is given just these two tokens;
    // the tests expect the context 'limited' to be refused with 401. The function must return
    // void, since ASSERT_TRUE leaves it with a plain return.
    void start(json scenario, const std::string& current_context = "",
               const testing::KubeconfigEntries& more = {}) {
        scenario["users"] = {{"admin", {{"token", "admin-token"}}},
                             {"viewer", {{"token", "viewer-token"}}}};
        auto server = testing::KubeTestServer::start(scenario);
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
        // Built only after the server is running, since the kubeconfig is derived from it.
        std::string yaml = testing::server_kubeconfig_for(*server_, more);
        // Appended as the last line of the file. KubeconfigDefaults relies on that when it erases
        // from this key to the end of the text to get a kubeconfig without a current context.
        if (!current_context.empty()) yaml += "current-context: " + current_context + "\n";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test starts a program that reads the file.
        std::ofstream(dir_.path() / "kubeconfig") << yaml;
    }

    // HOME and XDG_DATA_HOME lie in the test's own directory, so the settings and data of whoever
    // runs the tests do not change the results. The argument is a file name in that directory and
    // need not exist: a test can pass a missing one to show that KUBECONFIG was not used.
    std::vector<std::string> env(const std::string& kubeconfig = "kubeconfig") const {
        return {"KUBECONFIG=" + (dir_.path() / kubeconfig).string(),
                "HOME=" + dir_.path().string(), "XDG_DATA_HOME=" + (dir_.path() / "data").string()};
    }

    testing::CommandOutput run(std::vector<std::string> args,
                               const std::string& kubeconfig = "kubeconfig") const {
        args.insert(args.begin(), {TRELVIK_PROGRAM, "--headless"});
        return testing::run_command(args, env(kubeconfig));
    }

    // The containers the server was asked for logs of, as "pod/container", in order.
    std::vector<std::string> log_requests() const {
        // Requests for anything but a log are skipped, so the lookups of pods and owners do not
        // count. A container asked for twice appears twice, which lets a caller notice a repeated
        // request.
        std::vector<std::string> asked;
        for (const json& request : server_->requests()) {
            const std::string path = request["path"];
            if (!path.ends_with("/log")) continue;
            const size_t pods = path.find("/pods/");
            // The 6 is the length of "/pods/" and the 4 that of "/log": a path ending in
            // "/pods/db-0/log" gives "db-0".
            const std::string name = path.substr(pods + 6, path.size() - pods - 6 - 4);
            // A query parameter is recorded as an array of its values, hence the [0]; the tests
            // compare whole arrays such as ["3"] for the same reason.
            asked.push_back(name + "/" + request["query"]["container"][0].get<std::string>());
        }
        return asked;
    }

    // The query of the last log request of `pod`.
    json last_log_query(const std::string& pod_name) const {
        // Overwritten by each matching request, so the last one wins; it stays null when the pod's
        // log was not asked for.
        json query;
        for (const json& request : server_->requests())
            if (request["path"].get<std::string>().ends_with("/pods/" + pod_name + "/log"))
                query = request["query"];
        return query;
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::KubeTestServer> server_;
};

// Two pods of a Deployment (through their ReplicaSet) with a sidecar, a pod of its own, a
// StatefulSet's pod, and a pod in a second namespace.
json shop_scenario() {
    // The uid links the owners: the web pods name rs-1, and the ReplicaSet entry with that uid
    // names deploy-1. So deployment/web is two steps away from its pods, while sts/db is the
    // direct owner of db-0 and has no entry of its own in the scenario.
    const json web_rs = {{"kind", "ReplicaSet"}, {"name", "web-5d9"}, {"uid", "rs-1"}};
    const json db_sts = {{"kind", "StatefulSet"}, {"name", "db"}, {"uid", "sts-1"}};
    // The stamp -5 is the newest in the scenario, so this line comes last whenever namespaces are
    // merged.
    json billing = pod("pay-1", {container("app", logged({"payment captured"}, -5))},
                       {{"labels", {{"app", "pay"}}}});
    // Only this pod names its namespace; the tests find the others in shop.
    billing["namespace"] = "billing";
    return {
        {"namespaces", {"shop", "billing"}},
        {"pods",
         {pod("web-5d9-a",
              {container("app", logged({"GET /cart 200", "GET /pay 502"}, -40, 2)),
               container("istio-proxy", logged({"[envoy] upstream reset"}, -39))},
              {{"labels", {{"app", "web"}, {"tier", "front"}}}, {"owner", web_rs}}),
          pod("web-5d9-b",
              {container("app", logged({"{\"level\":\"info\",\"msg\":\"ready\"}"}, -30)),
               container("istio-proxy", logged({"[envoy] listener up"}, -29))},
              {{"labels", {{"app", "web"}, {"tier", "front"}}}, {"owner", web_rs}}),
          pod("api-1", {container("app", logged({"Bestellung 17 übernommen"}, -20))},
              {{"labels", {{"app", "api"}, {"tier", "back"}}}}),
          pod("db-0", {container("db", logged({"LOG:  checkpoint complete"}, -10))},
              {{"labels", {{"app", "db"}}}, {"owner", db_sts}}),
          billing}},
        {"replicaSets",
         {{{"name", "web-5d9"}, {"namespace", "shop"}, {"uid", "rs-1"},
           {"owner", {{"kind", "Deployment"}, {"name", "web"}, {"uid", "deploy-1"}}}}}},
        {"deployments", {{{"name", "web"}, {"namespace", "shop"}, {"uid", "deploy-1"}}}},
    };
}

TEST_F(HeadlessSelect, SelectorsQueriesAndContainers) {
    start(shop_scenario());
    // In order of time across containers, not grouped by container: the stamps are -40, -39, -38,
    // -30 and -29, so the first pod's sidecar line falls between the two lines of its app.
    const std::vector<std::string> web = {
        "web-5d9-a/app GET /cart 200", "web-5d9-a/istio-proxy [envoy] upstream reset",
        "web-5d9-a/app GET /pay 502", "web-5d9-b/app {\"level\":\"info\",\"msg\":\"ready\"}",
        "web-5d9-b/istio-proxy [envoy] listener up"};
    const std::vector<std::string> web_apps = {"web-5d9-a/app GET /cart 200",
                                               "web-5d9-a/app GET /pay 502",
                                               "web-5d9-b/app {\"level\":\"info\",\"msg\":\"ready\"}"};
    const std::string api = "api-1/app Bestellung 17 übernommen";
    const std::string db = "db-0/db LOG:  checkpoint complete";
    const std::string pay = "pay-1/app payment captured";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> out;
    };
    // The selector "tier notin (front),app!=db" needs both halves: db-0 has no tier label, so
    // notin holds for it and only app!=db drops it. Two -l options must both hold, which leaves
    // api-1 alone for tier with tier==back. Several pod arguments add up instead, and the output
    // follows time and not their order: sts/db comes first on the command line, yet api (-20) is
    // printed before db (-10).
    const std::vector<Case> cases = {
        {{"-n", "shop", "-l", "app=web"}, web},
        {{"-n", "shop", "--selector", "tier notin (front),app!=db"}, {api}},
        {{"-n", "shop", "-l", "app in (db,api)"}, {api, db}},
        {{"-n", "shop", "-l", "!tier"}, {db}},
        {{"-n", "shop", "-l", "tier", "-l", "tier==back"}, {api}},
        {{"-n", "shop", "web"}, web},
        {{"-n", "shop", "^(api|db)-"}, {api, db}},
        {{"-n", "shop", "deployment/web"}, web},
        {{"-n", "shop", "sts/db", "pod/api-1"}, {api, db}},
        {{"-n", "shop", "web", "-c", "^app$"}, web_apps},
        {{"-n", "shop", "web", "--exclude-container", "istio"}, web_apps},
        {{"-n", "billing", "-n", "shop", "-l", "app in (pay,api)"}, {api, pay}},
        {{"-A", "-l", "app in (pay,api)"}, {api, pay}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        // Without this, log_requests() would also return what earlier cases asked for.
        server_->clear_requests();
        // start() was given no current context here, so each run has to name one; --prefix puts
        // "pod/container" before each line, from which the expected requests are derived below.
        std::vector<std::string> args = {"--context", "admin", "--prefix"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(lines_of(result.out), c.out);
        // Only the chosen containers were asked for.
        std::vector<std::string> asked = log_requests();
        std::vector<std::string> wanted;
        // The text before the first space is the prefix, such as "web-5d9-a/app", in the same form
        // that log_requests() returns.
        for (const std::string& line : c.out) wanted.push_back(line.substr(0, line.find(' ')));
        // The order of the requests is not part of what is tested, so both lists are sorted before
        // they are compared.
        std::ranges::sort(asked);
        std::ranges::sort(wanted);
        // A container with two lines is named twice in the expected output. Only this list loses
        // its duplicates (std::unique needs it sorted), so asking the server twice for one
        // container fails the comparison.
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        EXPECT_EQ(asked, wanted);
    }

    // A choice that finds nothing is an error, with exit status 2 and no output, and the message
    // repeats the choice as the user gave it. Namespaces are listed in the order of their options:
    // shop, billing.
    const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
        {{"-n", "shop", "nothing-like-this"},
         "trelvik: no pod matches 'nothing-like-this' in namespace shop\n"},
        {{"-n", "shop", "deployment/none"},
         "trelvik: no pods of 'deployment/none' in namespace shop\n"},
        {{"-n", "shop", "-l", "app=none"}, "trelvik: no pods in namespace shop match 'app=none'\n"},
        {{"-n", "shop", "web", "-c", "nginx"},
         "trelvik: no container of the chosen pods in namespace shop matches the container "
         "options\n"},
        {{"-n", "shop", "-n", "billing", "--pod", "web-9"},
         "trelvik: no pod 'web-9' in namespaces shop, billing\n"},
        {{"-n", "shop", "web("}, "trelvik: bad pod query 'web(': regex parse error: missing ): web(\n"},
    };
    for (const auto& [args, error] : errors) {
        SCOPED_TRACE(error);
        std::vector<std::string> full = {"--context", "admin"};
        full.insert(full.end(), args.begin(), args.end());
        const auto result = run(full);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, error);
    }
}

// Without --context and --namespace: the current context and its namespace; an argument that
// names no file is a pod query there. --kubeconfig replaces KUBECONFIG.
TEST_F(HeadlessSelect, KubeconfigDefaults) {
    // This context brings both the user viewer and the namespace shop, so the run below needs
    // neither --context nor --namespace.
    start(shop_scenario(), "viewer-in-shop");
    const auto plain = run({"--prefix", "api"});
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, "api-1/app Bestellung 17 übernommen\n");
    // Every request is checked, so the lookups before the log must use the context's credentials
    // too.
    for (const json& request : server_->requests())
        EXPECT_EQ(request["user"], "viewer") << request.dump();

    // The default namespace of a context without one is "default".
    std::string yaml = testing::read_file(dir_.path() / "kubeconfig");
    // 31 is the length of "current-context: viewer-in-shop", 17 characters for the key with its
    // space and 14 for the name.
    yaml.replace(yaml.find("current-context: viewer-in-shop"), 31, "current-context: admin");
    std::ofstream(dir_.path() / "admin-config") << yaml;
    // KUBECONFIG points to a file that does not exist, so reaching the namespace check at all
    // shows that --kubeconfig was read in its place. The check fails because the scenario has only
    // shop and billing.
    const auto elsewhere = run({"--kubeconfig", (dir_.path() / "admin-config").string(), "-l",
                                "app"}, "missing-config");
    EXPECT_EQ(elsewhere.exit_code, 2);
    EXPECT_EQ(elsewhere.err, "trelvik: namespace 'default' does not exist in context 'admin'\n");
    // The same context with an explicit -n gets past the namespace check and fails only at the
    // selector.
    const auto labelled = run({"--kubeconfig", (dir_.path() / "admin-config").string(), "-n",
                               "shop", "-l", "app=none"}, "missing-config");
    EXPECT_EQ(labelled.err, "trelvik: no pods in namespace shop match 'app=none'\n");

    // With one argument erase removes everything to the end of the string, and the current context
    // is the last line there.
    yaml.erase(yaml.find("current-context: admin"));
    std::ofstream(dir_.path() / "no-current") << yaml;
    // Here -n makes it clear that pods are wanted, so the missing context is reported; the same
    // argument without -n is taken for a file further down.
    const auto none = run({"-n", "shop", "api"}, "no-current");
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.err, "trelvik: no --context given, and the kubeconfig (" +
                            (dir_.path() / "no-current").string() +
                            ") names no current context\n");
    // Without a current context a missing file stays a missing file.
    const auto file = run({"api"}, "no-current");
    EXPECT_EQ(file.exit_code, 2);
    EXPECT_EQ(file.err,
              "trelvik: cannot open api: No such file or directory (for pods, give --namespace "
              "or --context)\n");
}

// A refused credential, a server and a proxy that do not answer: each message names the context
// and what could not be reached, with its address.
TEST_F(HeadlessSelect, FailuresNameWhatFailed) {
    json scenario = shop_scenario();
    // The first list adds clusters, the second contexts. In 'down' the API server itself has the
    // address that does not answer; in 'behind' only the proxy has it, so the message must blame
    // the proxy and not the server.
    start(scenario, "", {{R"({name: down, cluster: {server: "https://127.0.0.1:9"}})",
                          R"({name: behind, cluster: {server: "$SERVER", proxy-url: )"
                          R"("http://127.0.0.1:9", certificate-authority: "$PKI/ca.crt"}})"},
                         {"{name: down, context: {cluster: down, user: admin}}",
                          "{name: behind, context: {cluster: behind, user: admin}}"}});
    const auto refused = run({"--context", "limited", "-n", "shop", "web"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, "trelvik: the API server " + server_->url() +
                               " of context 'limited' refused the context's credentials (401): "
                               "Unauthorized\n");
    const auto down = run({"--context", "down", "-n", "shop", "web"});
    EXPECT_EQ(down.exit_code, 2);
    // Only the start is compared, because the reason after the colon comes from the failed
    // connection and its wording is not fixed here.
    EXPECT_TRUE(down.err.starts_with(
        "trelvik: the API server https://127.0.0.1:9 of context 'down' cannot be reached: "))
        << down.err;
    const auto proxy = run({"--context", "behind", "-n", "shop", "web"});
    EXPECT_EQ(proxy.exit_code, 2);
    EXPECT_TRUE(proxy.err.starts_with(
        "trelvik: the proxy http://127.0.0.1:9 of context 'behind' cannot be reached: "))
        << proxy.err;
}

// What shell completion offers: the kubeconfig's contexts, a context's namespaces and the pods
// of a namespace, from the server; and the bash script asks the program for them.
TEST_F(HeadlessSelect, CompletionNamesComeFromTheCluster) {
    start(shop_scenario(), "viewer-in-shop");
    // Completion is a mode of its own, so run(), which always adds --headless, cannot be used.
    const auto complete = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {TRELVIK_PROGRAM, "--complete"});
        return testing::run_command(args, env());
    };
    // The names keep the order of their source and are not sorted: viewer-in-shop comes before
    // limited, and below, shop before billing.
    EXPECT_EQ(complete({"contexts"}).out, "admin\nviewer-in-shop\nlimited\n");
    EXPECT_EQ(complete({"namespaces", "--context", "admin"}).out, "shop\nbilling\n");
    EXPECT_EQ(complete({"pods", "--context", "admin", "-n", "billing"}).out, "pay-1\n");
    // The current context's namespace.
    EXPECT_EQ(complete({"pods"}).out, "web-5d9-a\nweb-5d9-b\napi-1\ndb-0\n");
    // A failure leaves standard output empty, so a shell has no words to offer from it and no
    // error text can end up as a completion.
    const auto refused = complete({"pods", "--context", "limited"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");

    const std::string script = std::string(TRELVIK_SOURCE_DIR) + "/assets/completion/trelvik.bash";
    const std::string program_dir = std::filesystem::path(TRELVIK_PROGRAM).parent_path();
    std::vector<std::string> vars = env();
    // The script calls the program by name, so the directory of the program under test comes first
    // in PATH, ahead of an installed one.
    vars.push_back("PATH=" + program_dir + ":/usr/bin:/bin");
    // Sets by hand what bash sets when Tab is pressed: word 0 is the command and word 5 the
    // unfinished "b", right after -n. The result must therefore be the namespaces of the context
    // admin that begin with b, which is billing alone.
    const auto bash = testing::run_command(
        {"/bin/bash", "-c",
         "source '" + script + "'; COMP_WORDS=(trelvik --headless --context admin -n b); "
         "COMP_CWORD=5; _trelvik; printf '%s\\n' \"${COMPREPLY[@]}\""},
        vars);
    EXPECT_EQ(bash.out, "billing\n") << bash.err;
}

// The README's pod examples as written (the followed one without --follow), against contexts
// named as they are there.
TEST_F(HeadlessSelect, ReadmePodExamplesRunAsWritten) {
    // No cluster is added; prod and staging are two contexts for the same cluster and user.
    start(shop_scenario(), "viewer-in-shop",
          {{}, {"{name: prod, context: {cluster: test, user: admin}}",
                "{name: staging, context: {cluster: test, user: admin}}"}});
    struct Example {
        std::vector<std::string> args;
        int exit_code;
        size_t lines;
    };
    // The line counts follow from shop_scenario(): web has 5 lines, 3 of them from its app
    // containers, and pay adds 1 to make 6. All of shop has 7 lines, and asking through two
    // contexts prints them once for each, which makes 14.
    const std::vector<Example> examples = {
        {{"--prefix", "web"}, 0, 5},
        {{"--context", "prod", "--namespace", "shop", "--all-pods", "--since", "1h", "--count",
          "--saved", "Errors", "--search", "timeout|refused"},
         1, 2},  // no line matched: exit status 1, as with grep
        {{"-n", "shop", "deployment/web", "-c", "^app$", "--tail", "100"}, 0, 3},
        {{"-n", "shop", "-n", "billing", "-l", "app in (web,pay)", "-o", "json"}, 0, 6},
        {{"--context", "staging", "--context", "prod", "--namespace", "shop", "--all-pods",
          "--prefix"},
         0, 14},
    };
    for (const Example& example : examples) {
        // Reads the second argument unchecked, so an example needs at least two.
        SCOPED_TRACE(example.args.front() + " " + example.args[1]);
        const auto result = run(example.args);
        EXPECT_EQ(result.exit_code, example.exit_code) << result.err;
        EXPECT_EQ(lines_of(result.out).size(), example.lines) << result.out;
    }
}

// Every third line is a stack frame that starts with a tab, so a range can begin or end inside a
// trace. The index is in each text, which makes all lines distinct and shows exactly which ones a
// range returned: numbered("Auftrag", 10) gives frames at 2, 5 and 8 and ends with "Auftrag 9".
std::vector<std::string> numbered(const std::string& what, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(i % 3 == 2 ? "\tat com.example.Job.run(Job.java:" + std::to_string(i) + ")"
                                   : what + " " + std::to_string(i));
    return texts;
}

// --tail, --since-time and --limit-bytes ask the server for the range (the byte limit counts the
// log's text, as the log reads without timestamps); timestamps have nine fraction digits.
TEST_F(HeadlessSelect, HowMuchOfTheLog) {
    const std::vector<std::string> texts = numbered("Auftrag", 10);
    start({{"namespaces", {"shop"}},
           {"pods", {pod("job-1", {container("app", logged(texts, -100))})}}});
    const std::vector<std::string> base = {"--context", "admin", "-n", "shop", "job-1"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return run(more);
    };

    // Besides checking the format, this run yields the server's actual timestamps, one of which is
    // used for --since-time below.
    const auto stamped = with({"-t"});
    ASSERT_EQ(stamped.exit_code, 0) << stamped.err;
    const std::vector<std::string> lines = lines_of(stamped.out);
    // Fatal on a mismatch, since lines[6] is read later.
    ASSERT_EQ(lines.size(), texts.size());
    const std::regex nine_digits(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z .*)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, nine_digits)) << line;

    const auto tail = with({"--tail", "3"});
    EXPECT_EQ(tail.exit_code, 0) << tail.err;
    EXPECT_EQ(lines_of(tail.out), std::vector<std::string>(texts.end() - 3, texts.end()));
    // Shows that the range was left to the server and not cut from a full log by the program.
    EXPECT_EQ(last_log_query("job-1")["tailLines"], json::array({"3"}));

    // The timestamp reaches up to the first space. The start is inclusive: the expected lines
    // begin with the seventh itself, four in all.
    const std::string seventh = lines[6].substr(0, lines[6].find(' '));
    const auto since = with({"--since-time", seventh});
    EXPECT_EQ(since.exit_code, 0) << since.err;
    EXPECT_EQ(lines_of(since.out), std::vector<std::string>(texts.begin() + 6, texts.end()));
    EXPECT_TRUE(last_log_query("job-1").contains("sinceTime"));

    const auto limited = with({"--limit-bytes", "20"});
    EXPECT_EQ(limited.exit_code, 0) << limited.err;
    // "Auftrag 0\n" and "Auftrag 1\n" are 20 bytes.
    EXPECT_EQ(limited.out, "Auftrag 0\nAuftrag 1\n");
    const auto cut = with({"--limit-bytes", "14"});
    // "Auftrag 0" and its newline take 10 bytes, which leaves 4 for "Auft"; the cut line is still
    // ended with a newline.
    EXPECT_EQ(cut.out, "Auftrag 0\nAuft\n");

    // Pod and container each in their own colour.
    const auto colored = with({"--color", "always", "--prefix", "--tail", "1"});
    // The codes come from the program's own name_color(), so the test does not fix which colour a
    // name gets, only that pod and container are coloured separately and that the slash and the
    // text are not.
    EXPECT_EQ(colored.out, "\x1b[" + std::string(name_color("job-1")) + "mjob-1\x1b[0m/\x1b[" +
                               std::string(name_color("app")) + "mapp\x1b[0m " + texts.back() +
                               "\n");
}

// The previous instance in the range asked for: all of a long one, the last lines or minutes
// of it. A container without one, and one that waits, say why on standard error (exit 1),
// while the others print their lines.
TEST_F(HeadlessSelect, PreviousRangesAndUnreadableLogs) {
    constexpr int PREVIOUS = 60000;
    // The running instance has a log too, whose one line must not appear with -p; the exact line
    // count below would show it.
    json crashed = container("app", {{"logs", {"started again"}}});
    crashed["previous"] = numbered("vorher", PREVIOUS);  // one a minute
    // web-2 has one readable container and one that waits, and web-3 has not been scheduled, so
    // one run can meet a good log and two different reasons for failure.
    start({{"namespaces", {"shop"}},
           {"pods",
            {pod("web-1", {crashed}),
             pod("web-2", {container("app", {{"logs", {"fresh"}}}),
                           container("init-db", {{"waiting", "ContainerCreating"}})}),
             pod("web-3", {container("app", {{"logs", {"never"}}})}, {{"unscheduled", true}})}}});
    const auto previous = run({"--context", "admin", "-n", "shop", "-p", "web-1"});
    EXPECT_EQ(previous.exit_code, 0) << previous.err;
    const std::vector<std::string> lines = lines_of(previous.out);
    // Fatal on a mismatch, as back() must not be called on an empty list.
    ASSERT_EQ(lines.size(), size_t(PREVIOUS));
    EXPECT_EQ(lines.back(), crashed["previous"].back());
    // Without --tail no line limit may be sent, or a long log could come back incomplete.
    EXPECT_FALSE(last_log_query("web-1").contains("tailLines"));

    // Lines a minute apart, the newest stamped when the server started: 30 minutes hold 30.
    const auto recent = run({"--context", "admin", "-n", "shop", "-p", "web-1", "--since", "30m"});
    EXPECT_EQ(recent.exit_code, 0) << recent.err;
    // The run starts slightly after the newest stamp, so the lines are 0 to 29 minutes old plus
    // that delay; the next one is just past 30 minutes and falls out.
    EXPECT_EQ(lines_of(recent.out).size(), 30u);
    EXPECT_EQ(last_log_query("web-1")["sinceSeconds"], json::array({"1800"}));
    const auto last = run({"--context", "admin", "-n", "shop", "-p", "web-1", "--tail", "5"});
    EXPECT_EQ(lines_of(last.out),
              std::vector<std::string>(crashed["previous"].end() - 5, crashed["previous"].end()));

    const std::string no_previous =
        "trelvik: web-2/app: previous terminated container \"app\" in pod \"web-2\" not found\n";
    // With -c app the waiting init-db is left out, so standard error holds this one message.
    const auto none = run({"--context", "admin", "-n", "shop", "-p", "web-2", "-c", "app"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, no_previous);
    // A previous instance does not grow: following it ends with its log (timeout: 124).
    const auto followed = [&](const std::string& pod_name) {
        // The program runs under timeout, so a follow that never ended would fail the test after
        // 60 seconds and not hang it. run() cannot be used, as it puts the program first on the
        // command line.
        return testing::run_command({"timeout", "60", TRELVIK_PROGRAM, "--headless", "--context",
                                     "admin", "-n", "shop", "-p", "-f", "--tail", "2", pod_name,
                                     "-c", "app"},
                                    env());
    };
    const auto ended = followed("web-1");
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_EQ(lines_of(ended.out),
              std::vector<std::string>(crashed["previous"].end() - 2, crashed["previous"].end()));
    // Following changes nothing for a container without a previous instance: the same message and
    // exit status as above, with no waiting for one to appear.
    const auto ended_none = followed("web-2");
    EXPECT_EQ(ended_none.exit_code, 1);
    EXPECT_EQ(ended_none.err, no_previous);

    const auto waiting = run({"--context", "admin", "-n", "shop", "--prefix", "web-[23]"});
    // Exit status 1 although a line was printed: one unreadable log is enough, and it does not
    // keep the other logs from being shown.
    EXPECT_EQ(waiting.exit_code, 1);
    EXPECT_EQ(waiting.out, "web-2/app fresh\n");
    EXPECT_EQ(waiting.err,
              "trelvik: web-2/init-db: container \"init-db\" in pod \"web-2\" is waiting to "
              "start: ContainerCreating\n"
              "trelvik: web-3/app: pod \"web-3\" is waiting to be scheduled\n");
}

}  // namespace
}  // namespace trelvik
