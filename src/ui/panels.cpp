#include "ui/panels.hpp"

#include <algorithm>

namespace trelvik::ui {
namespace {

constexpr ImGuiWindowFlags PANEL_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;
constexpr float RESIZE_GRIP = 6;

// ImGui gives every top-level window at least the style's minimum size (32 x 32): a panel
// narrower than that (the resize grip, a side panel while it closes) would reach over its
// neighbour and take the pointer there. Panels are exactly as big as they are asked to be.
void push_exact_size() { ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0)); }

// Begins a panel window at a fixed rectangle; the caller ends it with ImGui::End().
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImU32 fill, float margin) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(ImVec2(std::max(size.x, 0.0f), std::max(size.y, 0.0f)));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    push_exact_size();
    const bool visible = ImGui::Begin(id, nullptr, PANEL_FLAGS);
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor();
    return visible;
}

}  // namespace

float top_menu_panel(const std::function<void()>& content) {
    float height = 0;
    if (ImGui::BeginMainMenuBar()) {
        content();
        height = ImGui::GetWindowHeight();
        ImGui::EndMainMenuBar();
    }
    return height;
}

SidePanel::SidePanel(std::string id, float default_width, float min_width, float max_width)
    : id_(std::move(id)), width_(default_width), min_width_(min_width), max_width_(max_width) {}

float SidePanel::show(UiContext& ui, bool open, float top, ImU32 fill,
                      const std::function<void()>& content) {
    const float target = open ? 1.0f : 0.0f;
    if (openness_ != target) {
        const float step = static_cast<float>(ImGui::GetIO().DeltaTime / ANIMATION_TIME);
        openness_ = open ? std::min(1.0f, openness_ + step) : std::max(0.0f, openness_ - step);
        ui.request_repaint();
    }
    if (openness_ <= 0.0f) return 0.0f;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float shown = width_ * openness_;
    const ImVec2 pos(viewport->Pos.x, viewport->Pos.y + top);
    const ImVec2 size(shown, viewport->Size.y - top);
    const bool fully_open = openness_ >= 1.0f;
    if (begin_panel(id_.c_str(), pos, size, fill, 0) && fully_open) content();
    ImGui::End();

    // The separator line and, while open, the grip that resizes the panel.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    const float edge = pos.x + shown;
    draw->AddLine(ImVec2(edge - 0.5f, pos.y), ImVec2(edge - 0.5f, pos.y + size.y),
                  ImGui::GetColorU32(ImGuiCol_Separator));
    if (fully_open) {
        // Inside the panel's right edge, in a window of its own above the panel and its content.
        ImGui::SetNextWindowPos(ImVec2(edge - RESIZE_GRIP, pos.y));
        ImGui::SetNextWindowSize(ImVec2(RESIZE_GRIP, size.y));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        push_exact_size();  // the grip is above the central panel: not a point wider
        // Not NoBringToFrontOnFocus: ImGui puts such windows at the bottom when created.
        ImGui::Begin((id_ + "##resize").c_str(), nullptr,
                     (PANEL_FLAGS & ~ImGuiWindowFlags_NoBringToFrontOnFocus) |
                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::PopStyleVar(3);
        ImGui::InvisibleButton("grip", ImVec2(RESIZE_GRIP, size.y));
        if (ImGui::IsItemHovered() || ImGui::IsItemActive())
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (ImGui::IsItemActive())
            width_ = std::clamp(ImGui::GetIO().MousePos.x - viewport->Pos.x, min_width_, max_width_);
        ImGui::End();
    }
    return shown;
}

void central_panel(const char* id, float left, float top, ImU32 fill, float margin,
                   const std::function<void()>& content) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 pos(viewport->Pos.x + left, viewport->Pos.y + top);
    const ImVec2 size(viewport->Size.x - left, viewport->Size.y - top);
    if (begin_panel(id, pos, size, fill, margin)) content();
    ImGui::End();
}

}  // namespace trelvik::ui
