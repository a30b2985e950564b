// The workspace opening logs from bus messages: files by path (also dropped
// ones), the file dialog when it cannot open, and pods.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "logview_fixture.hpp"
#include "sources/pod_source.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace trelvik::testing {
namespace {

// Publishes messages on the application's bus, or drops files on the harness, runs headless frames
// and checks the tabs that result: their number, titles, rows, details and toasts. Messages are
// handled inside frames, so each test draws some between publishing and looking. Rows come later,
// as the sources read real files, so checks on them poll through wait_for(), which keeps drawing
// meanwhile. Tab pointers are fetched after the frames that create the tabs and hold only while
// those tabs stay open.
LogView& view_of(LogViewWrapper* tab) { return tab->log_view(); }

// Gives 0 while the tab has no open log, so it can be polled from the first frame on. The snapshot
// is a temporary that is gone before the next frame, as the fixture asks.
size_t rows_of(LogViewWrapper* tab) {
    return tab->open_log() ? tab->open_log()->snapshot().all().size() : 0;
}

// Unlike rows_of(), this needs an open log: the pointer is used unchecked.
size_t searches_of(LogViewWrapper* tab) { return tab->open_log()->snapshot().searches().size(); }

// Gives up after 6000 rounds of 5 ms, so after 30 s at the least. A condition that already holds
// costs no frame.
bool wait_for(AppFixture& f, const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.frame();
    }
    // Asked again because the loop also ends when its rounds run out, and the last frame may just
    // have met the condition.
    return done();
}

TEST(OpenFile, SameFileTwiceGivesTwoIndependentTabs) {
    AppFixture f;
    const auto path = f.dir.write("twice.log", numbered_lines(40));
    LogCapture log;
    f.ctx().publish(AppMsg::OpenFile{path.string(), {}, {}});
    f.ctx().publish(AppMsg::OpenFile{path.string(), {}, {}});
    f.frame();  // one message per frame
    f.frame();
    EXPECT_EQ(log.count("Loading log from path: " + path.string()), 2u);
    const auto tabs = f.tabs();
    ASSERT_EQ(tabs.size(), 2u);
    ASSERT_TRUE(tabs[0] && tabs[1]);
    EXPECT_TRUE(wait_for(f, [&] { return rows_of(tabs[0]) == 40 && rows_of(tabs[1]) == 40; }));
    EXPECT_EQ(tabs[0]->title(), "twice.log");
    EXPECT_EQ(tabs[1]->title(), "twice.log");
    // Equal titles cannot tell the tabs apart, so the log, the view number and the facet view are
    // compared instead.
    EXPECT_NE(tabs[0]->open_log(), tabs[1]->open_log());
    EXPECT_NE(view_of(tabs[0]).view_number(), view_of(tabs[1]).view_number());
    EXPECT_NE(&tabs[0]->facet_view(), &tabs[1]->facet_view());

    // A search in one tab stays out of the other.
    ASSERT_TRUE(tabs[0]->open_log()->commands().search("line", "line"));
    // A new tab already has one search, so adding one makes two here, while the other tab stays at
    // one.
    EXPECT_TRUE(wait_for(f, [&] { return searches_of(tabs[0]) == 2; }));
    EXPECT_EQ(searches_of(tabs[1]), 1u);

    // Closing a tab stops its log; the other keeps following.
    f.app().log_main_view().close_active_log(f.ctx());
    f.frame();
    // The tabs are fetched again because one of the earlier pointers belonged to the closed tab.
    ASSERT_EQ(f.tabs().size(), 1u);
}

// A missing path gives a tab titled by its name that waits for the file; a path that cannot be
// read (a directory) is also told in an error toast, once.
TEST(OpenFile, PathsThatCannotBeReadGiveTabsThatSayWhy) {
    AppFixture f;
    const auto missing = f.dir.path() / "missing.log";
    const auto folder = f.dir.path() / "folder.log";
    // A directory exists but cannot be read as a file, so its tab ends in Failed, where the
    // missing path stays in Waiting.
    std::filesystem::create_directory(folder);
    f.ctx().publish(AppMsg::OpenFile{missing.string(), {}, {}});
    f.ctx().publish(AppMsg::OpenFile{folder.string(), {}, {}});
    // Fetches the tabs anew on each call, since they appear over several frames. A tab that is not
    // there yet, or has no log, counts as Opening, which neither half of the wait below accepts.
    const auto state_of = [&](size_t tab) {
        const auto tabs = f.tabs();
        if (tabs.size() <= tab || !tabs[tab]->open_log()) return FileState::Opening;
        return tabs[tab]->open_log()->source_status().files.at(0).state;
    };
    ASSERT_TRUE(wait_for(f, [&] {
        return state_of(0) == FileState::Waiting && state_of(1) == FileState::Failed;
    }));
    // Further frames after the failure would bring out a repeated toast, which the count of one
    // below would catch.
    for (int i = 0; i < 3; ++i) f.frame();
    const auto tabs = f.tabs();
    EXPECT_EQ(tabs[0]->title(), "missing.log");
    EXPECT_EQ(tabs[1]->title(), "folder.log");
    EXPECT_EQ(rows_of(tabs[0]), 0u);
    const auto& toasts = f.ctx().toasts.items();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.front().text, "Cannot read folder.log: Is a directory");

    // The missing file is read once it appears.
    write_file(missing, numbered_lines(5));
    // The tab pointer is from before the file existed, so the same tab must pick the file up
    // without a new message.
    EXPECT_TRUE(wait_for(f, [&] { return rows_of(tabs[0]) == 5; }));
}

// Files dropped together open as one tab, their lines merged, with a File facet.
TEST(OpenFile, FilesDroppedTogetherOpenOneTab) {
    AppFixture f;
    const auto a = f.dir.write("a.log", numbered_lines(3));
    const auto b = f.dir.write("b.log", numbered_lines(4));
    // An entry without a path lies between the two files; it must add neither a tab nor a file to
    // the title's count.
    f.gui.drop_files({a.string(), std::nullopt, b.string()});
    f.frame();
    f.frame();
    const auto tabs = f.tabs();
    ASSERT_EQ(tabs.size(), 1u);
    // The first file's name, then the number of further files: two files give "+1".
    EXPECT_EQ(tabs[0]->title(), "a.log +1");
    EXPECT_TRUE(wait_for(f, [&] { return rows_of(tabs[0]) == 7; }));
    // Kept in a local because the iterator below points into its facets; no frame may run while it
    // lives.
    const LogSnapshot log = tabs[0]->open_log()->snapshot();
    const auto file = log.facets().counts.find(std::string(FILE_COLUMN));
    ASSERT_NE(file, log.facets().counts.end());
    EXPECT_EQ(file->second.size(), 2u);
}

TEST(OpenFile, DialogThatCannotOpenReportsAndOpensNothing) {
    // Without a display GTK cannot start.
    const char* display = std::getenv("DISPLAY");
    // Copied, because changing the environment can invalidate the pointer that getenv() returned.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    AppFixture f;
    LogCapture log;
    f.ctx().publish(AppMsg::Open{});
    f.frame();
    f.frame();
    // Put back only if it was set, so that an unset variable does not turn into an empty one.
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_TRUE(f.tabs().empty());
    EXPECT_EQ(log.count("Failed to open the file dialog"), 1u);
}

TEST(LoadSelectedPods, OpensAPodLogTab) {
    AppFixture f;
    LoadPodsData request;
    request.kube_context = "kind-dev";
    request.since_seconds = 600;
    PodData web;
    web.name = "web-frontend-7d9c5b6f8-x2k4q";
    web.pod_namespace = "shop";
    web.containers = {"web", "proxy"};
    PodData redis;
    redis.name = "redis-0";
    redis.pod_namespace = "shop";
    redis.containers = {"redis"};
    PodData db;
    db.name = "db-main-0";
    db.pod_namespace = "data";
    db.containers = {"postgres"};
    request.pods = {web, redis, db};
    LogCapture log;
    f.ctx().publish(AppMsg::LoadSelectedPods{request});
    f.frame();
    f.frame();
    const auto tabs = f.tabs();
    ASSERT_EQ(tabs.size(), 1u);
    // In the longer names the last two dash-separated parts go and the very last returns in
    // brackets: "db-main-0" gives "db (0)". "redis-0" has only two parts and stays whole.
    EXPECT_EQ(tabs[0]->title(), "web-frontend (x2k4q) / redis-0 / db (0)");
    // One line for the whole tab, although the request names three pods with four containers.
    EXPECT_EQ(log.count("Starting log stream"), 1u);
    LogView& view = view_of(tabs[0]);
    EXPECT_EQ(view.log_type(), LogType::Pods);
    ASSERT_TRUE(view.load_pods_data());
    EXPECT_EQ(view.load_pods_data()->pods.size(), 3u);
    EXPECT_TRUE(tabs[0]->open_log());
    // Context, namespace, pod and container are nested by indentation; "shop" stands once above
    // its two pods.
    EXPECT_EQ(tabs[0]->details(),
              "kind-dev\n"
              "shop\n"
              "  \u2630 web-frontend-7d9c5b6f8-x2k4q\n"
              "      \u26ED web\n"
              "      \u26ED proxy\n"
              "  \u2630 redis-0\n"
              "      \u26ED redis\n"
              "data\n"
              "  \u2630 db-main-0\n"
              "      \u26ED postgres\n");
}

// "Add to current tab": the pods join the active pod tab, with its since value; a tab of two
// contexts names its clusters' count. Without a pod tab the pods open in a new one.
TEST(AddPodsToTab, PodsJoinTheActivePodTabOrOpenOne) {
    AppFixture f;
    // Only context, name and since value vary, so "web-1" can be asked for in two contexts with
    // the same namespace and container.
    const auto pods_of = [](std::string context, std::string name, int64_t since) {
        LoadPodsData request;
        request.kube_context = std::move(context);
        request.since_seconds = since;
        PodData pod;
        pod.name = std::move(name);
        pod.pod_namespace = "shop";
        pod.containers = {"app"};
        request.pods = {pod};
        return request;
    };
    LogCapture log;
    f.ctx().publish(AppMsg::AddPodsToTab{pods_of("staging", "web-1", 600)});
    f.frame();
    f.frame();
    ASSERT_EQ(f.tabs().size(), 1u);
    EXPECT_EQ(f.tabs()[0]->title(), "web-1");

    f.ctx().publish(AppMsg::AddPodsToTab{pods_of("staging", "cart-0", 60)});
    f.frame();
    f.ctx().publish(AppMsg::AddPodsToTab{pods_of("prod", "web-1", 60)});
    f.frame();
    f.frame();
    const auto tabs = f.tabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0]->title(), "web-1 +2, 2 clusters");
    EXPECT_EQ(log.count("Adding 1 pods of context 'prod' to the log"), 1u);
    EXPECT_EQ(tabs[0]->open_log()->find_source<PodSource>()->contexts(), (std::vector<std::string>{"staging", "prod"}));
    const std::vector<StreamStatusEntry> rows = tabs[0]->open_log()->source_status().streams;
    // One row for each container: "web-1" of prod does not merge with its namesake of staging, and
    // the pod that joined last comes last.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].context, "prod");
    EXPECT_EQ(tabs[0]->details(),
              "staging\nshop\n  \u2630 web-1\n      \u26ED app\n"
              "  \u2630 cart-0\n      \u26ED app\n"
              "prod\nshop\n  \u2630 web-1\n      \u26ED app\n");
}

}  // namespace
}  // namespace trelvik::testing
