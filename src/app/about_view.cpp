/*
 * Runs the About window from opening to drawing. `open` starts the version request and asks for a
 * placement; `show`, called for each frame, looks whether the answer has come and draws what is
 * known so far. The request's promise is kept, so opening again does not ask again.
 */
#include "app/about_view.hpp"

#include "app/update_notifier.hpp"
#include "app/util.hpp"
#include "sources/kube_svc.hpp"

namespace trelvik {
namespace {

constexpr float HEADING_SPACE = 5;
constexpr float CLOSING_SPACE = 10;

// Draws `draw` horizontally centred in the window, given the width it will take.
template <class Draw>
void centred(float width, Draw draw) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // With 400 available and a width of 100 the cursor moves right by 150; content wider than the
    // space starts at the left edge.
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
    draw();
}

void centred_text(const std::string& text) {
    centred(ImGui::CalcTextSize(text.c_str()).x, [&] { ImGui::TextUnformatted(text.c_str()); });
}

}  // namespace

void AboutView::open(AppCtx& ctx) {
    // Without a source service there is nothing to ask; the window shows its fixed lines.
    if (!promise_ && ctx.kube_svc) {
        const Uuid device_id = ctx.config->device_id.value_or(Uuid{});
        promise_ = ctx.kube_svc->get_version(make_update_check_request(device_id));
    }
    position_ = util::get_wnd_center_pos(WIDTH, HEIGHT).pos;
    place_ = true;
    open_ = true;
}

void AboutView::show(ui::UiContext& ui) {
    if (!open_) return;
    // The position is forced only in the first frame after `open`; forcing it in every frame would
    // stop the user from moving the window.
    if (position_)
        ImGui::SetNextWindowPos(*position_, place_ ? ImGuiCond_Always : ImGuiCond_Appearing);
    place_ = false;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("About", &open_, flags)) {
        {
            ui::ScopedFont heading(ui.fonts(), ui::TextStyle::Heading);
            centred_text("Trelvik");
        }
        ImGui::Dummy(ImVec2(0, HEADING_SPACE));
        centred_text("Version: " + version_);
        // Null until the answer is there. A failed check also draws nothing, because the result is
        // tested as well.
        const Result<UpdateCheckResponse>* result = promise_ ? promise_->ready() : nullptr;
        if (result && *result) {
            const std::string& current = (*result)->current;
            if (current == version_) {
                centred_text("Trelvik is up to date");
            } else {
                const std::string link = "Download version: " + current;
                centred(ImGui::CalcTextSize(link.c_str()).x, [&] { download_link(ui, current); });
            }
        }
        ImGui::Dummy(ImVec2(0, CLOSING_SPACE));
        centred_text("Read your logs in peace.");
    }
    // ImGui requires `End` after every `Begin`, even one that returned false.
    ImGui::End();
}

}  // namespace trelvik
