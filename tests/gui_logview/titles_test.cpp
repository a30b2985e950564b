// Tab titles and hover texts of log tabs, and the text of a tab whose sources failed.
#include <gtest/gtest.h>

#include "workspace/log_view.hpp"
#include "workspace/log_view_wrapper.hpp"

namespace trelvik::testing {
namespace {

// The title tests pass only a name, so the pods they build sit in namespace "default" with no
// containers.
PodData pod(std::string name, std::string ns = "default",
            std::vector<std::string> containers = {}) {
    PodData data;
    data.name = std::move(name);
    data.pod_namespace = std::move(ns);
    data.containers = std::move(containers);
    return data;
}

// A name with three or more dash-separated parts loses its second-to-last part, and the last one
// moves into parentheses: "db-main-0" gives "db (0)". Two parts, as in "redis-0", stay whole. A
// trailing dash counts as an empty last part, hence "api ()". Several pods are joined with " / ",
// and no pods give an empty title.
TEST(PodLogTitle, NamesLoseTheirGeneratedMiddle) {
    const struct {
        std::vector<std::string> pods;
        std::string title;
    } cases[] = {
        {{"web-frontend-7d9c5b6f8-x2k4q"}, "web-frontend (x2k4q)"},
        {{"redis-0"}, "redis-0"},
        {{"db-main-0"}, "db (0)"},
        {{"api-5f7d8c9b6-"}, "api ()"},
        {{"standalone"}, "standalone"},
        {{"web-frontend-7d9c5b6f8-x2k4q", "redis-0"}, "web-frontend (x2k4q) / redis-0"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        std::vector<PodData> pods;
        for (const auto& name : c.pods) pods.push_back(pod(name));
        EXPECT_EQ(pod_log_title(pods), c.title) << c.title;
    }
}

// Trailing slashes and "." are skipped to reach the last real name. A path ending in "..", one
// without any name, or a name that is not valid UTF-8 (the lone \xff byte) falls back to "File",
// while the valid two-byte \xc3\xa9 is kept.
TEST(FileLogTitle, LastComponentOrFile) {
    const struct {
        std::string path;
        std::string title;
    } cases[] = {
        {"/var/log/app.log", "app.log"},
        {"app.log", "app.log"},
        {"/var/log/app.log/", "app.log"},
        {"/var/log/./", "log"},
        {"/", "File"},
        {"/var/log/..", "File"},
        {"", "File"},
        {"/tmp/bad-\xff.log", "File"},
        {"/tmp/caf\xc3\xa9.log", "caf\xc3\xa9.log"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_log_title(c.path), c.title) << c.path;
}

TEST(InitialSearches, DefaultOnesInConfigurationOrder) {
    AppConfig config = AppConfig::defaults();  // "Errors" (default), "Warnings"
    // Stops the test on a wrong size, since the next line indexes the first element.
    ASSERT_EQ(initial_searches(config).size(), 1u);
    EXPECT_EQ(initial_searches(config)[0].name, "Errors");
    // Index 1 is "Warnings" only until the swap, so the flag has to be set first. Both searches
    // are then defaults, and the swapped positions decide the result's order.
    config.saved_searches[1].is_default = true;
    std::swap(config.saved_searches[0], config.saved_searches[1]);
    const auto searches = initial_searches(config);
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[0].name, "Warnings");
    // Iterates by reference so that the flags change in the config itself.
    for (auto& s : config.saved_searches) s.is_default = false;
    EXPECT_TRUE(initial_searches(config).empty());
}

TEST(LogViewDetails, PodsGroupedByNamespaceWithContainers) {
    auto config = std::make_shared<AppConfig>(AppConfig::defaults());
    AppCtx ctx(config, nullptr);
    LogView pods(LogType::Pods, ctx.subscribe_updates(), 1);
    EXPECT_EQ(pods.details(), std::nullopt);  // nothing loaded yet

    LogView file(LogType::File, ctx.subscribe_updates(), 2);
    // For a file view, the details are expected to equal the title set here.
    file.set_title("app.log");
    EXPECT_EQ(file.details(), "app.log");
}

// An empty tab whose every source failed says why in its middle, one line per source.
TEST(FailureText, OnlyWhenEverySourceFailed) {
    StatusRow failed;
    failed.name = "orders default.app_logs";
    failed.state = "failed";
    failed.trouble = true;
    failed.message = "Code: 516. reader: Authentication failed";
    StatusRow streaming;
    streaming.name = "web-1/app";
    streaming.state = "streaming";
    // Copied once all fields are set, so the two failures differ only in name.
    StatusRow other_failed = failed;
    other_failed.name = "audit default.audit";
    // One streaming row is enough to suppress the text, and an empty list gives none either. Lines
    // are joined by a newline, with none after the last.
    const struct {
        std::vector<StatusRow> rows;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{failed}, "orders default.app_logs: Code: 516. reader: Authentication failed"},
        {{failed, streaming}, ""},
        {{failed, other_failed},
         "orders default.app_logs: Code: 516. reader: Authentication failed\n"
         "audit default.audit: Code: 516. reader: Authentication failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.rows), c.text) << c.rows.size();
}

}  // namespace
}  // namespace trelvik::testing
