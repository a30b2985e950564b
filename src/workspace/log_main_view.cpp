/*
 * Runs the menu bar and the central area, where open logs live as panes in a tree of tabs and
 * tiles. Opening a file travels as a message: it is published, polled from the subscription after
 * the tree has been drawn, and turned by handle_message into a loaded view that add_log_pane puts
 * into the tree. Panes leave the tree through close_panes, which tells each view that it is
 * closing before the view is destroyed. Changes that would disturb drawing in progress, such as
 * closing tiles or switching the theme, wait until that drawing is done.
 */
#include "workspace/log_main_view.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/style.hpp"
#include "base/log.hpp"
#include "sources/pod_source.hpp"
#include "ui/file_dialog.hpp"
#include "ui/fonts.hpp"
#include "workspace/log_view_wrapper.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::log_main_view">;

// Opens a menu of the menu bar (or a sub-menu) with the program's menu margin and width.
bool begin_menu(const char* label) {
    // Applies to the next window begun, which is the menu's pop-up, so it has to come before
    // BeginMenu. FLT_MAX leaves the other limits open.
    ImGui::SetNextWindowSizeConstraints(ImVec2(LogMainView::MIN_MENU_WIDTH, 0),
                                        ImVec2(FLT_MAX, FLT_MAX));
    // The pop-up reads its padding as it begins, so the value can be popped at once and does not
    // reach what is drawn inside the menu.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(style::MENU_MARGIN, style::MENU_MARGIN));
    // As with BeginMenu itself, the caller must call EndMenu when this is true, and only then.
    const bool open = ImGui::BeginMenu(label);
    ImGui::PopStyleVar();
    return open;
}

// A menu entry that leaves its menu open when chosen.
bool sticky_menu_item(const char* label, const char* shortcut) {
    // Lets the user click a zoom entry several times in a row without reopening the menu.
    ImGui::PushItemFlag(ImGuiItemFlags_SelectableDontClosePopup, true);
    const bool chosen = ImGui::MenuItem(label, shortcut);
    ImGui::PopItemFlag();
    return chosen;
}

// Text in the heading style, centred in the current region.
void centered_heading(const ui::UiContext& ui, const char* text) {
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Heading);
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 cursor = ImGui::GetCursorPos();
    // A region of 400 with text of 100 gives an offset of 150. For text wider than the region the
    // difference is negative, and the zero keeps it from starting left of the cursor.
    ImGui::SetCursorPos(ImVec2(cursor.x + std::max(0.0f, (avail.x - size.x) / 2),
                               cursor.y + std::max(0.0f, (avail.y - size.y) / 2)));
    ImGui::TextUnformatted(text);
}

ui::Theme ui_theme(TrelvikTheme theme) {
    return theme == TrelvikTheme::Dark ? ui::Theme::Dark : ui::Theme::Light;
}

}  // namespace

// Rounds to a tenth so that float errors do not add up over many steps: 1.26 plus 0.1 gives 1.36,
// which becomes 1.4. The clamp comes first, so the limits are kept exactly when they are whole
// tenths.
float zoom_step(float zoom, float delta) {
    const float stepped = std::clamp(zoom + delta, ui::MIN_ZOOM, ui::MAX_ZOOM);
    return std::round(stepped * 10.0f) / 10.0f;
}

LogMainView::LogMainView(Subscription subscription, const AppConfig& config)
    : subscription_(std::move(subscription)), settings_view_(config.proxy_config) {
    // Starts as one empty tab group.
    if (auto group = log_tree_.add_tabs({})) (void)log_tree_.set_root(*group);
}

// --- Menu bar --------------------------------------------------------------------------------

void LogMainView::show(ui::UiContext& ui, AppCtx& ctx, bool has_kube_config, bool& show_sidebar) {
    file_menu(ctx);
    view_menu(ui, ctx, has_kube_config, show_sidebar);
    help_menu(ctx);
    // Switching the style while the sub-menu's colours are pushed would let their pop write the
    // old theme's colours into the new style, so the choice is applied once the menus are done.
    apply_theme_choice(ui, ctx);
}

void LogMainView::file_menu(AppCtx& ctx) {
    if (!begin_menu("File")) return;
    // Published instead of run here, so the modal dialog comes up from handle_message and not
    // between BeginMenu and EndMenu. ImGui only displays the shortcut texts; changing one does not
    // change a key.
    if (ImGui::MenuItem("Open file", "Ctrl+O")) ctx.publish(AppMsg::Open{});
    if (ImGui::MenuItem("Close active tab", "Ctrl+W")) close_active_log(ctx);
    if (ImGui::MenuItem("Exit")) ctx.publish(AppMsg::Quit{});
    ImGui::EndMenu();
}

void LogMainView::view_menu(ui::UiContext& ui, const AppCtx& ctx, bool has_kube_config,
                            bool& show_sidebar) {
    if (!begin_menu("View")) return;
    // Without a kube config the entry is not drawn and show_sidebar keeps its value.
    if (has_kube_config && ImGui::MenuItem("Sidebar", "Ctrl+1")) show_sidebar = !show_sidebar;
    if (sticky_menu_item("Zoom in", "Ctrl+Plus"))
        ui.set_zoom_factor(zoom_step(ui.zoom_factor(), ZOOM_STEP));
    if (sticky_menu_item("Zoom out", "Ctrl+Minus"))
        ui.set_zoom_factor(zoom_step(ui.zoom_factor(), -ZOOM_STEP));
    theme_menu(ctx.config->theme);
    ImGui::EndMenu();
}

void LogMainView::theme_menu(TrelvikTheme current) {
    if (!begin_menu("Theme")) return;
    {
        // The inner block ends this object's life before EndMenu, so its colours are popped while
        // the menu is still the current window.
        style::ScopedSelectionColor selection;
        for (const auto& [label, theme] : {std::pair{"Dark", TrelvikTheme::Dark},
                                           std::pair{"Light", TrelvikTheme::Light}}) {
            const bool selected = theme == current;
            // `selected` is fixed before the entry is drawn, so push and pop match even when the
            // click picks another theme.
            if (selected) ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(Color32::white()));
            // Choosing closes the whole menu, as a selectable in a pop-up does.
            if (ImGui::Selectable(label, selected)) theme_choice_ = theme;
            if (selected) ImGui::PopStyleColor();
        }
    }
    ImGui::EndMenu();
}

void LogMainView::help_menu(AppCtx& ctx) {
    if (!begin_menu("Help")) return;
    // Both entries only open the views; default_central_panel draws them.
    if (ImGui::MenuItem("About")) about_view_.open(ctx);
    if (ImGui::MenuItem("Settings")) settings_view_.open();
    ImGui::EndMenu();
}

void LogMainView::apply_theme_choice(ui::UiContext& ui, AppCtx& ctx) {
    if (!theme_choice_) return;
    ctx.config->theme = *theme_choice_;
    ui.set_theme(ui_theme(*theme_choice_));
    // Clearing the choice makes it apply once; otherwise it would overwrite the configured theme
    // on each frame.
    theme_choice_.reset();
}

// --- Central area ----------------------------------------------------------------------------

void LogMainView::default_central_panel(ui::UiContext& ui, AppCtx& ctx) {
    // Drawn ahead of the tree and outside its branches, so both views also work when no log is
    // loaded.
    settings_view_.show(ui, ctx);
    about_view_.show(ui);

    // Tidy the tree first, so that a tree whose last tab has gone shows the placeholder at once.
    close_panes(log_tree_.remove_unattached(), ctx);
    log_tree_.simplify(TabBehavior::tree_options());
    if (log_tree_.empty()) {
        centered_heading(ui, "No logs loaded");
    } else {
        TabBehavior behavior(ui, ctx);
        const TileResponse response = log_tree_.show(behavior);
        // The requests are gathered during the drawing and met afterwards, so the tree does not
        // lose tiles while it is being walked.
        close_tiles(response.close_requests, ctx);
    }

    // Takes at most one message per frame. As the tree is already drawn, a tab opened here first
    // shows on the next frame.
    if (const std::optional<AppMsg> message = subscription_.poll())
        handle_message(ui, ctx, *message);
}

// Kinds without a branch here are ignored, for example Quit.
void LogMainView::handle_message(ui::UiContext& ui, AppCtx& ctx, const AppMsg& message) {
    if (message.is<AppMsg::Open>()) {
        open_file_from_dialog(ui, ctx);
    } else if (const auto* open_file = message.get<AppMsg::OpenFile>()) {
        auto wrapper = std::make_unique<LogViewWrapper>(ctx, LogType::File);
        const std::vector<SavedSearch> searches = initial_searches(*ctx.config);
        // All paths of one message share a single tab: a path a.log with b.log and c.log in `more`
        // loads three files into one view.
        std::vector<std::filesystem::path> paths{open_file->path};
        paths.insert(paths.end(), open_file->more.begin(), open_file->more.end());
        for (const auto& path : paths)
            SPDLOG_LOGGER_INFO(logger(), "Loading log from path: {}", path.string());
        wrapper->load_file_logs(ui.repaint_handle(), paths, searches, ctx,
                                open_file->writer_ends);
        add_log_pane(std::move(wrapper));
    } else if (const auto* load = message.get<AppMsg::LoadSelectedPods>()) {
        open_pod_tab(ui, ctx, load->data);
    } else if (const auto* store = message.get<AppMsg::OpenStore>()) {
        open_store_tab(ui, ctx, *store);
    } else if (const auto* add = message.get<AppMsg::AddPodsToTab>()) {
        LogViewWrapper* tab = active_pod_tab();
        // Without a fitting tab the pods are not dropped: the user is told, and they open in a tab
        // of their own.
        if (!tab) {
            ctx.toasts.info(NO_POD_TAB);
            open_pod_tab(ui, ctx, add->data);
            return;
        }
        tab->add_pods(add->data, ctx);
    }
}

void LogMainView::open_pod_tab(ui::UiContext& ui, AppCtx& ctx, const LoadPodsData& request) {
    const std::vector<SavedSearch> searches = initial_searches(*ctx.config);
    auto wrapper = std::make_unique<LogViewWrapper>(ctx, LogType::Pods);
    wrapper->load_pod_logs(request, ui.repaint_handle(), searches, ctx);
    add_log_pane(std::move(wrapper));
}

void LogMainView::open_store_tab(ui::UiContext& ui, AppCtx& ctx,
                                 const AppMsg::OpenStore& request) {
    const StoreConnectionConfig* connection =
        find_store_connection(*ctx.config, request.connection);
    // The message carries only the connection's name, so the configuration may no longer have it.
    // In that case no tab is made.
    if (!connection) {
        ctx.toasts.error("No log store connection is named '" + request.connection + "'");
        return;
    }
    SPDLOG_LOGGER_INFO(logger(), "Loading log from the log store {} ({}.{})", connection->name,
                       connection->database, connection->table);
    // Has the same log type as a tab of live pods, so the type alone does not tell the two apart;
    // active_pod_tab also looks for a PodSource.
    auto wrapper = std::make_unique<LogViewWrapper>(ctx, LogType::Pods);
    wrapper->load_store_log(*connection, request.selection, ui.repaint_handle(),
                            initial_searches(*ctx.config), ctx);
    add_log_pane(std::move(wrapper));
}

// Returns the wrapper of the active pane if it can take more pods, or else null: for an empty
// path, a path that does not end in a pane, another kind of view, or a log not yet open. The tree
// keeps ownership, so the pointer must not outlive the pane.
LogViewWrapper* LogMainView::active_pod_tab() {
    const std::vector<TileId> path = log_tree_.active_path();
    if (path.empty() || !log_tree_.is_pane(path.back())) return nullptr;
    const LogPane* pane = log_tree_.pane(path.back());
    // Panes hold the general AppView; the cast gives null for a view that is not a log.
    auto* tab = pane ? dynamic_cast<LogViewWrapper*>(pane->view.get()) : nullptr;
    // A store tab shows pods' lines too, but takes no live pods.
    return tab && tab->log_view().log_type() == LogType::Pods && tab->open_log() &&
                   tab->open_log()->find_source<PodSource>()
               ? tab
               : nullptr;
}

void LogMainView::open_file_from_dialog(ui::UiContext& ui, AppCtx& ctx) {
    auto wrapper = std::make_unique<LogViewWrapper>(ctx, LogType::File);
    const std::vector<SavedSearch> searches = initial_searches(*ctx.config);
    // Modal: the frame waits here until the user closes the dialog.
    Result<std::vector<std::filesystem::path>> chosen = ui::pick_files_to_open("");
    if (!chosen) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to open the file dialog: {}",
                            chosen.error().to_string());
        ctx.toasts.error("Failed to open the file dialog: " + chosen.error().to_string());
        return;
    }
    // An empty choice is no error, so it ends without a toast.
    if (chosen->empty()) return;  // cancelled: the wrapper is discarded
    wrapper->load_file_logs(ui.repaint_handle(), *chosen, searches, ctx);
    add_log_pane(std::move(wrapper));
}

void LogMainView::close_tiles(const std::vector<TileId>& ids, AppCtx& ctx) {
    for (TileId id : ids) {
        // One removal can hand back several panes, so an id later in the list may already have
        // left the tree; the check skips it.
        if (log_tree_.contains(id)) close_panes(log_tree_.remove(id), ctx);
    }
}

// Takes the removed panes by value, so their views are still alive for on_close and are destroyed
// with the vector afterwards. A view removed without passing through here would miss that call.
void LogMainView::close_panes(std::vector<std::pair<TileId, LogPane>> panes, AppCtx& ctx) {
    for (auto& [id, pane] : panes) {
        if (pane.view) pane.view->on_close(ctx);
    }
}

// --- Tabs ------------------------------------------------------------------------------------

void LogMainView::add_log_pane(std::unique_ptr<AppView> view) {
    const TileId tile = log_tree_.insert_pane(LogPane{std::move(view)});
    const std::optional<TileId> root = log_tree_.root();
    // A tree without a root gets a new tab group holding just this tile.
    if (!root) {
        if (auto group = log_tree_.add_tabs({tile})) (void)log_tree_.set_root(*group);
        return;
    }
    // New logs join the root container, even when the active tab sits in a nested group.
    const Container* container = log_tree_.container(*root);
    if (!container) {
        // The tile stays unattached; the next clean-up drops it and closes its view.
        SPDLOG_LOGGER_WARN(logger(), "Expected root tile to be a container");
        return;
    }
    // Read before the append, so the container pointer is not used after the tree has changed.
    const ContainerKind kind = container->kind();
    (void)log_tree_.append_child(*root, tile);
    // Brings the new log to the front; only a tab group is given an active child.
    if (kind == ContainerKind::Tabs) (void)log_tree_.set_active(*root, tile);
}

// Closes the pane at the end of the active path. With no root, a hidden root or a path that does
// not end in a pane, it does nothing.
void LogMainView::close_active_log(AppCtx& ctx) {
    const std::optional<TileId> root = log_tree_.root();
    if (!root || !log_tree_.is_visible(*root)) return;
    const std::vector<TileId> path = log_tree_.active_path();
    if (path.empty() || !log_tree_.is_pane(path.back())) return;
    close_tiles({path.back()}, ctx);
    // Another tab becomes active: the one now shown where the closed tab was, or else the
    // shown tab of the next group on the path.
    log_tree_.simplify(TabBehavior::tree_options());
    // Asked for afresh, since removing and simplifying may have dropped tiles of the earlier path.
    // If the last log was closed there may be no pane to activate.
    const std::vector<TileId> next = log_tree_.active_path();
    if (!next.empty() && log_tree_.is_pane(next.back())) (void)log_tree_.make_active(next.back());
}

}  // namespace trelvik
