// The program's headless run over a real log store: the lines of a selection in timestamp order,
// each once, compared with the outputs kept in golden/; faults end the run with one line.
// TRELVIK_UPDATE_GOLDEN=1 writes the outputs anew (review the diff).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "kube_server/test_process.hpp"
#include "store_server.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace trelvik::store {
namespace {

const std::filesystem::path GOLDEN = std::filesystem::path(TRELVIK_STORE_TEST_DIR) / "golden";

using Ran = testing::CommandOutput;

// The server and its table are started once and shared by the tests, which only read from them as
// the user reader. Settings and password files belong to a single test, because gtest builds a new
// fixture, and so a new dir_, for each one.
class StoreHeadlessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        http_ = net::HttpClient::create().value();
        auto server = testing::StoreServer::start(http_);
        // A failed ASSERT returns from this function, so server_ stays null when the start fails,
        // and SetUp relies on that.
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
        // The sort key starts with namespace and pod, so lines of different pods are not stored in
        // timestamp order; the order in the golden outputs has to come from the program's query or
        // its own sorting. DateTime counts whole seconds, which is why the fraction has a column
        // of its own, ts_nsec.
        const std::string table =
            "CREATE TABLE logs.golden (ts DateTime, ts_nsec UInt32, namespace String, pod "
            "String, container String, node String, severity String, body String, labels "
            "Nested(key String, value String)) ENGINE = MergeTree PARTITION BY toDate(ts) ORDER "
            "BY (namespace, pod, ts, ts_nsec)";
        // The order matters: the table needs its database and the insert needs the table. The line
        // break after TabSeparated parts the statement from the rows that follow it in the same
        // text.
        for (auto sql : {std::string("CREATE DATABASE logs"), table,
                         "INSERT INTO logs.golden FORMAT TabSeparated\n" +
                             testing::read_file(GOLDEN / "store_lines.tsv")}) {
            const auto done = server_->exec(std::move(sql));
            ASSERT_TRUE(done) << done.error().to_string();
        }
    }
    static void TearDownTestSuite() {
        http_.reset();
        server_.reset();
    }
    void SetUp() override {
        // A skip here keeps the test body from running, so the bodies and helpers use server_
        // without checking it.
        if (!server_) GTEST_SKIP() << "no server";
    }

    // Runs the program to its end with `password` in TRELVIK_STORE_PASSWORD.
    Ran run(std::vector<std::string> argv, const std::string& password) const {
        // The program and --headless go in front of the caller's arguments. XDG_DATA_HOME must
        // stay the directory under which store_settings writes, or named connections are not
        // found; TZ pins the local time zone, so that it cannot change the output.
        argv.insert(argv.begin(), {TRELVIK_PROGRAM, "--headless"});
        return testing::run_command(
            argv, {"HOME=" + dir_.path().string(),
                   "XDG_DATA_HOME=" + (dir_.path() / "data").string(), "TZ=UTC",
                   "TRELVIK_STORE_PASSWORD=" + password});
    }

    std::vector<std::string> by_url(std::vector<std::string> more) const {
        // No password is passed here: run hands it over in the environment.
        std::vector<std::string> args = {"--store-url", server_->url(), "--store-table",
                                         "logs.golden", "--store-user", "reader"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Settings with the connection `name`, its password in a file of the given mode.
    void store_settings(const std::string& name, mode_t mode) const {
        // The line break ends the file's line and is not part of the password. The mode is set
        // after writing, so the umask has no say in it.
        const auto password = dir_.write("store-password", server_->reader_password() + "\n");
        ::chmod(password.c_str(), mode);
        AppConfig config = AppConfig::defaults();
        StoreConnectionConfig connection;
        connection.name = name;
        connection.url = server_->url();
        connection.database = "logs";
        connection.user = "reader";
        connection.table = "golden";
        connection.password_source = PasswordSource::File;
        // With PasswordSource::File this is the path of the file, so the password itself does not
        // get into storage.json.
        connection.password_ref = password.string();
        config.store_connections = std::vector{connection};
        const auto storage = dir_.path() / "data" / "trelvik" / "storage.json";
        std::filesystem::create_directories(storage.parent_path());
        // The double braces make an object with the single key "config", not an array.
        testing::write_file(storage, nlohmann::json{{"config", encode_config(config).value()}}.dump());
    }

    testing::TempDir dir_;
    static inline std::shared_ptr<net::HttpClient> http_;
    static inline std::unique_ptr<testing::StoreServer> server_;
};

TEST_F(StoreHeadlessTest, SelectionsComeOutInTimestampOrder) {
    const std::vector<std::string> shop = {"--namespace", "shop", "--from", "2027-01-04T10:00:00Z",
                                           "--to", "2027-01-04T10:00:10Z", "--timestamps",
                                           "--prefix"};
    struct Case {
        const char* golden;
        std::vector<std::string> args;
        int exit_code;
    };
    // Both store_shop cases share one golden file: the same selection must print the same bytes
    // whether the connection comes from arguments or from the settings. The exit code is 0 when
    // lines were selected and 1 when none matched, as for "nothing like this".
    const std::vector<Case> cases = {
        {"store_shop", by_url(shop), 0},
        {"store_shop", [&] {
             auto args = shop;
             args.insert(args.begin(), {"--store", "prod logs"});
             return args;
         }(), 0},
        {"store_json_filters",
         by_url({"--all-pods", "--search", "timeout|locked", "--hide", "healthz", "--json"}), 0},
        {"store_matches_label",
         by_url({"--label", "tier=backend", "--search", "(?i)error|deadlock", "--matches-only",
                 "--prefix"}),
         0},
        {"store_count", by_url({"--search", "error", "--plain", "healthz", "--count"}), 0},
        {"store_no_match", by_url({"--pod", "ledger-0", "--search", "nothing like this"}), 1},
    };
    // Has to come before the case with --store "prod logs" runs. The mode is 0600 because a
    // password file that others may read is refused.
    store_settings("prod logs", 0600);
    // An any-case expression this server cannot run is left to the viewer, which says so: the
    // lines are the same as with the store's own filter.
    const Ran any_case = run(by_url({"--all-pods", "--search", "timeout|locked", "--hide",
                                     "(?i)HEALTHZ", "--json"}),
                             server_->reader_password());
    EXPECT_EQ(any_case.exit_code, 0) << any_case.err;
    EXPECT_EQ(any_case.out, testing::read_file(GOLDEN / "store_json_filters.out"));
    // The whole of stderr is compared, so the notice must appear once and alone, while the JSON
    // lines on stdout stay free of it.
    EXPECT_EQ(any_case.err,
              "trelvik: the log store cannot run '(?i)HEALTHZ' as the viewer does (an any-case "
              "expression before release 23.1); the viewer applies it to the lines the store "
              "sends\n");
    // Only the variable's presence counts: an empty value or 0 also turns the update on.
    const bool update = std::getenv("TRELVIK_UPDATE_GOLDEN") != nullptr;
    for (const auto& c : cases) {
        const Ran ran = run(c.args, server_->reader_password());
        EXPECT_EQ(ran.exit_code, c.exit_code) << c.golden << ": " << ran.err;
        const auto path = GOLDEN / (std::string(c.golden) + ".out");
        // Written before the comparison, so in an update run the output is compared with itself
        // and only the exit code can still show a wrong result. The second store_shop case then
        // overwrites what the first one wrote.
        if (update) testing::write_file(path, ran.out);
        EXPECT_EQ(ran.out, testing::read_file(path)) << c.golden << ": " << ran.err;
    }
}

TEST_F(StoreHeadlessTest, FaultsEndTheRunWithOneLine) {
    const std::string password = server_->reader_password();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string password;
        std::string says;
    };
    // The wrong password contains the right one, so a message that repeats it also fails the
    // password check below. The address with a password points at the same port as the case where
    // nobody listens, yet must be refused for its form and not for a missing answer.
    const std::vector<Case> cases = {
        {"wrong password", by_url({}), "wrong-" + password, "Wrong password for user reader"},
        {"unknown table",
         {"--store-url", server_->url(), "--store-table", "logs.nosuch", "--store-user", "reader"},
         password,
         "table logs.nosuch does not exist or has no columns"},
        {"nobody listening",
         {"--store-url", "http://127.0.0.1:1", "--store-table", "logs.golden"},
         password,
         "no answer from the log store at http://127.0.0.1:1"},
        {"an address with a password in it",
         {"--store-url", "http://reader:" + password + "@127.0.0.1:1", "--store-table", "t"},
         password,
         "the log store's address holds a user or password"},
        {"unknown connection", {"--store", "nosuch"}, password,
         "no log store connection is named 'nosuch' in the settings"},
        {"a password file others may read", {"--store", "shared"}, password,
         "may be read by others (mode 0644); make it 0600"},
    };
    // The file holds the right password, so its mode is the only reason for the last case to fail.
    // The name "nosuch" stays unknown because "shared" is the only connection written.
    store_settings("shared", 0644);
    for (const auto& c : cases) {
        const Ran ran = run(c.args, c.password);
        // Exit code 2 keeps a fault apart from 1, a run that worked but matched no line.
        EXPECT_EQ(ran.exit_code, 2) << c.name << ": " << ran.err;
        EXPECT_TRUE(ran.out.empty()) << c.name << ": " << ran.out;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << c.name << ": " << ran.err;
        // Exactly one line break means one finished line: a message without its line break would
        // count 0, and a second line would count 2.
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << c.name << ": " << ran.err;
        EXPECT_EQ(ran.err.find(password), std::string::npos) << c.name << ": " << ran.err;
    }
}

}  // namespace
}  // namespace trelvik::store
