// The side tree as start-up builds it, inside the application object: ticking a namespace and a
// pod and pressing "Load logs" opens a pod tab that receives the lines of both containers; with
// a KUBECONFIG that names no existing file, one quiet line says where it looked.
#include <gtest/gtest.h>


#include "browse_fixture.hpp"
#include "shell/log_viewer_app.hpp"
#include "shell/startup.hpp"
#include "sources/kube/kube_config.hpp"
#include "sources/kube_svc.hpp"
#include "support/temp_dir.hpp"
#include "workspace/log_view.hpp"
#include "workspace/log_view_wrapper.hpp"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;

TEST(SideTree, TickedPodsOpenAPodTabWithTheLinesOfEveryContainer) {
    Kubeconfig kubeconfig(browse_cluster(), server_kubeconfig());
    GuiHarness gui;
    KubeSvcOptions options;
    options.kube_env = kubeconfig.environment(nullptr).env;
    auto svc = KubeSvc::create(std::move(options));
    ASSERT_TRUE(svc) << svc.error().to_string();
    auto config = std::make_shared<AppConfig>();
    auto ctx = std::make_unique<AppCtx>(config, std::move(*svc));
    Subscription own = ctx->subscribe_updates();
    TileTree<SidePane> side = make_side_tree(*ctx);
    LogMainView workspace(ctx->subscribe_updates(), *config);
    LogViewerApp app(std::move(ctx), std::move(own), std::move(side), std::move(workspace), true);
    const GuiHarness::Draw draw = [&] { app.update(gui.ui()); };
    const auto frames_until = [&](const std::function<bool()>& done) {
        gui.frames_until(done, draw, 15s);
        gui.frame(draw);
        return done();
    };

    // The namespace list above the pod list, sharing the height 1 : 2.
    std::vector<std::string> titles;
    app.side_tree().for_each_pane(
        [&](TileId, SidePane& pane) { titles.push_back(pane.view->title()); });
    EXPECT_EQ(titles, (std::vector<std::string>{"Context", "Pods"}));

    ASSERT_TRUE(frames_until([&] { return gui.find_item("shop##ns").has_value(); }));
    ASSERT_TRUE(gui.click_item("shop##ns", draw));
    ASSERT_TRUE(frames_until([&] { return gui.find_item("##pod").has_value(); }));
    ASSERT_TRUE(gui.click_item("##pod_filter", draw));
    gui.type_text("web-1");
    gui.frames(2, draw);
    ASSERT_TRUE(gui.click_item("##select_all", draw));
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item("Load logs", draw));

    LogViewWrapper* tab = nullptr;
    ASSERT_TRUE(frames_until([&] {
        app.log_main_view().log_tree().for_each_pane([&](TileId, LogPane& pane) {
            tab = dynamic_cast<LogViewWrapper*>(pane.view.get());
        });
        return tab != nullptr;
    }));
    PodData web_1;
    web_1.name = "web-1";
    EXPECT_EQ(tab->title(), pod_log_title({web_1}));
    // web-1's app container has two lines, its sidecar one.
    EXPECT_TRUE(frames_until([&] {
        return tab->open_log() && tab->open_log()->snapshot().all().size() == 3;
    }));
}

TEST(SideTree, KubeconfigNamingNoExistingFileSaysWhereItLookedInOneLine) {
    TempDir home;
    GuiHarness gui;
    const std::string missing_a = (home.path() / "kubeconfig-dev.yaml").string();
    const std::string missing_b = (home.path() / "clusters" / "prod.yaml").string();
    KubeSvcOptions options;
    options.kube_env =
        kube::EnvVars{{"KUBECONFIG", missing_a + ":" + missing_b}, {"HOME", home.path().string()}};
    // kubectl reads such a list as an empty configuration: start-up keeps the side panel.
    ASSERT_TRUE(kube::load_kubeconfig(*options.kube_env));
    auto svc = KubeSvc::create(std::move(options));
    ASSERT_TRUE(svc) << svc.error().to_string();
    auto config = std::make_shared<AppConfig>(AppConfig::defaults());
    auto ctx = std::make_unique<AppCtx>(config, std::move(*svc));
    Subscription own = ctx->subscribe_updates();
    TileTree<SidePane> side = make_side_tree(*ctx);
    LogMainView workspace(ctx->subscribe_updates(), *config);
    LogViewerApp app(std::move(ctx), std::move(own), std::move(side), std::move(workspace), true);
    gui.frames(3, [&] { app.update(gui.ui()); });

    const std::string texts = gui.joined_texts();
    EXPECT_NE(texts.find("No kubeconfig found (looked for " + missing_a + ", " + missing_b + ")\n"),
              std::string::npos)
        << texts;
    EXPECT_EQ(texts.find("No namespace selected"), std::string::npos) << texts;
    EXPECT_FALSE(gui.find_item("##context"));
    EXPECT_FALSE(app.ctx().kube_ctx);
}

}  // namespace
}  // namespace trelvik::testing
