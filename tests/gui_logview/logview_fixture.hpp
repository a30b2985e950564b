#pragma once
// A log tab (or the whole application object) around a real source service,
// following real temporary files, drawn in headless frames.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/log_viewer_app.hpp"
#include "gui_harness.hpp"
#include "sources/kube_svc.hpp"
#include "support/temp_dir.hpp"
#include "workspace/log_view_wrapper.hpp"

namespace trelvik::testing {

// `count` lines "2024-05-01T10:00:00.<n>Z <LEVEL> line <n>", every fifth one
// ERROR.
// A column set with a "Level" facet column taken from INFO or ERROR in each line.
CustomColumnConfig level_facet_set();
std::string numbered_lines(size_t count, size_t first = 0);

class LogViewFixture {
public:
    LogViewFixture();
    ~LogViewFixture();

    // A new File tab following `path`, drawn by `draw` in a window filling the
    // display.
    void open_file(const std::filesystem::path& path);
    // The tab's log view (owned by the tab; valid while it lives).
    LogView& view();
    // The lines of the tab's log; 0 before one is open.
    size_t rows();
    // The tab's open log as a frame sees it; drop it before the next frame.
    LogSnapshot snapshot() { return wrapper->open_log()->snapshot(); }
    LogCommands& commands() { return wrapper->open_log()->commands(); }
    // Runs frames until the log holds `count` records (bounded wait); false when
    // it did not.
    bool wait_rows(size_t count);
    // Runs frames until `done()` holds (bounded wait).
    bool wait_until(const std::function<bool()>& done);

    void frame() { gui.frame(draw); }
    // Runs one frame and returns the texts drawn with ImGui::TextUnformatted, one
    // a line.
    std::string frame_text();
    // The item of the last frame with this label (whole, or the part before
    // "##").
    std::optional<ItemInfo> item(const std::string& label) { return gui.find_item(label); }
    void click(const std::string& label);
    void press(SDL_Scancode key, ui::Modifier modifier = ui::Modifier::None);
    // A toolbar control's label: its icon, "##" and its hover text.
    static std::string control(const char* icon, const char* hover);

    GuiHarness gui;
    TempDir dir;
    ConfigHandle config;
    std::shared_ptr<KubeSvc> kube_svc;
    std::unique_ptr<AppCtx> ctx;
    std::unique_ptr<LogViewWrapper> wrapper;
    GuiHarness::Draw draw;
};

// The application object around a real source service, for the workspace's
// opening of logs.
class AppFixture {
public:
    AppFixture();
    ~AppFixture();

    LogViewerApp& app() { return *app_; }
    AppCtx& ctx() { return app_->ctx(); }
    TileTree<LogPane>& tree() { return app_->log_main_view().log_tree(); }
    // The wrappers of the open tabs, in tile id order.
    std::vector<LogViewWrapper*> tabs();
    void frame() { gui.frame(draw); }

    GuiHarness gui;
    TempDir dir;
    GuiHarness::Draw draw;

private:
    std::unique_ptr<LogViewerApp> app_;
};

}  // namespace trelvik::testing
