// The update check through the application's headless frames, against a local HTTPS update
// service: the new-version notice, skipping a version across runs, and the About window.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstring>
#include <map>

#include "shell/log_viewer_app.hpp"
#include "app/style.hpp"
#include "gui_harness.hpp"
#include "kube_server/test_process.hpp"
#include "sources/kube_svc.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::GuiHarness;
using testing::KubeTestServer;
using testing::TempDir;
using Texts = std::vector<std::string>;

// The notice window's name, which is also its key in the map from texts_by_window.
constexpr const char* NOTICE = "New version available";
constexpr const char* CLOSING_LINE = "Read your logs in peace.";

// The texts of the harness's last frame, by the window they were drawn in.
std::map<std::string, Texts> texts_by_window(const GuiHarness& gui) {
    std::map<std::string, Texts> texts;
    // Windows without text get no entry, so contains() on the result tells whether a window drew
    // text in that frame.
    for (const auto& drawn : gui.texts()) texts[drawn.window].push_back(drawn.text);
    return texts;
}

std::unique_ptr<KubeTestServer> start_service(json reply) {
    json scenario = {{"users", json::object()}};
    // A string is passed on as the body itself, which lets a test reply with something that is not
    // JSON; other values go in as the JSON reply.
    if (reply.is_string())
        scenario["updateBody"] = reply;
    else
        scenario["update"] = reply;
    auto server = KubeTestServer::start(scenario);
    EXPECT_TRUE(server) << server.error().to_string();
    // gtest's ASSERT macros cannot be used in a function that returns a value, so a failed start
    // yields null and each test asserts the pointer.
    return server ? std::move(*server) : nullptr;
}

std::vector<json> update_requests(const KubeTestServer& server) {
    std::vector<json> found;
    for (auto& request : server.requests())
        if (request["path"] == "/api/update") found.push_back(request);
    return found;
}

// One run of the program, built as start-up builds it, over a storage that outlives the run;
// the update service is `service` (none: no address configured).
class ProgramRun {
public:
    ProgramRun(ui::KeyValueStorage& storage, const KubeTestServer* service) : storage_(storage) {
        style::install_styles(gui.ui(), ui::Theme::Light);
        auto config = std::make_shared<AppConfig>(
            load_config(storage.get_string(CONFIG_KEY), std::nullopt));
        // The check request below dereferences the id, so a configuration without one must get it
        // first.
        if (!config->device_id) config->device_id = Uuid::new_v4();
        KubeSvcOptions options;
        // Without a service both the address and the certificate authority stay unset. With one,
        // the client needs the test server's own authority to accept its HTTPS certificate.
        if (service) {
            options.web_service_url = service->url();
            options.web_service_ca_pem = service->read_pki("ca.crt");
        }
        auto svc = KubeSvc::create(std::move(options));
        EXPECT_TRUE(svc) << svc.error().to_string();
        // This starts the start-up check, the first of the two requests that tests opening the
        // About window count. It must come before the service is moved into the context.
        UpdateNotifier notifier(
            (*svc)->get_version(make_update_check_request(*config->device_id)));
        auto ctx = std::make_unique<AppCtx>(config, std::move(*svc));
        // Both subscriptions are taken while ctx is still owned here; after the move into
        // LogViewerApp the pointer is null.
        Subscription own = ctx->subscribe_updates();
        LogMainView workspace(ctx->subscribe_updates(), *config);
        app = std::make_unique<LogViewerApp>(std::move(ctx), std::move(own),
                                             TileTree<SidePane>(SIDE_TREE_ID),
                                             std::move(workspace), false, std::move(notifier));
        // The callback captures this, so a run has to stay at the address where it was built.
        draw = [this] { app->update(gui.ui()); };
    }
    // The end of the run saves the configuration, as the run loop does on exit.
    ~ProgramRun() { app->save(storage_); }

    AppConfig& config() { return *app->ctx().config; }

    // Runs one frame and returns its texts by window.
    std::map<std::string, Texts> frame_texts() {
        gui.frame(draw);
        return texts_by_window(gui);
    }
    // Draws a new frame on every call. A window that is not shown gives an empty list, so polling
    // for a number of lines works before it appears.
    Texts window_texts(const std::string& window) { return frame_texts()[window]; }

    // Runs frames until `done` holds, at most for `timeout`.
    bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
        return gui.frames_until(done, draw, timeout);
    }
    // Runs frames for a while, long enough for an answered check to reach the views.
    void settle() {
        // The absence of a notice has no event to wait for, so the condition is just a deadline,
        // well below the default timeout of 15 s.
        const auto end = std::chrono::steady_clock::now() + 400ms;
        frames_until([&] { return std::chrono::steady_clock::now() > end; });
    }

    // This draws a frame of its own, so used as a condition it adds one to those that frames_until
    // draws.
    bool notice_shown() { return frame_texts().contains(NOTICE); }
    bool wait_for_notice() { return frames_until([&] { return notice_shown(); }); }

    void open_about() {
        gui.frame(draw);  // the menu bar of the last frame is where the click lands
        ASSERT_TRUE(gui.click_item("Help", draw));
        // The menu opened by the first click must be drawn once before its "About" item can be
        // found. A failed ASSERT here leaves only this helper, not the calling test.
        gui.frame(draw);
        ASSERT_TRUE(gui.click_item("About", draw));
        gui.frame(draw);
    }
    // Clicks the close control of a window of the last frame.
    void close_window(const char* name) {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        ASSERT_NE(window, nullptr) << name;
        // The close control has no label to search for, so it is found by the id ImGui derives
        // from the window's own id and "#CLOSE".
        const auto close = gui.find_item(window->GetIDNoKeepAlive("#CLOSE"));
        ASSERT_TRUE(close) << "no close control on " << name;
        gui.click(close->center(), draw);
    }

    // Declared before app, so the app is destroyed first, while the harness it draws into still
    // exists.
    GuiHarness gui;
    std::unique_ptr<LogViewerApp> app;
    GuiHarness::Draw draw;

private:
    ui::KeyValueStorage& storage_;
};

class UpdateGuiTest : public ::testing::Test {
protected:
    TempDir dir_;
    // Uses dir_ in its initialiser and so must be declared after it. Runs within one test share
    // this object, which is how a later run sees what an earlier one saved.
    ui::KeyValueStorage storage_ = ui::KeyValueStorage::empty(dir_.path() / "storage.json");
};

TEST_F(UpdateGuiTest, SameVersionShowsNoNoticeAndAboutSaysUpToDate) {
    auto service = start_service({{"current", "1.4.2"}});
    ASSERT_TRUE(service);
    ProgramRun run(storage_, service.get());
    run.open_about();
    // Until the answer arrives the window has three lines: title, version and closing line. The
    // fourth is the status line.
    ASSERT_TRUE(run.frames_until([&] {
        return run.window_texts("About").size() == 4;
    })) << "the check never answered";
    EXPECT_EQ(run.window_texts("About"),
              (Texts{"Trelvik", "Version: 1.4.2", "Trelvik is up to date", CLOSING_LINE}));
    run.settle();
    EXPECT_FALSE(run.notice_shown());

    // The start-up check and the About window's: each a POST of the request body as JSON.
    const auto requests = update_requests(*service);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request["method"], "POST");
        EXPECT_EQ(request["contentType"], "application/json");
        EXPECT_EQ(request["body"],
                  encode_update_check_request(make_update_check_request(*run.config().device_id)));
    }
}

TEST_F(UpdateGuiTest, AboutOpenedAgainReusesItsCheck) {
    auto service = start_service({{"current", "1.4.2"}});
    ASSERT_TRUE(service);
    ProgramRun run(storage_, service.get());
    run.open_about();
    // The server has seen the second request before its answer reaches the window, so the next
    // line waits separately for the four texts.
    ASSERT_TRUE(run.frames_until([&] { return update_requests(*service).size() == 2; }));
    ASSERT_TRUE(run.frames_until([&] { return run.window_texts("About").size() == 4; }));
    run.close_window("About");
    EXPECT_FALSE(run.frame_texts().contains("About"));

    run.open_about();
    // The answer of the first opening is shown at once.
    EXPECT_EQ(run.window_texts("About"),
              (Texts{"Trelvik", "Version: 1.4.2", "Trelvik is up to date", CLOSING_LINE}));
    // Opening About while it is already open must not send a check either; the count stays at one
    // for start-up and one for the first opening.
    run.open_about();
    run.settle();
    EXPECT_EQ(update_requests(*service).size(), 2u);
}

TEST_F(UpdateGuiTest, OtherVersionShowsTheNoticeWithItsMessage) {
    // An older version counts as new too: versions are compared for equality only.
    auto service = start_service({{"current", "1.4.1"}, {"msg", "Faster search"}});
    ASSERT_TRUE(service);
    ProgramRun run(storage_, service.get());
    ASSERT_TRUE(run.wait_for_notice());
    EXPECT_EQ(run.window_texts(NOTICE),
              (Texts{"Faster search", "Download version: 1.4.1",
                     "(Your current version is: 1.4.2)"}));
    run.open_about();
    ASSERT_TRUE(run.frames_until([&] { return run.window_texts("About").size() == 4; }));
    EXPECT_EQ(run.window_texts("About"),
              (Texts{"Trelvik", "Version: 1.4.2", "Download version: 1.4.1", CLOSING_LINE}));

    // "Remind me later" dismisses the notice for this run only and skips nothing.
    ASSERT_TRUE(run.gui.click_item("Remind me later", run.draw));
    run.settle();
    EXPECT_FALSE(run.notice_shown());
    // The setting must be unset, not just hold an empty set.
    EXPECT_FALSE(run.config().suppress_version_check);
}

TEST_F(UpdateGuiTest, ReplyWithoutMessageHasNoMessageLine) {
    auto service = start_service({{"current", "1.4.1"}});
    ASSERT_TRUE(service);
    ProgramRun run(storage_, service.get());
    ASSERT_TRUE(run.wait_for_notice());
    EXPECT_EQ(run.window_texts(NOTICE),
              (Texts{"Download version: 1.4.1", "(Your current version is: 1.4.2)"}));
}

TEST_F(UpdateGuiTest, SkippedVersionStaysQuietInLaterRunsUntilAnotherComes) {
    auto service = start_service({{"current", "1.5.0"}});
    ASSERT_TRUE(service);
    {
        // The inner block ends the run, whose destructor saves the skipped version before the next
        // run loads its configuration.
        ProgramRun run(storage_, service.get());
        ASSERT_TRUE(run.wait_for_notice());
        ASSERT_TRUE(run.gui.click_item("Skip this version", run.draw));
        run.settle();
        EXPECT_FALSE(run.notice_shown());
        EXPECT_EQ(run.config().suppress_version_check, std::set<std::string>{"1.5.0"});
    }
    {
        ProgramRun run(storage_, service.get());
        // The service counts across runs: one start-up check from the first and one from this run.
        // Waiting for the second shows that the notice stays away although the check was sent.
        ASSERT_TRUE(run.frames_until([&] { return update_requests(*service).size() == 2; }));
        run.settle();
        EXPECT_FALSE(run.notice_shown());
    }
    // Both runs that used this service have ended, so it can be stopped before its replacement
    // starts.
    service.reset();
    auto newer = start_service({{"current", "1.5.1"}});
    ASSERT_TRUE(newer);
    ProgramRun run(storage_, newer.get());
    ASSERT_TRUE(run.wait_for_notice());
    EXPECT_EQ(run.window_texts(NOTICE).front(), "Download version: 1.5.1");
    // Skipping applies to exact versions: 1.5.0 stays in the set, and 1.5.1 is announced because
    // it is not in it.
    EXPECT_EQ(run.config().suppress_version_check, std::set<std::string>{"1.5.0"});
}

TEST_F(UpdateGuiTest, NoAnswerMeansNoNoticeAndOnlyTheFixedAboutLines) {
    const Texts fixed{"Trelvik", "Version: 1.4.2", CLOSING_LINE};
    struct Case {
        const char* name;
        bool configured;
        json reply;
        size_t requests;
    };
    for (const Case& c : {Case{"no address configured", false, {{"current", "1.4.1"}}, 0},
                          Case{"reply is not JSON", true, "<html>busy</html>", 2},
                          Case{"reply lacks current", true, {{"msg", "hello"}}, 2}}) {
        SCOPED_TRACE(c.name);
        // The service also runs in the case without an address, so its count of 0 shows that no
        // request reached it.
        auto service = start_service(c.reply);
        ASSERT_TRUE(service);
        ProgramRun run(storage_, c.configured ? service.get() : nullptr);
        run.open_about();
        // With no request expected there is nothing to wait for, and settle() alone gives a stray
        // one time to arrive.
        if (c.requests > 0) {
            ASSERT_TRUE(
                run.frames_until([&] { return update_requests(*service).size() == c.requests; }));
        }
        run.settle();
        EXPECT_FALSE(run.notice_shown());
        EXPECT_EQ(run.window_texts("About"), fixed);
        EXPECT_EQ(update_requests(*service).size(), c.requests);
        // No transfer may be left open: the fixed lines must be the final state after a useless
        // reply, not a check that is still waiting.
        EXPECT_EQ(run.app->ctx().kube_svc->kube_environment().http->active_transfers(), 0u);
    }
}

TEST_F(UpdateGuiTest, AboutWithoutSourceServiceShowsTheFixedLines) {
    GuiHarness gui;
    style::install_styles(gui.ui(), ui::Theme::Light);
    auto config = std::make_shared<AppConfig>(AppConfig::defaults());
    // ProgramRun creates a KubeSvc even without an address, so the app is built by hand here with
    // a null service and no notifier.
    auto ctx = std::make_unique<AppCtx>(config, nullptr);
    Subscription own = ctx->subscribe_updates();
    LogMainView workspace(ctx->subscribe_updates(), *config);
    LogViewerApp app(std::move(ctx), std::move(own), TileTree<SidePane>(SIDE_TREE_ID),
                     std::move(workspace), false);
    auto draw = [&] { app.update(gui.ui()); };
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item("Help", draw));
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item("About", draw));
    gui.frame(draw);
    auto texts = texts_by_window(gui);
    EXPECT_EQ(texts["About"], (Texts{"Trelvik", "Version: 1.4.2", CLOSING_LINE}));
}

}  // namespace
}  // namespace trelvik
