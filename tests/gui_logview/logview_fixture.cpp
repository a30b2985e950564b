/*
 * Builds what a log tab or the whole application needs and drives it in headless frames. Both
 * fixtures keep a draw function that runs on each frame; waits, clicks and key presses go through
 * it. Log lines arrive between frames, so a test opens a file first, waits for its rows, and only
 * then looks at the items drawn.
 */
#include "logview_fixture.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>

#include "app/style.hpp"
#include "processing/extract_custom_columns.hpp"

namespace trelvik::testing {
namespace {

constexpr auto WAIT_LIMIT = std::chrono::seconds(30);

// A failed creation is recorded as a test failure with the error's text and gives a null pointer,
// so the caller's constructor still runs on.
std::shared_ptr<KubeSvc> make_kube_svc(const std::filesystem::path& home) {
    KubeSvcOptions options;
    // No kubeconfig: the tests never reach a cluster.
    options.kube_env = kube::EnvVars{{"HOME", home.string()}};
    auto svc = KubeSvc::create(std::move(options));
    EXPECT_TRUE(svc) << (svc ? "" : svc.error().to_string());
    return svc ? *svc : nullptr;
}

}  // namespace

CustomColumnConfig level_facet_set() {
    CustomColumnConfig set;
    set.name = "levels";
    set.regex = "(?<level>INFO|ERROR)";
    set.column_data = init_column_data(true);
    CustomColumnData level;
    // The column id is the name of the regex's capture group; "Level" is only the title shown.
    level.ty = LogColumn::custom("level");
    level.name = "Level";
    level.facet = true;
    set.column_data.push_back(level);
    return set;
}

std::string numbered_lines(size_t count, size_t first) {
    std::string text;
    for (size_t i = first; i < first + count; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "2024-05-01T10:%02zu:%02zu.%09zuZ %s line %zu\n",
                      (i / 60) % 60, i % 60, i, i % 5 == 0 ? "ERROR" : "INFO", i);
        text += line;
    }
    return text;
}

LogViewFixture::LogViewFixture()
    : config(std::make_shared<AppConfig>(AppConfig::defaults())),
      kube_svc(make_kube_svc(dir.path())),
      ctx(std::make_unique<AppCtx>(config, kube_svc)) {
    style::install_styles(gui.ui(), ui::Theme::Light);
    // The wrapper is looked up on each frame, so the function works before open_file and follows a
    // replaced tab.
    draw = [this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        if (wrapper) wrapper->show(gui.ui(), *ctx);
        ImGui::End();
    };
    // The pointer rests over the log, because scroll keys act only while it is there.
    gui.move_mouse(ImVec2(800, 500));
}

LogViewFixture::~LogViewFixture() {
    // Tabs stop their stream sets before the runtime goes.
    wrapper.reset();
    ctx.reset();
}

void LogViewFixture::open_file(const std::filesystem::path& path) {
    wrapper = std::make_unique<LogViewWrapper>(*ctx, LogType::File);
    wrapper->load_file_logs(gui.ui().repaint_handle(), path, initial_searches(*config), *ctx);
    frame();
    frame();  // a new window shows its items from its second frame
}

LogView& LogViewFixture::view() { return wrapper->log_view(); }

size_t LogViewFixture::rows() {
    OpenLog* log = wrapper ? wrapper->open_log() : nullptr;
    return log ? log->snapshot().all().size() : 0;
}

// The match is exact: if the log goes past count, the wait runs to its limit and fails.
bool LogViewFixture::wait_rows(size_t count) {
    return wait_until([&] { return rows() == count; });
}

bool LogViewFixture::wait_until(const std::function<bool()>& done) {
    if (!gui.frames_until(done, draw, WAIT_LIMIT)) return false;
    frame();  // one more frame draws what arrived
    return true;
}

std::string LogViewFixture::frame_text() {
    frame();
    return gui.joined_texts();
}

void LogViewFixture::click(const std::string& label) {
    EXPECT_TRUE(gui.click_item(label, draw)) << "no item " << label;
}

void LogViewFixture::press(SDL_Scancode key, ui::Modifier modifier) {
    gui.press_shortcut(modifier, key, draw);
}

std::string LogViewFixture::control(const char* icon, const char* hover) {
    return std::string(icon) + "##" + hover;
}

AppFixture::AppFixture() {
    style::install_styles(gui.ui(), ui::Theme::Light);
    auto config = std::make_shared<AppConfig>(AppConfig::defaults());
    auto ctx = std::make_unique<AppCtx>(config, make_kube_svc(dir.path()));
    // Both subscriptions are taken before the call below, which moves ctx away.
    Subscription own = ctx->subscribe_updates();
    LogMainView workspace(ctx->subscribe_updates(), *config);
    app_ = std::make_unique<LogViewerApp>(std::move(ctx), std::move(own),
                                          TileTree<SidePane>(SIDE_TREE_ID), std::move(workspace),
                                          false);
    draw = [this] { app_->update(gui.ui()); };
}

AppFixture::~AppFixture() = default;

std::vector<LogViewWrapper*> AppFixture::tabs() {
    std::vector<LogViewWrapper*> wrappers;
    tree().for_each_pane([&](TileId, LogPane& pane) {
        // A pane of another type is listed as null, so callers check the pointers before use.
        wrappers.push_back(dynamic_cast<LogViewWrapper*>(pane.view.get()));
    });
    return wrappers;
}

}  // namespace trelvik::testing
