#pragma once
// A headless ImGui with the program's fonts, no window and no renderer, for the frame
// benchmarks: each frame draws into one undecorated window filling the display.
#include <imgui.h>

#include <cstdint>
#include <cstdio>

#include "ui/ui_context.hpp"

namespace trelvik::bench {

class HeadlessGui {
public:
    explicit HeadlessGui(ImVec2 display) : display_(display) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = display_;
        if (auto installed = ui_.install_fonts(); !installed)
            std::fprintf(stderr, "fonts: %s\n", installed.error().to_string().c_str());
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t{1}));
    }
    ~HeadlessGui() { ImGui::DestroyContext(context_); }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    template <class Draw>
    void frame(Draw&& draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = display_;
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(display_);
        ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        ImGui::Render();
    }
    ui::UiContext& ui() { return ui_; }

private:
    ImVec2 display_;
    ImGuiContext* context_ = nullptr;
    ui::UiContext ui_;
};

}  // namespace trelvik::bench
