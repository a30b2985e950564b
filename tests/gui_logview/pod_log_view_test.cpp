// A pod log tab against the test API server: the stream summary in the toolbar and the
// "Streams" window as readers attach, wait for a container, lose their stream and come back;
// and "Save log to disk", which only pod logs have.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kube_server/scenario.hpp"
#include "kube_server/test_process.hpp"
#include "logview_fixture.hpp"
#include "support/log_capture.hpp"
#include "ui/icons.hpp"

namespace trelvik::testing {
namespace {

using nlohmann::json;

// Drives pod log tabs against a test API server that is started once for the suite. scenario()
// describes its users and pods, SetUp() writes a kubeconfig pointing at it and puts a service
// using that file into the fixture, and open_pods() then builds a tab. Streams advance on their
// own, so the tests draw frames until the expected texts or row counts appear. Those counts follow
// from the lists here: three lines for an "app" container of the web pods, two for a "sidecar".
// The last test opens a file tab instead and needs no server.
const std::vector<std::string> WEB_APP_LINES = {
    "INFO GET /api/orders?page=2 200 14ms",
    R"(WARN slow upstream {"service":"inventory","latency_ms":812,"region":"eu-west-1"})",
    "INFO Bestellung 4711 bestätigt – 配送済み",
};
const std::vector<std::string> WEB_SIDECAR_LINES = {
    "[proxy] upstream connect 10.0.3.17:8080 ok",
    "[proxy] " + std::string(1200, 'h') + " header dump",
};

using scenario::container;
using scenario::pod;

// web-1 and web-2 differ only in name, so together they give 2 * (3 + 2) = 10 lines. pending-1
// starts late and cut-1 loses its stream, which brings about the waiting and reconnecting states.
// The token and the namespace must match those in SetUp() and open_pods().
json scenario() {
    json ten = json::array();
    for (int i = 0; i < 10; ++i) ten.push_back("job step " + std::to_string(i) + " done");
    const json web = {container("app", {{"logs", WEB_APP_LINES}}),
                      container("sidecar", {{"logs", WEB_SIDECAR_LINES}})};
    return {{"users", {{"admin", {{"token", "admin-token"}}}}},
            {"namespaces", {"shop"}},
            {"pods",
             {pod("web-1", web), pod("web-2", web),
              pod("pending-1",
                  {container("app", {{"logs", {"ready"}}, {"waiting", "ContainerCreating"}, {"startAfter", 2}})},
                  {{"phase", "Pending"}, {"becomeRunningAfter", 1}}),
              pod("cut-1", {container("app", {{"logs", ten}, {"cutAfter", 3}})})}}};
}

class PodLogView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto server = KubeTestServer::start(scenario());
        ASSERT_TRUE(server) << server.error().to_string();
        // Ownership passes to the raw static pointer, which TearDownTestSuite() deletes. After a
        // failed start it stays null, and SetUp() then stops each test.
        server_ = std::move(*server).release();
    }
    static void TearDownTestSuite() { delete server_; }

    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        // The stream is a temporary, so the file is closed and complete at the end of this
        // statement, before the service is created.
        std::ofstream(f_.dir.path() / "kubeconfig")
            << "clusters:\n- name: test\n  cluster: {server: \"" << server_->url()
            << "\", certificate-authority: \"" << (server_->pki() / "ca.crt").string()
            << "\"}\nusers:\n- {name: admin, user: {token: admin-token}}\n"
               "contexts:\n- {name: test, context: {cluster: test, user: admin}}\n";
        KubeSvcOptions options;
        // Both variables point into the test's own directory, so a kubeconfig of the user running
        // the tests is not picked up through them.
        options.kube_env = kube::EnvVars{{"KUBECONFIG", (f_.dir.path() / "kubeconfig").string()},
                                         {"HOME", f_.dir.path().string()}};
        auto svc = KubeSvc::create(std::move(options));
        ASSERT_TRUE(svc) << svc.error().to_string();
        f_.kube_svc = std::move(*svc);
        // The context receives the service when it is built, so it is made anew after the service
        // is replaced, and before open_pods() hands it to a tab.
        f_.ctx = std::make_unique<AppCtx>(f_.config, f_.kube_svc);
    }

    void open_pods(const std::vector<std::pair<std::string, std::vector<std::string>>>& pods) {
        LoadPodsData request;
        request.kube_context = "test";
        request.since_seconds = 3600;
        for (const auto& [name, containers] : pods) {
            PodData data;
            data.name = name;
            data.pod_namespace = "shop";
            data.containers = containers;
            request.pods.push_back(std::move(data));
        }
        // Replaces the tab of an earlier call, so a test can open one set of pods after another.
        f_.wrapper = std::make_unique<LogViewWrapper>(*f_.ctx, LogType::Pods);
        f_.wrapper->load_pod_logs(request, f_.gui.ui().repaint_handle(),
                                  initial_searches(*f_.config), *f_.ctx);
        f_.frame();
        f_.frame();
    }

    // Runs frames until a frame's texts contain `text`.
    bool wait_text(const std::string& text) {
        // The texts are joined by line feeds, so a pattern such as "web-1\napp\nstreaming\n3\n"
        // matches neighbouring cells of one table row.
        return f_.wait_until([&] { return f_.gui.joined_texts().find(text) != std::string::npos; });
    }

    // The item is a toggle, so this may only be called while the window is closed; a click on the
    // open window's item would close it.
    void open_stream_window() {
        f_.click(STATUS_ITEM);
        f_.frame();
        f_.frame();  // a new window shows its items from its second frame
        ASSERT_TRUE(f_.view().stream_status_view().open);
    }

    static inline KubeTestServer* server_ = nullptr;
    // ImGui does not show what follows "##", so the label stays the same while the summary text
    // changes.
    static constexpr const char* STATUS_ITEM = "##stream_status";
    LogViewFixture f_;
};

TEST_F(PodLogView, SummaryAndWindowShowEveryStreamOfTwoPods) {
    open_pods({{"web-1", {"app", "sidecar"}}, {"web-2", {"app", "sidecar"}}});
    ASSERT_TRUE(wait_text("4 streams: 4 streaming"));
    ASSERT_TRUE(f_.wait_rows(10));
    open_stream_window();
    ASSERT_TRUE(wait_text("web-2\nsidecar\nstreaming\n2\n"));
    // One frame's text serves for the other rows: all ten lines are stored by now, and the status
    // counts lines before they are stored.
    const std::string text = f_.gui.joined_texts();
    for (const char* row : {"web-1\napp\nstreaming\n3\n", "web-1\nsidecar\nstreaming\n2\n",
                            "web-2\napp\nstreaming\n3\n"})
        EXPECT_NE(text.find(row), std::string::npos) << row << " in\n" << text;
    f_.click(STATUS_ITEM);
    f_.frame();
    EXPECT_FALSE(f_.view().stream_status_view().open);
}

// Whether the view's column of that title is shown.
bool column_shown(const LogView& view, const std::string& title) {
    for (const auto& def : view.columns())
        if (def.title == title) return def.visible;
    // A title that no column has counts as not shown.
    return false;
}

// A tab of several pods says which pod a line is from, a tab of a pod with several containers
// which container; a tab of one stream stays as it was.
TEST_F(PodLogView, SeveralPodsOrContainersShowTheirColumns) {
    // Pod depends on the number of pods, Container on a pod having more than one container. Two
    // pods with only "app" therefore show Pod but not Container, although the tab has two streams.
    const struct {
        std::vector<std::pair<std::string, std::vector<std::string>>> pods;
        bool pod;
        bool container;
    } cases[] = {
        {{{"web-1", {"app"}}}, false, false},
        {{{"web-1", {"app", "sidecar"}}}, false, true},
        {{{"web-1", {"app"}}, {"web-2", {"app"}}}, true, false},
        {{{"web-1", {"app", "sidecar"}}, {"web-2", {"app", "sidecar"}}}, true, true},
    };
    for (const auto& c : cases) {
        open_pods(c.pods);
        // Expected totals, summed from the containers' names: the third case gives 2 streams and 3
        // + 3 = 6 lines, the last 4 streams and 10 lines.
        size_t streams = 0;
        size_t lines = 0;
        for (const auto& [pod, containers] : c.pods) {
            streams += containers.size();
            for (const auto& container : containers)
                lines += container == "app" ? WEB_APP_LINES.size() : WEB_SIDECAR_LINES.size();
        }
        ASSERT_TRUE(f_.wait_rows(lines));
        f_.frame();
        EXPECT_EQ(column_shown(f_.view(), "Pod"), c.pod) << c.pods.size() << " pods";
        EXPECT_EQ(column_shown(f_.view(), "Container"), c.container) << streams << " streams";
    }
}

// Once the user has chosen the columns, they stay as chosen, also when pods join the tab.
TEST_F(PodLogView, TheUsersChoiceOfColumnsWins) {
    open_pods({{"web-1", {"app"}}, {"web-2", {"app"}}});
    ASSERT_TRUE(f_.wait_rows(6));
    f_.frame();
    // Makes sure the column is on before the click below, which toggles it.
    ASSERT_TRUE(column_shown(f_.view(), "Pod"));
    f_.click(std::string(ui::icons::GEAR) + "##" + LogView::SELECT_COLUMNS);
    f_.frame();
    f_.click("Pod");  // the chooser's box
    f_.frame();
    EXPECT_FALSE(column_shown(f_.view(), "Pod"));

    LoadPodsData added;
    added.kube_context = "test";
    PodData web;
    web.name = "web-1";
    web.pod_namespace = "shop";
    // web-1 is in the tab with "app" already, so this gives it a second container, which by itself
    // would bring up the Container column.
    web.containers = {"sidecar"};
    added.pods.push_back(web);
    f_.wrapper->add_pods(added, *f_.ctx);
    ASSERT_TRUE(f_.wait_rows(8));
    f_.gui.frames(3, f_.draw);
    EXPECT_FALSE(column_shown(f_.view(), "Pod"));
    // The user never touched this column; it stays hidden because one choice fixes the whole set.
    EXPECT_FALSE(column_shown(f_.view(), "Container"));
}

TEST_F(PodLogView, PendingContainerWaitsInTheWindowThenStreams) {
    open_pods({{"pending-1", {"app"}}});
    // The window is opened first because the waiting state passes, and wait_text() sees only what
    // a frame draws.
    open_stream_window();
    EXPECT_TRUE(wait_text("1 stream: 1 waiting"));
    // No line has arrived yet: the count is 0 and the time of the last line is "-", followed by
    // the reason for waiting.
    EXPECT_TRUE(wait_text("pending-1\napp\nwaiting\n0\n-\nContainerCreating, next try in"));
    EXPECT_TRUE(wait_text("pending-1\napp\nstreaming\n1\n"));
    EXPECT_TRUE(wait_text("1 stream: 1 streaming"));
}

TEST_F(PodLogView, CutStreamReconnectsInTheWindowThenStreams) {
    open_pods({{"cut-1", {"app"}}});
    open_stream_window();
    EXPECT_TRUE(wait_text("cut-1\napp\nreconnecting\n"));
    // Ten is the container's full log, so lines read before the cut are not counted again after
    // the reconnection.
    EXPECT_TRUE(wait_text("cut-1\napp\nstreaming\n10\n"));
    // The status counts lines as they are sent; the processor stores them a moment later.
    EXPECT_TRUE(f_.wait_rows(10));
    // Leaves time for a repeated line to be stored, which would raise the count above ten.
    for (int i = 0; i < 5; ++i) f_.frame();
    EXPECT_EQ(f_.rows(), 10u);
}

TEST_F(PodLogView, SaveLogToDiskWritesTheLinesWithoutTheirTimestamps) {
    open_pods({{"web-1", {"app", "sidecar"}}});
    ASSERT_TRUE(f_.wait_rows(5));
    const auto path = f_.dir.path() / "pods.log";
    // Takes the place of the file dialog and returns the path at once, so it has to be set before
    // the click.
    f_.view().save_log_data_view().set_pick_file(
        [path]() -> Result<std::optional<std::filesystem::path>> { return path; });
    LogCapture capture;
    f_.click(LogViewFixture::control(ui::icons::FLOPPY_DISK, LogView::SAVE_LOG_TO_DISK));
    // The file is read only after this message, since the save goes on while frames are drawn.
    ASSERT_TRUE(f_.wait_until([&] { return capture.count("Done saving to file") == 1; }));
    EXPECT_EQ(capture.count("Saving 5 lines to file " + path.string()), 1u);

    // The containers' lines carry the same time stamps, so their order between containers is
    // the order of arrival: compare them sorted.
    std::istringstream bytes(read_file(path));
    // Checked on the raw bytes, because getline() gives the same last line with or without its
    // line feed.
    ASSERT_EQ(bytes.str().back(), '\n');
    std::vector<std::string> saved;
    for (std::string line; std::getline(bytes, line);) saved.push_back(line);
    // These lists hold the bare contents, so a timestamp left in the file would break the
    // comparison.
    std::vector<std::string> expected = WEB_APP_LINES;
    expected.insert(expected.end(), WEB_SIDECAR_LINES.begin(), WEB_SIDECAR_LINES.end());
    std::sort(saved.begin(), saved.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(saved, expected);
}

TEST(FileLogView, HasNoStreamSummary) {
    LogViewFixture f;
    f.open_file(f.dir.write("app.log", numbered_lines(3)));
    // Waits for the rows first, so that the missing summary is judged on a tab whose log is
    // loaded.
    ASSERT_TRUE(f.wait_rows(3));
    EXPECT_FALSE(f.item("##stream_status"));
    EXPECT_EQ(f.gui.joined_texts().find(" streams:"), std::string::npos);
}

}  // namespace
}  // namespace trelvik::testing
